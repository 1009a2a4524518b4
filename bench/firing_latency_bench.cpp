// Firing latency on the real output: events scheduled by the ticker on the system clock play
// through the program's output (libpulse, or SDL without a server) into the PulseAudio null sink
// that scripts/bench starts; its monitor is captured with parec. The latency of one firing is the
// time from the start of the event's second to its first captured sample.
//
// Capture time to wall time: every chunk read from parec is stamped on arrival (steady
// clock, turned into wall time by one offset taken at the start). Sample n of the capture is placed
// at T0 + n / 44100, where T0 is the smallest (arrival - frames so far / 44100) over the run: the
// chunk that came through fastest bounds the capture's delay from below, so what remains is the
// time the sample spent before the sink (ticker, engine, SDL and PulseAudio buffers). The reference
// printed beside it is the spread of that delay over the run (median minus smallest), the error
// this placement can carry.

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
#include "model/project_classes.h"
#include "model/ticker.h"
#include "support/time_display.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"

#include "common/stats.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFirings = 12;
constexpr int kSpacingSeconds = 2;
constexpr float kSilenceThreshold = 64.0f / 32768;  // the sink's keep-alive plays exact zeros

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

  enginetest::MonitorCapture capture;
  std::string captureError;
  if (!capture.Start(&captureError)) {
    std::printf("firing latency: %s\n", captureError.c_str());
    return 1;
  }
  // The capture stamps arrivals on the steady clock; events are due on the wall clock.
  const int64_t steadyToWallNs =
      WallNs() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                     enginetest::MonitorCapture::Clock::now().time_since_epoch())
                     .count();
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
  // Precise: a coarse timer may end a 25 s run over a second early, before the last sound.
  QTimer::singleShot(static_cast<int>(runMs), Qt::PreciseTimer, &app, &QCoreApplication::quit);
  app.exec();
  capture.Stop();
  const std::vector<float> samples = capture.Samples();
  const auto capturedFrames = static_cast<int64_t>(samples.size() / 2);
  int stopped = 0;
  for (int i = 0; i < list.Count(); ++i) {
    stopped += list.GetItem(i)->Status() == csStopped;
  }

  // Skip the first second of chunks: the pipe fills in bursts while parec starts.
  std::vector<double> offsetsMs;
  for (const auto& [framesSoFar, arrival] : capture.Arrivals()) {
    if (framesSoFar > kRate) {
      const int64_t arrivalNs =
          std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count() +
          steadyToWallNs;
      offsetsMs.push_back(static_cast<double>(arrivalNs) / 1e6 -
                          static_cast<double>(framesSoFar) * 1000.0 / kRate);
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
         n < std::min<int64_t>(lastFrame, capturedFrames); ++n) {
      if (std::abs(samples[static_cast<size_t>(n) * 2]) > kSilenceThreshold) {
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

  std::printf(
      "firing latency on the real output (the program's output -> PulseAudio null sink, parec):\n");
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
