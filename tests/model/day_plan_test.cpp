/*
 * Checks that PlanDay turns a schedule and a date into a day plan for a given time zone, and that
 * DescribeDayPlan renders that plan as text lines. The DayPlan fixture builds one schedule, added
 * out of time order, with weekday, weekend, holiday-marked and out-of-range events plus a winter
 * break. Lines runs both functions in Europe/Berlin under the C locale, so the expected strings
 * are fixed. Tests cover ordering, holidays, pausing, the two clock-change nights and
 * locale-dependent time and date formats.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <memory>
#include <string>
#include <vector>

#include "model/day_plan.h"
#include "model/project_classes.h"
#include "testsupport/scoped_locale.h"

namespace {

// The clock-change tests depend on this zone's rules; SetUp asserts that it is valid before any
// test uses it.
const QTimeZone kBerlin("Europe/Berlin");

// Adds an event with a sound path built from its name and hands ownership to the schedule's list.
// Only Mon, Sat and Sun are read from Days as substrings, so "MonSun" sets those two flags and
// leaves Tue to Fri false.
TEvent* AddEvent(TSchedule& S, uint32_t Seconds, const std::string& Name, const std::string& Days,
                 bool OnHolidays = false) {
  auto e = std::make_unique<TEvent>();
  e->TimeSeconds = Seconds;
  e->SetName(Name);
  e->AudioFile = "/sounds/" + Name + ".wav";
  e->Mon = Days.find("Mon") != std::string::npos;
  e->Sat = Days.find("Sat") != std::string::npos;
  e->Sun = Days.find("Sun") != std::string::npos;
  e->OnHolidays = OnHolidays;
  TEvent* raw = e.get();
  S.Events->Add(std::move(e));
  return raw;
}

// A schedule with a night chime inside both clock-change hours of Berlin. The list is out of
// time order on purpose.
class DayPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kBerlin.isValid());
    AddEvent(s, 8 * 3600, "Bell", "MonSun");
    AddEvent(s, 2 * 3600 + 30 * 60, "Night", "Sun");
    AddEvent(s, 7 * 3600, "Doors", "MonSun", true);
    AddEvent(s, 8 * 3600, "Second bell", "Mon");
    // 86400 seconds is one past the last second of a day, and no expected line in this file lists
    // this event, so the plan leaves it out.
    AddEvent(s, 86400, "Never", "MonSun");
    AddEvent(s, 12 * 3600, "Weekend noon", "Sat");
    // The break runs from 24 Dec 2026 to 1 Jan 2027, which covers the holiday test's dates of 26
    // and 28 December.
    s.Holidays.Add({QDate(2026, 12, 24), QDate(2027, 1, 1), "Winter break"});
  }

  // Plans the given day in Berlin and returns the rendered lines, so each test compares the whole
  // text output.
  std::vector<std::string> Lines(QDate Day) const {
    return DescribeDayPlan(PlanDay(s, Day, kBerlin));
  }

  // Regional settings that write times as 08:00:00 and dates as 15 Dec 2026.
  testsupport::ScopedLocale fLocale{QLocale::c()};
  TSchedule s;
};

// Doors at 07:00 comes before both 08:00 events although it was added later, so the plan sorts by
// time. The two 08:00 events come out in the order they were added, and the Sun-only and Sat-only
// events are left out.
TEST_F(DayPlan, OrdinaryDayInTimeOrder) {
  // 14 December 2026 is a Monday.
  EXPECT_EQ(Lines(QDate(2026, 12, 14)),
            (std::vector<std::string>{"07:00:00  Doors  /sounds/Doors.wav",
                                      "08:00:00  Bell  /sounds/Bell.wav",
                                      "08:00:00  Second bell  /sounds/Second bell.wav"}));
  // Holiday tests false on a date outside the break.
  const TDayPlan plan = PlanDay(s, QDate(2026, 12, 14), kBerlin);
  EXPECT_TRUE(plan.AnythingPlays());
  EXPECT_FALSE(plan.Holiday);
  // A Tuesday with no event on it.
  EXPECT_EQ(
      Lines(QDate(2026, 12, 15)),
      (std::vector<std::string>{"Nothing plays on 15 Dec 2026: no event is set for this day."}));
}

TEST_F(DayPlan, NamesWhereAnEventPlaysAndItsPriorityWhenNotTheUsual) {
  TEvent* doors = nullptr;
  for (int32_t i = 0; i < s.Events->Count(); ++i) {
    if (s.Events->GetItem(i)->Name() == "Doors") {
      doors = s.Events->GetItem(i);
    }
  }
  ASSERT_NE(doors, nullptr);
  TEvent* bell = AddEvent(s, 9 * 3600, "Fire drill", "Mon");
  TEvent* notice = AddEvent(s, 10 * 3600, "Notice", "Mon");
  doors->Zone = "Whole school";
  bell->Outputs = {"HallA", ""};
  bell->Priority = TPriority::Alarm;
  notice->Priority = TPriority::Announcement;
  EXPECT_EQ(
      Lines(QDate(2026, 12, 14)),
      (std::vector<std::string>{
          "07:00:00  Doors  /sounds/Doors.wav  [zone \"Whole school\"]",
          "08:00:00  Bell  /sounds/Bell.wav", "08:00:00  Second bell  /sounds/Second bell.wav",
          "09:00:00  Fire drill  /sounds/Fire drill.wav  [outputs HallA, default, Alarm]",
          "10:00:00  Notice  /sounds/Notice.wav  [Announcement]"}));
}

// The header line names the holiday before any firing; Doors is the only event with OnHolidays
// set.
TEST_F(DayPlan, HolidayKeepsOnlyMarkedEvents) {
  // 28 December 2026 is a Monday inside the break.
  EXPECT_EQ(Lines(QDate(2026, 12, 28)),
            (std::vector<std::string>{
                "Holiday \"Winter break\": only events marked \"Also on holidays\" play.",
                "07:00:00  Doors  /sounds/Doors.wav"}));
  // Saturday 26 December: its one event is not marked.
  EXPECT_EQ(Lines(QDate(2026, 12, 26)),
            (std::vector<std::string>{"Nothing plays on 26 Dec 2026: holiday \"Winter break\"."}));
  // With no firing left, AnythingPlays is false, and Holiday still carries the name of the matched
  // entry.
  const TDayPlan plan = PlanDay(s, QDate(2026, 12, 26), kBerlin);
  EXPECT_FALSE(plan.AnythingPlays());
  ASSERT_TRUE(plan.Holiday);
  EXPECT_EQ(plan.Holiday->Name, "Winter break");
}

// Pausing overrides every day flag: the Monday that otherwise plays three events yields a single
// explanatory line.
TEST_F(DayPlan, PausedScheduleSaysSo) {
  s.SetPaused(true);
  EXPECT_EQ(Lines(QDate(2026, 12, 14)),
            (std::vector<std::string>{"Nothing plays on 14 Dec 2026: the schedule is paused."}));
  EXPECT_FALSE(PlanDay(s, QDate(2026, 12, 14), kBerlin).AnythingPlays());
}

// Night at 02:30 on a Sunday falls in the gap in March and in the repeated hour in October. Both
// nights still list it, with a note, ahead of Doors and Bell.
TEST_F(DayPlan, ClockChangeNights) {
  // Sunday 29 March 2026: 02:00 to 03:00 does not exist in Berlin.
  EXPECT_EQ(Lines(QDate(2026, 3, 29)),
            (std::vector<std::string>{
                "02:30:00  Night  /sounds/Night.wav  (skipped: the clocks jump over this time "
                "tonight)",
                "07:00:00  Doors  /sounds/Doors.wav", "08:00:00  Bell  /sounds/Bell.wav"}));
  // Sunday 25 October 2026: 02:00 to 03:00 comes twice.
  EXPECT_EQ(Lines(QDate(2026, 10, 25)),
            (std::vector<std::string>{
                "02:30:00  Night  /sounds/Night.wav  (played once: this time comes twice tonight)",
                "07:00:00  Doors  /sounds/Doors.wav", "08:00:00  Bell  /sounds/Bell.wav"}));
  // The same nights in a zone without clock changes.
  const TDayPlan utc = PlanDay(s, QDate(2026, 3, 29), QTimeZone::utc());
  // UTC has no gap, so the earliest firing, Night, is an ordinary Plays.
  ASSERT_FALSE(utc.Firings.empty());
  EXPECT_EQ(utc.Firings[0].Kind, TFiringKind::Plays);

  // A night with only the skipped firing plays nothing.
  TSchedule night;
  // The only firing here is skipped, so AnythingPlays must not count Skipped firings as playing.
  AddEvent(night, 2 * 3600, "Two", "Sun");
  const TDayPlan plan = PlanDay(night, QDate(2026, 3, 29), kBerlin);
  ASSERT_EQ(plan.Firings.size(), 1u);
  EXPECT_EQ(plan.Firings[0].Kind, TFiringKind::Skipped);
  EXPECT_FALSE(plan.AnythingPlays());
}

}  // namespace

// Each case swaps in a regional locale for the loop body only. Index 1 is the Bell line because
// Doors at 07:00 comes first on the Monday. The US case shows the 12-hour form, which has no
// leading zero.
TEST_F(DayPlan, TimesAndDatesFollowTheRegionalFormats) {
  const struct {
    QLocale Locale;
    const char* Firing;
    const char* Nothing;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "8:00:00 AM  Bell  /sounds/Bell.wav",
       "Nothing plays on 12/15/2026: no event is set for this day."},
      {QLocale(QLocale::German, QLocale::Germany), "08:00:00  Bell  /sounds/Bell.wav",
       "Nothing plays on 15.12.2026: no event is set for this day."},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "08:00:00  Bell  /sounds/Bell.wav",
       "Nothing plays on 15/12/2026: no event is set for this day."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locale.name().toStdString());
    const testsupport::ScopedLocale regional(c.Locale);
    EXPECT_EQ(Lines(QDate(2026, 12, 14)).at(1), c.Firing);
    EXPECT_EQ(Lines(QDate(2026, 12, 15)), std::vector<std::string>{c.Nothing});
  }
}
