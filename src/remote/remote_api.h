#pragma once

// The remote API's side on the schedule session's thread: every request that reads or
// changes the schedule runs here, as the windows' commands do, and every change the session
// tells becomes a message for the live channel. The server (remote_server.h) calls in only
// through queued calls and never waits on this thread.

#include <QDate>
#include <QDateTime>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_devices.h"
#include "model/holidays.h"
#include "remote/event_json.h"

class TScheduleSession;
struct TLoggedFiring;
struct TPlayReport;

// One HTTP answer, made on whichever thread knows it.
struct TReply {
  unsigned Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
  std::vector<std::pair<std::string, std::string>> Headers;
};

TReply JsonReply(unsigned Status, const std::string& Body);
TReply ErrorReply(unsigned Status, const std::string& Error, const std::string& Field = {});

// Sends a message to every live client; any thread, never blocks.
using TPublish = std::function<void(std::string Message)>;

class TRemoteApi : public QObject {
  Q_OBJECT

 public:
  explicit TRemoteApi(TScheduleSession& Session, QObject* Parent = nullptr);
  ~TRemoteApi() override;

  // Set before the server starts.
  void SetPublisher(TPublish Publish) { fPublish = std::move(Publish); }

  // Read from any thread: the steady clock (ns) when the schedule's thread last proved that
  // it runs (a tick, or the paused schedule's own timer).
  int64_t AliveSteadyNs() const { return fAliveNs.load(std::memory_order_relaxed); }

  // The requests; session thread only.
  TReply Status();
  std::string StatusMessage();
  TReply Events();
  TReply AddEvent(const TEventFields& Fields);
  TReply ReplaceEvent(uint64_t Id, const TEventFields& Fields);
  TReply DeleteEvent(uint64_t Id);
  TReply Run();
  TReply Pause();
  TReply StopAll();
  TReply PlayEvent(uint64_t Id);
  TReply StopEvent(uint64_t Id);
  TReply Holidays();
  // The day types and their dates: [{"name": ..., "dates": [{"first": ..., "last": ...}]}].
  TReply DayTypes();
  // Every building of the site (a leader's); 404 for a run that leads no site.
  TReply Buildings();
  TReply SetHolidays(const std::vector<THoliday>& Holidays);
  TReply Day(QDate Day);
  // Outputs is the list read off this thread (reading it may wait for the sound server).
  TReply Outputs(const std::vector<TAudioOutput>& Outputs);
  // What should have played yesterday and today and has no line in Logged (the log's firing
  // lines, read off this thread), newest first: History's "Missed" rows.
  TReply Missed(const std::vector<TLoggedFiring>& Logged);
  // Prometheus text.
  TReply Metrics(double ProcessStartSeconds);

 private:
  void Changed();
  void Counted(const TPlayReport& Report);
  TReply Refused(const std::string& Reason, unsigned Status);
  int32_t IndexOf(uint64_t Id) const;

  TScheduleSession& fSession;
  TPublish fPublish;
  std::atomic<int64_t> fAliveNs{0};
  bool fStatusDue = false;
  // When each playing event was seen to start.
  std::map<uint64_t, QDateTime> fSince;
  uint64_t fPlayNowId = 0;
  QDateTime fPlayNowSince;
  // The counters of /metrics.
  std::map<std::string, uint64_t> fFirings;
  std::vector<uint64_t> fLatenessBuckets;
  uint64_t fLatenessCount = 0;
  double fLatenessSum = 0;
};

// Decodes PUT /api/holidays: [{"first": "YYYY-MM-DD", "last": ..., "name": ...}].
bool DecodeHolidays(std::string_view Body, std::vector<THoliday>& Holidays, TFieldError& Error);

// The as-played log's lines in Folder, newest first, at most Limit; only failures (failed,
// skipped, dropped) when FailuresOnly. Reads files: never on the schedule's thread.
std::vector<std::string> ReadHistory(const std::string& Folder, size_t Limit, bool FailuresOnly);
