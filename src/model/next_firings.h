#pragma once

// What the schedule will play next, by the same rules the ticker fires by: week days,
// holidays, and the wall clock's daylight-saving gaps and repeated hours.

#include <QDateTime>

#include <vector>

class TEvent;
class TEventList;
class THolidayList;
class TDayTypeList;

// Not TFiring: that is a day plan's line (model/day_plan.h).
struct TNextFiring {
  QDateTime At;  // the wall-clock second it fires, in the zone of From
  const TEvent* Event = nullptr;
};

// The first Count firings due after From (strictly: a firing at From itself has happened),
// earliest first; events due at the same instant in list order. Holidays and DayTypes may be
// nullptr; an event fires only on the kinds of day it is marked for. An
// event whose time the clocks jump over does not fire that day; in a repeated hour it fires
// at the first pass only. Fewer than Count when the schedule fires less often than that.
std::vector<TNextFiring> NextFirings(const TEventList& Events, const THolidayList* Holidays,
                                     const QDateTime& From, int Count,
                                     const TDayTypeList* DayTypes = nullptr);
