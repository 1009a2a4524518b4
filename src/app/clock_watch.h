#pragma once

// Watches whether the system clock is synchronised and tells each change: a line for the user
// and one in the as-played log (result "clock"); and each jump of the wall clock the ticker
// sees, with its size. Told only: bells are never held back for it.

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

#include "model/clock_state.h"

class TEventList;

class TClockWatch : public QObject {
 public:
  using TReader = std::function<std::optional<TClockSync>()>;
  using TTell = std::function<void(const std::string& Text)>;

  // Tell gets "Clock synchronised" or "Clock not synchronised: ..." at the first Check and at
  // each change; empty: the log alone. Reader: the system's clock unless a test gives one.
  explicit TClockWatch(TTell Tell, TReader Reader = ReadClockSync, QObject* Parent = nullptr);

  // Reads now, and every kCheckIntervalMs from then on.
  void Start();
  void Check();
  // Logs the jumps Events' ticker sees; Events outlives this object.
  void WatchJumps(TEventList& Events);

  static constexpr int kCheckIntervalMs = 10000;

 private:
  TTell fTell;
  TReader fReader;
  QTimer fTimer;
  // Nothing before the first reading; unreadable counts as not synchronised.
  std::optional<bool> fSynchronised;
};
