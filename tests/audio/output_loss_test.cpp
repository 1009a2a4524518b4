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
#include "audio/output_choice.h"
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

// A stretch of the left channel at one level, at least 10 ms long: a capture on a busy
// machine may break a sound into pieces, but never makes more of it.
struct LevelRun {
  int64_t Start = 0;
  int64_t Frames = 0;
  float Level = 0;
};

std::vector<LevelRun> LevelRuns(const std::vector<float>& Samples) {
  std::vector<LevelRun> runs;
  LevelRun run;
  for (size_t i = 0; i <= Samples.size(); i += 2) {
    const int64_t frame = static_cast<int64_t>(i / 2);
    if (i < Samples.size() && run.Frames > 0 && std::fabs(Samples[i] - run.Level) < 4.0f / 32768) {
      ++run.Frames;
      continue;
    }
    if (run.Frames >= kRate / 100 && std::fabs(run.Level) > 0.01f)
      runs.push_back(run);
    run = LevelRun{frame, 1, i < Samples.size() ? Samples[i] : 0.0f};
  }
  return runs;
}

// Sounds told apart by level alone, though sounds that overlap add up (two starts held back
// and made again at once begin on one frame). Each level is a whole number of steps of 16
// sample values; the single levels, the sums of two and the sums of three lie in bands apart,
// and the steps of the singles form a Sidon set, so that no two pairs have one sum.
constexpr int kBandSounds = 14;
constexpr int kSidonSteps[kBandSounds] = {1, 2, 4, 8, 13, 21, 31, 45, 66, 81, 97, 123, 148, 182};
constexpr int kBandBase = 365;  // more than twice the largest step keeps the bands apart
constexpr int kStepValues = 16;

int BandValue(int K) {
  return (kBandBase + kSidonSteps[K]) * kStepValues;
}

// The sounds (indices into the band) whose levels make up a run, one to three of them; empty
// when no combination, or more than one, does.
std::vector<int> SoundsOfRun(const LevelRun& Run) {
  const long value = std::lround(Run.Level * 32768.0f);
  const auto near = [&](int sum) { return std::abs(value - sum) <= kStepValues / 3; };
  std::vector<std::vector<int>> found;
  for (int a = 0; a < kBandSounds; ++a) {
    if (near(BandValue(a)))
      found.push_back({a});
    for (int b = a + 1; b < kBandSounds; ++b) {
      if (near(BandValue(a) + BandValue(b)))
        found.push_back({a, b});
      for (int c = b + 1; c < kBandSounds; ++c) {
        if (near(BandValue(a) + BandValue(b) + BandValue(c)))
          found.push_back({a, b, c});
      }
    }
  }
  return found.size() == 1 ? found.front() : std::vector<int>{};
}

