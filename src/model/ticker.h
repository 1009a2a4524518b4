#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>

#include "model/clock.h"

// A 500 ms timer on the UI thread whose ticks fall just after each .000 and .500 of the
// wall-clock second, so a due event starts within milliseconds of its second.
class TTicker : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 500;

  // Enabled from creation.
  explicit TTicker(std::function<void()> OnTick, QObject* Parent = nullptr);

  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool Value);

  // The program's wall clock unless this ticker was given its own.
  QDateTime Now() const { return fClock ? fClock() : WallClockNow(); }
  void SetClock(TClock Clock);

  // Milliseconds from the given wall-clock millisecond of the second to the next tick.
  static int DelayToNextTick(int MillisecondOfSecond);

 signals:
  // After each tick's work, only while enabled: proof that the ticker really runs.
  void Ticked();

 private:
  void Arm();
  void Fire();

  std::function<void()> fOnTick;
  TClock fClock;
  QTimer fTimer;
  bool fEnabled = false;
};
