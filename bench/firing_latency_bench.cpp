// Firing latency on the real output: events scheduled by the ticker on the system clock play
// through SDL into the PulseAudio null sink that scripts/bench starts; its monitor is
// captured with parec. The latency of one firing is the time from the start of the event's
// second to its first captured sample.
//
// Capture time to wall time: every chunk read from parec is stamped with the wall clock on
// arrival. Sample n of the capture is placed at T0 + n / 44100, where T0 is the smallest
// (arrival - frames so far / 44100) over the run: the chunk that came through fastest bounds
// the capture's delay from below, so what remains is the time the sample spent before the
// sink (ticker, engine, SDL and PulseAudio buffers). The reference printed beside it is the
// spread of that delay over the run (median minus smallest), the error this placement can
// carry.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "common/audio_fixtures.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "support/time_display.h"

#include "common/stats.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFirings = 12;
constexpr int kSpacingSeconds = 2;
constexpr int kSilenceThreshold = 64;  // of 32768; the sink's keep-alive plays exact zeros

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Chunk {
  int64_t FramesSoFar;
  int64_t ArrivalNs;
};

class Capture {
 public:
  bool Start(const std::string& Monitor) {
    int fds[2];
    if (pipe(fds) != 0) {
      return false;
    }
    fPid = fork();
    if (fPid < 0) {
      return false;
    }
    if (fPid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string device = "--device=" + Monitor;
      execlp("parec", "parec", device.c_str(), "--raw", "--format=s16le", "--rate=44100",
             "--channels=2", "--latency-msec=5", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    fFd = fds[0];
    fReader = std::thread([this] { Read(); });
    return true;
  }

  void Finish() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
    }
    if (fReader.joinable()) {
      fReader.join();
    }
    if (fFd >= 0) {
      close(fFd);
    }
  }

  std::vector<int16_t> Left;  // left channel of every captured frame
  std::vector<Chunk> Chunks;

 private:
  void Read() {
    std::vector<char> buffer(4096);
    std::vector<char> pending;
    for (;;) {
      const ssize_t n = read(fFd, buffer.data(), buffer.size());
      const int64_t now = WallNs();
      if (n <= 0) {
        return;
      }
      pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
      const size_t frames = pending.size() / 4;
      for (size_t f = 0; f < frames; ++f) {
        int16_t left;
        std::memcpy(&left, &pending[f * 4], sizeof left);
        Left.push_back(left);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(frames * 4));
      Chunks.push_back({static_cast<int64_t>(Left.size()), now});
    }
  }

  pid_t fPid = -1;
  int fFd = -1;
  std::thread fReader;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* monitor = std::getenv("SONARELLE_PULSE_MONITOR");
  if (monitor == nullptr || *monitor == '\0') {
    std::printf("firing latency: no PulseAudio null sink (run it through scripts/bench)\n");
    return 1;
  }

  const std::string dir = (std::filesystem::temp_directory_path() / "sonarelle-bench").string();
  std::filesystem::create_directories(dir);
  const std::string tone = fixtures::MakeToneFile(dir, "firing_tone.wav", 0.8, 1000);
  if (tone.empty()) {
    std::printf("firing latency: could not make the tone file\n");
    return 1;
  }

  SetLogarithmicVolumeCurve();
  std::vector<std::string> devices;
  InitAudioDevices(devices);
  if (devices.empty()) {
    std::printf("firing latency: no output device\n");
    return 1;
  }

  // The cost of Play itself on this device (open, seek, prefill, start), for the split.
  std::vector<double> playCallMs;
  {
    TEvent probe;
    probe.AudioFile = tone;
    for (int i = 0; i < 20; ++i) {
      const int64_t start = WallNs();
      probe.Play();
      playCallMs.push_back(static_cast<double>(WallNs() - start) / 1e6);
      probe.Stop();
    }
  }

