// Events on several outputs of a private PulseAudio server with two null sinks, HallA (the
// default) and HallB, heard through the sinks' monitors: levels, never timing, are asserted,
// so that a machine busy with other builds does not fail them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/output_choice.h"
#include "audio/output_state.h"
#include "audio/test_output.h"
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
constexpr int64_t kWindow = 441;  // 10 ms

// The level of each 10 ms window of a capture's left channel (its median magnitude), so
// that a ramp or a dropout moves one window, not the picture.
std::vector<float> WindowLevels(const std::vector<float>& Samples) {
  std::vector<float> levels;
  const int64_t frames = static_cast<int64_t>(Samples.size() / 2);
  std::vector<float> window(static_cast<size_t>(kWindow));
  for (int64_t w = 0; w + kWindow <= frames; w += kWindow) {
    for (int64_t f = 0; f < kWindow; ++f) {
      window[static_cast<size_t>(f)] = std::fabs(Samples[static_cast<size_t>(2 * (w + f))]);
    }
    std::nth_element(window.begin(), window.begin() + kWindow / 2, window.end());
    levels.push_back(window[static_cast<size_t>(kWindow / 2)]);
  }
  return levels;
}

// The stretches of windows near a level, in capture order: (level, windows).
std::vector<std::pair<float, int>> Plateaus(const std::vector<float>& Levels,
                                            const std::vector<float>& Known) {
  std::vector<std::pair<float, int>> runs;
  for (const float level : Levels) {
    const auto near = std::find_if(Known.begin(), Known.end(),
                                   [level](float k) { return std::fabs(level - k) < 0.01f; });
    if (near == Known.end()) {
      continue;  // silence, a ramp, a dropout
    }
    if (!runs.empty() && runs.back().first == *near) {
      ++runs.back().second;
    } else {
      runs.emplace_back(*near, 1);
    }
  }
  // A window or two of a ramp may pass near a level on the way: not a stretch.
  runs.erase(std::remove_if(runs.begin(), runs.end(), [](const auto& r) { return r.second < 10; }),
             runs.end());
  // Merge neighbours left equal by that.
  std::vector<std::pair<float, int>> merged;
  for (const auto& r : runs) {
    if (!merged.empty() && merged.back().first == r.first) {
      merged.back().second += r.second;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

class RealEventOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testsupport::SoundServer::Missing(kKind);
    if (!missing.empty()) {
      GTEST_SKIP() << "PulseAudio is not installed: " << missing;
    }
    ASSERT_TRUE(Server.Start());
    ASSERT_GE(Server.LoadNullSink("HallA"), 0);
    ASSERT_GE(Server.LoadNullSink("HallB"), 0);
    ASSERT_TRUE(Server.Pactl("set-default-sink HallA"));
    if (const char* before = std::getenv("PULSE_SERVER")) {
      SavedServer = before;
    }
    setenv("PULSE_SERVER", Server.Address().c_str(), 1);
    SetLogarithmicVolumeCurve();
    SetEventPlayerFactory(AudioEventPlayers(PostToTestQueue()));
    SetPlayReporter([this](const TPlayReport& Report) {
      std::lock_guard lock(Mutex);
      Told.push_back(Report);
    });
    std::vector<std::string> names;
    InitAudioDevices(names);
    fPrevious = ::Schedule;
    ::Schedule = &Doc;
    Doc.Events->Ticker().SetEnabled(false);
    fStarted = true;
  }
  void TearDown() override {
    if (!fStarted) {
      return;
    }
    WaitForPreparer();
    Doc.Events->StopAll();
    DeliverNotifications();
    ShutdownAudio();
    SetPlayReporter(nullptr);
    SetEventPlayerFactory(nullptr);
    ::Schedule = fPrevious;
    if (SavedServer.empty()) {
      unsetenv("PULSE_SERVER");
    } else {
      setenv("PULSE_SERVER", SavedServer.c_str(), 1);
    }
  }

  TEvent& Add(const std::string& Name, const std::string& File) {
    auto event = std::make_unique<TEvent>();
    event->SetName(Name);
    event->AudioFile = File;
    TEvent& raw = *event;
    Doc.Events->Add(std::move(event));
    return raw;
  }

  void Capture(enginetest::MonitorCapture& Into, const std::string& Sink) {
    std::string error;
    ASSERT_TRUE(Into.Start(Server.Address(), Sink + ".monitor", &error)) << error;
  }

  // Waits While, delivering what the players posted meanwhile.
  static void Wait(std::chrono::milliseconds While) {
    const auto until = Clock::now() + While;
    while (Clock::now() < until) {
      DeliverNotifications();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    DeliverNotifications();
  }

  std::vector<TPlayReport> TakeTold() {
    std::lock_guard lock(Mutex);
    return std::exchange(Told, {});
  }

  static constexpr auto kKind = testsupport::SoundServer::Kind::PulseAudio;
  testsupport::SoundServer Server{kKind};
  TSchedule Doc;
  std::string SavedServer;
  std::mutex Mutex;
  std::vector<TPlayReport> Told;

 private:
  TSchedule* fPrevious = nullptr;
  bool fStarted = false;
};

TEST_F(RealEventOutputs, AnEventOnTwoSinksIsHeardOnceOnEach) {
  const std::string tone = fixtures::MakeToneFile(kDataDir, "outputs_tone.wav", 0.5, 440.0);
  ASSERT_FALSE(tone.empty());
  TEvent& bell = Add("Bell", tone);
  bell.Outputs = {"HallA", "HallB"};
  enginetest::MonitorCapture hallA, hallB;
  Capture(hallA, "HallA");
  Capture(hallB, "HallB");
  // Prepared, as the ticker does, for an instant a second away.
  const int64_t due = SteadyClockNs() + 1'000'000'000;
  ASSERT_TRUE(bell.Prepare(QDateTime::currentDateTime(), due));
  Wait(std::chrono::milliseconds(2500));
  EXPECT_EQ(bell.Status(), csStopped);
  for (enginetest::MonitorCapture* capture : {&hallA, &hallB}) {
    SCOPED_TRACE(capture == &hallA ? "HallA" : "HallB");
    const enginetest::ToneMeasure m = enginetest::MeasureTone(capture->Samples(), 0);
    ASSERT_GE(m.onset, 0) << "not heard";
    // Once: the tone's own length, not twice it.
    EXPECT_NEAR(static_cast<double>(m.toneFrames), 0.5 * kRate, 0.1 * kRate);
    EXPECT_NEAR(m.frequency, 440.0, 5.0);
  }
  std::vector<std::string> played;
  for (const TPlayReport& r : TakeTold()) {
    if (r.Result == TPlayResult::Played) {
      played.push_back(r.Event + " on " + r.Device);
    }
  }
  EXPECT_EQ(played, std::vector<std::string>{"Bell on HallA, HallB"});
}

// The default output has one name wherever a person reads it: the list that Settings and
// --list-devices show, the status bar's output and the as-played record, and it follows the
// server's default sink.
TEST_F(RealEventOutputs, TheDefaultOutputIsNamedByTheSinkItStandsForEverywhere) {
  const std::string tone = fixtures::MakeToneFile(kDataDir, "outputs_default_tone.wav", 0.3, 440.0);
  ASSERT_FALSE(tone.empty());
  ASSERT_FALSE(ListedOutputs().empty());
  EXPECT_EQ(ListedOutputs().front().Name, "Default (HallA)");
  EXPECT_TRUE(ListedOutputs().front().Id.empty());

  TEvent& bell = Add("Bell", tone);  // on the schedule's output, the default one
  ASSERT_TRUE(bell.Prepare(QDateTime::currentDateTime(), SteadyClockNs() + 300'000'000));
  Wait(std::chrono::milliseconds(1500));
  EXPECT_EQ(bell.Status(), csStopped);
  std::vector<std::string> played;
  for (const TPlayReport& r : TakeTold()) {
    if (r.Result == TPlayResult::Played) {
      played.push_back(r.Device);
    }
  }
  EXPECT_EQ(played, std::vector<std::string>{"Default (HallA)"});
  EXPECT_EQ(OutputState().Device, "Default (HallA)");

  ASSERT_TRUE(Server.Pactl("set-default-sink HallB"));
  bool followed = false;
  for (int i = 0; i < 100 && !followed; ++i) {
    const std::vector<TAudioOutput> outputs = ListAudioOutputs();
    followed = !outputs.empty() && outputs.front().Name == "Default (HallB)";
    if (!followed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(followed) << ListedOutputs().front().Name;
  EXPECT_EQ(ListedOutputs().front().Name, "Default (HallB)");
}

TEST_F(RealEventOutputs, AnAnnouncementOnOneSinkDucksTheMusicThereAndNotOnTheOther) {
  // Constant levels, so that what the monitors hear says which sounds are mixed and how loud.
  constexpr float kMusic = 0.25f;
  constexpr float kVoice = 0.125f;
  const std::string music = fixtures::MakeLevelFile(kDataDir, "outputs_music.wav", 5 * kRate, 8192);
  const std::string voice =
      fixtures::MakeLevelFile(kDataDir, "outputs_voice.wav", 3 * kRate / 2, 4096);
  TEvent& background = Add("Music", music);
  background.Outputs = {"HallA", "HallB"};
  TEvent& notice = Add("Notice", voice);
  notice.Outputs = {"HallA"};
  notice.Priority = TPriority::Announcement;
  enginetest::MonitorCapture hallA, hallB;
  Capture(hallA, "HallA");
  Capture(hallB, "HallB");

  ASSERT_TRUE(background.Play());
  Wait(std::chrono::milliseconds(1500));
  ASSERT_TRUE(notice.Play());
  Wait(std::chrono::milliseconds(4000));
  EXPECT_EQ(background.Status(), csStopped);

  const float ducked = kMusic * std::pow(10.0f, TDucking::kDefaultDepthDb / 20.0f) + kVoice;
  const float full = kMusic + kVoice;  // what no duck would give
  // HallA: the music, then the announcement over the music lowered, then the music again.
  const std::vector<std::pair<float, int>> a =
      Plateaus(WindowLevels(hallA.Samples()), {kMusic, ducked, full});
  ASSERT_EQ(a.size(), 3u) << "levels heard on HallA: " << ::testing::PrintToString(a);
  EXPECT_EQ(a[0].first, kMusic);
  EXPECT_EQ(a[1].first, ducked);
  EXPECT_GE(a[1].second, 100) << "ducked for about the announcement's 1.5 s";
  EXPECT_EQ(a[2].first, kMusic);
  // HallB: the music alone, all along at its own level.
  const std::vector<std::pair<float, int>> b =
      Plateaus(WindowLevels(hallB.Samples()), {kMusic, ducked, full});
  ASSERT_EQ(b.size(), 1u) << "levels heard on HallB: " << ::testing::PrintToString(b);
  EXPECT_EQ(b[0].first, kMusic);
  // It went on there after the announcement began on HallA; a busy machine may drop whole
  // stretches of either capture, so no length is certain beyond that.
  EXPECT_GE(b[0].second, a[0].second + 50)
      << "HallB's music stopped when the announcement began on HallA";

  std::vector<std::string> ducks;
  for (const TPlayReport& r : TakeTold()) {
    if (r.Result == TPlayResult::Ducked) {
      ducks.push_back(r.Event + " on " + r.Device + ": " + r.Reason);
    }
  }
  EXPECT_EQ(ducks, std::vector<std::string>{"Music on HallA: ducked by Notice"});
}

TEST_F(RealEventOutputs, AZoneNamingAnAbsentSinkPlaysThatPartOnTheDefaultOutputToldOnce) {
  const std::string tone = fixtures::MakeToneFile(kDataDir, "outputs_zone.wav", 0.3, 660.0);
  ASSERT_FALSE(tone.empty());
  Doc.Zones = {{"Yard and hall", {"HallB", "YardGone"}}};
  TEvent& bell = Add("Bell", tone);
  bell.Zone = "Yard and hall";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    enginetest::MonitorCapture hallA, hallB;
    Capture(hallA, "HallA");
    Capture(hallB, "HallB");
    ASSERT_TRUE(bell.Play());
    Wait(std::chrono::milliseconds(1500));
    EXPECT_EQ(bell.Status(), csStopped);
    // HallB for itself, HallA as the default output in place of the absent yard.
    for (enginetest::MonitorCapture* capture : {&hallA, &hallB}) {
      const enginetest::ToneMeasure m = enginetest::MeasureTone(capture->Samples(), 0);
      EXPECT_GE(m.onset, 0) << (capture == &hallA ? "HallA" : "HallB") << " did not hear it";
      EXPECT_NEAR(static_cast<double>(m.toneFrames), 0.3 * kRate, 0.1 * kRate);
    }
  }
  std::vector<std::string> outputLines;
  for (const TPlayReport& r : TakeTold()) {
    if (r.Result == TPlayResult::Output && r.Device == "YardGone") {
      outputLines.push_back(r.Reason);
    }
  }
  EXPECT_EQ(outputLines, std::vector<std::string>{"playing on the default output"})
      << "told once over two plays";
}

}  // namespace
