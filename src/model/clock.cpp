/*
 * Keeps the replaceable wall clock in a function-local static, so every caller shares one clock;
 * SteadyClockNs reads the monotonic clock instead.
 */
#include "model/clock.h"

#include <chrono>

namespace {

QDateTime SystemClock() {
  return QDateTime::currentDateTime();
}

TClock& CurrentClock() {
  static TClock clock = SystemClock;
  return clock;
}

}  // namespace

QDateTime WallClockNow() {
  return CurrentClock()();
}

void SetWallClock(TClock Clock) {
  CurrentClock() = Clock ? std::move(Clock) : TClock(SystemClock);
}

int64_t SteadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