// The server killed and started again every 5 s while an event is due every 2 s, each event
// at a level of its own (two held back may start together, and add up): every due event ends as
// exactly one line, each one told as played or late was heard once, and none told as failed was
// heard whole.
TEST_F(RealOutputLoss, ServerRestartsAroundDueSecondsLeaveOneTrueLinePerEvent) {
  struct Line {
    TPlayResult Result;
    std::string Reason;
    QDateTime Heard;
  };
  std::map<QDateTime, std::vector<Line>> lines;
  SetPlayReporter([&](const TPlayReport& R) {
    if (R.Result != TPlayResult::Output) {
      std::lock_guard lock(Mutex);
      lines[R.Due].push_back(Line{R.Result, R.Reason, R.Heard});
    }
  });

  // One capture per life of the server (null when it could not start), with the steady
  // instants the life and its capture began.
  struct Life {
    Clock::time_point Began;
    std::unique_ptr<enginetest::MonitorCapture> Capture;
    Clock::time_point Listening;
  };
  std::mutex livesMutex;
  std::vector<Life> lives;
  const auto serverPid = [&] {
    std::string pid;
    FILE* f = std::fopen((Server.Dir() + "/pulse/pid").c_str(), "r");
    if (f != nullptr) {
      char buffer[32] = {};
      if (std::fgets(buffer, sizeof buffer, f) != nullptr)
        pid = buffer;
      std::fclose(f);
    }
    return pid;
  };
  const auto listen = [&](Clock::time_point Began) {
    auto capture = std::make_unique<enginetest::MonitorCapture>();
    std::string error;
    if (!capture->Start(Server.Address(), "HallA.monitor", &error))
      capture.reset();
    std::lock_guard lock(livesMutex);
    lives.push_back(Life{Began, std::move(capture), Clock::now()});
  };
  listen(Clock::now() - std::chrono::hours(1));

  constexpr int kEvents = kBandSounds;
  constexpr int64_t kLength = kRate * 4 / 10;
  TEventList list;
  list.Ticker().SetEnabled(false);
  const QDateTime first = QDateTime::fromSecsSinceEpoch(WallClockNow().toSecsSinceEpoch() + 3,
                                                        WallClockNow().timeZone());
  std::vector<QDateTime> dues;
  for (int k = 0; k < kEvents; ++k) {
    const auto value = static_cast<int16_t>(BandValue(k));
    auto event = std::make_unique<TEvent>();
    event->SetName("E" + std::to_string(k));
    event->AudioFile =
        fixtures::MakeLevelFile(kDataDir, "restart_" + std::to_string(k) + ".wav", kLength, value);
    const QDateTime due = first.addSecs(2 * k);
    event->TimeSeconds = static_cast<uint32_t>(due.time().msecsSinceStartOfDay() / 1000);
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    dues.push_back(due);
    list.Add(std::move(event));
  }
  list.SetUIDs();
  const QDateTime last = first.addSecs(2 * (kEvents - 1));

  std::atomic<bool> done{false};
  std::thread restarter([&] {
    while (!done.load()) {
      for (int i = 0; i < 100 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done.load())
        return;
      const std::string before = serverPid();
      Server.Stop();
      // A server that did not go is no new life (its sink is listened to already). A new
      // null sink may sleep up to two seconds at first and then drop what it was given, which
      // no sound card does: what is heard before it has settled is not counted on.
      if (Server.Start() && serverPid() != before) {
        const auto began = Clock::now();
        if (Server.LoadNullSink("HallA", true) >= 0 && Server.Pactl("set-default-sink HallA"))
          listen(began);
      }
    }
  });
  while (WallClockNow() < last.addSecs(8)) {
    list.TickerTimer();
    DeliverNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done.store(true);
  restarter.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Life& life : lives) {
    if (life.Capture)
      life.Capture->Stop();
  }
  list.StopAll();
  DeliverNotifications();

  const int64_t steadyMinusWallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count() -
      WallClockNow().toMSecsSinceEpoch();
  // The frames each sound was heard for, alone or together with others, in every life.
  std::vector<int64_t> heardFrames(kEvents, 0);
  std::string runsText;
  for (size_t i = 0; i < lives.size(); ++i) {
    if (!lives[i].Capture)
      continue;
    for (const LevelRun& run : LevelRuns(lives[i].Capture->Samples())) {
      const std::vector<int> sounds = SoundsOfRun(run);
      runsText += "life " + std::to_string(i) + " frame " + std::to_string(run.Start) + ": " +
                  std::to_string(run.Frames) + " at " + std::to_string(run.Level) + " (";
      for (int k : sounds) {
        heardFrames[static_cast<size_t>(k)] += run.Frames;
        runsText += " E" + std::to_string(k);
      }
      runsText += " )\n";
      if (sounds.size() > 1)
        std::printf("%zu sounds heard together for %lld frames\n", sounds.size(),
                    static_cast<long long>(run.Frames));
    }
  }
  int uncertain = 0;
  std::lock_guard lock(Mutex);
  for (int k = 0; k < kEvents; ++k) {
    const QDateTime& due = dues[static_cast<size_t>(k)];
    SCOPED_TRACE(due.toString("HH:mm:ss").toStdString());
    ASSERT_EQ(lines[due].size(), 1u) << "each due event ends as one line";
    const Line& line = lines[due].front();
    const int64_t frames = heardFrames[static_cast<size_t>(k)];
    bool listened = false;  // the capture of the server's life it was heard in ran then
    for (size_t i = 0; i < lives.size(); ++i) {
      const Life& life = lives[i];
      const auto wallMs = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() -
               steadyMinusWallMs;
      };
      const qint64 heard = line.Heard.isValid() ? line.Heard.toMSecsSinceEpoch() : -1;
      const bool inLife = heard >= wallMs(life.Began) &&
                          (i + 1 == lives.size() || heard < wallMs(lives[i + 1].Began));
      if (inLife && life.Capture && wallMs(life.Listening) <= heard)
        listened = true;
    }
    // Heard twice would show as more frames than the sound has.
    EXPECT_LE(frames, kLength + kRate / 100) << "heard more than once\n" << runsText;
    if (line.Result == TPlayResult::Played || line.Result == TPlayResult::Late) {
      if (listened)
        EXPECT_GT(frames, 0) << "told as played, not heard\n" << runsText;
      else
        ++uncertain;
    } else {
      EXPECT_EQ(line.Result, TPlayResult::Failed);
      EXPECT_EQ(line.Reason, "output lost");
    }
    const std::string heardText =
        line.Heard.isValid() ? line.Heard.toString("HH:mm:ss.zzz").toStdString() : "-";
    std::printf("%s heard %s %s %s: %lld frames heard\n",
                due.toString("HH:mm:ss").toStdString().c_str(), heardText.c_str(),
                line.Result == TPlayResult::Played ? "played"
                : line.Result == TPlayResult::Late ? "late"
                                                   : "failed",
                line.Reason.c_str(), static_cast<long long>(frames));
  }
  std::printf("%d played before a capture of their server's life began\n", uncertain);
}

