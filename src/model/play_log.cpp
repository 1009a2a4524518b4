#include "model/play_log.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include <vector>

#include <nlohmann/json.hpp>

#include "model/clock.h"
#include "model/holidays.h"
#include "model/project_classes.h"
#include "model/settings_file.h"
#include "support/product_info.h"

namespace {

using TJson = nlohmann::ordered_json;

// How long ending the log waits for the writer before leaving it behind.
constexpr auto kWriterEndWait = std::chrono::seconds(2);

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
  const bool noFiring = !IsFiring(Report.Result);
  const QDateTime heard = noFiring && !Report.Heard.isValid() ? Reported : Report.Heard;
  TJson line;
  line["due"] = InstantOrNull(Report.Due, false);
  line["heard"] = InstantOrNull(heard, true);
  line["late_ms"] =
      Report.Due.isValid() && heard.isValid() ? TJson(Report.Due.msecsTo(heard)) : TJson(nullptr);
  line["event"] = Report.Event;
  line["file"] = Report.File;
  line["device"] = TextOrNull(Device);
  line["result"] = PlayResultName(Report.Result);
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

namespace {

// Held while a line is written or the files rotated, so that two programs on one folder
// neither rotate twice for one full file nor write into a generation being moved. A folder
// where no lock can be had is written without one.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& LockName)
      : fFd(::open(LockName.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644)) {
    if (fFd >= 0) {
      while (::flock(fFd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TFolderLock() {
    if (fFd >= 0) {
      ::close(fFd);
    }
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int fFd;
};

}  // namespace

struct TPlayLog::TState {
  struct TQueued {
    TPlayReport Report;
    QDateTime Reported;
  };

  explicit TState(TPlayLogOptions Value) : Options(std::move(Value)) {
    FileName = Options.Folder + "/played.jsonl";
    LockName = Options.Folder + "/played.lock";
  }

  TPlayLogOptions Options;
  std::string FileName;
  std::string LockName;

  std::mutex Mutex;
  std::condition_variable Wake;    // a report queued, or the end asked for
  std::condition_variable Lines;   // a line for the file, or no more to come
  std::condition_variable Ended;   // a batch written, or the writer ended
  std::deque<TQueued> Queue;       // reports, for the line maker
  std::deque<std::string> ToFile;  // lines made, for the file writer
  bool Stop = false;
  bool LinesDone = false;  // the line maker ended: no more lines for the file
  bool Done = false;       // the file writer ended
  bool Making = false;     // a batch of reports is being made into lines
  bool Busy = false;       // a batch of lines is being written

  // Entries lost since the last line written.
  std::atomic<uint64_t> Dropped{0};
  // The current problem was told; cleared by a line written.
  std::atomic<bool> ProblemTold{false};

  // The file writer's own.
  int Fd = -1;
  // A failed write left part of a line that could not be cut off: the next starts afresh.
  bool PartLineLeft = false;

  void TellProblem(const std::string& Message) {
    if (!ProblemTold.exchange(true) && Options.OnProblem) {
      Options.OnProblem(Message);
    }
  }

  void TellCannotWrite(const std::string& Why) {
    TellProblem("The as-played log " + FileName + " cannot be written (" + Why +
                "). Events go on playing without it.");
  }

  void TellStalled() {
    TellProblem("The as-played log " + FileName +
                " is not being written: the folder does not answer. Entries are lost "
                "until it does; events go on playing.");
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

  // Only a regular file is written: a FIFO nobody reads would hold the writer for good, and a
  // device or socket is not a log. Nothing here waits for a reader.
  bool Open() {
    if (Fd >= 0) {
      return true;
    }
    Fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0644);
    struct stat info {};
    if (Fd < 0) {
      const int error = errno;
      // A FIFO without a reader refuses a writer that will not wait (ENXIO): say what it is.
      if (::stat(FileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        TellCannotWrite(std::string("it is ") + FileKindOf(info.st_mode) + ", not a regular file");
      } else {
        TellCannotWrite(ErrorText(error));
      }
      return false;
    }
    if (::fstat(Fd, &info) != 0) {
      const int error = errno;
      Close();
      TellCannotWrite(ErrorText(error));
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      Close();
      TellCannotWrite(std::string("it is ") + FileKindOf(info.st_mode) + ", not a regular file");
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

  // Under the folder's lock, so the file under the name is the one to measure: a program
  // that rotated just before finds it small and leaves it.
  void RotateIfFull(size_t Adding) {
    struct stat info {};
    if (::stat(FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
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

  ssize_t WriteSome(const char* Data, size_t Size) {
    return Options.WriteFile ? Options.WriteFile(Fd, Data, Size) : ::write(Fd, Data, Size);
  }

  bool WriteLine(std::string Text) {
    Text += '\n';
    if (PartLineLeft) {
      Text.insert(Text.begin(), '\n');
    }
    std::error_code error;
    std::filesystem::create_directories(Options.Folder, error);
    const TFolderLock lock(LockName);
    if (Fd >= 0) {
      ReopenIfMoved();
    }
    RotateIfFull(Text.size());
    if (!Open()) {
      return false;
    }
    // One write per line, appended: a crash loses at most the line being written, and lines
    // of two programs on one file never interleave. A write the disk takes only in part is
    // cut off again, so the file stays whole lines.
    const off_t start = ::lseek(Fd, 0, SEEK_END);
    size_t done = 0;
    while (done < Text.size()) {
      const ssize_t n = WriteSome(Text.data() + done, Text.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        const int failure = n < 0 ? errno : EIO;
        if (done > 0 && (start < 0 || ::ftruncate(Fd, start) != 0)) {
          PartLineLeft = true;
        }
        Close();
        TellCannotWrite(ErrorText(failure));
        return false;
      }
      done += static_cast<size_t>(n);
    }
    PartLineLeft = false;
    ProblemTold = false;
    return true;
  }

  void Write(const std::string& Line) {
    if (const uint64_t lost = Dropped.exchange(0); lost > 0) {
      if (!WriteLine(DroppedLine(lost, WallClockNow()))) {
        Dropped += lost + 1;
        return;
      }
    }
    if (!WriteLine(Line)) {
      ++Dropped;
    }
  }

  std::string MakeLine(const TQueued& Item) const {
    std::string device = Item.Report.Device;
    if (device.empty() && IsFiring(Item.Report.Result) && Options.NameDevice) {
      device = Options.NameDevice(Item.Report.AudioDevice);
    }
    return PlayLogLine(Item.Report, device, Item.Reported);
  }

  // Makes each report's line and shows it, then hands it to the file writer; lines beyond
  // what the file writer holds are counted, not kept.
  static void MakeLines(const std::shared_ptr<TState>& State) {
    std::unique_lock lock(State->Mutex);
    for (;;) {
      State->Wake.wait(lock, [&] { return State->Stop || !State->Queue.empty(); });
      if (State->Queue.empty()) {
        break;
      }
      std::deque<TQueued> batch;
      batch.swap(State->Queue);
      State->Making = true;
      lock.unlock();
      std::vector<std::string> lines;
      lines.reserve(batch.size());
      for (const TQueued& item : batch) {
        lines.push_back(State->MakeLine(item));
        if (State->Options.OnLine) {
          State->Options.OnLine(lines.back());
        }
      }
      lock.lock();
      bool stalled = false;
      for (std::string& line : lines) {
        if (State->ToFile.size() < State->Options.MaxQueued) {
          State->ToFile.push_back(std::move(line));
        } else {
          ++State->Dropped;
          stalled = true;
        }
      }
      State->Making = false;
      State->Lines.notify_one();
      State->Ended.notify_all();
      if (stalled) {
        lock.unlock();
        State->TellStalled();
        lock.lock();
      }
    }
    State->LinesDone = true;
    State->Lines.notify_one();
  }

  static void WriteLines(const std::shared_ptr<TState>& State) {
    std::unique_lock lock(State->Mutex);
    for (;;) {
      State->Lines.wait(lock, [&] { return State->LinesDone || !State->ToFile.empty(); });
      if (State->ToFile.empty()) {
        break;
      }
      std::deque<std::string> batch;
      batch.swap(State->ToFile);
      State->Busy = true;
      lock.unlock();
      for (const std::string& line : batch) {
        State->Write(line);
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
      fLiner([State = fState] { TState::MakeLines(State); }),
      fWriter([State = fState] { TState::WriteLines(State); }) {}

TPlayLog::~TPlayLog() {
  if (fIsReporter) {
    SetPlayReporter({});
  }
  std::unique_lock lock(fState->Mutex);
  fState->Stop = true;
  fState->Wake.notify_all();
  const bool ended = fState->Ended.wait_for(lock, kWriterEndWait, [this] { return fState->Done; });
  const bool linesEnded = fState->LinesDone;
  lock.unlock();
  // A folder that does not answer must not keep the program from ending; a thread left
  // behind keeps the state alive and ends with the process.
  if (linesEnded) {
    fLiner.join();
  } else {
    fLiner.detach();
  }
  if (ended) {
    fWriter.join();
  } else {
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
    fState->TellStalled();
  } else {
    fState->Wake.notify_one();
  }
}

bool TPlayLog::WaitWritten(int TimeoutMs) {
  std::unique_lock lock(fState->Mutex);
  return fState->Ended.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] {
    return fState->Done ||
           (fState->Queue.empty() && !fState->Making && fState->ToFile.empty() && !fState->Busy);
  });
}

std::string TPlayLog::FileName() const {
  return fState->FileName;
}

void ReportHolidaySkips(TEventList& Events) {
  Events.Gate.OnHolidaySkip = [](const TEvent& Event, const THoliday& Holiday,
                                 const QDateTime& At) {
    TPlayReport report;
    report.Due = QDateTime(At.date(), QTime(0, 0).addSecs(static_cast<int>(Event.TimeSeconds)),
                           At.timeZone());
    report.Event = Event.Name();
    report.File = Event.AudioFile;
    report.AudioDevice = Event.AudioDevice;
    report.Result = TPlayResult::Skipped;
    report.Reason = Holiday.Name.empty() ? std::string("holiday") : "holiday: " + Holiday.Name;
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
