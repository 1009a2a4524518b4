/*
 * Probes each event file on a detached thread and waits for the answer no longer than
 * kFileProbeWaitMs after that path's probe began. Asks for a path whose probe is still running
 * share its state instead of starting another thread, so a hung path costs one thread. The probe
 * thread stores the kind, wakes every waiter and then drops its InFlight entry, so the next ask
 * starts afresh.
 */
#include "audio/file_probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

struct TProbeState {
  std::mutex Mutex;
  std::condition_variable Done;
  // Used as the wait's predicate, so a notify sent before a waiter started waiting is not lost.
  bool Finished = false;
  TFileKind Kind = TFileKind::Regular;
  Clock::time_point Began;
};

struct TProbes {
  std::mutex Mutex;
  TFileProbe Probe;
  std::map<std::string, std::shared_ptr<TProbeState>> InFlight;
};

// Never destroyed: a probe stuck in the file system may outlive main.
TProbes& Probes() {
  static auto* probes = new TProbes;
  return *probes;
}

TFileKind StatProbe(const std::string& Path) {
  struct stat info {};
  if (stat(Path.c_str(), &info) != 0) {
    // ENOENT and ENOTDIR mean nothing is at the path, giving Missing; any other stat failure gives
    // Other.
    return errno == ENOENT || errno == ENOTDIR ? TFileKind::Missing : TFileKind::Other;
  }
  return S_ISREG(info.st_mode) ? TFileKind::Regular : TFileKind::Other;
}

}  // namespace

void SetFileProbe(TFileProbe Probe) {
  TProbes& p = Probes();
  std::lock_guard lock(p.Mutex);
  p.Probe = std::move(Probe);
}

TFileKind CheckEventFile(const std::string& Path) {
  TProbes& p = Probes();
  std::shared_ptr<TProbeState> state;
  {
    std::lock_guard lock(p.Mutex);
    const auto found = p.InFlight.find(Path);
    if (found != p.InFlight.end()) {
      state = found->second;
    } else {
      state = std::make_shared<TProbeState>();
      state->Began = Clock::now();
      // The probe is copied under the lock, so a later SetFileProbe leaves a running probe as it
      // is.
      TFileProbe probe = p.Probe ? p.Probe : TFileProbe(StatProbe);
      // A thread per check: one that hangs costs a thread, never the preparing one.
      std::thread([state, probe = std::move(probe), Path] {
        const TFileKind kind = probe(Path);
        {
          std::lock_guard done(state->Mutex);
          state->Kind = kind;
          state->Finished = true;
        }
        state->Done.notify_all();
        TProbes& all = Probes();
        std::lock_guard forget(all.Mutex);
        const auto it = all.InFlight.find(Path);
        // Only this probe's own entry is removed, never one a later ask put in its place.
        if (it != all.InFlight.end() && it->second == state) {
          all.InFlight.erase(it);
        }
      }).detach();
      p.InFlight.emplace(Path, state);
    }
  }
  std::unique_lock lock(state->Mutex);
  // The deadline counts from Began, not from this call: an asker arriving 400 ms into a hung probe
  // waits about 100 ms, and one arriving later gets NoAnswer at once.
  if (!state->Done.wait_until(lock, state->Began + std::chrono::milliseconds(kFileProbeWaitMs),
                              [&] { return state->Finished; })) {
    return TFileKind::NoAnswer;
  }
  return state->Kind;
}
