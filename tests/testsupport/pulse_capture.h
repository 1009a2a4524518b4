#pragma once

// Records the PulseAudio monitor named by SONARELLE_PULSE_MONITOR with parec, so that what
// the real output played can be checked (scripts/lib/pulse.sh starts that server).

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace enginetest {

class MonitorCapture {
 public:
  using Clock = std::chrono::steady_clock;

  ~MonitorCapture() { Stop(); }

  // parec's buffer and processing time (ms), set before Start: small values make the
  // arrival stamps follow the sink closely, at some cost of CPU.
  int latencyMs = 10;
  int processMs = 0;

  // False when there is no server to record from.
  bool Start(std::string* error) {
    const char* monitor = std::getenv("SONARELLE_PULSE_MONITOR");
    if (monitor == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
      *error = "SONARELLE_PULSE_MONITOR/PULSE_SERVER not set: no PulseAudio server was started";
      return false;
    }
    return Start("", monitor, error);
  }

  // Records `monitor` of the server at `server` ("" for the one PULSE_SERVER names).
  bool Start(const std::string& server, const std::string& monitor, std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
      *error = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string device = "--device=" + monitor;
    const std::string latency = "--latency-msec=" + std::to_string(latencyMs);
    const std::string process = "--process-time-msec=" + std::to_string(processMs);
    const std::string serverArg = "--server=" + server;
    std::vector<const char*> argv = {
        "parec",        device.c_str(), "--raw",        "--format=float32le",
        "--rate=44100", "--channels=2", latency.c_str()};
    if (processMs > 0) {
      argv.push_back(process.c_str());
    }
    if (!server.empty()) {
      argv.push_back(serverArg.c_str());
    }
    argv.push_back(nullptr);
    const int rc =
        posix_spawnp(&fPid, "parec", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      *error = "cannot start parec";
      return false;
    }
    fFd = fds[0];
    fReader = std::thread([this] { ReadLoop(); });
    // Recording is live once data flows.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Frames() < 4410) {
      if (Clock::now() > deadline || fEof.load()) {
        *error = "the monitor delivers no data";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void Stop() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
      fPid = -1;
    }
    if (fReader.joinable())
      fReader.join();
    if (fFd >= 0) {
      close(fFd);
      fFd = -1;
    }
  }

  int64_t Frames() {
    std::lock_guard<std::mutex> lock(fMutex);
    return static_cast<int64_t>(fSamples.size() / 2);
  }

  std::vector<float> Samples() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fSamples;
  }

  // (frames captured so far, when the read that completed them arrived), one per read.
  std::vector<std::pair<int64_t, Clock::time_point>> Arrivals() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fArrivals;
  }

  // When the frame arrived here, from the arrival of the read that held it.
  Clock::time_point ArrivalOf(int64_t frame) {
    std::lock_guard<std::mutex> lock(fMutex);
    for (const auto& [end, when] : fArrivals) {
      if (frame < end)
        return when - std::chrono::microseconds((end - 1 - frame) * 1000000 / 44100);
    }
    return Clock::time_point{};
  }

 private:
  void ReadLoop() {
    std::vector<char> pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fFd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      const auto now = Clock::now();
      pending.insert(pending.end(), buffer, buffer + n);
      const size_t whole = pending.size() / 8 * 8;
      std::lock_guard<std::mutex> lock(fMutex);
      const size_t old = fSamples.size();
      fSamples.resize(old + whole / 4);
      std::memcpy(fSamples.data() + old, pending.data(), whole);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
      fArrivals.emplace_back(static_cast<int64_t>(fSamples.size() / 2), now);
    }
    fEof = true;
  }

  pid_t fPid = -1;
  int fFd = -1;
  std::thread fReader;
  std::atomic<bool> fEof{false};
  std::mutex fMutex;
  std::vector<float> fSamples;
  std::vector<std::pair<int64_t, Clock::time_point>> fArrivals;  // (end frame, arrival)
};

