// Onset error on the real output: how far from the start of its second the first sample of a
// due event is heard. Three ways of starting are timed in the same run, each 20 times on
// coming seconds: events the ticker prepared ahead (the program's way), TEvent::Play called by
// a precise timer at the second (the immediate path), and a `paplay` process spawned at the
// second (a player outside the program). Then the same again with a busy loop on every core.
// The sound server comes from the environment (PULSE_SERVER, SONARELLE_PULSE_MONITOR), so the
// same program measures PulseAudio and PipeWire's pulse server.
//
// Capture time to wall time: every chunk read from parec (2 ms latency and processing time)
// is stamped on arrival (steady clock, turned into wall time by one offset taken at the
// start). Sample n of the capture is placed at T0 + n / 44100, where T0 is the smallest
// (arrival - frames so far / 44100) over the run: the chunk that came through fastest bounds
// the capture's delay from below. The capture's own uncertainty printed beside the figures is
// the spread of that delay (median minus smallest, and 90th percentile minus smallest).

#include <spawn.h>
#include <sys/wait.h>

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
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/preparer.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "support/time_display.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"

#include "common/stats.h"

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kFirings = 20;
constexpr float kSilenceThreshold = 64.0f / 32768;  // the sink's keep-alive plays exact zeros

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Phase {
  const char* Name;
  std::vector<int64_t> DueMs;
};

