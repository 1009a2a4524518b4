/*
 * Free functions behind the event editor's fields. They split and join positions as minutes,
 * seconds and milliseconds, give caret-aware steps, turn fade seconds into milliseconds, check
 * ranges, pick the time OK stores and list the reasons an event can never sound. None keeps state,
 * so the dialog may call them in any order.
 */
#include "ui/event_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace event_rules {

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

int32_t ToInt32(int64_t Value) {
  // Saturates instead of wrapping: 40000 minutes is 2,400,000,000 ms, which is stored as
  // 2,147,483,647.
  return static_cast<int32_t>(std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

TPositionParts SplitPosition(int32_t Ms) {
  // 125250 ms splits into 2 min, 5 s and 250 ms; a negative input gives negative parts, since
  // division truncates toward zero.
  return {Ms / 60000, (Ms % 60000) / 1000, Ms % 1000};
}

int32_t JoinPosition(int64_t Min, int64_t Sec, int64_t Ms) {
  return ToInt32(Min * 60000 + Sec * 1000 + Ms);
}

int64_t CaretStep(int TextLength, int Caret, bool Negative, int64_t FieldStep) {
  // With the caret at 0, or at 1 behind a leading minus, no digit lies to its left, so the field's
  // own step applies.
  if (Caret <= 0 || (Caret == 1 && Negative)) {
    return FieldStep;
  }
  int64_t step = 1;
  // One power of ten per digit right of the caret: "1234" with the caret at 2 steps by 100. The
  // count is capped at 10.
  for (int i = std::min(TextLength - Caret, 10); i > 0; --i) {
    step *= 10;
  }
  return step;
}

int CaretAfterStep(int OldLength, int NewLength, int Caret) {
  // Keeps the number of characters after the caret: "999" becoming "1000" moves a caret at 2 to 3.
  return Caret == 0 ? 0 : std::max(0, NewLength - (OldLength - Caret));
}

int64_t CutToMilliseconds(double Seconds) {
  const double ms = std::clamp(Seconds * 1000.0, -1e15, 1e15);
  const double nearest = std::round(ms);
  // Snaps only when within a millionth of a whole millisecond, else truncates: 1.2345 s gives
  // 1234.
  return static_cast<int64_t>(std::fabs(ms - nearest) < 1e-6 ? nearest : std::trunc(ms));
}

int32_t RoundToMilliseconds(double Seconds) {
  const double ms = std::nearbyint(Seconds * 1000.0);
  return static_cast<int32_t>(std::clamp<double>(ms, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

bool FadesOverlap(const TRange& Range) {
  // Start 1000, Stop 5000 and fades of 2.5 s and 2 s give 3500 > 3000, which is an overlap.
  return Range.Start + CutToMilliseconds(Range.FadeInSeconds) >
         Range.Stop - CutToMilliseconds(Range.FadeOutSeconds);
}

bool StopPastLength(const TRange& Range, int32_t Length) {
  return Range.Stop > Length;
}

bool TimeShown(uint32_t StoredSeconds) {
  return StoredSeconds < kSecondsPerDay;
}

uint32_t TimeToStore(uint32_t StoredSeconds, bool Edited, uint32_t FieldSeconds) {
  // A stored 90000 left unedited stays 90000; a stored 3600 always takes the field's value.
  return TimeShown(StoredSeconds) || Edited ? FieldSeconds : StoredSeconds;
}

int32_t LiveVolume(int32_t FieldValue) {
  return std::clamp(FieldValue, -60, 0);
}

std::vector<std::string> SoundProblems(const TSoundFacts& Facts) {
  std::vector<std::string> problems;
  if (!Facts.HasFile) {
    problems.emplace_back("No audio file is chosen.");
  } else if (!Facts.FileExists) {
    problems.emplace_back("The audio file does not exist.");
  } else if (Facts.Length <= 0) {
    problems.emplace_back("The audio file cannot be read.");
  }
  if (!Facts.AnyDay) {
    problems.emplace_back("No day of the week is ticked.");
  }
  // A stop of 0 means the file's end, so only a positive stop is compared with the start.
  const bool stopSet = Facts.Stop > 0;
  if (stopSet && Facts.Start >= Facts.Stop) {
    problems.emplace_back("The start position is at or past the stop position.");
  }
  if (Facts.Length > 0 && Facts.Start >= Facts.Length) {
    problems.emplace_back("The start position is at or past the end of the file.");
  }
  // The part that plays; unknown without a stop or a length.
  const int32_t end =
      stopSet ? (Facts.Length > 0 ? std::min(Facts.Stop, Facts.Length) : Facts.Stop) : Facts.Length;
  // Start 2000, Stop 9000 and Length 6000 give an end of 6000 and a range of 4000, so fades of
  // 3000 and 1500 are reported. With no end known, the fade check is skipped.
  const int64_t range = static_cast<int64_t>(end) - Facts.Start;
  if (end > 0 && range > 0 &&
      static_cast<int64_t>(Facts.FadeIn) + static_cast<int64_t>(Facts.FadeOut) > range) {
    problems.emplace_back("The fades are longer than the part of the file that plays.");
  }
  return problems;
}

}  // namespace event_rules