struct ToneMeasure {
  int64_t onset = -1;          // first frame above the threshold
  int64_t soundingFrames = 0;  // in sounding 10 ms windows
  int64_t gapFrames = 0;       // silent windows between the first and the last sounding one
  int64_t gaps = 0;            // how many silent stretches those make
  int64_t longestRun = 0;      // frames in the longest stretch without a gap
  // Frames of the tone itself: from the onset to its last loud sample, less every dropout
  // (8 or more samples in a row near silence, which a tone never has), however short. A
  // dropout shorter than a window hides in soundingFrames; audio played twice shows here.
  int64_t toneFrames = 0;
  int64_t dropoutFrames = 0;
  double rms = 0;        // median over windows inside the sound
  double frequency = 0;  // from the median period
};

// Measures a captured tone (left channel) from frame `from` on, in 10 ms windows, so that a
// dropout on a starved machine shows as a gap instead of spoiling the level and pitch.
inline ToneMeasure MeasureTone(const std::vector<float>& samples, int64_t from,
                               float threshold = 0.05f) {
  constexpr int64_t kWindow = 441;
  ToneMeasure m;
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  std::vector<bool> sounding;
  for (int64_t w = from; w + kWindow <= frames; w += kWindow) {
    float peak = 0;
    for (int64_t f = w; f < w + kWindow; ++f)
      peak = std::max(peak, std::fabs(samples[2 * f]));
    sounding.push_back(peak > threshold);
  }
  const auto first = std::find(sounding.begin(), sounding.end(), true);
  if (first == sounding.end())
    return m;
  const auto last = std::find(sounding.rbegin(), sounding.rend(), true).base() - 1;
  for (int64_t f = from + (first - sounding.begin()) * kWindow;; ++f) {
    if (std::fabs(samples[2 * f]) > threshold) {
      m.onset = f;
      break;
    }
  }
  auto runBegin = first, bestBegin = first, bestEnd = first;
  for (auto it = first; it <= last; ++it) {
    if (*it) {
      m.soundingFrames += kWindow;
      if (it + 1 - runBegin > bestEnd - bestBegin) {
        bestBegin = runBegin;
        bestEnd = it + 1;
      }
    } else {
      m.gapFrames += kWindow;
      if (*(it - 1))
        ++m.gaps;
      runBegin = it + 1;
    }
  }
  m.longestRun = (bestEnd - bestBegin) * kWindow;
  int64_t lastLoud = m.onset;
  for (int64_t f = from + (last - sounding.begin() + 1) * kWindow - 1; f >= m.onset; --f) {
    if (std::fabs(samples[2 * f]) > threshold) {
      lastLoud = f;
      break;
    }
  }
  int64_t quiet = 0;
  for (int64_t f = m.onset; f <= lastLoud; ++f) {
    if (std::fabs(samples[2 * f]) < threshold / 4) {
      ++quiet;
      continue;
    }
    if (quiet >= 8)
      m.dropoutFrames += quiet;
    quiet = 0;
  }
  m.toneFrames = lastLoud - m.onset + 1 - m.dropoutFrames;
  // Pitch from the median period between rising zero crossings and level from the median
  // window: a dropout inside a window then spoils only a few of either.
  std::vector<double> periods, levels;
  double lastCrossing = -1;
  for (auto it = first; it <= last; ++it) {
    if (!*it || it == first || it == last || !*(it - 1) || !*(it + 1)) {
      lastCrossing = -1;
      continue;
    }
    const int64_t begin = from + (it - sounding.begin()) * kWindow;
    double sum = 0;
    for (int64_t f = begin; f < begin + kWindow; ++f) {
      const float a = samples[2 * f - 2], b = samples[2 * f];
      sum += double(b) * b;
      if (a < 0 && b >= 0) {
        const double crossing = double(f - 1) + a / (a - b);
        if (lastCrossing >= 0)
          periods.push_back(crossing - lastCrossing);
        lastCrossing = crossing;
      }
    }
    levels.push_back(std::sqrt(sum / kWindow));
  }
  auto median = [](std::vector<double> v) {
    if (v.empty())
      return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double period = median(periods);
  m.frequency = period > 0 ? 44100.0 / period : 0.0;
  m.rms = median(levels);
  return m;
}

}  // namespace enginetest