  Capture capture;
  if (!capture.Start(monitor)) {
    std::printf("firing latency: could not start parec\n");
    return 1;
  }
  // The monitor can clip the first sound after recording begins: let it settle.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The tone outlasts its second's second tick, so each event starts once.
  TEventList list;  // its ticker runs on the system clock
  std::vector<int64_t> dueMs;
  // When Play returned, set by its csPlaying notification: splits the ticker and the
  // opening of the file from the way through the output.
  std::vector<double> playedMs(kFirings, 0.0);
  const int64_t firstSecond = QDateTime::currentMSecsSinceEpoch() / 1000 + 2;
  for (int i = 0; i < kFirings; ++i) {
    const int64_t second = firstSecond + static_cast<int64_t>(i) * kSpacingSeconds;
    dueMs.push_back(second * 1000);
    auto event = std::make_unique<TEvent>();
    event->TimeSeconds = SecondsSinceMidnight(QDateTime::fromMSecsSinceEpoch(second * 1000));
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioFile = tone;
    event->OnStatusChange = [&playedMs, i](int32_t, TCueStatus Status) {
      if (Status == csPlaying && playedMs[static_cast<size_t>(i)] == 0.0) {
        playedMs[static_cast<size_t>(i)] = static_cast<double>(WallNs()) / 1e6;
      }
    };
    list.Add(std::move(event));
  }
  const int64_t runMs = dueMs.back() + 1500 - QDateTime::currentMSecsSinceEpoch();
  QTimer::singleShot(static_cast<int>(runMs), &app, &QCoreApplication::quit);
  app.exec();
  capture.Finish();
  int stopped = 0;
  for (int i = 0; i < list.Count(); ++i) {
    stopped += list.GetItem(i)->Status() == csStopped;
  }

  // Skip the first second of chunks: the pipe fills in bursts while parec starts.
  std::vector<double> offsetsMs;
  for (const Chunk& c : capture.Chunks) {
    if (c.FramesSoFar > kRate) {
      offsetsMs.push_back(static_cast<double>(c.ArrivalNs) / 1e6 -
                          static_cast<double>(c.FramesSoFar) * 1000.0 / kRate);
    }
  }
  if (offsetsMs.empty()) {
    std::printf("firing latency: nothing captured\n");
    return 1;
  }
  const double t0Ms = *std::min_element(offsetsMs.begin(), offsetsMs.end());

  std::vector<double> latencies;
  std::vector<double> toPlayed;
  std::vector<double> throughOutput;
  for (int i = 0; i < kFirings; ++i) {
    const int64_t due = dueMs[static_cast<size_t>(i)];
    const double played = playedMs[static_cast<size_t>(i)];
    const auto firstFrame =
        static_cast<int64_t>(std::ceil((static_cast<double>(due) - 200.0 - t0Ms) * kRate / 1000));
    const int64_t lastFrame = firstFrame + kRate;
    for (int64_t n = std::max<int64_t>(firstFrame, 0);
         n < std::min<int64_t>(lastFrame, static_cast<int64_t>(capture.Left.size())); ++n) {
      if (std::abs(capture.Left[static_cast<size_t>(n)]) > kSilenceThreshold) {
        const double heard = t0Ms + static_cast<double>(n) * 1000.0 / kRate;
        latencies.push_back(heard - static_cast<double>(due));
        if (played > 0) {
          toPlayed.push_back(played - static_cast<double>(due));
          throughOutput.push_back(heard - played);
        }
        break;
      }
    }
  }

  std::printf("firing latency on the real output (SDL -> PulseAudio null sink, parec):\n");
  std::printf("  firings heard: %zu of %d, back to stopped at their end: %d\n", latencies.size(),
              kFirings, stopped);
  if (latencies.empty()) {
    return 1;
  }
  std::printf(
      "  from the start of the second to the first sample: median %.1f ms, worst %.1f "
      "ms, best %.1f ms\n",
      Median(latencies), *std::max_element(latencies.begin(), latencies.end()),
      *std::min_element(latencies.begin(), latencies.end()));
  if (!toPlayed.empty()) {
    std::printf("  of which second start -> Play done: median %.1f ms, worst %.1f ms\n",
                Median(toPlayed), *std::max_element(toPlayed.begin(), toPlayed.end()));
    std::printf("  (Play itself, 20 calls before the run: median %.1f ms, worst %.1f ms)\n",
                Median(playCallMs), *std::max_element(playCallMs.begin(), playCallMs.end()));
    std::printf("  and Play done -> first sample: median %.1f ms, worst %.1f ms\n",
                Median(throughOutput),
                *std::max_element(throughOutput.begin(), throughOutput.end()));
  }
  std::printf("  reference: capture delay spread (median - smallest) %.1f ms\n",
              Median(offsetsMs) - t0Ms);
  std::printf("  goal: worst under 30 ms: %s\n",
              static_cast<int>(latencies.size()) == kFirings &&
                      *std::max_element(latencies.begin(), latencies.end()) < 30.0
                  ? "met"
                  : "NOT met");
  return 0;
}
