#include "model/play_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/clock.h"
#include "model/holidays.h"
#include "model/project_classes.h"
#include "support/product_info.h"

namespace {

using TJson = nlohmann::ordered_json;

// How long ending the log waits for the writer before leaving it behind.
constexpr auto kWriterEndWait = std::chrono::seconds(2);

const char* ResultName(TPlayResult Result) {
  switch (Result) {
    case TPlayResult::Played:
      return "played";
    case TPlayResult::Late:
      return "late";
    case TPlayResult::Skipped:
      return "skipped";
    case TPlayResult::Failed:
      return "failed";
    case TPlayResult::Output:
      return "output";
  }
  return "failed";
}

TJson TextOrNull(const std::string& Text) {
  return Text.empty() ? TJson(nullptr) : TJson(Text);
}

TJson InstantOrNull(const QDateTime& Instant, bool Milliseconds) {
  return Instant.isValid() ? TJson(IsoWithOffset(Instant, Milliseconds)) : TJson(nullptr);
}

std::string Dump(const TJson& Line) {
  // File and event names are the user's bytes: what is not UTF-8 is shown as U+FFFD rather
  // than making the line unreadable.
  return Line.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string ErrorText(int Error) {
  return std::strerror(Error);
}

}  // namespace

std::string PlayLogFolder() {
  // By the XDG rule: a relative XDG_STATE_HOME is to be ignored.
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/state";
  }
  return base + "/" + product_info::CompanyName + "/" + product_info::ProductName;
}

std::string IsoWithOffset(const QDateTime& Instant, bool Milliseconds) {
  const QString stamp = Instant.toString(Milliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                      : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int offset = Instant.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return stamp.toStdString() + QStringLiteral("%1%2:%3")
                                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                   .arg(minutes % 60, 2, 10, QLatin1Char('0'))
                                   .toStdString();
}

std::string PlayLogLine(const TPlayReport& Report, const std::string& Device,
                        const QDateTime& Reported) {
  const bool output = Report.Result == TPlayResult::Output;
  const QDateTime heard = output && !Report.Heard.isValid() ? Reported : Report.Heard;
  TJson line;
  line["due"] = InstantOrNull(Report.Due, false);
  line["heard"] = InstantOrNull(heard, true);
  line["late_ms"] =
      Report.Due.isValid() && heard.isValid() ? TJson(Report.Due.msecsTo(heard)) : TJson(nullptr);
  line["event"] = Report.Event;
  line["file"] = Report.File;
  line["device"] = TextOrNull(Device);
  line["result"] = ResultName(Report.Result);
  line["reason"] = TextOrNull(Report.Reason);
  return Dump(line);
}

std::string DroppedLine(uint64_t Count, const QDateTime& Now) {
  TJson line;
  line["due"] = nullptr;
  line["heard"] = IsoWithOffset(Now, true);
  line["late_ms"] = nullptr;
  line["event"] = "";
  line["file"] = "";
  line["device"] = nullptr;
  line["result"] = "dropped";
  line["reason"] = std::to_string(Count) + (Count == 1 ? " entry" : " entries") +
                   " not written while the log could not be written";
  return Dump(line);
}

struct TPlayLog::TState {
  struct TQueued {
    TPlayReport Report;
    QDateTime Reported;
  };

  explicit TState(TPlayLogOptions Value) : Options(std::move(Value)) {
    FileName = Options.Folder + "/played.jsonl";
  }

  TPlayLogOptions Options;
  std::string FileName;

  std::mutex Mutex;
  std::condition_variable Wake;
  std::condition_variable Ended;  // a batch written, or the writer ended
  std::deque<TQueued> Queue;
  bool Stop = false;
  bool Done = false;
  bool Busy = false;  // a batch is being written

  // Entries lost since the last line written.
  std::atomic<uint64_t> Dropped{0};
  // The current problem was told; cleared by a line written.
  std::atomic<bool> ProblemTold{false};

  // The writer's own.
  int Fd = -1;

  void TellProblem(const std::string& Message) {
    if (!ProblemTold.exchange(true) && Options.OnProblem) {
      Options.OnProblem(Message);
    }
  }

  std::string RotatedName(int Index) const {
    return Options.Folder + "/played." + std::to_string(Index) + ".jsonl";
  }

  void Close() {
    if (Fd >= 0) {
      ::close(Fd);
      Fd = -1;
    }
  }

  bool Open() {
    if (Fd >= 0) {
      return true;
    }
    std::error_code error;
    std::filesystem::create_directories(Options.Folder, error);
    Fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0) {
      TellProblem("The as-played log " + FileName + " cannot be written (" + ErrorText(errno) +
                  "). Events go on playing without it.");
      return false;
    }
    return true;
  }

  // The file open is no longer the one under the name when another program on the same
  // folder rotated it, or the folder was removed: the next line goes under the name again.
  void ReopenIfMoved() {
    struct stat open {};
    struct stat named {};
    if (::fstat(Fd, &open) != 0 || ::stat(FileName.c_str(), &named) != 0 ||
        open.st_ino != named.st_ino || open.st_dev != named.st_dev) {
      Close();
    }
  }

  // A rename that finds nothing is no failure: another program may be rotating too.
  void RotateIfFull(size_t Adding) {
    struct stat info {};
    if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
        info.st_size + static_cast<int64_t>(Adding) <= Options.MaxBytes) {
      return;
    }
    Close();
    for (int i = Options.Keep - 1; i >= 1; --i) {
      ::rename(RotatedName(i).c_str(), RotatedName(i + 1).c_str());
    }
    if (Options.Keep >= 1) {
      ::rename(FileName.c_str(), RotatedName(1).c_str());
    } else {
      ::unlink(FileName.c_str());
    }
  }

  bool WriteLine(std::string Text) {
    Text += '\n';
    if (Fd >= 0) {
      ReopenIfMoved();
    }
    if (!Open()) {
      return false;
    }
    RotateIfFull(Text.size());
    if (!Open()) {
      return false;
    }
    // One write per line, appended: a crash loses at most the line being written, and lines
    // of two programs on one file never interleave.
    size_t done = 0;
    while (done < Text.size()) {
      const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        Close();
        TellProblem("The as-played log " + FileName + " cannot be written (" + ErrorText(error) +
                    "). Events go on playing without it.");
        return false;
      }
      done += static_cast<size_t>(n);
    }
    ProblemTold = false;
    return true;
  }

  void Write(const TQueued& Item) {
    std::string device = Item.Report.Device;
    if (device.empty() && Item.Report.Result != TPlayResult::Output && Options.NameDevice) {
      device = Options.NameDevice(Item.Report.AudioDevice);
    }
    const std::string line = PlayLogLine(Item.Report, device, Item.Reported);
    if (Options.OnLine) {
      Options.OnLine(line);
    }
    if (const uint64_t lost = Dropped.exchange(0); lost > 0) {
      if (!WriteLine(DroppedLine(lost, WallClockNow()))) {
        Dropped += lost + 1;
        return;
      }
    }
    if (!WriteLine(line)) {
      ++Dropped;
    }
  }

  static void Run(const std::shared_ptr<TState>& State) {
    std::unique_lock lock(State->Mutex);
    for (;;) {
      State->Wake.wait(lock, [&] { return State->Stop || !State->Queue.empty(); });
      if (State->Queue.empty()) {
        break;
      }
      std::deque<TQueued> batch;
      batch.swap(State->Queue);
      State->Busy = true;
      lock.unlock();
      for (const TQueued& item : batch) {
        State->Write(item);
      }
      lock.lock();
      State->Busy = false;
      State->Ended.notify_all();
    }
    State->Close();
    State->Done = true;
    State->Ended.notify_all();
  }
};

