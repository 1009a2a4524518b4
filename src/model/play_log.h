#pragma once

// The as-played log: every report given to ReportPlay becomes one JSON line appended to
// played.jsonl in the user's state folder, written by a thread of its own so that neither the
// ticker nor the engine ever waits for the disk.

#include <sys/types.h>

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "model/play_report.h"

class TEventList;

// Names an output by its position in the playing side's device list; empty when unknown.
using TDeviceNamer = std::function<std::string(int32_t AudioDevice)>;
// Told, once until writing works again, why the log is not being written. Any thread.
using TLogProblem = std::function<void(const std::string& Message)>;
// Given each line (without its line end) on the log's own thread, whether or not the file took
// it, and even while the file does not answer: a program without a window shows them on
// standard error too.
using TLogLineObserver = std::function<void(const std::string& Line)>;
// Writes to the log file as write(2) does; tests give a disk that fills or stops answering.
using TLogFileWrite = std::function<ssize_t(int Fd, const char* Data, size_t Size)>;

// $XDG_STATE_HOME/<company>/<product>, by default ~/.local/state/<company>/<product>.
std::string PlayLogFolder();

// "2026-03-02T08:00:00+01:00", with ".123" before the offset when Milliseconds.
std::string IsoWithOffset(const QDateTime& Instant, bool Milliseconds);

// One line of the log, without its line end. Device is the output's name, empty when
// unknown. Reported is when the report came: an output change has no due second and no
// sound, so its line is stamped with this as "heard".
std::string PlayLogLine(const TPlayReport& Report, const std::string& Device,
                        const QDateTime& Reported);
// The line written when writing works again after entries were lost.
std::string DroppedLine(uint64_t Count, const QDateTime& Now);

struct TPlayLogOptions {
  std::string Folder;  // made when missing
  TDeviceNamer NameDevice;
  TLogProblem OnProblem;
  TLogLineObserver OnLine;
  int64_t MaxBytes = 5 * 1024 * 1024;  // played.jsonl is rotated before it grows past this
  int Keep = 3;                        // played.1.jsonl ... played.<Keep>.jsonl
  size_t MaxQueued = 1000;             // reports waiting beyond this are counted, not kept
  TLogFileWrite WriteFile = nullptr;   // write(2) when empty
};

class TPlayLog {
 public:
  explicit TPlayLog(TPlayLogOptions Options);
  // Writes what is queued; a writer stuck in the file system is left behind after a while.
  ~TPlayLog();
  TPlayLog(const TPlayLog&) = delete;
  TPlayLog& operator=(const TPlayLog&) = delete;

  // Any thread; never waits for the disk.
  void Add(const TPlayReport& Report);
  std::string FileName() const;
  // Waits until every report added so far is written or counted as lost; false on timeout.
  bool WaitWritten(int TimeoutMs);

  struct TState;

 private:
  friend std::unique_ptr<TPlayLog> StartPlayLog(TEventList*, TDeviceNamer, TLogProblem,
                                                const std::string&, TLogLineObserver);

  std::shared_ptr<TState> fState;
  // Makes and shows the lines, so the echo goes on while the file writer is stuck.
  std::thread fLiner;
  std::thread fWriter;
  // The program's play reporter: cleared when the log goes.
  bool fIsReporter = false;
};

// Makes the holiday skips of Events reports ("skipped", reason "holiday: " and its name).
void ReportHolidaySkips(TEventList& Events);

// Records every ReportPlay in played.jsonl in Folder until the returned log is destroyed, and,
// when Events is given, its holiday skips as "skipped" with the reason "holiday: " and its name. Destroy it
// only once nothing reports any more (after the engine has ended).
std::unique_ptr<TPlayLog> StartPlayLog(TEventList* Events, TDeviceNamer NameDevice,
                                       TLogProblem OnProblem,
                                       const std::string& Folder = PlayLogFolder(),
                                       TLogLineObserver OnLine = {});
