// Events on the outputs they name (the schedule's output, a zone, a list of outputs) through
// their players on a test output of three devices: where each is heard, that its outputs
// start on one frame and stop together, and what the as-played record names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/output_choice.h"
#include "audio/output_state.h"
#include "audio/test_output.h"
#include "model/clock.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

using namespace testoutput;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;
constexpr int kDevices = 3;  // engine devices 1..3: the default output, Hall A, Hall B
constexpr float kLevel = 0.25f;

class EventOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogarithmicVolumeCurve();
    std::vector<std::string> names;
    InitAudioDevices(names);
    ASSERT_EQ(names.size(), 3u);
    SetEventPlayerFactory(AudioEventPlayers(PostToTestQueue()));
    SetPlayReporter([this](const TPlayReport& R) { Told.push_back(R); });
    fPrevious = ::Schedule;
    ::Schedule = &Doc;
    Doc.Events->Ticker().SetEnabled(false);
    // The test output's lasting ids are test0, test1, test2.
    Doc.Zones = {{"Halls", {"test2", "test1"}}, {"Empty", {}}};
    File = fixtures::MakeLevelFile(kDataDir, "outputs_level.wav", kRate, 8192);
    ASSERT_FALSE(File.empty());
  }
  void TearDown() override {
    WaitForPreparer();
    SetPlayReporter(nullptr);
    ::Schedule = fPrevious;
  }

  TEvent& Add(const std::string& Name) {
    auto event = std::make_unique<TEvent>();
    event->SetName(Name);
    event->AudioFile = File;
    event->AudioDevice = Doc.AudioDevice();
    TEvent& raw = *event;
    Doc.Events->Add(std::move(event));
    return raw;
  }

  // Every device's left channel over Frames from HeardNs, pulled a period at a time on each
  // in turn as sound cards running side by side ask; the notifications are delivered.
  std::vector<std::vector<float>> PullAll(int64_t HeardNs, int64_t Frames,
                                          const std::vector<int>& Devices = {1, 2, 3}) {
    WaitForPreparer();
    std::vector<std::vector<float>> left(kDevices + 1);
    std::vector<float> block(512 * 2);
    for (int64_t done = 0; done < Frames; done += 512) {
      const int64_t n = std::min<int64_t>(512, Frames - done);
      for (const int device : Devices) {
        fEngine.Output().PullAt(device, block.data(), n, HeardNs + done * 1'000'000'000 / kRate);
        for (int64_t i = 0; i < n; ++i) {
          left[static_cast<size_t>(device)].push_back(block[static_cast<size_t>(i * 2)]);
        }
      }
    }
    DeliverNotifications();
    return left;
  }

  static int64_t Onset(const std::vector<float>& Left) {
    const auto found =
        std::find_if(Left.begin(), Left.end(), [](float v) { return std::fabs(v) > 1e-6f; });
    return found == Left.end() ? -1 : found - Left.begin();
  }

  testsupport::TestEngine fEngine{{{"Default"}, {"Hall A"}, {"Hall B"}}};
  TSchedule Doc;
  std::string File;
  std::vector<TPlayReport> Told;

 private:
  TSchedule* fPrevious = nullptr;
};

TEST_F(EventOutputs, EachTargetIsHeardOnItsOutputsOnceAndLoggedByTheirNames) {
  struct Case {
    const char* Name;
    std::string Zone;
    std::vector<std::string> Outputs;
    std::vector<float> Levels;  // devices 1..3
    const char* Device;         // as logged
  };
  const Case cases[] = {
      {"the schedule's output", "", {}, {0, kLevel, 0}, "Hall A"},
      {"a list of outputs", "", {"test1", "test2"}, {0, kLevel, kLevel}, "Hall A, Hall B"},
      {"a zone, in its order", "Halls", {}, {0, kLevel, kLevel}, "Hall B, Hall A"},
      {"the zone wins over a list", "Halls", {"test0"}, {0, kLevel, kLevel}, "Hall B, Hall A"},
      {"an absent output on the default one",
       "",
       {"test2", "hall_gone"},
       {kLevel, 0, kLevel},
       "Hall B, Default"},
      // The default output named twice (by id and as the default) is one output: heard once,
      // not twice as loud.
      {"one output named twice", "", {"test0", ""}, {kLevel, 0, 0}, "Default"},
      {"an unknown zone on the schedule's output", "Gone", {}, {0, kLevel, 0}, "Hall A"},
      {"a zone without outputs on the schedule's output", "Empty", {}, {0, kLevel, 0}, "Hall A"},
  };
  Doc.SetAudioDevice(1);  // Hall A
  int64_t now = SteadyClockNs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Told.clear();
    TEvent& event = Add(c.Name);
    event.Zone = c.Zone;
    event.Outputs = c.Outputs;
    const QDateTime due(QDate(2026, 12, 14), QTime(8, 0));
    ASSERT_TRUE(event.Prepare(due, now + 5'000'000));
    const std::vector<std::vector<float>> heard = PullAll(now, 4096);
    for (int device = 1; device <= kDevices; ++device) {
      EXPECT_NEAR(heard[static_cast<size_t>(device)][2048], c.Levels[device - 1], 1e-4)
          << "device " << device;
    }
    std::vector<TPlayReport> firings;
    std::copy_if(Told.begin(), Told.end(), std::back_inserter(firings),
                 [](const TPlayReport& r) { return IsFiring(r.Result); });
    ASSERT_EQ(firings.size(), 1u);
    EXPECT_EQ(firings[0].Result, TPlayResult::Played);
    EXPECT_EQ(firings[0].Device, c.Device);
    event.Stop();
    PullAll(now += 100'000'000, 2048);
    EXPECT_EQ(event.Status(), csStopped);
  }
}

