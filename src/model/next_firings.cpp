#include "model/next_firings.h"

#include <algorithm>
#include <utility>

#include <QTimeZone>

#include "model/day_types.h"
#include "model/holidays.h"
#include "model/project_classes.h"

namespace {

constexpr uint32_t kSecondsPerDay = 24 * 60 * 60;
// Days in a row without a holiday and without a firing after which nothing more will come:
// a week of week days, plus a week for a time the clocks jumped over.
constexpr int kEmptyDaysLimit = 14;

bool AnyDay(const TEvent& Event) {
  for (int weekday = 1; weekday <= 7; ++weekday) {
    if (Event.DayFlag(weekday)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<TNextFiring> NextFirings(const TEventList& Events, const THolidayList* Holidays,
                                     const QDateTime& From, int Count,
                                     const TDayTypeList* DayTypes) {
  std::vector<TNextFiring> result;
  if (Count <= 0 || !From.isValid()) {
    return result;
  }
  std::vector<const TEvent*> candidates;
  bool anyPlaysOnHolidays = false;
  for (int32_t i = 0; i < Events.Count(); ++i) {
    const TEvent* event = Events.GetItem(i);
    if (event->TimeSeconds < kSecondsPerDay && AnyDay(*event)) {
      candidates.push_back(event);
      anyPlaysOnHolidays = anyPlaysOnHolidays || event->OnHolidays;
    }
  }
  if (candidates.empty()) {
    return result;
  }
  const QTimeZone zone = From.timeZone();
  const qint64 fromMs = From.toMSecsSinceEpoch();
  QDate day = From.date();
  int emptyDays = 0;
  while (static_cast<int>(result.size()) < Count && day.isValid()) {
    if (emptyDays >= kEmptyDaysLimit) {
      // The kind of day may change later (a day type's dates begin or end), and other events
      // play then: the walk goes on at the next such change.
      QDate next;
      for (const TDayType& type : DayTypes != nullptr ? DayTypes->Items : std::vector<TDayType>{}) {
        for (const TDayRange& range : type.Dates) {
          for (const QDate change : {range.From, range.To.addDays(1)}) {
            if (change > day && change <= kLastHolidayDay && (!next.isValid() || change < next)) {
              next = change;
            }
          }
        }
      }
      if (!next.isValid()) {
        break;
      }
      day = next;
      emptyDays = 0;
    }
    const THoliday* holiday = Holidays != nullptr ? Holidays->HolidayOn(day) : nullptr;
    if (holiday != nullptr && !anyPlaysOnHolidays) {
      // Nothing sounds before this range ends: a long one need not be walked day by day.
      day = holiday->To.addDays(1);
      continue;
    }
    std::vector<std::pair<qint64, const TEvent*>> today;
    for (const TEvent* event : candidates) {
      if (!event->DayFlag(day.dayOfWeek()) || !PlaysOnDayKind(*event, DayTypes, day) ||
          (Holidays != nullptr && SilencingHoliday(*Holidays, *event, day) != nullptr)) {
        continue;
      }
      const std::vector<qint64> instants =
          WallClockInstants(day, QTime(0, 0).addSecs(static_cast<int>(event->TimeSeconds)), zone);
      // A repeated hour plays at its first pass only.
      if (!instants.empty() && instants.front() * 1000 > fromMs) {
        today.emplace_back(instants.front(), event);
      }
    }
    std::stable_sort(today.begin(), today.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [instant, event] : today) {
      if (static_cast<int>(result.size()) == Count) {
        break;
      }
      result.push_back({QDateTime::fromSecsSinceEpoch(instant, zone), event});
    }
    emptyDays = (today.empty() && holiday == nullptr) ? emptyDays + 1 : 0;
    day = day.addDays(1);
  }
  return result;
}
