#pragma once

// Alerts that reach a person: for each firing that failed, was skipped or came late past the
// threshold, each loss and return of the output, each change of the clock's synchronisation
// and an unclean end, the as-played log's JSON line is POSTed to a webhook and/or given on
// standard input to a command. All of it runs on a thread of its own: a report is handed over
// and never waited for, so no alert can delay a firing.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/alert_settings.h"
#include "model/play_log.h"
#include "model/play_report.h"

class QThread;

// Tests shorten these.
struct TAlertTiming {
  int RepeatMs = 10 * 60 * 1000;  // one alert per cause in this long, then a count
  int WebhookTimeoutMs = 5000;
  int FirstRetryMs = 5000;  // doubled each time, up to MaxRetryMs
  int MaxRetryMs = 5 * 60 * 1000;
  int RetryForMs = 60 * 60 * 1000;
  int CommandTimeoutMs = 30000;  // a command still running then is killed
};

// What an alert is counted under ("failed", "late", "output-lost", "clock-synchronised",
// "unclean-end"); nothing when the report calls for no alert.
std::optional<std::string> AlertCause(const TPlayReport& Report, int32_t LateMs);

// A desktop entry's Exec rule: words split at blanks, a double-quoted word keeps its blanks and
// takes \" \` \$ \\ as the character. No shell is ever involved. Empty with Error set when the
// quotes do not close.
QStringList SplitAlertCommand(const QString& Command, QString* Error);

class TAlertWorker;

class TAlerts {
 public:
  // Told, on the alerts' own thread, what could not be delivered (and for the test alert,
  // what was).
  using TTell = std::function<void(const std::string& Text)>;

  TAlerts(TAlertSettings Settings, TDeviceNamer NameDevice, TTell OnProblem,
          TAlertTiming Timing = {});
  // Alerts not yet delivered are given up; a command still running is killed.
  ~TAlerts();
  TAlerts(const TAlerts&) = delete;
  TAlerts& operator=(const TAlerts&) = delete;

  // Hears every report from now on (model/play_listeners.h) until destroyed.
  void Listen();
  // Any thread; never waits.
  void Add(const TPlayReport& Report);
  // Sends one test alert by each way set, once, without retrying; Done gets whether all
  // arrived and what happened, on the alerts' thread.
  void SendTest(std::function<void(bool Ok, const std::string& Text)> Done);

 private:
  std::unique_ptr<QThread> fThread;
  TAlertWorker* fWorker = nullptr;  // lives on fThread
  uint64_t fListener = 0;
};

// --test-alert: sends one alert by the schedule's settings and waits for the outcome; prints
// what happened. Returns the exit status: 0 when every way set delivered it.
int RunTestAlert(const TAlertSettings& Settings);

// The program's alerts by its schedule's settings, hearing every report; none when none is set.
// What cannot be delivered is told on standard error.
std::unique_ptr<TAlerts> StartAlerts(const TAlertSettings& Settings);

class TScheduleSession;

// The program's alerts by its session's document, started again with the new settings each
// time they change (the Settings dialog): no restart of the program. Alerts still being
// retried under the old settings are given up then.
std::unique_ptr<QObject> FollowAlerts(TScheduleSession& Session);