// Busy loops on every core while it lives.
class Load {
 public:
  explicit Load(bool On) {
    if (!On) {
      return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      fThreads.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!fStop.load(std::memory_order_relaxed)) {
          spin = spin + 1;
        }
      });
    }
  }
  ~Load() {
    fStop.store(true);
    for (std::thread& t : fThreads) {
      t.join();
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::atomic<bool> fStop{false};
  std::vector<std::thread> fThreads;
};

void SpawnPaplay(const std::string& File) {
  pid_t pid = 0;
  const char* argv[] = {"paplay", File.c_str(), nullptr};
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

// One run of the three ways, starting a few seconds from now; the due seconds of each.
std::vector<Phase> RunOnce(QCoreApplication& App, const std::string& Tone) {
  const int64_t first = QDateTime::currentMSecsSinceEpoch() / 1000 + 4;
  std::vector<Phase> phases = {{"prepared by the ticker", {}},
                               {"TEvent::Play at the second", {}},
                               {"paplay spawned at the second", {}}};
  for (size_t p = 0; p < phases.size(); ++p) {
    for (int i = 0; i < kFirings; ++i) {
      phases[p].DueMs.push_back((first + static_cast<int64_t>(p) * (kFirings + 2) + i) * 1000);
    }
  }

  TEventList list;  // its ticker runs on the system clock
  for (const int64_t due : phases[0].DueMs) {
    auto event = std::make_unique<TEvent>();
    event->TimeSeconds = SecondsSinceMidnight(QDateTime::fromMSecsSinceEpoch(due));
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioFile = Tone;
    list.Add(std::move(event));
  }
  std::vector<std::unique_ptr<TEvent>> immediate;
  for (const int64_t due : phases[1].DueMs) {
    auto event = std::make_unique<TEvent>();
    event->AudioFile = Tone;
    TEvent* raw = event.get();
    immediate.push_back(std::move(event));
    QTimer::singleShot(static_cast<int>(due - QDateTime::currentMSecsSinceEpoch()),
                       Qt::PreciseTimer, &App, [raw] { raw->Play(); });
  }
  std::thread spawner([&phases, &Tone] {
    for (const int64_t due : phases[2].DueMs) {
      std::this_thread::sleep_until(
          std::chrono::system_clock::time_point(std::chrono::milliseconds(due)));
      SpawnPaplay(Tone);
    }
  });
  const int64_t runMs = phases.back().DueMs.back() + 1500 - QDateTime::currentMSecsSinceEpoch();
  QTimer::singleShot(static_cast<int>(runMs), Qt::PreciseTimer, &App, &QCoreApplication::quit);
  App.exec();
  spawner.join();
  list.StopAll();
  for (auto& event : immediate) {
    event->Stop();
  }
  return phases;
}

// (wall ms of arrival - ms of frames captured so far) for each read, in capture order.
using Offsets = std::vector<std::pair<double, double>>;  // (arrival wall ms, offset ms)

// The capture's placement near WallMs: the smallest offset of the reads within 3 s either
// side. Local, because reads lost under load make the capture fall behind over a long run.
double LocalT0(const Offsets& All, double WallMs, std::vector<double>* Spread) {
  double t0 = 1e300;
  std::vector<double> near;
  for (const auto& [arrival, offset] : All) {
    if (std::abs(arrival - WallMs) <= 3000) {
      t0 = std::min(t0, offset);
      near.push_back(offset);
    }
  }
  for (const double o : near) {
    Spread->push_back(o - t0);
  }
  return t0;
}

void Print(const char* Label, const std::vector<Phase>& Phases, const std::vector<float>& Samples,
           const Offsets& All, std::vector<double>* Spread) {
  const auto captured = static_cast<int64_t>(Samples.size() / 2);
  std::printf("  %s:\n", Label);
  for (const Phase& phase : Phases) {
    std::vector<double> onsets;
    for (const int64_t due : phase.DueMs) {
      const double T0Ms = LocalT0(All, static_cast<double>(due), Spread);
      const auto from =
          static_cast<int64_t>(std::ceil((static_cast<double>(due) - 300.0 - T0Ms) * kRate / 1000));
      for (int64_t n = std::max<int64_t>(from, 0); n < std::min(from + kRate * 9 / 10, captured);
           ++n) {
        if (std::abs(Samples[static_cast<size_t>(n) * 2]) > kSilenceThreshold) {
          onsets.push_back(T0Ms + static_cast<double>(n) * 1000.0 / kRate -
                           static_cast<double>(due));
          break;
        }
      }
    }
    if (onsets.empty()) {
      std::printf("    %-30s heard 0 of %d\n", phase.Name, kFirings);
      continue;
    }
    std::vector<double> errors;
    for (const double o : onsets) {
      errors.push_back(std::abs(o));
    }
    std::printf(
        "    %-30s heard %2zu of %d: onset median %+6.1f ms, earliest %+6.1f ms, latest %+6.1f ms, "
        "worst |error| %5.1f ms\n",
        phase.Name, onsets.size(), kFirings, Median(onsets),
        *std::min_element(onsets.begin(), onsets.end()),
        *std::max_element(onsets.begin(), onsets.end()),
        *std::max_element(errors.begin(), errors.end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* monitor = std::getenv("SONARELLE_PULSE_MONITOR");
  if (monitor == nullptr || *monitor == '\0') {
    std::printf("onset: no sound server's null sink (run it through scripts/bench)\n");
    return 1;
  }
  const std::string dir = (std::filesystem::temp_directory_path() / "sonarelle-bench").string();
  std::filesystem::create_directories(dir);
  const std::string tone = fixtures::MakeToneFile(dir, "onset_tone.wav", 0.3, 1000);
  if (tone.empty()) {
    std::printf("onset: could not make the tone file\n");
    return 1;
  }
  SetLogarithmicVolumeCurve();
  std::vector<std::string> devices;
  InitAudioDevices(devices);
  if (devices.empty()) {
    std::printf("onset: no output device\n");
    return 1;
  }

  enginetest::MonitorCapture capture;
  capture.latencyMs = 2;
  capture.processMs = 2;
  std::string captureError;
  if (!capture.Start(&captureError)) {
    std::printf("onset: %s\n", captureError.c_str());
    return 1;
  }
  const int64_t steadyToWallNs =
      WallNs() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                     enginetest::MonitorCapture::Clock::now().time_since_epoch())
                     .count();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const std::vector<Phase> quiet = RunOnce(app, tone);
  std::vector<Phase> loaded;
  {
    Load load(true);
    loaded = RunOnce(app, tone);
  }
  capture.Stop();
  ShutdownAudio();

  Offsets offsets;
  for (const auto& [framesSoFar, arrival] : capture.Arrivals()) {
    if (framesSoFar > kRate) {
      const int64_t arrivalNs =
          std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count() +
          steadyToWallNs;
      offsets.emplace_back(
          static_cast<double>(arrivalNs) / 1e6,
          static_cast<double>(arrivalNs) / 1e6 - static_cast<double>(framesSoFar) * 1000.0 / kRate);
    }
  }
  if (offsets.empty()) {
    std::printf("onset: nothing captured\n");
    return 1;
  }
  const std::vector<float> samples = capture.Samples();
  const char* server = std::getenv("SONARELLE_SOUND_SERVER");
  std::printf("onset error on the real output (%s, monitor captured by parec):\n",
              server != nullptr ? server : "PulseAudio null sink");
  std::vector<double> spread;
  Print("quiet machine", quiet, samples, offsets, &spread);
  Print("a busy loop on every core", loaded, samples, offsets, &spread);
  std::sort(spread.begin(), spread.end());
  std::printf(
      "  reference: the capture's own timing uncertainty (a read's delay over the quickest "
      "within 3 s): median %.1f ms, 90th percentile %.1f ms\n",
      spread[spread.size() / 2], spread[spread.size() * 9 / 10]);
  std::printf("  goal: every prepared onset within 2 ms of its second\n");
  return 0;
}
