// The sound server's output on private servers: a chosen sink removed and loaded again, the
// server stopped and started again, a network (tunnel) sink; what sounds is captured from the
// sinks' monitors.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/engine/pulse_output.h"
#include "testsupport/pulse_capture.h"
#include "testsupport/sound_server.h"
#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

using testsupport::SoundServer;
using Kind = OutputChange::Kind;
using Clock = std::chrono::steady_clock;

constexpr float kLevel = 0.5f;

// Where a tone may be heard: a monitor of one of the servers.
struct Ear {
  SoundServer* server;
  std::string sink;
  std::unique_ptr<MonitorCapture> capture;
};

enum class Step {
  PlayHeardOnChosen,   // a tone on the chosen device, heard on its own sink only
  PlayHeardOnDefault,  // a tone on the chosen device, heard on the default sink only
  PlayFails,           // the chosen device cannot be opened: no stream
  RemoveChosen,        // while the last tone sounds; it must end up stopped
  ReturnChosen,
  StopServer,  // while the last tone sounds; it must end up stopped
  StartServer,
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Kind> told;  // every change, once each
};

class Recovery {
 public:
  explicit Recovery(SoundServer& server) : fServer(server) {}
  ~Recovery() {
    if (fEngine)
      fEngine->Shutdown();
  }

  // The default sink HallA and the chosen HallB, unless a test chooses another.
  bool LoadSinks() {
    return fServer.LoadNullSink("HallA") >= 0 && fServer.LoadNullSink("HallB") >= 0 &&
           fServer.Pactl("set-default-sink HallA");
  }

  void MakeEngine() {
    auto output = std::make_unique<PulseOutput>(fServer.Address());
    fOutput = output.get();
    ASSERT_TRUE(fOutput->Connected(5000)) << "the output does not reach " << fServer.Address();
    fOutput->SetListener([this](const OutputChange& c) {
      std::lock_guard<std::mutex> lock(fMutex);
      fTold.push_back(c);
    });
    fEngine = std::make_unique<Engine>(std::move(output));
  }

  int DeviceOf(const std::string& id) {
    fEngine->RefreshDevices();
    DeviceInfo info;
    for (int d = 1; fEngine->GetDeviceInfo(d, &info); ++d) {
      if (info.id == id)
        return d;
    }
    return 0;
  }

  // (Re)starts recording a sink's monitor; a capture stops with its sink or server.
  ::testing::AssertionResult Listen(Ear& ear) {
    ear.capture = std::make_unique<MonitorCapture>();
    std::string error;
    if (!ear.capture->Start(ear.server->Address(), ear.sink + ".monitor", &error))
      return ::testing::AssertionFailure() << ear.sink << ": " << error;
    return ::testing::AssertionSuccess();
  }

