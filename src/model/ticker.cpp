#include "model/ticker.h"

namespace {

// Lands the tick a little after the boundary so the clock already reads the new second.
constexpr int kTickSlackMs = 2;

}  // namespace

TTicker::TTicker(std::function<void()> OnTick, QObject* Parent)
    : QObject(Parent), fOnTick(std::move(OnTick)) {
  fTimer.setSingleShot(true);
  fTimer.setTimerType(Qt::PreciseTimer);
  connect(&fTimer, &QTimer::timeout, this, &TTicker::Fire);
  SetEnabled(true);
}

void TTicker::SetEnabled(bool Value) {
  if (Value == fEnabled) {
    return;
  }
  fEnabled = Value;
  if (fEnabled) {
    Arm();
  } else {
    fTimer.stop();
  }
}

void TTicker::SetClock(TClock Clock) {
  fClock = std::move(Clock);
  if (fEnabled) {
    Arm();
  }
}

int TTicker::DelayToNextTick(int MillisecondOfSecond) {
  return kIntervalMs - MillisecondOfSecond % kIntervalMs + kTickSlackMs;
}

void TTicker::Arm() {
  // Re-armed from the clock each time, so drift never accumulates.
  const int ms = Now().time().msec();
  fTimer.start(DelayToNextTick(ms));
}

void TTicker::Fire() {
  if (!fEnabled) {
    return;
  }
  Arm();
  if (fOnTick) {
    fOnTick();
  }
  emit Ticked();
}
