#pragma once

// "What plays on ...": the firings of one calendar date, as the ticker would make them.

#include <QDate>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/day_types.h"
#include "model/holidays.h"

class TEventList;
class TSchedule;

enum class TFiringKind {
  Plays,
  // The clocks jump over its time that night.
  Skipped,
  // Its time is shown twice that night; it plays at the first.
  PlaysOnce,
};

struct TFiring {
  uint32_t TimeSeconds = 0;
  std::string Name;
  std::string AudioFile;
  TFiringKind Kind = TFiringKind::Plays;
  std::string Target;  // TargetNote of the event
};

// Where an event plays and its priority when either is not the usual, for the printed plans
// (`zone "Whole school", Alarm`; `outputs HallA, HallB`); empty for the schedule's output at
// Normal, so that such plans print as before.
std::string TargetNote(const TEvent& Event);

struct TDayPlan {
  QDate Day;
  bool Paused = false;
  // The holiday Day falls in, if any; only events marked to play on holidays are listed then.
  std::optional<THoliday> Holiday;
  // The day type's name, or kNormalDay; only the events of that kind are listed.
  std::string DayKind = kNormalDay;
  // The schedule has day types: the plan names the kind of every day, a normal one too.
  bool AnyDayTypes = false;
  // In time order; for one second, in list order.
  std::vector<TFiring> Firings;

  // True when something sounds that day.
  bool AnythingPlays() const;
};

TDayPlan PlanDay(const TEventList& Events, const THolidayList& Holidays,
                 const TDayTypeList& DayTypes, bool Paused, QDate Day, const QTimeZone& Zone);
TDayPlan PlanDay(const TSchedule& Document, QDate Day, const QTimeZone& Zone);

// The plan as text, one line each: a firing ("08:00:00  Name  File", times and dates in the
// regional formats, with a note when skipped or played once), or why nothing plays. A day
// type, and a holiday with marked events, first get a line naming them.
std::vector<std::string> DescribeDayPlan(const TDayPlan& Plan);
// The note a firing's line ends with; empty for an ordinary one.
std::string FiringNote(TFiringKind Kind);
