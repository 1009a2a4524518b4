// A school year walked with the clock: holidays and day types from a calendar, and on every
// date exactly the events of its kind play, as "what plays on" tells for that date.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/day_plan.h"
#include "model/fake_player.h"
#include "model/holiday_import.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

const QTimeZone kBerlin("Europe/Berlin");

// Wraps the given property lines in one VEVENT whose UID is a hash of those lines, so entries with
// different text get different UIDs and two identical entries would share one.
std::string Entry(const std::string& Lines) {
  return "BEGIN:VEVENT\r\nUID:" + std::to_string(std::hash<std::string>{}(Lines)) + "@school\r\n" +
         Lines + "END:VEVENT\r\n";
}

// Gives the compact yyyyMMdd form that the DATE values of DTSTART use, so a QDate can be spliced
// into an entry.
std::string Day(QDate D) {
  return D.toString(u"yyyyMMdd").toStdString();
}

TEST(SchoolYear, EachDatePlaysExactlyTheEventsOfItsKind) {
  ASSERT_TRUE(kBerlin.isValid());
  const std::set<QDate> exams = {QDate(2026, 12, 14), QDate(2026, 12, 15), QDate(2026, 12, 16),
                                 QDate(2027, 3, 15),  QDate(2027, 3, 16),  QDate(2027, 3, 17)};
  const std::set<QDate> halfDays = {QDate(2026, 10, 23), QDate(2026, 12, 18), QDate(2027, 3, 26)};
  // The school's published calendar: breaks are holidays; exam days by their category, half
  // days by their summary. One exam day falls in a holiday and stays a holiday.
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//School//Year//EN\r\n";
  ics +=
      Entry("SUMMARY:Autumn break\r\nDTSTART;VALUE=DATE:20261026\r\nDTEND;VALUE=DATE:20261031\r\n");
  ics +=
      Entry("SUMMARY:Winter break\r\nDTSTART;VALUE=DATE:20261221\r\nDTEND;VALUE=DATE:20270106\r\n");
  ics += Entry("SUMMARY:Easter\r\nDTSTART;VALUE=DATE:20270329\r\nDTEND;VALUE=DATE:20270410\r\n");
  // With no DTEND this all-day entry covers its start day only; it is the fourth of the four
  // holidays the import is expected to report.
  ics += Entry("SUMMARY:Snow day\r\nDTSTART;VALUE=DATE:20270302\r\n");
  for (const QDate& d : exams) {
    ics +=
        Entry("SUMMARY:Written exams\r\nCATEGORIES:EXAMS,Exam day\r\nDTSTART;VALUE=DATE:" + Day(d) +
              "\r\n");
  }
  // Placed by its summary rather than a category, this adds the seventh "Exam day" range on top of
  // the six from the loop above.
  ics += Entry("SUMMARY:Exam day\r\nDTSTART;VALUE=DATE:20270302\r\n");
  // The summary is lower case, yet the expected description gives "Half day" three ranges, so the
  // match to the day type's name ignores case.
  for (const QDate& d : halfDays) {
    ics += Entry("SUMMARY:half day\r\nDTSTART;VALUE=DATE:" + Day(d) + "\r\n");
  }
  ics += "END:VCALENDAR\r\n";

  fakeplayer::Scope players;
  TSchedule school;
  // With the ticker's timer off, ticks come only from tickAt below, so the walk through the year
  // does not depend on real time.
  school.Events->Ticker().SetEnabled(false);
  // Both day types exist before the import so its categories and summaries have names to land on.
  school.DayTypes.Items.push_back({"Exam day", {}, {}});
  school.DayTypes.Items.push_back({"Half day", {}, {}});
  const THolidayImport import = ReadICalendar(ics, QDate(2026, 9, 1), kBerlin);
  const TCalendarPlacement placement =
      AddImportedCalendar(school.Holidays, school.DayTypes, import);
  EXPECT_EQ(
      DescribeImport(import, placement),
      (std::vector<std::string>{"4 holidays added.", "Day type \"Exam day\": 7 date ranges added.",
                                "Day type \"Half day\": 3 date ranges added."}));

  const std::string file =
      fixtures::MakeNonAudioFile(SONARELLE_TEST_DATA_DIR, "school_year_event.wav");
  // Events are set for Monday to Friday only, so weekends expect no firing at all; only an event
  // given OnHolidays plays on a holiday.
  const auto add = [&](const char* Name, int H, int M, std::vector<std::string> Kinds,
                       bool OnHolidays = false) {
    auto e = std::make_unique<TEvent>();
    e->SetName(Name);
    // For example, 11:45 becomes 11 * 3600 + 45 * 60 = 42300 seconds after midnight.
    e->TimeSeconds = static_cast<uint32_t>(H * 3600 + M * 60);
    e->Mon = e->Tue = e->Wed = e->Thu = e->Fri = true;
    e->AudioFile = file;
    e->DayTypes = std::move(Kinds);
    e->OnHolidays = OnHolidays;
    school.Events->Add(std::move(e));
  };
  add("Doors", 7, 0, {"Normal", "Exam day", "Half day"}, true);
  add("First lesson", 8, 0, {"Normal", "Half day"});
  add("Exam start", 8, 30, {"Exam day"});
  // An empty kind list is expected, by the branches below, to play on normal days only.
  add("Break", 10, 0, {});
  add("Exam end", 11, 30, {"Exam day"});
  add("Dismissal", 11, 45, {"Half day"});
  add("Lunch", 12, 30, {"Normal"});
  add("Last bell", 15, 10, {"Normal"});
  // The set keeps each time of day once, sorted, so each is ticked around once per date.
  std::set<uint32_t> times;
  for (int32_t i = 0; i < school.Events->Count(); ++i) {
    times.insert(school.Events->GetItem(i)->TimeSeconds);
  }

  std::map<QDate, std::vector<std::string>> played;
  // Each report becomes the same line form as the plan below, with "?" in the last field for any
  // result other than Played, so a late, skipped or failed firing breaks the comparison.
  SetPlayReporter([&played](const TPlayReport& R) {
    played[R.Due.date()].push_back(R.Due.time().toString(u"HH:mm:ss").toStdString() + "  " +
                                   R.Event + "  " + (R.Result == TPlayResult::Played ? "" : "?"));
  });
  TEventList& list = *school.Events;
  // After each tick every fake player is marked stopped and statuses are reconciled, so each chime
  // has ended before the next tick.
  const auto tickAt = [&](const QDateTime& Now) {
    list.Ticker().SetClock([Now] { return Now; });
    list.TickerTimer();
    for (int i = 0; i < list.Count(); ++i) {
      players.Of(*list[i]).Reported = csStopped;
    }
    list.ReconcileStatuses();
  };

  int schoolDays = 0;
  int examDays = 0;
  int halfDaysSeen = 0;
  QDate day(2026, 9, 7);
  // The walk runs until 180 weekdays that are not holidays have passed, which the last check
  // requires to reach beyond the Easter break.
  for (; schoolDays < 180; day = day.addDays(1)) {
    SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
    // Around each time of the day only: the seconds between play nothing.
    for (const uint32_t time : times) {
      const QDateTime due(day, QTime(0, 0).addSecs(static_cast<int>(time)), kBerlin);
      // The three readings fall half a second before, just after and halfway into the due second:
      // 07:00:00 is ticked at 06:59:59.502, 07:00:00.002 and 07:00:00.502, so the due second is
      // seen twice and must fire once, and the second before must not fire.
      tickAt(due.addMSecs(-498));
      tickAt(due.addMSecs(2));
      tickAt(due.addMSecs(502));
    }
    // What --on prints for the date, less its header lines.
    std::vector<std::string> told;
    // Each planned firing is formatted like a Played report, ending in two spaces and an empty
    // result field.
    for (const TFiring& firing : PlanDay(school, day, kBerlin).Firings) {
      told.push_back(QTime(0, 0)
                         .addSecs(static_cast<int>(firing.TimeSeconds))
                         .toString(u"HH:mm:ss")
                         .toStdString() +
                     "  " + firing.Name + "  ");
    }
    EXPECT_EQ(played[day], told);

    // And what the school expects, said independently.
    const bool weekday = day.dayOfWeek() <= 5;
    const bool holiday = school.Holidays.HolidayOn(day) != nullptr;
    std::vector<std::string> expected;
    // Holiday is tested before exam and half day, which is how the exam entry on the snow day
    // stays a plain holiday.
    if (weekday && holiday) {
      expected = {"07:00:00  Doors  "};
    } else if (weekday && exams.count(day) > 0) {
      expected = {"07:00:00  Doors  ", "08:30:00  Exam start  ", "11:30:00  Exam end  "};
      ++examDays;
    } else if (weekday && halfDays.count(day) > 0) {
      expected = {"07:00:00  Doors  ", "08:00:00  First lesson  ", "11:45:00  Dismissal  "};
      ++halfDaysSeen;
    } else if (weekday) {
      expected = {"07:00:00  Doors  ", "08:00:00  First lesson  ", "10:00:00  Break  ",
                  "12:30:00  Lunch  ", "15:10:00  Last bell  "};
    }
    EXPECT_EQ(played[day], expected);
    if (weekday && !holiday) {
      ++schoolDays;
    }
  }
  // Clears the reporter before played, which it captures by reference, goes out of scope.
  SetPlayReporter(nullptr);
  // All six exam dates and all three half days are weekdays outside the breaks, so the walk must
  // have met each of them.
  EXPECT_EQ(examDays, 6);
  EXPECT_EQ(halfDaysSeen, 3);
  EXPECT_GT(day, QDate(2027, 4, 10)) << "the year reached past the last break";
}

}  // namespace
