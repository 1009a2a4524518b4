/*
 * Tests day types, which are named sets of date ranges that label a date, together with the lists
 * of type names on events that choose which kinds of day they play on. They check the matching in
 * PlaysOnDayKind and DayKindName, and TFiringGate, which weighs holidays and day types before an
 * event fires. They also check the day-plan header and NextFirings across long stretches of
 * another kind. Finally they check reading and writing the DayTypes section of the schedule XML,
 * with its problem messages. An event with no names behaves like one marked "Normal".
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "model/day_plan.h"
#include "model/day_types.h"
#include "model/next_firings.h"
#include "model/project_classes.h"
#include "testsupport/scoped_locale.h"

namespace {

// Zone for the QDateTime values passed to the gate and to NextFirings.
const QTimeZone kBerlin("Europe/Berlin");

// 2027-01-18 and -19 (Monday, Tuesday) are exam days, 2027-01-20 a half day, 2027-01-19 also
// falls in a holiday.
TDayTypeList ExamAndHalfDays() {
  TDayTypeList types;
  // Each item is built from a name, a list of inclusive From/To date ranges and a third member
  // left empty.
  types.Items.push_back({"Exam day", {{QDate(2027, 1, 18), QDate(2027, 1, 19)}}, {}});
  types.Items.push_back({"Half day", {{QDate(2027, 1, 20), QDate(2027, 1, 20)}}, {}});
  return types;
}

// Builds a Monday-to-Friday event of the given kinds; the caller owns it and decides whether a
// list or a local keeps it.
std::unique_ptr<TEvent> Weekday(uint32_t Seconds, const std::string& Name,
                                std::vector<std::string> Kinds, bool OnHolidays = false) {
  auto e = std::make_unique<TEvent>();
  e->TimeSeconds = Seconds;
  e->SetName(Name);
  e->AudioFile = "/sounds/" + Name + ".wav";
  e->Mon = e->Tue = e->Wed = e->Thu = e->Fri = true;
  e->DayTypes = std::move(Kinds);
  e->OnHolidays = OnHolidays;
  return e;
}

TEST(DayTypes, WhichEventsPlayOnWhichKindOfDay) {
  const TDayTypeList types = ExamAndHalfDays();
  const QDate normal(2027, 1, 21);
  const QDate exam(2027, 1, 18);
  const QDate half(2027, 1, 20);
  // Marked kinds; whether it plays on a normal, an exam and a half day.
  const std::vector<std::tuple<std::vector<std::string>, bool, bool, bool>> cases = {
      {{}, true, false, false},
      {{"Normal"}, true, false, false},
      {{"Exam day"}, false, true, false},
      {{"Normal", "Exam day"}, true, true, false},
      {{"Half day", "Exam day"}, false, true, true},
      // A name no type has (a type since deleted) plays nowhere; letter case counts.
      {{"exam day"}, false, false, false},
      {{"Gone"}, false, false, false},
  };
  // Each row is tested on three dates. With a null type list every date counts as Normal, so the
  // result must equal the normal-day column: {"Exam day"} gives false there even on the 18th.
  for (const auto& [kinds, onNormal, onExam, onHalf] : cases) {
    const auto event = Weekday(8 * 3600, "Bell", kinds);
    const std::string what = JoinDayTypeNames(kinds);
    EXPECT_EQ(PlaysOnDayKind(*event, &types, normal), onNormal) << what;
    EXPECT_EQ(PlaysOnDayKind(*event, &types, exam), onExam) << what;
    EXPECT_EQ(PlaysOnDayKind(*event, &types, half), onHalf) << what;
    // Without day types every date is normal.
    EXPECT_EQ(PlaysOnDayKind(*event, nullptr, exam), onNormal) << what;
  }
  // 19 January is the second day of the exam range, while 17 January is in no range and so reads
  // Normal.
  EXPECT_EQ(DayKindName(&types, exam.addDays(1)), "Exam day");
  EXPECT_EQ(DayKindName(&types, exam.addDays(-1)), "Normal");
}

// Half day is extended over 19 to 25 January and overlaps Exam day on the 19th. Lookup follows
// list order, so the 19th stays Exam day, and only dates covered by Half day alone, such as the
// 25th, read Half day.
TEST(DayTypes, OverlappingRangesTakeTheFirstTypeListed) {
  TDayTypeList types = ExamAndHalfDays();
  types.Items[1].Dates.push_back({QDate(2027, 1, 19), QDate(2027, 1, 25)});
  EXPECT_EQ(DayKindName(&types, QDate(2027, 1, 19)), "Exam day");
  EXPECT_EQ(DayKindName(&types, QDate(2027, 1, 25)), "Half day");
  // The lookup trims surrounding spaces and ignores case but still needs the whole name, so "Half"
  // finds nothing.
  EXPECT_EQ(types.FindIgnoringCase("  HALF DAY "), &types.Items[1]);
  EXPECT_EQ(types.FindIgnoringCase("Half"), nullptr);
}

TEST(DayTypes, TheGateLetsOnlyTheDaysKindThroughAndLogsNoSkipForIt) {
  const TDayTypeList types = ExamAndHalfDays();
  THolidayList holidays;
  holidays.Add({QDate(2027, 1, 19), QDate(2027, 1, 19), "Snow day"});
  TFiringGate gate;
  gate.Holidays = &holidays;
  gate.DayTypes = &types;
  std::vector<std::string> skips;
  // Records each reported skip as "event / holiday", so the test sees exactly which refusals were
  // treated as holiday skips.
  gate.OnHolidaySkip = [&skips](const TEvent& E, const THoliday& H, const QDateTime&) {
    skips.push_back(E.Name() + " / " + H.Name);
  };
  const auto normal = Weekday(8 * 3600, "Normal bell", {});
  const auto exam = Weekday(8 * 3600, "Exam bell", {"Exam day"});
  const auto examOnHolidays = Weekday(8 * 3600, "Exam doors", {"Exam day"}, true);
  // 08:00 in Berlin on a January 2027 day: the 18th is an exam day, the 19th is an exam day and
  // Snow day, and the 21st is normal.
  const auto at = [](int Day) { return QDateTime(QDate(2027, 1, Day), QTime(8, 0), kBerlin); };

  EXPECT_FALSE(gate.Allows(*normal, at(18)));
  EXPECT_TRUE(gate.Allows(*exam, at(18)));
  EXPECT_TRUE(gate.Allows(*normal, at(21)));
  EXPECT_FALSE(gate.Allows(*exam, at(21)));
  EXPECT_TRUE(skips.empty()) << "an event not of the day's kind is simply not due";
  // An exam day that is also a holiday stays a holiday.
  EXPECT_FALSE(gate.Allows(*exam, at(19)));
  EXPECT_TRUE(gate.Allows(*examOnHolidays, at(19)));
  EXPECT_FALSE(gate.Allows(*normal, at(19)));
  EXPECT_EQ(skips, std::vector<std::string>{"Exam bell / Snow day"});
}

TEST(DayTypes, WhatPlaysOnNamesTheDayType) {
  const testsupport::ScopedLocale locale(QLocale::c());
  TSchedule s;
  s.DayTypes = ExamAndHalfDays();
  s.Events->Add(Weekday(8 * 3600, "Bell", {}));
  s.Events->Add(Weekday(9 * 3600, "Exam start", {"Exam day"}));
  s.Events->Add(Weekday(10 * 3600, "Exam end", {"Exam day", "Normal"}));
  const auto lines = [&s](QDate Day) { return DescribeDayPlan(PlanDay(s, Day, kBerlin)); };
  // The header counts the events of the day's kind before listing them; it appears only while the
  // schedule has day types.
  EXPECT_EQ(lines(QDate(2027, 1, 18)),
            (std::vector<std::string>{"Day type \"Exam day\": 2 events.",
                                      "09:00:00  Exam start  /sounds/Exam start.wav",
                                      "10:00:00  Exam end  /sounds/Exam end.wav"}));
  // A day type with no events still prints its header, followed by the usual nothing-plays line.
  EXPECT_EQ(
      lines(QDate(2027, 1, 20)),
      (std::vector<std::string>{"Day type \"Half day\": 0 events.",
                                "Nothing plays on 20 Jan 2027: no event is set for this day."}));
  EXPECT_EQ(lines(QDate(2027, 1, 21)),
            (std::vector<std::string>{"Day type \"Normal\": 2 events.",
                                      "08:00:00  Bell  /sounds/Bell.wav",
                                      "10:00:00  Exam end  /sounds/Exam end.wav"}));
  // DayKind holds the type name, or "Normal" for a date in no range.
  EXPECT_EQ(PlanDay(s, QDate(2027, 1, 21), kBerlin).DayKind, "Normal");
  // Without day types a day reads as it did before there were any.
  s.DayTypes.Items.clear();
  EXPECT_EQ(lines(QDate(2027, 1, 21)),
            (std::vector<std::string>{"08:00:00  Bell  /sounds/Bell.wav",
                                      "10:00:00  Exam end  /sounds/Exam end.wav"}));
}

TEST(DayTypes, NextFiringsLookPastLongStretchesOfAnotherKind) {
  TEventList events;
  events.Add(Weekday(9 * 3600, "Exam start", {"Exam day"}));
  TDayTypeList types;
  // Months away: weeks of days on which nothing plays come first.
  types.Items.push_back({"Exam day", {{QDate(2027, 6, 14), QDate(2027, 6, 14)}}, {}});
  const QDateTime from(QDate(2027, 1, 4), QTime(12, 0), kBerlin);
  // The walk must run from Monday 4 January to 14 June to reach the one exam day. It returns one
  // result although two were asked for, because no later exam day exists.
  std::vector<TNextFiring> next = NextFirings(events, nullptr, from, 2, &types);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].At, QDateTime(QDate(2027, 6, 14), QTime(9, 0), kBerlin));

  // A normal event after a long stretch of typed days.
  TEventList normal;
  normal.Add(Weekday(8 * 3600, "Bell", {}));
  // All of January to March 2027 is now Exam day, so the normal Bell first plays on Thursday 1
  // April.
  types.Items[0].Dates = {{QDate(2027, 1, 1), QDate(2027, 3, 31)}};
  next = NextFirings(normal, nullptr, from, 1, &types);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].At, QDateTime(QDate(2027, 4, 1), QTime(8, 0), kBerlin));
  // A range to the end of the calendar ends the walk rather than running on.
  types.Items[0].Dates = {{QDate(2027, 1, 1), kLastHolidayDay}};
  EXPECT_TRUE(NextFirings(normal, nullptr, from, 1, &types).empty());
}

TEST(DayTypesFile, StoredAfterHolidaysAndOnEventsAndReadBackByteForByte) {
  // The text is in the form SaveToText writes: CRLF line ends, DayTypes after Holidays, event type
  // names joined with '|' and quotes escaped as &quot;. The third Dates entry cannot be read, yet
  // the round trip must still reproduce it.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Schedule>\r\n"
      "  <Settings>\r\n"
      "    <Window Top=\"0\" Left=\"0\" Height=\"0\" Width=\"0\" />\r\n"
      "    <AudioDevice>0</AudioDevice>\r\n"
      "    <MinimiseToTray>0</MinimiseToTray>\r\n"
      "    <StartMinimised>0</StartMinimised>\r\n"
      "    <Defaults TimeSeconds=\"0\" Name=\"\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" Thu=\"-1\" "
      "Fri=\"-1\" Sat=\"0\" Sun=\"0\" AudioFile=\"\" Volume=\"0\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"0\" Out=\"0\" />\r\n"
      "    </Defaults>\r\n"
      "  </Settings>\r\n"
      "  <Events>\r\n"
      "    <Event TimeSeconds=\"28800\" Name=\"Bell\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" "
      "Thu=\"-1\" Fri=\"-1\" Sat=\"0\" Sun=\"0\" AudioFile=\"/b.wav\" Volume=\"0\" "
      "DayTypes=\"Normal|Exam day|Prüfung &quot;A&quot;\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"0\" Out=\"0\" />\r\n"
      "    </Event>\r\n"
      "  </Events>\r\n"
      "  <Holidays>\r\n"
      "    <Holiday From=\"2027-01-19\" To=\"2027-01-19\" Name=\"Snow day\" />\r\n"
      "  </Holidays>\r\n"
      "  <DayTypes>\r\n"
      "    <DayType Name=\"Exam day\">\r\n"
      "      <Dates From=\"2027-01-18\" To=\"2027-01-19\" />\r\n"
      "      <Dates From=\"2027-06-14\" To=\"2027-06-14\" />\r\n"
      "      <Dates From=\"2027-02-30\" To=\"tomorrow\" />\r\n"
      "    </DayType>\r\n"
      "    <DayType Name=\"Prüfung &quot;A&quot;\" />\r\n"
      "  </DayTypes>\r\n"
      "</Schedule>\r\n";
  TSchedule s;
  s.LoadFromText(text, "test");
  ASSERT_EQ(s.Events->Count(), 1);
  EXPECT_EQ(s.Events->GetItem(0)->DayTypes,
            (std::vector<std::string>{"Normal", "Exam day", "Prüfung \"A\""}));
  ASSERT_EQ(s.DayTypes.Items.size(), 2u);
  EXPECT_EQ(s.DayTypes.Items[0].Dates.size(), 2u);
  // The date that cannot be read is kept, not used.
  EXPECT_EQ(s.DayTypes.Items[0].KeptDates.size(), 1u);
  EXPECT_EQ(DayKindName(&s.DayTypes, QDate(2027, 6, 14)), "Exam day");
  // Byte equality shows that the unreadable range is written back unchanged and that the empty
  // second type is kept.
  EXPECT_EQ(s.SaveToText(), text);

  // Without any of it nothing new is written.
  s.Events->GetItem(0)->DayTypes.clear();
  s.DayTypes.Items.clear();
  const std::string plain = s.SaveToText();
  // Searching for "DayType" catches both the section element and the event attribute.
  EXPECT_EQ(plain.find("DayType"), std::string::npos);
  TSchedule again;
  again.LoadFromText(plain, "test");
  EXPECT_TRUE(again.Events->GetItem(0)->DayTypes.empty());
  EXPECT_EQ(again.SaveToText(), plain);
}

// Each row loads one Dates element into a type named Exams. DayTypeProblems must report nothing
// for a usable range and exactly one sentence giving the reason otherwise; a five-digit year
// counts as not a date.
TEST(DayTypesFile, EachDateRangeThatCannotBeUsedIsNamedWithWhy) {
  const struct {
    const char* attributes;
    const char* why;  // null: it is used
  } cases[] = {
      {R"(From="2027-06-14" To="2027-06-14")", nullptr},
      {R"(To="2027-06-14")", "it has no first day"},
      {R"(From="2027-06-14")", "it has no last day"},
      {R"(From="2027-02-30" To="tomorrow")", "its first day \"2027-02-30\" is not a date"},
      {R"(From="2027-06-14" To="10000-01-01")", "its last day \"10000-01-01\" is not a date"},
      {R"(From="2027-06-14" To="2027-06-13")", "it ends before it begins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    TSchedule s;
    s.LoadFromText(std::string("<Schedule><DayTypes><DayType Name=\"Exams\"><Dates ") +
                       c.attributes + " /></DayType></DayTypes></Schedule>",
                   "test");
    const std::vector<std::string> problems = DayTypeProblems(s.DayTypes);
    if (c.why == nullptr) {
      // problems[0] is streamed only when the expectation fails, that is, when the list is not
      // empty.
      EXPECT_TRUE(problems.empty()) << problems[0];
    } else {
      EXPECT_EQ(problems, (std::vector<std::string>{
                              std::string("A date range of day type \"Exams\" is not used: ") +
                              c.why + "."}));
    }
  }
}

TEST(DayTypesFile, AnEmptyListMeansNormalOnly) {
  // An empty string gives no names at all, meaning Normal only, while splitting keeps the empty
  // names between adjacent separators.
  EXPECT_EQ(SplitDayTypeNames(""), std::vector<std::string>{});
  EXPECT_EQ(SplitDayTypeNames("Exam day"), std::vector<std::string>{"Exam day"});
  EXPECT_EQ(SplitDayTypeNames("Normal||A"), (std::vector<std::string>{"Normal", "", "A"}));
  EXPECT_EQ(JoinDayTypeNames({"Normal", "A b"}), "Normal|A b");
}

}  // namespace
