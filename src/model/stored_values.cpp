#include "model/stored_values.h"

#include "model/project_classes.h"

namespace {

constexpr uint32_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

std::string OutputNumberText(int32_t Position) {
  return std::to_string(static_cast<int64_t>(Position) + 1);
}

void AddUnplayableValues(const TEvent& Event, std::vector<std::string>& Problems) {
  // An unreadable time loads as 4294967295, as "-1" does: neither is a second of a day.
  if (Event.TimeSeconds >= kSecondsPerDay) {
    Problems.push_back("\"" + Event.Name() +
                       "\" never plays: its time (TimeSeconds) is unreadable or not a second of "
                       "the day (0 to 86399).");
  }
}
