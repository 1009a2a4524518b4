// Events prepared seconds ahead start by themselves on the frame heard at their second, and
// preparations follow the schedule as it changes.

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/file_probe.h"
#include "audio/test_output.h"
#include "model/clock.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

using namespace testoutput;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// Monday 14 December 2026, or as many weeks later.
QDateTime At(int H, int M, int S, int Ms, int Weeks = 0) {
  return QDateTime(QDate(2026, 12, 14).addDays(7 * Weeks), QTime(H, M, S, Ms));
}

class PreparedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayReporter([this](const TPlayReport& R) { Told.push_back(R); });
    Schedule.Events->Ticker().SetEnabled(false);
    auto event = std::make_unique<TEvent>();
    event->SetName("Bell");
    event->TimeSeconds = 8 * 3600;
    event->Mon = true;
    event->AudioFile = fixtures::MakeLevelFile(kDataDir, "prepared_level.wav", kRate, 8000);
    Bell = event.get();
    Schedule.Events->Add(std::move(event));
    Recorder.Attach(*Bell);
  }
  void TearDown() override { SetPlayReporter(nullptr); }

  void TickAt(const QDateTime& Now) {
    Schedule.Events->Ticker().SetClock([Now] { return Now; });
    Schedule.Events->TickerTimer();
  }

  // Pulls the device as if its first frame were heard at Heard (steady clock) and the
  // frames after it in real time; interleaved stereo.
  std::vector<float> PullFrom(int64_t HeardNs, int64_t Frames) {
    WaitForPreparer();
    std::vector<float> out(static_cast<size_t>(Frames) * 2);
    for (int64_t done = 0; done < Frames; done += 512) {
      testsupport::TestEngine::Current()->Output().PullAt(kDevice, out.data() + done * 2,
                                                          std::min<int64_t>(512, Frames - done),
                                                          HeardNs + done * 1000000000 / kRate);
    }
    return out;
  }
  // The same; the index of the first frame with sound, or -1.
  int64_t FirstSoundFrom(int64_t HeardNs, int64_t Frames) {
    const std::vector<float> out = PullFrom(HeardNs, Frames);
    for (int64_t f = 0; f < Frames; ++f) {
      if (out[static_cast<size_t>(f) * 2] != 0.0f) {
        return f;
      }
    }
    return -1;
  }

  OneTestDevice Output;
  TSchedule Schedule;
  TEvent* Bell = nullptr;
  StatusRecorder Recorder;
  std::vector<TPlayReport> Told;
};

TEST_F(PreparedStart, StartsOnTheFrameHeardAtItsSecondWithoutAnotherTick) {
  const int64_t before = SteadyClockNs();
  TickAt(At(7, 59, 58, 0));
  const int64_t after = SteadyClockNs();
  ASSERT_EQ(Bell->PreparedDue(), At(8, 0, 0, 0));
  EXPECT_EQ(Bell->Status(), csStopped);

  // Its second is 2 s after the tick on the steady clock, reckoned during the tick: with
  // the device's frames heard from 1 s after the tick began, the sound begins 1 s (44100
  // frames) in, later by no more than the tick took.
  // The tick of its second comes before the start is heard: it leaves the start alone.
  TickAt(At(8, 0, 0, 2));
  EXPECT_EQ(Bell->PreparedDue(), At(8, 0, 0, 0));
  const int64_t first = FirstSoundFrom(before + 1'000'000'000, 2 * kRate);
  EXPECT_GE(first, kRate - 1);
  EXPECT_LE(first, kRate + (after - before) * kRate / 1'000'000'000 + 1);
  DeliverNotifications();
  EXPECT_EQ(Bell->Status(), csPlaying);
  EXPECT_FALSE(Bell->PreparedDue().isValid());
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_EQ(Told[0].Result, TPlayResult::Played);
  EXPECT_EQ(Told[0].Due, At(8, 0, 0, 0));
  EXPECT_TRUE(Told[0].Heard.isValid());

  // The next tick finds it fired: no second start, nothing told again.
  TickAt(At(8, 0, 0, 502));
  DeliverNotifications();
  EXPECT_EQ(Told.size(), 1u);
  EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying}));
}

