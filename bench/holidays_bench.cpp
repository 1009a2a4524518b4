// Loading 100,000 holidays stored in reverse order, beside adding them one at a time (how the
// list was loaded before, quadratic); then the time and memory of importing calendars made to
// exhaust the import.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimeZone>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/holiday_import.h"
#include "model/project_classes.h"
#include "model/timetable_io.h"

namespace {

// Ten holidays share each day (index / 10), so the 100,000 entries cover 10,000 days from
// 2027-01-01; index 99999 lands on 2027-01-01 plus 9999 days.
constexpr int kHolidays = 100000;

using Clock = std::chrono::steady_clock;

// Timed on the steady clock, so a change of the wall clock during the body cannot distort the
// figure.
double SecondsOf(const std::function<void()>& Body) {
  const auto start = Clock::now();
  Body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reserving the whole length first lets texts of hundreds of thousands of copies grow without
// repeated reallocation.
std::string Repeated(const std::string& Text, size_t Times) {
  std::string out;
  out.reserve(Text.size() * Times);
  for (size_t i = 0; i < Times; ++i) {
    out += Text;
  }
  return out;
}

// Wraps the entries in the calendar header and footer with CRLF line ends, the form an iCalendar
// text uses.
std::string Ics(const std::string& Body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//Hostile//EN\r\n" + Body +
         "END:VCALENDAR\r\n";
}

// Its lists are gone before the import's processes fork, so that they do not count there.
void LoadFigures() {
  // The vector and the XML text are filled in the same loop from the highest index down, so every
  // loader below gets the same holidays in the same descending order.
  std::vector<THoliday> reversed;
  std::string text = "<Schedule><Holidays>";
  for (int i = kHolidays - 1; i >= 0; --i) {
    const QDate day = QDate(2027, 1, 1).addDays(i / 10);
    reversed.push_back({day, day, "Holiday " + std::to_string(i)});
    // Each entry in the text has the same day and name as its entry in the vector, which lets the
    // lists be compared with operator== below.
    text += "<Holiday From=\"" + day.toString(Qt::ISODate).toStdString() + "\" To=\"" +
            day.toString(Qt::ISODate).toStdString() + "\" Name=\"" + reversed.back().Name + "\" />";
  }
  text += "</Holidays></Schedule>";

  TSchedule loaded;
  const double load = SecondsOf([&] { loaded.LoadFromText(text, "bench"); });
  THolidayList oneByOne;
  // Timed apart from the others; its list is checked against the loaded one, so a faster path that
  // yields a different list shows as "[lists differ]".
  const double reference = SecondsOf([&] {
    for (const THoliday& holiday : reversed) {
      oneByOne.Add(holiday);
    }
  });
  THolidayList imported;
  const double addAll = SecondsOf([&] { imported.AddAll(reversed); });
  // A timetable file that replaces the schedule's, its holidays in the same reverse order.
  std::string json = R"({"format":"sonarelle-timetable","version":1,"events":[],"holidays":[)";
  for (const THoliday& holiday : reversed) {
    const std::string day = holiday.From.toString(Qt::ISODate).toStdString();
    // A comma goes before every entry but the first, which is spotted by the text still ending in
    // the opening bracket of the holidays array.
    json += std::string(json.back() == '[' ? "" : ",") + R"({"from":")" + day + R"(","to":")" +
            day + R"(","name":")" + holiday.Name + "\"}";
  }
  json += R"(],"day_types":[]})";
  TSchedule replaced;
  // Parsing is inside the timed body, and Merge false makes the file replace the schedule's
  // holidays rather than add to them.
  const double replace =
      SecondsOf([&] { ApplyTimetable(replaced, ParseTimetableJson(json), /*Merge=*/false); });
  std::printf("%d holidays stored in reverse order:\n", kHolidays);
  std::printf("  settings load:  %.3f s (%d loaded)\n", load, loaded.Holidays.Count());
  std::printf("  import's add:   %.3f s\n", addAll);
  std::printf("  timetable file: %.3f s (replacing, parse included)%s\n", replace,
              replaced.Holidays.Items() == loaded.Holidays.Items() ? "" : " [lists differ]");
  std::printf("  reference:      %.3f s (one Add at a time)%s\n", reference,
              oneByOne.Items() == loaded.Holidays.Items() ? "" : " [lists differ]");
  // Flushed before any fork, so text still buffered here is not copied into each child and printed
  // again.
  std::fflush(stdout);
}

void ImportFigures() {
  // Repeats every second from midnight, local to the named zone.
  const std::string secondly =
      "DTSTART;TZID=Europe/Berlin:20261214T000000\r\nRRULE:FREQ=SECONDLY\r\n";
  // A zone with only a standard-time part, its offset moving from +0200 to +0100.
  const std::string zone =
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\n"
      "TZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
      "END:STANDARD\r\nEND:VTIMEZONE\r\n";
  // Each text is made by a function rather than stored, so it is built in the child and only that
  // child's memory holds it.
  const struct {
    const char* What;
    std::function<std::string()> Text;
  } hostile[] = {
      {"100 secondly rules",
       [&] {
         return Ics(zone +
                    Repeated("BEGIN:VEVENT\r\nSUMMARY:S\r\n" + secondly + "END:VEVENT\r\n", 100));
       }},
      {"daily rule, absurd count, from 1900",
       [] {
         return Ics(
             "BEGIN:VEVENT\r\nSUMMARY:D\r\nDTSTART;VALUE=DATE:19000101\r\n"
             "RRULE:FREQ=DAILY;COUNT=2000000000\r\nEND:VEVENT\r\n");
       }},
      {"daily rule no date matches",
       [] {
         // February has no 30th, so this rule can never produce a date.
         return Ics(
             "BEGIN:VEVENT\r\nSUMMARY:N\r\nDTSTART;VALUE=DATE:20261214\r\n"
             "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\r\nEND:VEVENT\r\n");
       }},
      {"one million nested components", [] { return Ics(Repeated("BEGIN:VEVENT\r\n", 1000000)); }},
      {"19 MB of empty entries",
       [] { return Ics(Repeated("BEGIN:VEVENT\r\nEND:VEVENT\r\n", 700000)); }},
      {"13 MB of short lines, 199,000",
       [] {
         // Each repeated line is 4 + 56 + 2 = 62 bytes.
         return Ics("BEGIN:VEVENT\r\nSUMMARY:L\r\nDTSTART;VALUE=DATE:20270101\r\n" +
                    Repeated("X-A:" + std::string(56, 'x') + "\r\n", 199000) + "END:VEVENT\r\n");
       }},
      {"a 50 MB line", [] { return Ics("X-A:" + std::string(50 << 20, 'x') + "\r\n"); }},
  };
  const QTimeZone berlin("Europe/Berlin");
  std::printf(
      "hostile calendars, each in a process of its own (goal: under 5 s and 200 MB,\n"
      "the text itself included):\n");
  std::fflush(stdout);
  for (const auto& h : hostile) {
    // One process per calendar makes each peak from wait4 belong to that calendar alone, and a
    // crash or exhaustion there ends only the child.
    const pid_t child = fork();
    if (child == 0) {
      // Built after the fork, so the text's own memory counts in the child's peak.
      const std::string calendar = h.Text();
      std::string outcome;
      const double seconds = SecondsOf([&] {
        try {
          const THolidayImport import = ReadICalendar(calendar, QDate(2026, 12, 13), berlin);
          outcome = std::to_string(import.Holidays.size()) + " ranges, " +
                    std::to_string(import.Unusable.size()) + " refused";
        } catch (const std::runtime_error& e) {
          // A refusal by exception is printed in place of the counts.
          outcome = e.what();
        }
      });
      std::printf("  %-32s %6.2f s", h.What, seconds);
      std::printf(" %s\n", outcome.c_str());
      // Flushed here because _exit does not flush stdio buffers, and the line would be lost.
      std::fflush(stdout);
      // _exit skips the atexit handlers and static destructors the child shares with the parent.
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024 to print megabytes.
    wait4(child, &status, 0, &usage);
    std::printf("  %-32s peak %ld MB%s\n", "", usage.ru_maxrss / 1024,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " [did not end well]");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  LoadFigures();
  ImportFigures();
  return 0;
}
