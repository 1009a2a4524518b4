#include "model/clock.h"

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
