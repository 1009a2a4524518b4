#pragma once

// Tells the service manager (systemd, through sd_notify) how the run goes: ready, still
// ticking, what plays next, stopping. Without NOTIFY_SOCKET in the environment every call does
// nothing, so the program runs the same from a terminal.

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>

class TSchedule;

class TServiceNotifier : public QObject {
 public:
  // Document outlives this object. Nothing is sent before Ready.
  explicit TServiceNotifier(const TSchedule& Document, QObject* Parent = nullptr);

  TServiceNotifier(const TServiceNotifier&) = delete;
  TServiceNotifier& operator=(const TServiceNotifier&) = delete;

  // The schedule is loaded and the output open: READY=1, the first STATUS=, and the watchdog's
  // pings from then on, when the manager asked for them (WATCHDOG_USEC).
  void Ready();
  // STOPPING=1; no ping follows.
  void Stopping();

 private:
  void OnTick();
  void WhilePaused();
  void Ping();
  void UpdateStatus();

  const TSchedule& fDocument;
  bool fRunning = false;
  // Zero: the manager watches nothing.
  std::chrono::microseconds fPingEvery{0};
  std::chrono::steady_clock::time_point fLastPing;
  QTimer fPausedTimer;
  std::string fStatus;
};

// What STATUS= says: "Next: Morning bell, Mon 08:00:00" (the date too when it is a week or
// more away), or why nothing plays. One line whatever the event's name holds.
std::string ServiceStatusText(const TSchedule& Document, const QDateTime& Now);