  // Whether a tone shows on the ear after frame `from` within `wait`.
  static bool Heard(Ear& ear, int64_t from, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    do {
      const std::vector<float> samples = ear.capture->Samples();
      for (size_t i = static_cast<size_t>(from) * 2; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > kLevel / 2)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
  }

  StreamHandle Play(int device, double seconds) {
    const StreamHandle s = fEngine->StreamCreate(
        device, std::make_unique<DcSource>(static_cast<int64_t>(seconds * kSampleRate), kLevel));
    if (s != 0) {
      fEngine->SetVolume(s, 1.0f);
      fEngine->Play(s);
      fStreams.push_back(s);
    }
    return s;
  }

  bool StopsWithin(StreamHandle s, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (fEngine->GetActivity(s) != Activity::Stopped) {
      if (Clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::vector<Kind> Told() {
    std::lock_guard<std::mutex> lock(fMutex);
    std::vector<Kind> kinds;
    for (const OutputChange& c : fTold)
      kinds.push_back(c.kind);
    return kinds;
  }

  SoundServer& fServer;
  PulseOutput* fOutput = nullptr;
  std::unique_ptr<Engine> fEngine;
  std::vector<StreamHandle> fStreams;
  std::mutex fMutex;
  std::vector<OutputChange> fTold;
};

const char* StepName(Step s) {
  switch (s) {
    case Step::PlayHeardOnChosen:
      return "play, heard on the chosen sink";
    case Step::PlayHeardOnDefault:
      return "play, heard on the default sink";
    case Step::PlayFails:
      return "play fails";
    case Step::RemoveChosen:
      return "remove the chosen sink";
    case Step::ReturnChosen:
      return "the chosen sink returns";
    case Step::StopServer:
      return "stop the server";
    case Step::StartServer:
      return "start the server";
  }
  return "?";
}

// Runs the steps: `chosen` is where the chosen device sounds (its own server), `fallback`
// the default sink of the server the output plays on; remove/restore act on the chosen sink.
void RunSteps(Recovery& r, const Case& c, int device, Ear& chosen, Ear& fallback,
              const std::function<bool()>& remove, const std::function<bool()>& restore) {
  ASSERT_TRUE(r.Listen(chosen));
  if (&chosen != &fallback) {
    ASSERT_TRUE(r.Listen(fallback));
  }
  StreamHandle last = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step step = c.steps[i];
    SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i + 1) + ": " + StepName(step));
    switch (step) {
      case Step::PlayHeardOnChosen:
      case Step::PlayHeardOnDefault: {
        const bool own = step == Step::PlayHeardOnChosen;
        Ear& ear = own ? chosen : fallback;
        Ear& other = own ? fallback : chosen;
        const int64_t mark = ear.capture->Frames();
        const int64_t otherMark = other.capture ? other.capture->Frames() : 0;
        // Long enough to be sounding when a following step takes its sink away.
        last = r.Play(device, 3.0);
        ASSERT_NE(last, 0u);
        EXPECT_TRUE(Recovery::Heard(ear, mark, std::chrono::milliseconds(1500)));
        // While the chosen sink is away there is nothing to hear on it.
        if (own && &chosen != &fallback) {
          EXPECT_FALSE(Recovery::Heard(other, otherMark, std::chrono::milliseconds(0)));
        }
        break;
      }
      case Step::PlayFails:
        EXPECT_EQ(r.Play(device, 1.0), 0u);
        break;
      case Step::RemoveChosen:
        ASSERT_TRUE(remove());
        // The tone that was sounding there ends stopped; none plays on elsewhere.
        EXPECT_TRUE(r.StopsWithin(last, std::chrono::milliseconds(1000)));
        break;
      case Step::ReturnChosen:
        ASSERT_TRUE(restore());
        ASSERT_TRUE(r.Listen(chosen));
        // The output sees the sink come back through the server's events.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        break;
      case Step::StopServer:
        r.fServer.Stop();
        EXPECT_TRUE(r.StopsWithin(last, std::chrono::milliseconds(1000)));
        break;
      case Step::StartServer: {
        ASSERT_TRUE(r.fServer.Start());
        ASSERT_TRUE(r.LoadSinks());
        ASSERT_TRUE(r.Listen(chosen));
        if (&chosen != &fallback) {
          ASSERT_TRUE(r.Listen(fallback));
        }
        // The output is back within a second: the next play must find it.
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (!r.fEngine->InitDevice(device) && Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(r.fEngine->InitDevice(device)) << "not back a second after the restart";
        break;
      }
    }
  }
  for (StreamHandle s : r.fStreams)
    EXPECT_TRUE(r.StopsWithin(s, std::chrono::seconds(4))) << "stream " << s << " still plays";
  EXPECT_EQ(r.Told(), c.told) << c.name;
}

class OutputRecovery : public ::testing::TestWithParam<SoundServer::Kind> {
 protected:
  void SetUp() override {
    const std::string missing = SoundServer::Missing(GetParam());
    if (!missing.empty())
      GTEST_SKIP() << SoundServer::Name(GetParam()) << " is not installed: " << missing;
  }
};

TEST_P(OutputRecovery, ChosenSinkRemovedAndBack) {
  SoundServer server(GetParam());
  ASSERT_TRUE(server.Start()) << "cannot start " << SoundServer::Name(GetParam());
  Recovery r(server);
  ASSERT_TRUE(r.LoadSinks());
  r.MakeEngine();
  const int hallB = r.DeviceOf("HallB");
  ASSERT_NE(hallB, 0);
  Ear a{&server, "HallA", nullptr}, b{&server, "HallB", nullptr};
  int module = -1;
  std::string modules;
  server.Pactl("list short modules", &modules);
  for (size_t at = modules.find("sink_name=HallB"); at != std::string::npos;) {
    const size_t line = modules.rfind('\n', at);
    module = std::atoi(modules.c_str() + (line == std::string::npos ? 0 : line + 1));
    break;
  }
  ASSERT_GE(module, 0);
  const Case c{"removed and back",
               {Step::PlayHeardOnChosen, Step::RemoveChosen, Step::PlayHeardOnDefault,
                Step::PlayHeardOnDefault, Step::ReturnChosen, Step::PlayHeardOnChosen},
               {Kind::Opened, Kind::Lost, Kind::Fallback, Kind::Back}};
  RunSteps(
      r, c, hallB, b, a, [&] { return server.Pactl("unload-module " + std::to_string(module)); },
      [&] { return server.LoadNullSink("HallB") >= 0; });
}

// A sink the output still lists may refuse a stream: the server can drop a removed sink's
// streams before it tells of the sink going, and a sink can take other formats only. The
// sound goes to the default sink rather than nowhere.
TEST(OutputRecoveryRefused, ASinkThatRefusesTheStreamSoundsOnTheDefaultSink) {
  const std::string missing = SoundServer::Missing(SoundServer::Kind::PulseAudio);
  if (!missing.empty())
    GTEST_SKIP() << "PulseAudio is not installed: " << missing;
  SoundServer server(SoundServer::Kind::PulseAudio);
  ASSERT_TRUE(server.Start());
  Recovery r(server);
  ASSERT_TRUE(r.LoadSinks());
  ASSERT_TRUE(
      server.Pactl("load-module module-null-sink sink_name=Refuser formats=ac3-iec61937 "
                   "sink_properties=device.description=Refuser"));
  r.MakeEngine();
  const int refuser = r.DeviceOf("Refuser");
  ASSERT_NE(refuser, 0);
  Ear a{&server, "HallA", nullptr};
  ASSERT_TRUE(r.Listen(a));
  const int64_t mark = a.capture->Frames();
  const StreamHandle s = r.Play(refuser, 1.0);
  ASSERT_NE(s, 0u) << "no stream: the sound would be lost";
  EXPECT_TRUE(Recovery::Heard(a, mark, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(r.StopsWithin(s, std::chrono::seconds(3)));
  EXPECT_EQ(r.Told(), std::vector<Kind>{Kind::Fallback});
}

TEST_P(OutputRecovery, ServerStoppedAndStartedAgain) {
  SoundServer server(GetParam());
  ASSERT_TRUE(server.Start()) << "cannot start " << SoundServer::Name(GetParam());
  Recovery r(server);
  ASSERT_TRUE(r.LoadSinks());
  r.MakeEngine();
  Ear a{&server, "HallA", nullptr};
  const Case c{"server restarted",
               {Step::PlayHeardOnChosen, Step::StopServer, Step::PlayFails, Step::PlayFails,
                Step::StartServer, Step::PlayHeardOnChosen},
               {Kind::Opened, Kind::Lost, Kind::NoOutput, Kind::Opened}};
  // The default output (device 1) on the default sink.
  RunSteps(r, c, 1, a, a, nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, OutputRecovery,
                         ::testing::Values(SoundServer::Kind::PulseAudio,
                                           SoundServer::Kind::PipeWire),
                         [](const auto& param) { return SoundServer::Name(param.param); });

// A sink of the first server that streams to a second server's null sink.
TEST(OutputRecoveryTunnel, NetworkSinkPlaysAndRecovers) {
  const std::string missing = SoundServer::Missing(SoundServer::Kind::PulseAudio);
  if (!missing.empty())
    GTEST_SKIP() << "PulseAudio is not installed: " << missing;
  SoundServer near(SoundServer::Kind::PulseAudio), far(SoundServer::Kind::PulseAudio);
  ASSERT_TRUE(near.Start());
  ASSERT_TRUE(far.Start());
  ASSERT_GE(far.LoadNullSink("Far"), 0);
  ASSERT_GE(near.LoadNullSink("HallA"), 0);
  int module = -1;
  const auto loadTunnel = [&] {
    std::string out;
    if (!near.Pactl("load-module module-tunnel-sink sink_name=Tunnel sink=Far server=" +
                        far.Address() + " sink_properties=device.description=Tunnel",
                    &out))
      return false;
    module = std::atoi(out.c_str());
    // The tunnel's sink appears once it reached the far server.
    for (int i = 0; i < 100; ++i) {
      std::string sinks;
      near.Pactl("list short sinks", &sinks);
      if (sinks.find("Tunnel") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(loadTunnel());
  ASSERT_TRUE(near.Pactl("set-default-sink HallA"));

  Recovery r(near);
  r.MakeEngine();
  const int tunnel = r.DeviceOf("Tunnel");
  ASSERT_NE(tunnel, 0);
  Ear heardFar{&far, "Far", nullptr}, a{&near, "HallA", nullptr};
  const Case c{"tunnel removed and back",
               {Step::PlayHeardOnChosen, Step::RemoveChosen, Step::PlayHeardOnDefault,
                Step::ReturnChosen, Step::PlayHeardOnChosen},
               {Kind::Opened, Kind::Lost, Kind::Fallback, Kind::Back}};
  RunSteps(
      r, c, tunnel, heardFar, a,
      [&] { return near.Pactl("unload-module " + std::to_string(module)); }, loadTunnel);
}

// Resting corks the stream: the server stops asking for sound until it is woken.
TEST(OutputRecoveryRest, RestCorksAndWakes) {
  const std::string missing = SoundServer::Missing(SoundServer::Kind::PulseAudio);
  if (!missing.empty())
    GTEST_SKIP() << "PulseAudio is not installed: " << missing;
  SoundServer server(SoundServer::Kind::PulseAudio);
  ASSERT_TRUE(server.Start());
  ASSERT_GE(server.LoadNullSink("HallA"), 0);

  struct Counter : DeviceClient {
    std::atomic<int64_t> mixes{0};
    void Mix(float* out, int64_t frames) override {
      std::fill(out, out + frames * kChannels, 0.0f);
      mixes.fetch_add(1);
    }
    void MixAt(float* out, int64_t frames, int64_t) override { Mix(out, frames); }
    void Lost() override {}
    void SetLatency(int64_t) override {}
    bool Buffered(int64_t, bool) override { return true; }
    void WaitForSyncs() override {}
  } client;
  PulseOutput output(server.Address());
  ASSERT_TRUE(output.Connected(5000));
  int64_t latency = 0;
  ASSERT_TRUE(output.Open(0, "", &client, &latency));
  EXPECT_GT(latency, 0);
  const auto mixesOver = [&](int ms) {
    const int64_t before = client.mixes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return client.mixes.load() - before;
  };
  EXPECT_GT(mixesOver(200), 5);
  output.Rest(0, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what was asked before
  EXPECT_EQ(mixesOver(300), 0);
  std::string inputs;
  server.Pactl("list sink-inputs", &inputs);
  EXPECT_NE(inputs.find("Corked: yes"), std::string::npos) << inputs;
  output.Rest(0, false);
  const auto woken = Clock::now();
  while (client.mixes.load() == 0 || mixesOver(10) == 0) {
    ASSERT_LT(Clock::now() - woken, std::chrono::milliseconds(100)) << "not woken";
  }
  output.Close(0);
  EXPECT_EQ(mixesOver(100), 0);
}

// The whole program frozen (stopped by a signal, as a debugger or an overloaded host does)
// across a start at an instant: once it runs again the sound starts at once and is heard
// whole from its first frame, none of it lost to the time the output stood still.
TEST(OutputRecoveryStall, AStartHeldBackByAFrozenProgramIsHeardWhole) {
  const std::string missing = SoundServer::Missing(SoundServer::Kind::PulseAudio);
  if (!missing.empty())
    GTEST_SKIP() << "PulseAudio is not installed: " << missing;
  SoundServer server(SoundServer::Kind::PulseAudio);
  ASSERT_TRUE(server.Start());
  ASSERT_GE(server.LoadNullSink("HallA"), 0);
  auto output = std::make_unique<PulseOutput>(server.Address());
  ASSERT_TRUE(output->Connected(5000));
  Engine engine(std::move(output));
  ASSERT_TRUE(engine.InitDevice(1));
  MonitorCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(server.Address(), "HallA.monitor", &error)) << error;
  const int64_t from = capture.Frames();

  // Its first second at half the level of the next: the beginning shows in the capture.
  class TwoLevels : public DcSource {
   public:
    TwoLevels() : DcSource(2 * kSampleRate, kLevel) {}
    int64_t Read(float* out, int64_t frames) override {
      const int64_t n = DcSource::Read(out, frames);
      for (int64_t i = 0; i < n && fDone + i < kSampleRate; ++i)
        out[2 * i] = out[2 * i + 1] = kLevel / 2;
      fDone += n;
      return n;
    }
    bool Seek(int64_t frame) override {
      fDone = frame;
      return DcSource::Seek(frame);
    }

   private:
    int64_t fDone = 0;
  };
  constexpr int64_t kLength = 2 * kSampleRate;
  const StreamHandle s = engine.StreamCreate(1, std::make_unique<TwoLevels>());
  ASSERT_NE(s, 0u);
  std::atomic<bool> ended{false};
  engine.SetSync(
      s, SyncKind::End, 0,
      [](SyncHandle, StreamHandle, uint32_t, void* user) {
        static_cast<std::atomic<bool>*>(user)->store(true);
      },
      &ended);
  const auto due = Clock::now() + std::chrono::seconds(1);
  ASSERT_TRUE(engine.PlayAt(s, due.time_since_epoch().count()));

  // Frozen from half a second before the instant to two seconds after it.
  const pid_t self = getpid();
  const pid_t freezer = fork();
  ASSERT_GE(freezer, 0);
  if (freezer == 0) {
    const timespec before{0, 500'000'000}, during{2, 500'000'000};
    nanosleep(&before, nullptr);
    kill(self, SIGSTOP);
    nanosleep(&during, nullptr);
    kill(self, SIGCONT);
    _exit(0);
  }
  int status = 0;
  waitpid(freezer, &status, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!ended.load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended.load());
  const int64_t heardNs = engine.RunHeardNs(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  capture.Stop();

  const std::vector<float> samples = capture.Samples();
  const ToneMeasure m = MeasureTone(samples, from);
  ASSERT_GE(m.onset, 0) << "nothing was heard";
  // It begins with its beginning, and that is heard: a busy machine's short underruns may
  // still cost a little of it (the output does not wait for the mix), never most of it.
  EXPECT_NEAR(samples[2 * m.onset], kLevel / 2, 0.01f) << "heard from further in";
  int64_t beginning = 0;
  for (size_t i = 2 * static_cast<size_t>(m.onset); i < samples.size(); i += 2)
    beginning += std::fabs(samples[i] - kLevel / 2) < 0.01f ? 1 : 0;
  EXPECT_GE(beginning, kSampleRate * 8 / 10)
      << "heard " << beginning << " frames of its first " << kSampleRate << ", " << m.soundingFrames
      << " of " << kLength << " in all";
  EXPECT_GE(heardNs, (due + std::chrono::seconds(2)).time_since_epoch().count() - 100'000'000)
      << "told as heard while the program was frozen";
  std::printf("after the freeze: heard reckoned %.1f ms before the first sample arrived\n",
              std::chrono::duration<double, std::milli>(
                  capture.ArrivalOf(m.onset).time_since_epoch() - std::chrono::nanoseconds(heardNs))
                  .count());
  engine.StreamFree(s);
}

}  // namespace
}  // namespace enginetest