TEST_F(EventOutputs, OutputsStartOnTheSameFrameAndAnAbsentOneIsRecordedOnce) {
  TEvent& event = Add("Bell");
  event.Outputs = {"test1", "test2", "hall_gone_once"};
  const int64_t now = SteadyClockNs();
  const uint64_t before = OutputState().Changes;
  // Due 1234 frames into the pull, in the middle of a period.
  const int64_t dueNs = now + 1234 * int64_t{1'000'000'000} / kRate + 1;
  ASSERT_TRUE(event.Prepare(QDateTime(QDate(2026, 12, 14), QTime(8, 0)), dueNs));
  const std::vector<std::vector<float>> heard = PullAll(now, 4096);
  const int64_t onset = Onset(heard[1]);
  EXPECT_NEAR(static_cast<double>(onset), 1234.5, 1.0);
  for (const int device : {2, 3}) {
    EXPECT_EQ(Onset(heard[static_cast<size_t>(device)]), onset) << "device " << device;
  }
  EXPECT_EQ(event.Status(), csPlaying);
  const TOutputState state = OutputState();
  EXPECT_EQ(state.Changes, before + 1);
  EXPECT_TRUE(state.Fallback);
  EXPECT_EQ(state.Device, "Default");
  EXPECT_EQ(state.Why, "hall_gone_once is not connected: playing on the default output");

  // Played again while still absent: not recorded again.
  event.Stop();
  PullAll(now + 100'000'000, 2048);
  ASSERT_TRUE(event.Play());
  PullAll(now + 200'000'000, 2048);
  EXPECT_EQ(event.Status(), csPlaying);
  EXPECT_EQ(OutputState().Changes, before + 1);
  std::vector<std::string> outputLines;
  for (const TPlayReport& r : Told) {
    if (r.Result == TPlayResult::Output) {
      outputLines.push_back(r.Device + ": " + r.Reason);
    }
  }
  EXPECT_EQ(outputLines, std::vector<std::string>{"hall_gone_once: playing on the default output"});
  event.Stop();
  PullAll(now + 300'000'000, 2048);
}

TEST_F(EventOutputs, TheEventStopsWithItsLastOutputAndAStopSilencesEveryOne) {
  TEvent& event = Add("Music");
  event.Outputs = {"test1", "test2"};
  StatusRecorder recorder;
  recorder.Attach(event);
  int64_t now = SteadyClockNs();
  ASSERT_TRUE(event.Play());
  PullAll(now, 2048);
  ASSERT_EQ(event.Status(), csPlaying);

  // The file (one second) ends on Hall A only: Hall B still sounds, so the event plays on.
  PullAll(now += 100'000'000, kRate, {2});
  EXPECT_EQ(event.Status(), csPlaying);
  PullAll(now += 100'000'000, kRate, {3});
  EXPECT_EQ(event.Status(), csStopped);
  EXPECT_EQ(recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));

  // A stop ends every output with its ramp.
  ASSERT_TRUE(event.Play());
  PullAll(now += 100'000'000, 2048);
  ASSERT_EQ(event.Status(), csPlaying);
  event.Stop();
  const std::vector<std::vector<float>> after = PullAll(now += 100'000'000, 2048);
  for (const int device : {2, 3}) {
    EXPECT_EQ(after[static_cast<size_t>(device)][2000], 0.0f) << "device " << device;
  }
  EXPECT_EQ(event.Status(), csStopped);
}

TEST_F(EventOutputs, AnAnnouncementOnOneOutputDucksTheMusicThereOnly) {
  TEvent& music = Add("Music");
  music.Outputs = {"test1", "test2"};
  TEvent& notice = Add("Notice");
  notice.Outputs = {"test1"};
  notice.Priority = TPriority::Announcement;
  Doc.Ducking = {-20, 0};
  int64_t now = SteadyClockNs();
  ASSERT_TRUE(music.Play());
  PullAll(now, 2048);
  ASSERT_TRUE(notice.Play());
  const std::vector<std::vector<float>> heard = PullAll(now += 100'000'000, 4096);
  // Hall A: the announcement over the music 20 dB down; Hall B: the music alone, as it was.
  EXPECT_NEAR(heard[2][3000], kLevel + kLevel * 0.1f, 1e-3);
  EXPECT_NEAR(heard[3][3000], kLevel, 1e-4);
  std::vector<std::string> ducked;
  for (const TPlayReport& r : Told) {
    if (r.Result == TPlayResult::Ducked) {
      ducked.push_back(r.Event + " on " + r.Device + ": " + r.Reason);
    }
  }
  EXPECT_EQ(ducked, std::vector<std::string>{"Music on Hall A: ducked by Notice"});
  music.Stop();
  notice.Stop();
  PullAll(now + 100'000'000, 2048);
}

}  // namespace
