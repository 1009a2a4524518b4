/*
 * Tests the pure rules in `event_rules` that the event dialog relies on. These cover splitting
 * positions into minutes, seconds and milliseconds and joining them back with clamping, and the
 * caret-based step size with where the caret lands afterwards. They also cover converting fade
 * seconds to milliseconds, the fade-overlap and stop-past-length checks, when a stored time of day
 * is kept, the live volume clamp, and the list of reasons an event can never sound. Each test is a
 * table of cases run through one or two functions, with the input streamed on failure so the
 * failing row is named.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ui/event_rules.h"

namespace {

using namespace event_rules;

// The int32 limits mark where joined positions, rounded fades and typed volumes are clamped.
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();

TEST(EventRules, PositionsSplitIntoFieldsAndJoinBack) {
  struct Case {
    int32_t Ms;
    TPositionParts Parts;
  };
  const Case Cases[] = {
      {0, {0, 0, 0}},         {999, {0, 0, 999}},
      {59999, {0, 59, 999}},  {60000, {1, 0, 0}},
      {205120, {3, 25, 120}}, {kMaxInt, {35791, 23, 647}},  // minutes are not wrapped into hours
  };
  for (const Case& C : Cases) {
    const TPositionParts Parts = SplitPosition(C.Ms);
    EXPECT_EQ(Parts.Min, C.Parts.Min) << C.Ms;
    EXPECT_EQ(Parts.Sec, C.Parts.Sec) << C.Ms;
    EXPECT_EQ(Parts.Ms, C.Parts.Ms) << C.Ms;
    // Joining the parts back must give the original milliseconds.
    EXPECT_EQ(JoinPosition(Parts.Min, Parts.Sec, Parts.Ms), C.Ms);
  }
}

TEST(EventRules, JoinedFieldsOutsideTheStoredRangeAreHeldAtItsEnds) {
  struct Case {
    int64_t Min, Sec, Ms;
    int32_t Joined;
  };
  // 999:59:990 joins to 999 * 60000 + 59000 + 990 = 59999990. 35791:23:648 is one past kMaxInt and
  // is held at kMaxInt, and -35792 minutes is below kMinInt.
  const Case Cases[] = {
      {999, 59, 990, 59999990},
      {0, 75, 0, 75000},  // a typed value past the field's range still counts in full
      {35791, 23, 648, kMaxInt},
      {int64_t{1} << 40, 0, 0, kMaxInt},
      {-35792, 0, 0, kMinInt},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(JoinPosition(C.Min, C.Sec, C.Ms), C.Joined) << C.Min << ":" << C.Sec << ":" << C.Ms;
  }
}

TEST(EventRules, ASmartStepIsOneUnitOfTheDigitLeftOfTheCaret) {
  struct Case {
    const char* Text;  // | marks the caret
    int64_t FieldStep;
    int64_t Step;
    int NewLength;  // of the stepped text
    int CaretAfter;
  };
  // Away from the start and the sign, the step is 10 to the power of the digits right of the
  // caret. The caret then keeps its distance from the end, but never goes below 0: in "1|000" the
  // result "0" puts it at 1 - 3, which becomes 0.
  const Case Cases[] = {
      {"|59", 1, 1, 2, 0},       // at the start: the field's own step, caret stays
      {"|990", 10, 10, 3, 0},    // the milliseconds field steps by ten
      {"5|9", 1, 10, 2, 1},      // tens
      {"59|", 10, 1, 2, 2},      // units, whatever the field's step
      {"1|000", 1, 1000, 1, 0},  // 1000 - 1000 = 0: the caret keeps its distance from the end
      {"9|99", 1, 100, 4, 2},    // 999 + 100 = 1099
      {"-|5", 1, 1, 2, 1},       // right after the minus sign: the field's own step
      {"-5|", 1, 1, 2, 2},
      {"1|23456789012", 1, 10000000000, 12, 1},  // steps stop growing at ten digits
  };
  for (const Case& C : Cases) {
    const std::string Text = C.Text;
    const int Caret = static_cast<int>(Text.find('|'));
    const int Length = static_cast<int>(Text.size()) - 1;
    // The sign is passed separately so a caret right after "-" uses the field's step.
    EXPECT_EQ(CaretStep(Length, Caret, Text[0] == '-', C.FieldStep), C.Step) << C.Text;
    EXPECT_EQ(CaretAfterStep(Length, C.NewLength, Caret), C.CaretAfter) << C.Text;
  }
}

TEST(EventRules, FadeSecondsToMilliseconds) {
  struct Case {
    double Seconds;
    int64_t Cut;
    int32_t Rounded;
  };
  // Cutting drops any fraction of a millisecond, toward zero; rounding sends exact halves to the
  // even neighbour.
  const Case Cases[] = {
      {0.0, 0, 0},
      {1.2, 1200, 1200},
      {32.3, 32300, 32300},  // 32299.99... as a double
      {0.0019, 1, 2},        // a fraction of a millisecond: cut drops it, round takes it
      {0.0625, 62, 62},      // exactly 62.5: halves go to the even neighbour
      {0.1875, 187, 188},    // exactly 187.5
      {-0.0019, -1, -2},     // cut goes toward zero
      {1e30, 1000000000000000, kMaxInt},
      {-1e30, -1000000000000000, kMinInt},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CutToMilliseconds(C.Seconds), C.Cut) << C.Seconds;
    EXPECT_EQ(RoundToMilliseconds(C.Seconds), C.Rounded) << C.Seconds;
  }
}

TEST(EventRules, FadesOverlapWhenStartAndFadeInPassStopLessFadeOut) {
  struct Case {
    const char* What;
    TRange Range;
    bool Overlap;
  };
  // A range is start, stop, fade-in seconds and fade-out seconds; the fades overlap when start +
  // fade-in is past stop - fade-out.
  const Case Cases[] = {
      {"empty range", {0, 0, 0, 0}, false},
      {"start at the stop", {30000, 30000, 0, 0}, false},
      {"start one past the stop", {30001, 30000, 0, 0}, true},
      {"fades meeting exactly", {0, 60000, 30.0, 30.0}, false},
      {"fades one millisecond over", {0, 60000, 30.0, 30.001}, true},
      {"binary noise does not cost a millisecond", {0, 64599, 32.3, 32.3}, true},
      {"a fraction of a millisecond is dropped", {0, 1000, 0.5006, 0.5}, false},
      {"a fade longer than any file", {0, kMaxInt, 1e30, 0}, true},
      {"start near the top of the range", {kMaxInt, kMaxInt, 0, 0}, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FadesOverlap(C.Range), C.Overlap) << C.What;
  }
}

TEST(EventRules, StopPastTheLengthOfTheFile) {
  struct Case {
    int32_t Stop;
    int32_t Length;
    bool Past;
  };
  const Case Cases[] = {{0, 0, false},
                        {120000, 120000, false},
                        {120001, 120000, true},
                        {540000, 120000, true},
                        {1, 0, true}};
  for (const Case& C : Cases) {
    EXPECT_EQ(StopPastLength({0, C.Stop, 0, 0}, C.Length), C.Past) << C.Stop << " " << C.Length;
  }
}

TEST(EventRules, ATimePastTheDayIsKeptUnlessEdited) {
  struct Case {
    uint32_t Stored;
    bool Edited;
    uint32_t Field;
    bool Shown;
    uint32_t Saved;
  };
  // Times under 86400 are shown and always taken from the field. Larger ones are kept unless
  // edited, and an edit to midnight stores 0.
  const Case Cases[] = {
      {0, false, 30, true, 30},  // a shown time is always taken from the field
      {86399, false, 0, true, 0},
      {86400, false, 0, false, 86400},
      {4294967295u, false, 0, false, 4294967295u},
      {90000, true, 3600, false, 3600},
      {90000, true, 0, false, 0},  // set to midnight by the user
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TimeShown(C.Stored), C.Shown) << C.Stored;
    EXPECT_EQ(TimeToStore(C.Stored, C.Edited, C.Field), C.Saved) << C.Stored;
  }
}

TEST(EventRules, LiveVolumeStaysWithinTheFieldsRange) {
  // Typed volumes are held between -60 and 0 dB, including the int32 extremes.
  const std::pair<int32_t, int32_t> Cases[] = {{0, 0}, {-12, -12},   {-60, -60},    {-75, -60},
                                               {6, 0}, {kMaxInt, 0}, {kMinInt, -60}};
  for (const auto& [Typed, Live] : Cases) {
    EXPECT_EQ(LiveVolume(Typed), Live) << Typed;
  }
}

TEST(EventRules, SoundProblemsListEveryReasonAnEventCanNeverSound) {
  const std::string NoFile = "No audio file is chosen.";
  const std::string Missing = "The audio file does not exist.";
  const std::string Unreadable = "The audio file cannot be read.";
  const std::string NoDay = "No day of the week is ticked.";
  const std::string StartAtStop = "The start position is at or past the stop position.";
  const std::string PastEnd = "The start position is at or past the end of the file.";
  const std::string Fades = "The fades are longer than the part of the file that plays.";
  // A good event: a 10 s file, Monday, the whole file, no fades.
  const TSoundFacts Good{true, true, 10000, true, 0, 0, 0, 0};
  struct Case {
    const char* What;
    TSoundFacts Facts;
    std::vector<std::string> Problems;
  };
  // Problems are listed in a fixed order: file, day, start against stop, start against the end of
  // the file, then fades.
  const Case Cases[] = {
      {"good", Good, {}},
      {"no file, no day", {false, false, 0, false, 0, 0, 0, 0}, {NoFile, NoDay}},
      {"missing file", {true, false, 0, true, 0, 0, 0, 0}, {Missing}},
      {"unreadable file", {true, true, 0, true, 0, 0, 0, 0}, {Unreadable}},
      {"start at stop", {true, true, 10000, true, 3000, 3000, 0, 0}, {StartAtStop}},
      {"start past stop", {true, true, 10000, true, 4000, 3000, 0, 0}, {StartAtStop}},
      {"start one before stop", {true, true, 10000, true, 2999, 3000, 0, 0}, {}},
      {"start at the end", {true, true, 10000, true, 10000, 0, 0, 0}, {PastEnd}},
      {"start past the end and stop",
       {true, true, 10000, true, 12000, 11000, 0, 0},
       {StartAtStop, PastEnd}},
      {"fades fill the range exactly", {true, true, 10000, true, 2000, 6000, 2000, 2000}, {}},
      {"fades one longer", {true, true, 10000, true, 2000, 6000, 2000, 2001}, {Fades}},
      {"fades against the file's end", {true, true, 10000, true, 0, 0, 6000, 5000}, {Fades}},
      {"stop past the end counts to the end",
       {true, true, 10000, true, 0, 20000, 6000, 5000},
       {Fades}},
      {"fades of a missing file are not judged",
       {true, false, 0, true, 0, 0, 6000, 5000},
       {Missing}},
      {"fades against a stop without a length",
       {true, false, 0, true, 0, 1000, 600, 500},
       {Missing, Fades}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(SoundProblems(C.Facts), C.Problems) << C.What;
  }
}

}  // namespace
