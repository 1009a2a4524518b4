/*
 * Writes the program's own start, stop and unclean-end lines to the as-played log through
 * ReportPlay. For as long as the run lasts, it keeps a marker file "running.<pid>" in the folder,
 * holding the boot id and the start time. The constructor first finds markers whose runs are gone,
 * removes them and tells each as an unclean end; then it writes this run's marker. The destructor
 * tells the stop and removes the marker, so a marker that outlives its process marks a run that
 * ended without it.
 */
#include "app/run_record.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "model/play_log.h"
#include "model/play_report.h"
#include "support/product_info.h"

namespace {

constexpr const char* kMarkerPrefix = "running.";

// Changes with every boot: a pid written before the last boot names no process of ours now,
// however alive it looks.
std::string BootId() {
  // An unreadable file gives an empty id; MarkerOfDeadRun then skips the boot test and relies on
  // the pid alone.
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

void Tell(TPlayResult Result, const std::string& Reason) {
  TPlayReport report;
  report.Result = Result;
  report.Reason = Reason;
  ReportPlay(report);
}

// A marker whose process is gone (or of another boot) is a run that did not end cleanly.
bool MarkerOfDeadRun(pid_t Pid, const std::string& Boot, const std::string& ThisBoot) {
  // A pid at or below zero, or this process's own pid, is never counted dead, so a run never
  // reports itself.
  if (Pid <= 0 || Pid == ::getpid()) {
    return false;
  }
  if (!Boot.empty() && !ThisBoot.empty() && Boot != ThisBoot) {
    return true;
  }
  // Signal 0 only probes the pid: ESRCH means no such process, while any other failure (EPERM for
  // another user's process) counts as alive.
  return ::kill(Pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string RunMarkerName(const std::string& Folder, pid_t Pid) {
  return Folder + "/" + kMarkerPrefix + std::to_string(Pid);
}

void TellScheduleState(bool Paused, const std::string& Why) {
  Tell(Paused ? TPlayResult::Paused : TPlayResult::Running, Why);
}

TRunRecord::TRunRecord(std::string Folder, bool Paused) : fFolder(std::move(Folder)) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fFolder, error);
  const std::string thisBoot = BootId();
  for (const fs::directory_entry& entry : fs::directory_iterator(fFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kMarkerPrefix, 0) != 0) {
      continue;
    }
    pid_t pid = 0;
    try {
      // A name that does not end in a number, such as "running.abc", makes stol throw and is
      // skipped.
      pid =
          static_cast<pid_t>(std::stol(name.substr(std::char_traits<char>::length(kMarkerPrefix))));
    } catch (const std::exception&) {
      continue;
    }
    // The first line is the boot id and the second the start time, in the order this constructor
    // writes them below.
    std::ifstream in(entry.path());
    std::string boot;
    std::string started;
    std::getline(in, boot);
    std::getline(in, started);
    if (!MarkerOfDeadRun(pid, boot, thisBoot)) {
      continue;
    }
    std::error_code removeError;
    // Only the program that removes it tells it: two starts at once tell it once.
    if (fs::remove(entry.path(), removeError)) {
      Tell(TPlayResult::UncleanEnd, "the run started " +
                                        (started.empty() ? std::string("earlier") : started) +
                                        " (pid " + std::to_string(pid) + ") did not end cleanly");
    }
  }
  fMarker = RunMarkerName(fFolder, ::getpid());
  std::ofstream out(fMarker, std::ios::trunc);
  out << thisBoot << '\n' << IsoWithOffset(QDateTime::currentDateTime(), false) << '\n';
  Tell(TPlayResult::Start, std::string(product_info::ProductName) + " " +
                               product_info::FileVersion + ", pid " + std::to_string(::getpid()));
  if (Paused) {
    TellScheduleState(true, "the schedule was paused when the program started");
  }
}

TRunRecord::~TRunRecord() {
  Tell(TPlayResult::Stop, "pid " + std::to_string(::getpid()));
  std::error_code error;
  std::filesystem::remove(fMarker, error);
}