TPlayLog::TPlayLog(TPlayLogOptions Options)
    : fState(std::make_shared<TState>(std::move(Options))),
      fWriter([State = fState] { TState::Run(State); }) {}

TPlayLog::~TPlayLog() {
  if (fIsReporter) {
    SetPlayReporter({});
  }
  std::unique_lock lock(fState->Mutex);
  fState->Stop = true;
  fState->Wake.notify_all();
  if (fState->Ended.wait_for(lock, kWriterEndWait, [this] { return fState->Done; })) {
    lock.unlock();
    fWriter.join();
  } else {
    // A folder that does not answer must not keep the program from ending; the writer
    // keeps the state alive and ends with the process.
    lock.unlock();
    fWriter.detach();
  }
}

void TPlayLog::Add(const TPlayReport& Report) {
  bool stalled = false;
  {
    std::lock_guard lock(fState->Mutex);
    if (fState->Queue.size() < fState->Options.MaxQueued) {
      fState->Queue.push_back({Report, WallClockNow()});
    } else {
      ++fState->Dropped;
      stalled = true;
    }
  }
  if (stalled) {
    fState->TellProblem("The as-played log " + fState->FileName +
                        " is not being written: the folder does not answer. Entries are lost "
                        "until it does; events go on playing.");
  } else {
    fState->Wake.notify_one();
  }
}

bool TPlayLog::WaitWritten(int TimeoutMs) {
  std::unique_lock lock(fState->Mutex);
  return fState->Ended.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] {
    return fState->Done || (fState->Queue.empty() && !fState->Busy);
  });
}

std::string TPlayLog::FileName() const {
  return fState->FileName;
}

void ReportHolidaySkips(TEventList& Events) {
  Events.Gate.OnHolidaySkip = [](const TEvent& Event, const THoliday& /*Holiday*/,
                                 const QDateTime& At) {
    TPlayReport report;
    report.Due = QDateTime(At.date(), QTime(0, 0).addSecs(static_cast<int>(Event.TimeSeconds)),
                           At.timeZone());
    report.Event = Event.Name();
    report.File = Event.AudioFile;
    report.AudioDevice = Event.AudioDevice;
    report.Result = TPlayResult::Skipped;
    report.Reason = "holiday";
    ReportPlay(report);
  };
}

std::unique_ptr<TPlayLog> StartPlayLog(TEventList* Events, TDeviceNamer NameDevice,
                                       TLogProblem OnProblem, const std::string& Folder,
                                       TLogLineObserver OnLine) {
  auto log = std::make_unique<TPlayLog>(
      TPlayLogOptions{Folder, std::move(NameDevice), std::move(OnProblem), std::move(OnLine)});
  TPlayLog* raw = log.get();
  SetPlayReporter([raw](const TPlayReport& Report) { raw->Add(Report); });
  log->fIsReporter = true;
  if (Events != nullptr) {
    ReportHolidaySkips(*Events);
  }
  return log;
}