TEST_F(PreparedStart, ChangesBeforeItsSecondUndoThePreparation) {
  // Edits come through the model followed by SetModified, as the windows make them.
  const auto edit = [](std::function<void(TEvent&)> Change) {
    return [Change](TSchedule& S, TEvent& E) {
      Change(E);
      S.SetModified(true);
    };
  };
  const struct {
    const char* Name;
    std::function<void(TSchedule&, TEvent&)> Change;
    bool PreparedAgain;     // for the same second, as it is now
    bool FiresAtItsSecond;  // then, or played by the tick at 08:00:00
  } cases[] = {
      {"another time", edit([](TEvent& E) { E.TimeSeconds = 9 * 3600; }), false, false},
      {"another day", edit([](TEvent& E) { E.Mon = false; }), false, false},
      {"another volume", edit([](TEvent& E) { E.SetVolume(-6); }), true, true},
      {"paused", [](TSchedule& S, TEvent&) { S.SetPaused(true); }, false, false},
      {"Stop All", [](TSchedule& S, TEvent&) { S.Events->StopAll(); }, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const int week = static_cast<int>(i);  // each case on a day of its own
    SCOPED_TRACE(c.Name);
    Bell->TimeSeconds = 8 * 3600;
    Bell->Mon = true;
    Bell->SetVolume(0);
    Bell->Stop();
    Schedule.SetPaused(false);
    Schedule.Events->Ticker().SetEnabled(false);
    Schedule.Events->ForgetLastTick();
    TickAt(At(7, 59, 58, 0, week));
    ASSERT_TRUE(Bell->PreparedDue().isValid());
    const int64_t due = SteadyClockNs() + 2'000'000'000;

    c.Change(Schedule, *Bell);
    EXPECT_EQ(Bell->PreparedDue().isValid(), c.PreparedAgain);
    const int64_t first = FirstSoundFrom(due - 100'000'000, kRate / 2);
    if (c.PreparedAgain) {
      EXPECT_GT(first, 0);
    } else {
      EXPECT_EQ(first, -1) << "the old preparation sounded";
    }
    DeliverNotifications();
    if (!Schedule.Paused()) {
      TickAt(At(8, 0, 0, 2, week));
      DeliverNotifications();
      EXPECT_EQ(Bell->Status() == csPlaying, c.FiresAtItsSecond);
    }
  }
}

std::string Outcome(const TPlayReport& R) {
  const char* result = R.Result == TPlayResult::Played    ? "Played"
                       : R.Result == TPlayResult::Late    ? "Late"
                       : R.Result == TPlayResult::Skipped ? "Skipped"
                       : R.Result == TPlayResult::Failed  ? "Failed"
                                                          : "Output";
  return R.Reason.empty() ? result : std::string(result) + " (" + R.Reason + ")";
}

int64_t SoundingFrames(const std::vector<float>& Out) {
  int64_t n = 0;
  for (size_t i = 0; i < Out.size(); i += 2) {
    n += Out[i] != 0.0f ? 1 : 0;
  }
  return n;
}

// A stalled program or output holds the prepared start back: once the output runs again it
// starts at once from the event's start position, told by when it was heard; past the
// catch-up time it does not sound and is told as skipped.
TEST_F(PreparedStart, AStartHeldBackPlaysFromItsBeginningOrIsSkippedPastItsCatchUp) {
  Bell->AudioFile = fixtures::MakeRampFile(kDataDir, "prepared_ramp.wav", 3 * kRate);
  Bell->RangeStart = 500;  // frame 22050
  const struct {
    const char* Name;
    int64_t HeldMs;
    bool Sounds;
    std::string Told;
  } cases[] = {
      {"held 0.4 s", 400, true, "Played"},
      {"held 4.5 s", 4500, true, "Late (late by 4 s)"},
      {"held 5.5 s", 5500, true, "Late (late by 5 s)"},
      // Just past the catch-up time: a start a second later than allowed is not heard.
      {"held 6.5 s", 6500, false, "Skipped (missed by 7 s)"},
      {"held 8 s", 8000, false, "Skipped (missed by 8 s)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Name);
    const int week = static_cast<int>(i);
    Bell->Stop();
    Schedule.Events->ForgetLastTick();
    Told.clear();

    const int64_t before = SteadyClockNs();
    TickAt(At(7, 59, 58, 0, week));
    const int64_t tickNs = SteadyClockNs() - before;
    ASSERT_EQ(Bell->PreparedDue(), At(8, 0, 0, 0, week));
    TickAt(At(8, 0, 0, 2, week));  // its second: left to start by itself
    const std::vector<float> out = PullFrom(before + 2'000'000'000 + c.HeldMs * 1'000'000, kRate);
    DeliverNotifications();
    if (c.Sounds) {
      // The first frame pulled, from the start position, and never from further in.
      EXPECT_EQ(fixtures::RampFrame(out[0], out[1]), 22050);
      EXPECT_EQ(fixtures::RampFrame(out[2 * 1000], out[2 * 1000 + 1]), 22050 + 1000);
    } else {
      EXPECT_EQ(SoundingFrames(out), 0) << "a start past its catch-up time sounded";
    }
    TickAt(At(8, 0, 0, 2, week).addMSecs(c.HeldMs + 500));
    DeliverNotifications();
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_EQ(Outcome(Told[0]), c.Told);
    EXPECT_EQ(Told[0].Due, At(8, 0, 0, 0, week));
    EXPECT_EQ(Told[0].Heard.isValid(), c.Sounds);
    if (c.Sounds) {
      // Heard when its first frame was, reckoned from its second's instant on the steady
      // clock (taken during the preparing tick).
      const qint64 heardMs = At(8, 0, 0, 0, week).msecsTo(Told[0].Heard);
      EXPECT_LE(heardMs, c.HeldMs);
      EXPECT_GE(heardMs, c.HeldMs - tickNs / 1'000'000 - 1);
    }
  }
}

// The device goes away under a prepared start: before its second the start is readied
// again; as it starts, it is made again from its beginning on the device that answers, for
// as long as the catch-up time lasts, and told as lost after. Each firing is told once, and
// one told as played sounded once, whole.
TEST_F(PreparedStart, AStartWhoseOutputGoesIsMadeAgainOrToldLost) {
  auto& output = testsupport::TestEngine::Current()->Output();
  const struct {
    const char* Name;
    bool LostBefore;  // a second before its second
    int LostUntilMs;  // gone again before every tick after its second up to this one
    std::string Told;
  } cases[] = {
      {"lost a second before", true, -1, "Played"},
      {"lost as it starts", false, 500, "Played"},
      {"lost until 2.5 s after", false, 2500, "Late (late by 2 s)"},
      {"lost for good", false, 7000, "Failed (output lost)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Name);
    const int week = static_cast<int>(i);
    const QDateTime second = At(8, 0, 0, 2, week);
    Bell->Stop();
    Schedule.Events->ForgetLastTick();
    Told.clear();

    TickAt(second.addMSecs(-2000));
    if (c.LostBefore) {
      WaitForPreparer();
      output.Lose(kDevice);
      TickAt(second.addMSecs(-1000));
    }
    TickAt(second);
    for (int ms = 500; ms <= c.LostUntilMs; ms += 500) {
      WaitForPreparer();  // the start under way has its stream on the device
      output.Lose(kDevice);
      TickAt(second.addMSecs(ms));
      DeliverNotifications();
    }
    // What is starting now is heard (a prepared one within a second of now).
    const std::vector<float> out = PullFrom(SteadyClockNs(), 3 * kRate);
    DeliverNotifications();
    TickAt(second.addMSecs(9000));
    DeliverNotifications();
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_EQ(Outcome(Told[0]), c.Told);
    if (Told[0].Result == TPlayResult::Failed) {
      EXPECT_EQ(Bell->Status(), csStopped);
    } else {
      EXPECT_EQ(SoundingFrames(out), kRate) << "not heard once, whole";
    }
  }
}

// A file whose check does not answer (a share that hangs) holds up no other event: the one
// due a second later is readied and starts on its second, the hung one is told failed, and
// the hung path is asked of the file system once however often it is tried.
TEST_F(PreparedStart, AFileThatDoesNotAnswerHoldsUpNoOtherEvent) {
  struct Hang {
    std::mutex Mutex;
    std::condition_variable Released;
    bool Open = false;
    int Asked = 0;
  };
  const auto hang = std::make_shared<Hang>();
  const std::string hungFile = fixtures::MakeLevelFile(kDataDir, "hung_share.wav", kRate, 8000);
  SetFileProbe([hang, hungFile](const std::string& Path) {
    if (Path == hungFile) {
      std::unique_lock lock(hang->Mutex);
      ++hang->Asked;
      hang->Released.wait_for(lock, std::chrono::seconds(20), [&] { return hang->Open; });
    }
    return TFileKind::Regular;
  });
  auto event = std::make_unique<TEvent>();
  event->SetName("Hung");
  event->TimeSeconds = 8 * 3600 - 1;
  event->Mon = true;
  event->AudioFile = hungFile;
  Schedule.Events->Add(std::move(event));

  // Ticks a second apart in real time too, as the steady instants are real.
  const auto tickThenWait = [&](const QDateTime& Now) {
    TickAt(Now);
    DeliverNotifications();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    DeliverNotifications();
  };
  tickThenWait(At(7, 59, 56, 2));  // readies Hung, whose check hangs
  const int64_t before = SteadyClockNs();
  tickThenWait(At(7, 59, 57, 2));  // readies Bell, due about 3 s from `before`
  tickThenWait(At(7, 59, 58, 2));
  tickThenWait(At(7, 59, 59, 2));  // Hung's second: played, and it fails again
  TickAt(At(8, 0, 0, 2));
  // Heard from 2.5 s after the tick that readied it: it begins half a second in.
  const int64_t first = FirstSoundFrom(before + 2'500'000'000, 2 * kRate);
  EXPECT_NEAR(static_cast<double>(first), kRate / 2, kRate / 20);
  DeliverNotifications();
  TickAt(At(8, 0, 0, 502));
  DeliverNotifications();

  std::vector<std::string> told;
  for (const TPlayReport& r : Told) {
    told.push_back(r.Event + " " + Outcome(r));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"Hung Failed (file not answering)", "Bell Played"}));
  {
    std::lock_guard lock(hang->Mutex);
    EXPECT_EQ(hang->Asked, 1);
    hang->Open = true;
  }
  hang->Released.notify_all();
  SetFileProbe(nullptr);
}

}  // namespace
