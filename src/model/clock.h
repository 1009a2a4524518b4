#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>

// The local wall clock; tests replace it to drive the schedule through days and jumps.
using TClock = std::function<QDateTime()>;

// Every "now" of the program comes from here: the ticker, the toolbar clock, file stamps.
QDateTime WallClockNow();
// An empty clock brings the system's back.
void SetWallClock(TClock Clock);

// The steady clock (std::chrono::steady_clock) in nanoseconds: the time base of prepared
// starts, which a wall clock set by hand does not move.
int64_t SteadyClockNs();
