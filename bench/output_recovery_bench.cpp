// Recovery of the sound server's output on a private PulseAudio server with the null sinks
// HallA (default) and HallB: from the chosen sink's return, and from the server's restart, to
// the first sample of a new stream captured on the sink's monitor. Beside them the reference
// measured in the same run: the first sound of a device opened for the first time on a server
// that was already there.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/engine.h"
#include "audio/engine/pulse_output.h"
#include "common/stats.h"
#include "testsupport/pulse_capture.h"
#include "testsupport/sound_server.h"
#include "testsupport/test_sources.h"

namespace {

using Clock = std::chrono::steady_clock;
using sndengine::OutputChange;
constexpr int kRounds = 5;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// When the first sample above silence after `from` arrived on the monitor; none after 4 s.
bool FirstSound(enginetest::MonitorCapture& capture, int64_t from, Clock::time_point* when) {
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < deadline) {
    const std::vector<float> samples = capture.Samples();
    for (size_t i = static_cast<size_t>(from) * 2; i < samples.size(); i += 2) {
      if (std::fabs(samples[i]) > 0.1f) {
        *when = capture.ArrivalOf(static_cast<int64_t>(i / 2));
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

struct Bench {
  explicit Bench(testsupport::SoundServer::Kind k) : kind(k), server(k) {}
  testsupport::SoundServer::Kind kind;
  testsupport::SoundServer server;
  std::unique_ptr<sndengine::Engine> engine;
  sndengine::PulseOutput* output = nullptr;
  std::atomic<int> back{0};

  int DeviceOf(const std::string& id) {
    engine->RefreshDevices();
    sndengine::DeviceInfo info;
    for (int d = 1; engine->GetDeviceInfo(d, &info); ++d)
      if (info.id == id)
        return d;
    return 0;
  }

  // Plays a short level on `device` (retrying until it opens, as the next due event would) and
  // returns when its first sample reached the monitor of `sink`.
  bool Sound(int device, const std::string& sink, Clock::time_point* heard) {
    enginetest::MonitorCapture capture;
    std::string error;
    if (!capture.Start(server.Address(), sink + ".monitor", &error)) {
      std::printf("  capture: %s\n", error.c_str());
      return false;
    }
    sndengine::StreamHandle s = 0;
    const int64_t from = capture.Frames();
    const auto deadline = Clock::now() + std::chrono::seconds(4);
    while ((s = engine->StreamCreate(device, std::make_unique<enginetest::DcSource>(
                                                 sndengine::kSampleRate / 2, 0.5f))) == 0 &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (s == 0)
      return false;
    engine->Play(s);
    const bool ok = FirstSound(capture, from, heard);
    engine->StreamFree(s);
    return ok;
  }

  // PulseAudio loads the sinks before it answers; PipeWire's are made through its pulse
  // server right after, which counts in the figures.
  bool StartServer() {
    if (kind == testsupport::SoundServer::Kind::PulseAudio) {
      return server.Start(
                 "-L 'module-null-sink sink_name=HallA sink_properties=device.description=HallA' "
                 "-L 'module-null-sink sink_name=HallB "
                 "sink_properties=device.description=HallB'") &&
             server.Pactl("set-default-sink HallA");
    }
    return server.Start() && server.LoadNullSink("HallA", false) >= 0 &&
           server.LoadNullSink("HallB", false) >= 0 && server.Pactl("set-default-sink HallA");
  }
};

}  // namespace

int Run(testsupport::SoundServer::Kind kind);

int main() {
  int status = 0;
  for (const auto kind :
       {testsupport::SoundServer::Kind::PipeWire, testsupport::SoundServer::Kind::PulseAudio})
    status |= Run(kind);
  return status;
}

int Run(testsupport::SoundServer::Kind kind) {
  const char* name = testsupport::SoundServer::Name(kind);
  const std::string missing = testsupport::SoundServer::Missing(kind);
  if (!missing.empty()) {
    std::printf("output recovery on %s: not installed: %s\n", name, missing.c_str());
    return 1;
  }
  Bench b(kind);
  if (!b.StartServer()) {
    std::printf("output recovery on %s: cannot start it\n", name);
    return 1;
  }
  // A null sink holds the first stream back until it has been awake for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto output = std::make_unique<sndengine::PulseOutput>(b.server.Address());
  b.output = output.get();
  b.output->SetListener([&b](const OutputChange& c) {
    if (c.kind == OutputChange::Kind::Back)
      b.back.fetch_add(1);
  });
  if (!b.output->Connected(5000)) {
    std::printf("output recovery: the output does not connect\n");
    return 1;
  }
  b.engine = std::make_unique<sndengine::Engine>(std::move(output));
  const int hallB = b.DeviceOf("HallB");

  // Reference: a device opened for the first time, from Play to its first sample.
  std::vector<double> firstOpen;
  {
    const auto start = Clock::now();
    Clock::time_point heard;
    if (b.Sound(hallB, "HallB", &heard))
      firstOpen.push_back(Ms(heard - start));
  }

  // The sink removed and loaded again: from its return to the output seeing it, and to the
  // first sample of a new stream on it.
  std::vector<double> sinkSeen, sinkSound;
  for (int i = 0; i < kRounds; ++i) {
    std::string modules;
    b.server.Pactl("list short modules", &modules);
    const size_t at = modules.find("sink_name=HallB");
    const size_t line = at == std::string::npos ? std::string::npos : modules.rfind('\n', at);
    const int module = std::atoi(modules.c_str() + (line == std::string::npos ? 0 : line + 1));
    b.server.Pactl("unload-module " + std::to_string(module));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int backBefore = b.back.load();
    b.server.LoadNullSink("HallB", false);
    const auto returned = Clock::now();
    while (b.back.load() == backBefore && Clock::now() - returned < std::chrono::seconds(4))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sinkSeen.push_back(Ms(Clock::now() - returned));
    Clock::time_point heard;
    if (b.Sound(hallB, "HallB", &heard))
      sinkSound.push_back(Ms(heard - returned));
  }

  // The server stopped and started again: from its answer to the first sample; and an event
  // due two seconds after the restart, from its due time to its first sample.
  std::vector<double> serverSound, dueAfterRestart;
  for (int i = 0; i < kRounds; ++i) {
    b.server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = Clock::now();
    if (!b.StartServer())
      break;
    Clock::time_point heard;
    if (b.Sound(1, "HallA", &heard))
      serverSound.push_back(Ms(heard - started));
    b.server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto due = Clock::now() + std::chrono::seconds(2);
    if (!b.StartServer())
      break;
    std::this_thread::sleep_until(due);
    if (b.Sound(1, "HallA", &heard))
      dueAfterRestart.push_back(Ms(heard - due));
  }
  b.engine->Shutdown();

  const auto line = [](const char* what, const std::vector<double>& v, int of) {
    if (v.empty()) {
      std::printf("  %-58s none of %d heard\n", what, of);
      return;
    }
    std::printf("  %-58s median %7.1f ms, worst %7.1f ms (%zu of %d)\n", what, Median(v),
                *std::max_element(v.begin(), v.end()), v.size(), of);
  };
  std::printf("output recovery on %s (libpulse output, private server, null sinks, parec):\n",
              name);
  line("reference: a device's first open, Play -> first sample", firstOpen, 1);
  line("sink back -> the output sees it", sinkSeen, kRounds);
  line("sink back -> first sample of a new stream on it", sinkSound, kRounds);
  line("server answers again -> first sample", serverSound, kRounds);
  line("event due 2 s after a restart: due -> first sample", dueAfterRestart, kRounds);
  if (kind == testsupport::SoundServer::Kind::PulseAudio) {
    std::printf(
        "  (a PulseAudio null sink renders up to 2 s ahead while no stream plays on it, so\n"
        "   its first sound after a return or restart waits for that; the reference too)\n");
  }
  const bool ok = sinkSound.size() == kRounds && serverSound.size() == kRounds &&
                  dueAfterRestart.size() == kRounds;
  return ok ? 0 : 1;
}
