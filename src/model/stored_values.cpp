#include "model/stored_values.h"

#include <algorithm>

#include "model/day_types.h"
#include "model/project_classes.h"

namespace {

constexpr uint32_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

std::string OutputNumberText(int32_t Position) {
  return std::to_string(static_cast<int64_t>(Position) + 1);
}

void AddUnplayableValues(const TEvent& Event, const TDayTypeList& Types,
                         std::vector<std::string>& Problems) {
  // An unreadable time loads as 4294967295, as "-1" does: neither is a second of a day.
  if (Event.TimeSeconds >= kSecondsPerDay) {
    Problems.push_back("\"" + Event.Name() +
                       "\" never plays: its time (TimeSeconds) is unreadable or not a second of "
                       "the day (0 to 86399).");
  }
  // Marked only for kinds of day the file does not define (a name mistyped by hand, a type
  // deleted): no date is ever of such a kind.
  const auto known = [&Types](const std::string& Name) {
    return Name == kNormalDay || Types.Find(Name) != nullptr;
  };
  if (!Event.DayTypes.empty() &&
      std::none_of(Event.DayTypes.begin(), Event.DayTypes.end(), known)) {
    Problems.push_back("\"" + Event.Name() +
                       "\" never plays: it is marked only for kinds of day that are no day type "
                       "of this file (DayTypes \"" +
                       JoinDayTypeNames(Event.DayTypes) + "\").");
  }
}
