/*
 * Checks NextFirings, which lists in time order the next Count firings of a TEventList after the
 * instant From, weighing week days, holiday ranges and the Berlin zone's clock changes. AddEvent
 * builds an event from a seven-letter day mask, and Render turns each firing into its event name
 * and its ISO time with offset, so each case compares one list of strings. The cases expect three
 * rules. Firings at the same second keep list order. A firing at From itself counts as past.
 * Holidays silence every event not marked OnHolidays.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <memory>
#include <string>
#include <vector>

#include "model/holidays.h"
#include "model/next_firings.h"
#include "model/project_classes.h"

namespace {

// Every expected string carries this zone's offset: +01:00 in winter and +02:00 in summer.
const QTimeZone kBerlin("Europe/Berlin");

// A wall-clock time in the Berlin zone. Near a clock change the test builds From from UTC instead,
// to pick one instant of a repeated hour.
QDateTime Berlin(int Y, int M, int D, int H, int Min, int S) {
  return QDateTime(QDate(Y, M, D), QTime(H, Min, S), kBerlin);
}

// Days as "MTWTFSS", a letter where the event plays.
void AddEvent(TEventList& List, const std::string& Name, int H, int M, const char* Days,
              bool OnHolidays = false) {
  auto event = std::make_unique<TEvent>();
  event->SetName(Name);
  // Seconds after midnight, e.g. 12:30 gives 12*3600 + 30*60 = 45000.
  event->TimeSeconds = static_cast<uint32_t>(H * 3600 + M * 60);
  // Monday first, so letter i of Days sets flag i. Any character but '-' turns the day on, and
  // Days needs at least seven characters.
  bool* flags[] = {&event->Mon, &event->Tue, &event->Wed, &event->Thu,
                   &event->Fri, &event->Sat, &event->Sun};
  for (int i = 0; i < 7; ++i) {
    *flags[i] = Days[i] != '-';
  }
  event->OnHolidays = OnHolidays;
  List.Add(std::move(event));
}

// One string per firing, so a failing case prints the whole list readably.
std::vector<std::string> Render(const std::vector<TFiring>& Firings) {
  std::vector<std::string> out;
  for (const TFiring& firing : Firings) {
    out.push_back(firing.Event->Name() + " " + firing.At.toString(Qt::ISODate).toStdString());
  }
  return out;
}

// Each event serves one rule. Chime ties with Bell on Mondays, Night falls at 02:30 when clocks
// skip or repeat it, Mass alone plays on holidays, and Never has no day at all.
TEST(NextFirings, WeekDaysHolidaysAndClockChanges) {
  ASSERT_TRUE(kBerlin.isValid());
  TEventList events;
  AddEvent(events, "Bell", 8, 0, "MTWTF--");
  AddEvent(events, "Lunch", 12, 30, "MTWTF--");
  AddEvent(events, "Night", 2, 30, "------S");
  AddEvent(events, "Chime", 8, 0, "M------");  // same second as Bell, listed after it
  AddEvent(events, "Mass", 10, 0, "------S", true);
  AddEvent(events, "Never", 9, 0, "-------");
  THolidayList holidays;
  // Both end dates are included, so the range runs Monday to Wednesday and Bell's next firing
  // after it is on Thursday.
  holidays.Add({QDate(2026, 5, 4), QDate(2026, 5, 6), "Spring"});
  holidays.Add({QDate(2030, 7, 1), QDate(2035, 8, 31), "Very long"});

  // Worked: the weekend case starts 2 ms after Friday's Lunch, so that Lunch is past. At the
  // spring jump 02:30 does not exist, and the next Night is a week later, past the two firings
  // asked. In autumn 00:30:01 UTC is 02:30:01 at +02:00, just after Night's first pass, so the
  // second pass at +01:00 does not fire.
  const struct {
    const char* Name;
    QDateTime From;
    int Count;
    std::vector<std::string> Expected;
  } cases[] = {
      {"a Monday morning, ties in list order",
       Berlin(2026, 3, 2, 7, 59, 59),
       4,
       {"Bell 2026-03-02T08:00:00+01:00", "Chime 2026-03-02T08:00:00+01:00",
        "Lunch 2026-03-02T12:30:00+01:00", "Bell 2026-03-03T08:00:00+01:00"}},
      {"the firing at From itself is past",
       Berlin(2026, 3, 2, 8, 0, 0),
       1,
       {"Lunch 2026-03-02T12:30:00+01:00"}},
      {"over the weekend",
       Berlin(2026, 3, 6, 12, 30, 0).addMSecs(2),
       3,
       {"Night 2026-03-08T02:30:00+01:00", "Mass 2026-03-08T10:00:00+01:00",
        "Bell 2026-03-09T08:00:00+01:00"}},
      {"the clocks jump over 02:30: the next week's",
       Berlin(2026, 3, 28, 23, 0, 0),
       2,
       {"Mass 2026-03-29T10:00:00+02:00", "Bell 2026-03-30T08:00:00+02:00"}},
      {"a repeated 02:30 fires at its first pass",
       Berlin(2026, 10, 24, 23, 0, 0),
       1,
       {"Night 2026-10-25T02:30:00+02:00"}},
      {"between the two passes nothing more at 02:30",
       QDateTime(QDate(2026, 10, 25), QTime(0, 30, 1), Qt::UTC).toTimeZone(kBerlin),
       1,
       {"Mass 2026-10-25T10:00:00+01:00"}},
      {"holidays silence all but the marked event",
       Berlin(2026, 5, 3, 11, 0, 0),
       2,
       {"Bell 2026-05-07T08:00:00+02:00", "Lunch 2026-05-07T12:30:00+02:00"}},
      {"in a range of years only the marked event plays",
       Berlin(2030, 6, 30, 13, 0, 0),
       2,
       {"Mass 2030-07-07T10:00:00+02:00", "Mass 2030-07-14T10:00:00+02:00"}},
      {"none asked", Berlin(2026, 3, 2, 7, 0, 0), 0, {}},
  };
  // c.Name labels the failing case in the output.
  for (const auto& c : cases) {
    EXPECT_EQ(Render(NextFirings(events, &holidays, c.From, c.Count)), c.Expected) << c.Name;
  }
  // Without holidays, the first day of a holiday range is a week day like another.
  EXPECT_EQ(Render(NextFirings(events, nullptr, Berlin(2026, 5, 4, 7, 0, 0), 1)),
            std::vector<std::string>{"Bell 2026-05-04T08:00:00+02:00"});
}

// Count is only a ceiling. An empty list, or events on no day, give nothing at all, and a holiday
// range spanning years still ends with a firing on the first day past it.
TEST(NextFirings, EndsWhenNothingMoreWillFire) {
  TEventList events;
  const QDateTime from = Berlin(2026, 3, 2, 7, 0, 0);
  EXPECT_TRUE(NextFirings(events, nullptr, from, 5).empty());
  AddEvent(events, "Never", 9, 0, "-------");
  EXPECT_TRUE(NextFirings(events, nullptr, from, 5).empty());

  // Years of holidays and no event marked for them: the first day after.
  AddEvent(events, "Bell", 8, 0, "MTWTFSS");
  THolidayList closed;
  // The range covers From itself. Bell, set for every day but not for holidays, first plays the
  // day after the range ends.
  closed.Add({QDate(2026, 3, 1), QDate(2040, 12, 31), "Closed"});
  EXPECT_EQ(Render(NextFirings(events, &closed, from, 1)),
            std::vector<std::string>{"Bell 2041-01-01T08:00:00+01:00"});

  // Fewer than asked only when the schedule ends; else exactly Count.
  EXPECT_EQ(NextFirings(events, nullptr, from, 100).size(), 100u);
}

}  // namespace