// The chosen sink unloaded and loaded again every 300 ms while events fall due on it: every
// due event ends as one line; one told as played names the output it was heard on, the
// default output's when it stood in (heard there), never the absent sink's.
TEST_F(RealOutputLoss, AChosenSinkThatFlapsLeavesOneTrueLinePerEvent) {
  const int32_t hallB = PositionOf("HallB");
  ASSERT_GE(hallB, 0);
  const std::string defaultName = DeviceNameAt(PositionOf(""));
  ASSERT_FALSE(defaultName.empty());
  struct Line {
    TPlayResult Result;
    std::string Reason;
    std::string Device;
  };
  std::map<QDateTime, std::vector<Line>> lines;
  SetPlayReporter([&](const TPlayReport& R) {
    if (R.Result != TPlayResult::Output) {
      std::lock_guard lock(Mutex);
      // As the as-played log names it.
      lines[R.Due].push_back(
          Line{R.Result, R.Reason, R.Device.empty() ? PlayingOutputName(R.AudioDevice) : R.Device});
    }
  });
  enginetest::MonitorCapture onA;
  onA.latencyMs = 100;  // a roomy buffer: nothing heard is lost to a busy machine
  std::string error;
  ASSERT_TRUE(onA.Start(Server.Address(), "HallA.monitor", &error)) << error;

  constexpr int kEvents = 12;
  constexpr int64_t kLength = kRate * 3 / 10;
  TEventList list;
  list.Ticker().SetEnabled(false);
  const QDateTime first = QDateTime::fromSecsSinceEpoch(WallClockNow().toSecsSinceEpoch() + 3,
                                                        WallClockNow().timeZone());
  std::vector<QDateTime> dues;
  for (int k = 0; k < kEvents; ++k) {
    auto event = std::make_unique<TEvent>();
    event->SetName("F" + std::to_string(k));
    event->AudioFile = fixtures::MakeLevelFile(kDataDir, "flap_" + std::to_string(k) + ".wav",
                                               kLength, static_cast<int16_t>(BandValue(k)));
    const QDateTime due = first.addSecs(k);
    event->TimeSeconds = static_cast<uint32_t>(due.time().msecsSinceStartOfDay() / 1000);
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioDevice = hallB;
    dues.push_back(due);
    list.Add(std::move(event));
  }
  list.SetUIDs();
  const QDateTime last = dues.back();

  std::atomic<bool> done{false};
  int flaps = 0;
  std::thread flapper([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (HallBModule >= 0 && Server.Pactl("unload-module " + std::to_string(HallBModule))) {
        HallBModule = -1;
        ++flaps;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      HallBModule = Server.LoadNullSink("HallB", false);
    }
  });
  while (WallClockNow() < last.addSecs(8)) {
    list.TickerTimer();
    DeliverNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done.store(true);
  flapper.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  onA.Stop();
  list.StopAll();
  DeliverNotifications();
  EXPECT_GE(flaps, 3) << "the sink went and came back";

  std::vector<int64_t> heardOnA(kEvents, 0);
  for (const LevelRun& run : LevelRuns(onA.Samples())) {
    for (int k : SoundsOfRun(run)) {
      if (k < kEvents)
        heardOnA[static_cast<size_t>(k)] += run.Frames;
    }
  }
  std::lock_guard lock(Mutex);
  int heardOnDefault = 0;
  for (int k = 0; k < kEvents; ++k) {
    const QDateTime& due = dues[static_cast<size_t>(k)];
    SCOPED_TRACE(due.toString("HH:mm:ss").toStdString());
    ASSERT_EQ(lines[due].size(), 1u) << "each due event ends as one line";
    const Line& line = lines[due].front();
    const int64_t frames = heardOnA[static_cast<size_t>(k)];
    if (line.Result == TPlayResult::Played || line.Result == TPlayResult::Late) {
      if (line.Device == defaultName) {
        // Handed back to HallB as it began, a sound may be heard there whole: only the sum
        // is certain.
        heardOnDefault += frames > 0 ? 1 : 0;
      } else {
        // A sound begun on HallB never goes on on HallA, though the server may move the
        // stream there for the moment before its loss reaches us.
        EXPECT_EQ(line.Device, "HallB");
        EXPECT_LT(frames, kRate / 20) << "heard on the default output, told as on HallB";
      }
    } else {
      EXPECT_EQ(line.Result, TPlayResult::Failed);
      EXPECT_FALSE(line.Reason.empty());
    }
    std::printf("%s %s %s on %s: %lld frames heard on HallA\n",
                due.toString("HH:mm:ss").toStdString().c_str(),
                line.Result == TPlayResult::Played ? "played"
                : line.Result == TPlayResult::Late ? "late"
                                                   : "failed",
                line.Reason.c_str(), line.Device.c_str(), static_cast<long long>(frames));
  }
  EXPECT_GT(heardOnDefault, 0) << "none told as played on the default output was heard there";
}

}  // namespace
