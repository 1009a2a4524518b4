// Events on an output that goes away: the sound that was playing ends stopped, later events
// sound where they can, and each change of output is told once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_devices.h"
#include "audio/output_state.h"
#include "audio/test_output.h"
#include "model/clock.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"
#include "testsupport/sound_server.h"

namespace {

using namespace testoutput;
using Clock = std::chrono::steady_clock;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

TEST(OutputLoss, AnEventSoundingWhenItsDeviceGoesEndsStoppedAndTheNextOneSounds) {
  OneTestDevice output;
  auto event = std::make_unique<TEvent>();
  event->AudioFile = fixtures::MakeLevelFile(kDataDir, "loss_level.wav", 5 * kRate, 16384);
  ASSERT_TRUE(event->Play());
  EXPECT_GT(Pull(512)[100].Left, 0.1f);
  ASSERT_EQ(event->Status(), csPlaying);

  testsupport::TestEngine::Current()->Output().Lose(kDevice);
  // The once-a-second reconcile brings it back to stopped; the device never plays it again.
  event->ReconcileStatus();
  EXPECT_EQ(event->Status(), csStopped);

  ASSERT_TRUE(event->Play());
  EXPECT_EQ(event->Status(), csPlaying);
  EXPECT_GT(Pull(512)[100].Left, 0.1f);
  event->Stop();
}

// The program's own output on a private server with the sinks HallA (default) and HallB.
class RealOutputLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testsupport::SoundServer::Missing(Kind);
    if (!missing.empty())
      GTEST_SKIP() << "PulseAudio is not installed: " << missing;
    ASSERT_TRUE(Server.Start());
    ASSERT_GE(Server.LoadNullSink("HallA"), 0);
    HallBModule = Server.LoadNullSink("HallB");
    ASSERT_GE(HallBModule, 0);
    ASSERT_TRUE(Server.Pactl("set-default-sink HallA"));
    const char* before = std::getenv("PULSE_SERVER");
    if (before != nullptr)
      SavedServer = before;
    setenv("PULSE_SERVER", Server.Address().c_str(), 1);
    SetLogarithmicVolumeCurve();
    SetEventPlayerFactory(AudioEventPlayers(PostToTestQueue()));
    SetPlayReporter([this](const TPlayReport& Report) {
      if (Report.Result == TPlayResult::Output) {
        std::lock_guard lock(Mutex);
        Told.push_back(Report.Reason);
      }
    });
    std::vector<std::string> names;
    InitAudioDevices(names);
  }
  void TearDown() override {
    ShutdownAudio();
    SetPlayReporter(nullptr);
    SetEventPlayerFactory(nullptr);
    if (SavedServer.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", SavedServer.c_str(), 1);
  }

  int32_t PositionOf(const std::string& Id) {
    for (const TAudioOutput& o : ListAudioOutputs()) {
      if (o.Id == Id)
        return o.Position;
    }
    return -1;
  }

  bool Heard(const std::string& Sink, std::chrono::milliseconds Wait) {
    enginetest::MonitorCapture capture;
    std::string error;
    if (!capture.Start(Server.Address(), Sink + ".monitor", &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    const auto deadline = Clock::now() + Wait;
    do {
      for (float s : capture.Samples()) {
        if (std::fabs(s) > 0.1f)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
  }

  std::vector<std::string> TakeTold() {
    std::lock_guard lock(Mutex);
    return std::exchange(Told, {});
  }

  static constexpr auto Kind = testsupport::SoundServer::Kind::PulseAudio;
  testsupport::SoundServer Server{Kind};
  int HallBModule = -1;
  std::string SavedServer;
  std::mutex Mutex;
  std::vector<std::string> Told;
};

TEST_F(RealOutputLoss, ChosenSinkGoesComesBackAndTheServerRestarts) {
  const int32_t hallB = PositionOf("HallB");
  ASSERT_GE(hallB, 0);
  auto event = std::make_unique<TEvent>();
  event->AudioFile = fixtures::MakeLevelFile(kDataDir, "loss_real.wav", 3 * kRate, 16384);
  event->AudioDevice = hallB;

  const struct Step {
    const char* what;
    std::function<bool()> act;  // the change made before the event is due
    bool ends;                  // it takes the output of the sounding event away
    bool plays;
    const char* heardOn;
    std::vector<std::string> told;
  } steps[] = {
      {"HallB there", nullptr, false, true, "HallB", {}},
      {"HallB unloaded",
       [&] { return Server.Pactl("unload-module " + std::to_string(HallBModule)); },
       true,
       true,
       "HallA",
       {"HallB lost", "playing on the default output"}},
      {"still away", nullptr, false, true, "HallA", {}},
      {"HallB loaded again",
       [&] { return (HallBModule = Server.LoadNullSink("HallB")) >= 0; },
       false,
       true,
       "HallB",
       {"HallB back"}},
      {"server stopped",
       [&] {
         Server.Stop();
         return true;
       },
       true,
       false,
       nullptr,
       {"sound server lost", "no output"}},
      {"server still away", nullptr, false, false, nullptr, {}},
      {"server started again",
       [&] {
         return Server.Start() && Server.LoadNullSink("HallA") >= 0 &&
                Server.LoadNullSink("HallB") >= 0 && Server.Pactl("set-default-sink HallA");
       },
       false,
       true,
       "HallB",
       {"HallB back"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.act) {
      const bool sounding = event->Status() == csPlaying;
      ASSERT_TRUE(step.act());
      // The sounding event ends stopped when its output goes (the reconcile's work); one
      // that sounds on a stand-in goes on where its own sink returns.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      event->ReconcileStatus();
      if (sounding) {
        EXPECT_EQ(event->Status(), step.ends ? csStopped : csPlaying);
      }
    }
    event->Stop();
    // Play opens the file off the calling thread: with no output it fails a moment later,
    // told through the UI queue.
    ASSERT_TRUE(event->Play());
    if (step.plays) {
      EXPECT_TRUE(Heard(step.heardOn, std::chrono::milliseconds(1500)));
    } else {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (event->Status() != csStopped && std::chrono::steady_clock::now() < until) {
        testoutput::DeliverNotifications();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(event->Status(), csStopped);
      EXPECT_EQ(event->LastFailureShort(), "no output");
    }
    EXPECT_EQ(TakeTold(), step.told);
  }
  event->Stop();
  EXPECT_NE(OutputState().Device, "");
}

}  // namespace
