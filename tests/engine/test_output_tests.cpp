// The engine on the test output: levels, fades, stop positions and syncs to the sample.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "testsupport/audio_fixtures.h"
#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

// Checks the engine sample by sample on the test output: each test makes streams on device 1,
// plays them, pulls mixed stereo frames with Pull and compares the samples, positions, activity
// and sync log it reads back against exact numbers. Pull's optional third argument sets the block
// size, which lets a test place a frame on either side of a block edge. Syncs go to SyncLog::Proc
// and are read from log after the pull that should deliver them. SetUp and TearDown both set the
// linear volume curve, so each test begins and ends on it.
class TestOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitDevice(1));
    SetLogVolumeCurve(false);
  }
  void TearDown() override { SetLogVolumeCurve(false); }

  // Frame n of a ramp sounds n + 1 on the left and -(n + 1) on the right, so a sample tells which
  // frame was heard.
  static StreamHandle Ramp(int64_t length) {
    return StreamCreate(1, std::make_unique<RampSource>(length));
  }
  // A constant on both sides, so a sample tells the gain applied to it.
  static StreamHandle Dc(int64_t length, float value = 1.0f) {
    return StreamCreate(1, std::make_unique<DcSource>(length, value));
  }
  SyncLog log;
  testsupport::TestEngine engine;  // ends first: no callback runs once the test is over
};

TEST_F(TestOutput, PositionSyncFiresWhenItsFrameIsMixed) {
  // Frames on both sides of a 512-frame block edge, plus the first and the last frame of the
  // stream.
  for (const int64_t param : {0, 1, 511, 512, 4095, 9999}) {
    SCOPED_TRACE(param);
    const StreamHandle s = Ramp(10000);
    const SyncHandle sync = SetSync(s, SyncKind::Position, param, &SyncLog::Proc, &log);
    ASSERT_NE(sync, 0u);
    ASSERT_TRUE(Play(s));
    // Blocks of 97 mix frames 0 to param - 1 without touching the sync's frame, wherever the block
    // edges fall; the single frame after them is frame param.
    Pull(1, param, 97);
    EXPECT_EQ(log.Count(sync), 0u);
    Pull(1, 1);
    ASSERT_EQ(log.Count(sync), 1u);
    const auto entry = log.Snapshot().back();
    EXPECT_EQ(entry.position, param + 1);  // heard position at the end of the pull
    // Syncs come on a thread of the engine's own, not the one that pulled.
    EXPECT_NE(entry.thread, std::this_thread::get_id());
    StreamFree(s);
  }
}

TEST_F(TestOutput, RepeatingSyncFiresOnEveryPassOneTimeSyncOnce) {
  const StreamHandle s = Ramp(20000);
  const SyncHandle repeating = SetSync(s, SyncKind::Position, 3000, &SyncLog::Proc, &log);
  const SyncHandle once = SetSync(s, SyncKind::PositionOnce, 2000, &SyncLog::Proc, &log);
  const SyncHandle early = SetSync(s, SyncKind::Position, 100, &SyncLog::Proc, &log);
  ASSERT_TRUE(Play(s));
  // One block of 4096 frames covers frames 100, 2000 and 3000.
  Pull(1, 4096, 4096);
  // One pull can hold several syncs: they arrive in the order of their frames.
  const auto entries = log.Snapshot();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].sync, early);
  EXPECT_EQ(entries[1].sync, once);
  EXPECT_EQ(entries[2].sync, repeating);

  // From 1000, another 4096 frames pass 2000 and 3000 again: the repeating sync fires a second
  // time, the one-time sync does not, and 100 is not passed.
  ASSERT_TRUE(SetPosition(s, 1000));
  Pull(1, 4096);
  EXPECT_EQ(log.Count(repeating), 2u);
  EXPECT_EQ(log.Count(once), 1u);
  EXPECT_EQ(log.Count(early), 1u);
  EXPECT_FALSE(RemoveSync(s, once));  // a one-time sync is gone once fired
  EXPECT_TRUE(RemoveSync(s, repeating));
  // With the repeating sync removed, a pass from 0 fires only the early one.
  ASSERT_TRUE(SetPosition(s, 0));
  Pull(1, 4096);
  EXPECT_EQ(log.Count(repeating), 2u);
  EXPECT_EQ(log.Count(early), 2u);
}

TEST_F(TestOutput, PlayStopAndPlayAgainKeepThePosition) {
  const StreamHandle s = Ramp(20000);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  auto silent = Pull(1, 256);
  EXPECT_EQ(silent[0], 0.0f);  // created streams wait for Play

  ASSERT_TRUE(Play(s));
  EXPECT_EQ(GetActivity(s), Activity::Playing);
  // Blocks of 300, so the first frame and frame 999 lie in different blocks.
  auto a = Pull(1, 1000, 300);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[2 * 999], 1000.0f);
  EXPECT_EQ(a[2 * 999 + 1], -1000.0f);
  ASSERT_TRUE(Play(s));  // no restart
  auto b = Pull(1, 10);
  EXPECT_EQ(b[0], 1001.0f);

  ASSERT_TRUE(Stop(s));
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  auto c = Pull(1, 500);
  EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float v) { return v == 0.0f; }));
  // 1000 + 10 frames played; the 500 silent frames after Stop do not move the position.
  EXPECT_EQ(GetPosition(s), 1010);

  ASSERT_TRUE(Play(s));
  auto d = Pull(1, 10);
  // Resumes at frame 1010, which sounds 1011.
  EXPECT_EQ(d[0], 1011.0f);
  EXPECT_EQ(GetPosition(s), 1020);
  StreamFree(s);
}

TEST_F(TestOutput, SetPositionIsExactAndRefusesBeyondTheEnd) {
  const StreamHandle s = Ramp(50000);
  EXPECT_EQ(GetLength(s), 50000);
  ASSERT_TRUE(SetPosition(s, 40000));  // beyond what was buffered at creation
  EXPECT_EQ(GetPosition(s), 40000);
  ASSERT_TRUE(Play(s));
  auto a = Pull(1, 4);
  // Position 40000 is the next frame mixed, and ramp frame 40000 sounds 40001.
  EXPECT_EQ(a[0], 40001.0f);
  ASSERT_TRUE(SetPosition(s, 7));  // while playing
  auto b = Pull(1, 4);
  EXPECT_EQ(b[0], 8.0f);
  // One past the length and negative positions are refused.
  EXPECT_FALSE(SetPosition(s, 50001));
  EXPECT_FALSE(SetPosition(s, -1));
  auto c = Pull(1, 1);
  EXPECT_EQ(c[0], 12.0f);  // a refused seek leaves the stream where it was
  StreamFree(s);
}

// For some files only a whole decode tells the length: a stream must sound without it and
// ask for it only when someone wants it.
TEST_F(TestOutput, CreatingAndPlayingDoNotAskForTheLength) {
  class LengthCountingSource : public RampSource {
   public:
    LengthCountingSource(int64_t length, std::atomic<int>* asked)
        : RampSource(length), fAsked(asked) {}
    int64_t LengthFrames() const override {
      // Counts every call, so the test can tell whether creating or mixing asked for the length.
      ++*fAsked;
      return RampSource::LengthFrames();
    }

   private:
    std::atomic<int>* fAsked;
  };
  std::atomic<int> asked{0};
  const StreamHandle s = StreamCreate(1, std::make_unique<LengthCountingSource>(10000, &asked));
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(Play(s));
  const auto out = Pull(1, 600);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2 * 599], 600.0f);
  // 600 frames sounded, yet the length was never asked for.
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(GetLength(s), 10000);
  EXPECT_EQ(GetLength(s), 10000);
  // The second GetLength is served without calling the source again.
  EXPECT_EQ(asked.load(), 1) << "asked once, then kept";
  StreamFree(s);
}

TEST_F(TestOutput, EndPositionStopsAtItsExactFrame) {
  // End positions at, before and past a 512-frame block edge.
  for (const int64_t end : {1, 511, 512, 5000}) {
    SCOPED_TRACE(end);
    const StreamHandle s = Ramp(20000);
    const SyncHandle endSync = SetSync(s, SyncKind::End, 0, &SyncLog::Proc, &log);
    const SyncHandle atEnd = SetSync(s, SyncKind::Position, end, &SyncLog::Proc, &log);
    ASSERT_TRUE(SetEndPosition(s, end));
    ASSERT_TRUE(Play(s));
    auto out = Pull(1, 8192);
    // Frames 0 to end - 1 sound; frame end - 1 carries the value end, and frame end is already
    // silent.
    EXPECT_EQ(out[2 * (end - 1)], static_cast<float>(end));
    EXPECT_EQ(out[2 * end], 0.0f);
    EXPECT_EQ(log.Count(endSync), 1u);
    EXPECT_EQ(log.Count(atEnd), 1u);  // a position sync at the end position still fires
    EXPECT_EQ(GetActivity(s), Activity::Stopped);
    // The position stays on the end position, not past it.
    EXPECT_EQ(GetPosition(s), end);
    StreamFree(s);
  }
}

TEST_F(TestOutput, EndOfDataStopsTheStreamBeforeTheEndSyncArrives) {
  const StreamHandle s = Ramp(3000);
  const SyncHandle endSync = SetSync(s, SyncKind::End, 0, &SyncLog::Proc, &log);
  ASSERT_TRUE(Play(s));
  auto out = Pull(1, 4096);
  // Frame 2999 is the last of the data and sounds 3000.
  EXPECT_EQ(out[2 * 2999], 3000.0f);
  EXPECT_EQ(out[2 * 3000], 0.0f);
  ASSERT_EQ(log.Count(endSync), 1u);
  const auto entry = log.Snapshot().back();
  // The callback already reads Stopped, at the position just past the last frame.
  EXPECT_EQ(entry.activity, Activity::Stopped);
  EXPECT_EQ(entry.position, 3000);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);

  // Played again from the start, it ends again.
  ASSERT_TRUE(SetPosition(s, 2990));
  // Ten frames from 2990 reach the end again, and the End sync fires a second time.
  ASSERT_TRUE(Play(s));
  Pull(1, 64);
  EXPECT_EQ(log.Count(endSync), 2u);
  StreamFree(s);
}

TEST_F(TestOutput, VolumeCurveLevels) {
  struct Case {
    bool log;
    float level;
    float amplitude;
  };
  // Under the log curve 1.0 is full, 0.9 is -10 dB, 0.4 is -60 dB and 0 is silence; under the
  // linear curve the level is the amplitude, held at 1 above full.
  const Case cases[] = {
      {true, 1.0f, 1.0f},
      {true, 0.9f, std::pow(10.0f, -10.0f / 20.0f)},
      {true, 0.4f, std::pow(10.0f, -60.0f / 20.0f)},
      {true, 0.0f, 0.0f},
      {false, 0.5f, 0.5f},
      {false, 0.0f, 0.0f},
      {false, 1.5f, 1.0f},  // above full is held at full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "log " << c.log << " level " << c.level);
    SetLogVolumeCurve(c.log);
    const StreamHandle s = Dc(10000, 0.5f);
    ASSERT_TRUE(SetVolume(s, c.level));
    float level = -1;
    ASSERT_TRUE(GetVolume(s, &level));
    // GetVolume gives the level set (held at 1), not the amplitude it comes to.
    EXPECT_FLOAT_EQ(level, std::min(c.level, 1.0f));
    ASSERT_TRUE(Play(s));
    auto out = Pull(1, 64);
    // Sample 10 is frame 5 on the left: the source's 0.5 times the curve's amplitude, with a
    // tolerance that grows with the amplitude.
    EXPECT_NEAR(out[10], 0.5f * c.amplitude, 1e-6f * std::max(1.0f, c.amplitude));
    if (c.amplitude == 0.0f) {
      EXPECT_EQ(out[10], 0.0f);  // exactly silent
    }
    StreamFree(s);
  }
}

TEST_F(TestOutput, SlideIsLinearInLevelAndEndsOnItsTarget) {
  SetLogVolumeCurve(true);
  const StreamHandle s = Dc(60000);
  ASSERT_TRUE(SetVolume(s, 0.4f));  // -60 dB
  const SyncHandle slideEnd = SetSync(s, SyncKind::SlideEnd, 0, &SyncLog::Proc, &log);
  ASSERT_TRUE(Play(s));
  // From 0.4 (-60 dB) to 0.9 (-10 dB); 1000 ms is 44100 frames at 44100 Hz.
  ASSERT_TRUE(SlideVolume(s, 0.9f, 1000));  // to -10 dB over 44100 frames
  EXPECT_TRUE(IsSliding(s));
  auto out = Pull(1, 22050);
  float middle = 0;
  ASSERT_TRUE(GetVolume(s, &middle));
  // Frame 22050 is half the slide, and 0.65 is halfway between 0.4 and 0.9: the level moves
  // linearly.
  EXPECT_NEAR(middle, 0.65f, 1e-5f);  // the level being applied, not the target
  EXPECT_TRUE(IsSliding(s));
  const auto rest = Pull(1, 50000 - 22050);
  out.insert(out.end(), rest.begin(), rest.end());
  auto dB = [&](int64_t frame) { return 20.0 * std::log10(out[2 * frame]); };
  EXPECT_NEAR(dB(0), -60.0, 0.01);
  // Halfway in level is halfway in dB, -35 between -60 and -10; three quarters in, frame 33075,
  // gives -22.5.
  EXPECT_NEAR(dB(22050), -35.0, 0.01);  // the middle: linear in dB under the log curve
  EXPECT_NEAR(dB(33075), -22.5, 0.01);
  EXPECT_NEAR(dB(44099), -10.0, 0.01);
  // From frame 44100 the target holds exactly.
  EXPECT_NEAR(dB(44100), -10.0, 1e-4);
  EXPECT_NEAR(dB(49999), -10.0, 1e-4);
  EXPECT_EQ(log.Count(slideEnd), 1u);
  EXPECT_FALSE(IsSliding(s));
  float level = 0;
  ASSERT_TRUE(GetVolume(s, &level));
  EXPECT_FLOAT_EQ(level, 0.9f);
  StreamFree(s);
}

TEST_F(TestOutput, SlideEndFiresAtTheFrameTheSlideReachesItsTarget) {
  const StreamHandle s = Dc(20000);
  const SyncHandle slideEnd = SetSync(s, SyncKind::SlideEnd, 0, &SyncLog::Proc, &log);
  ASSERT_TRUE(Play(s));
  ASSERT_TRUE(SlideVolume(s, 0.0f, 100));  // 4410 frames
  // One block of 4409 frames stops a frame short of the slide's end; the next frame, the 4410th,
  // reaches the target and fires the sync at position 4410.
  Pull(1, 4409, 4409);
  EXPECT_EQ(log.Count(slideEnd), 0u);
  Pull(1, 1);
  EXPECT_EQ(log.Count(slideEnd), 1u);
  EXPECT_EQ(log.Snapshot().back().position, 4410);
  StreamFree(s);
}

TEST_F(TestOutput, ScheduledSlideStartsAtItsFrame) {
  const StreamHandle s = Dc(30000);
  const SyncHandle slideEnd = SetSync(s, SyncKind::SlideEnd, 0, &SyncLog::Proc, &log);
  // Scheduled before Play, at stream frame 10000; the linear curve set in SetUp applies.
  ASSERT_TRUE(ScheduleSlideVolume(s, 10000, 0.0f, 100));  // 4410 frames, linear curve
  ASSERT_TRUE(Play(s));
  auto out = Pull(1, 20000, 333);
  EXPECT_EQ(out[2 * 9999], 1.0f);
  EXPECT_EQ(out[2 * 10000], 1.0f);
  // Frame 10000 still sounds at full, and each frame after it falls by 1/4410: frame 10001 is one
  // step down, frame 12205 half, frame 14410 silence.
  EXPECT_FLOAT_EQ(out[2 * 10001], 1.0f - 1.0f / 4410.0f);
  EXPECT_FLOAT_EQ(out[2 * (10000 + 2205)], 0.5f);
  EXPECT_EQ(out[2 * 14410], 0.0f);
  EXPECT_EQ(log.Count(slideEnd), 1u);
  // Delivered at the end of the pull that mixed frame 14410.
  EXPECT_EQ(log.Snapshot().back().position, 333 * (14410 / 333 + 1));
  StreamFree(s);
}

TEST_F(TestOutput, SetVolumeDuringASlideEndsTheSlide) {
  const StreamHandle s = Dc(20000);
  ASSERT_TRUE(Play(s));
  ASSERT_TRUE(SlideVolume(s, 0.0f, 1000));
  Pull(1, 1000);
  // 1000 frames into a 1000 ms slide to silence; the new level holds from the next frame on.
  ASSERT_TRUE(SetVolume(s, 0.25f));
  EXPECT_FALSE(IsSliding(s));
  auto out = Pull(1, 5000);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[2 * 4999], 0.25f);
  StreamFree(s);
}

TEST_F(TestOutput, StopWithRampSlidesToSilenceSampleBySampleAndStopsAtItsEnd) {
  for (const bool logCurve : {false, true}) {
    SCOPED_TRACE(logCurve ? "log curve" : "linear curve");
    SetLogVolumeCurve(logCurve);
    const StreamHandle s = Dc(20000);
    const SyncHandle slideEnd = SetSync(s, SyncKind::SlideEnd, 0, &SyncLog::Proc, &log);
    ASSERT_TRUE(Play(s));
    // 1000 frames at full level, in blocks of 100, before the stop.
    Pull(1, 1000, 100);
    ASSERT_TRUE(StopWithRamp(s, 441));  // 10 ms
    EXPECT_EQ(GetActivity(s), Activity::Playing) << "the ramp still sounds";
    const auto out = Pull(1, 2000, 64);
    // The ramp begins at the full level and falls on every frame, without a step.
    EXPECT_NEAR(out[0], 1.0f, 0.01f);
    float largestStep = 0;
    for (int64_t k = 0; k + 1 < 441; ++k) {
      // Falls strictly on each frame of the 441-frame ramp.
      EXPECT_LT(out[2 * (k + 1)], out[2 * k]) << k;
      largestStep = std::max(largestStep, out[2 * k] - out[2 * (k + 1)]);
    }
    // Frame 439 still sounds; from frame 441 on both sides are silent.
    EXPECT_GT(out[2 * 439], 0.0f);
    // Linear: 1/441 per frame; the log curve falls fastest at its top, still well under a step.
    EXPECT_LT(largestStep, logCurve ? 0.06f : 1.0f / 441 + 1e-5f);
    for (int64_t k = 441; k < 2000; ++k) {
      ASSERT_EQ(out[2 * k], 0.0f) << k;
      ASSERT_EQ(out[2 * k + 1], 0.0f) << k;
    }
    EXPECT_EQ(GetActivity(s), Activity::Stopped);
    // 1000 frames before the stop plus the 441 of the ramp: the ramp's frames count as played.
    EXPECT_EQ(GetPosition(s), 1441);
    // The ramp's end fires SlideEnd as any slide does.
    EXPECT_EQ(log.Count(slideEnd), 1u);
    StreamFree(s);
  }
}

TEST_F(TestOutput, StopWithRampOfAStoppedStreamLeavesItAsItWas) {
  const StreamHandle s = Dc(20000);
  // On a stopped stream the ramp does nothing, not even lower the level.
  ASSERT_TRUE(StopWithRamp(s, 441));
  Pull(1, 1000);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  // Played later, it sounds at its level from the first frame.
  ASSERT_TRUE(Play(s));
  const auto out = Pull(1, 1000);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2 * 999], 1.0f);
  // A ramp of no length stops at once.
  ASSERT_TRUE(StopWithRamp(s, 0));
  EXPECT_EQ(Pull(1, 10)[0], 0.0f);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  StreamFree(s);
}

TEST_F(TestOutput, StalledStreamRecoversWithoutLosingFrames) {
  auto gate = std::make_shared<Gate>();
  // The source gives only 70000 frames until the gate is raised.
  gate->Allow(70000);  // more than the buffer holds, less than the source
  const StreamHandle s = StreamCreate(1, std::make_unique<GatedRampSource>(100000, gate));
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(Play(s));
  std::vector<float> heard;
  auto take = [&](int64_t frames) {
    auto out = Pull(1, frames, 4096);
    for (size_t i = 0; i < out.size(); i += 2) {
      if (out[i] != 0.0f)
        heard.push_back(out[i]);
    }
  };
  // Asks for 2000 frames more than the source can give; since a ramp never sounds 0, heard counts
  // only frames that really played.
  take(72000);
  EXPECT_EQ(GetActivity(s), Activity::Stalled);
  EXPECT_EQ(GetPosition(s), 70000);
  EXPECT_EQ(heard.size(), 70000u);
  EXPECT_EQ(engine.Engine().Stats().underruns, 1u);  // once however many pulls it lasts

  gate->Allow(100000);
  // Pulls on until the source feeds again and the stream plays once more.
  ASSERT_TRUE(WaitFor([&] {
    take(512);
    return GetActivity(s) == Activity::Playing;
  }));
  take(40000);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  ASSERT_EQ(heard.size(), 100000u);
  EXPECT_EQ(engine.Engine().Stats().underruns, 1u);  // the end of the data is none
  // Every frame heard, in order: none lost or repeated across the stall.
  for (size_t i = 0; i < heard.size(); ++i) {
    if (heard[i] != static_cast<float>(i + 1)) {
      ADD_FAILURE() << "frame " << i << " is " << heard[i];
      break;
    }
  }
  StreamFree(s);
}

TEST_F(TestOutput, StaleHandlesFailCleanly) {
  const StreamHandle s = Ramp(1000);
  StreamFree(s);
  // Freeing twice, and freeing handle 0, return without effect.
  StreamFree(s);  // twice
  StreamFree(0);
  float level = 0;
  EXPECT_FALSE(Play(s));
  EXPECT_FALSE(Stop(s));
  // A stale handle reads Stopped, -1 for frame counts, 0 for a new sync and a negative time.
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  EXPECT_EQ(GetPosition(s), -1);
  EXPECT_EQ(GetLength(s), -1);
  EXPECT_FALSE(SetPosition(s, 0));
  EXPECT_FALSE(SetEndPosition(s, 10));
  EXPECT_FALSE(SetVolume(s, 0.5f));
  EXPECT_FALSE(GetVolume(s, &level));
  EXPECT_FALSE(SlideVolume(s, 0.5f, 10));
  EXPECT_FALSE(IsSliding(s));
  EXPECT_EQ(SetSync(s, SyncKind::End, 0, &SyncLog::Proc, &log), 0u);
  EXPECT_EQ(SecondsToFrames(s, 1.0), -1);
  EXPECT_LT(FramesToSeconds(s, 44100), 0.0);
}

TEST_F(TestOutput, SecondsAndFramesConvert) {
  const StreamHandle s = Ramp(1000);
  // At 44100 frames a second, 25 s is 1102500 frames.
  EXPECT_EQ(SecondsToFrames(s, 25.0), 1102500);
  EXPECT_EQ(SecondsToFrames(s, 0.3), 13230);  // not 13229.99... cut down
  // Negative times convert to negative frame counts.
  EXPECT_EQ(SecondsToFrames(s, -5.0), -220500);
  EXPECT_DOUBLE_EQ(FramesToSeconds(s, 66150), 1.5);
  // Positions past 32 bits of bytes survive.
  EXPECT_EQ(SecondsToFrames(s, 86400.0), int64_t{86400} * 44100);
  StreamFree(s);
}

TEST_F(TestOutput, FreeingInsideACallbackDropsTheStreamsOtherSyncs) {
  const StreamHandle s = Ramp(10000);
  struct Ctx {
    SyncLog* log;
    StreamHandle stream;
  } ctx{&log, s};
  // The sync at frame 100 frees its own stream inside its callback.
  const SyncHandle freer = SetSync(
      s, SyncKind::Position, 100,
      [](SyncHandle sync, StreamHandle stream, uint32_t data, void* user) {
        auto* c = static_cast<Ctx*>(user);
        SyncLog::Proc(sync, stream, data, c->log);
        StreamFree(c->stream);  // from the callback thread: must not wait for itself
      },
      &ctx);
  const SyncHandle later = SetSync(s, SyncKind::Position, 200, &SyncLog::Proc, &log);
  ASSERT_TRUE(Play(s));
  // One block of 1024 frames reaches both frame 100 and frame 200.
  Pull(1, 1024, 1024);
  EXPECT_EQ(log.Count(freer), 1u);
  EXPECT_EQ(log.Count(later), 0u);
  EXPECT_EQ(GetLength(s), -1);
  const EngineStats stats = engine.Engine().Stats();
  // Both syncs are reached in the mix; the one at 200 is dropped because its stream was freed
  // before it could be delivered.
  EXPECT_EQ(stats.syncsReached, 2u);
  EXPECT_EQ(stats.syncsDelivered, 1u);
  EXPECT_EQ(stats.syncsDiscarded, 1u);
}

TEST_F(TestOutput, FreeWaitsForACallbackOfItsStreamThatIsRunning) {
  const StreamHandle s = Ramp(10000);
  struct Ctx {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
  } ctx;
  // The sync at frame 10 holds the callback thread until the test releases it.
  SetSync(
      s, SyncKind::Position, 10,
      [](SyncHandle, StreamHandle, uint32_t, void* user) {
        auto* c = static_cast<Ctx*>(user);
        c->entered = true;
        WaitFor([&] { return c->release.load(); });
        c->finished = true;
      },
      &ctx);
  ASSERT_TRUE(Play(s));
  // Mixing 64 frames reaches frame 10 and sets the callback running.
  std::thread puller([] { Pull(1, 64); });
  ASSERT_TRUE(WaitFor([&] { return ctx.entered.load(); }));
  std::atomic<bool> freed{false};
  bool finishedWhenFreed = false;
  // StreamFree from a third thread while the callback is held.
  std::thread freer([&] {
    StreamFree(s);
    finishedWhenFreed = ctx.finished.load();
    freed = true;
  });
  // Time enough for StreamFree to return if it did not wait for the callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(freed.load());
  ctx.release = true;
  freer.join();
  puller.join();
  // The callback had finished before StreamFree returned.
  EXPECT_TRUE(finishedWhenFreed);
}

TEST_F(TestOutput, FileStreamPlaysItsSamplesFromTheSetPosition) {
  // The name holds a non-ASCII character, so the file is opened by a path that is not plain ASCII.
  const std::string path =
      fixtures::MakeRampFile(SONARELLE_TEST_DATA_DIR, "engine ramp é.wav", 30000);
  ASSERT_FALSE(path.empty());
  const StreamHandle s = StreamCreateFile(1, path);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(GetLength(s), 30000);
  ASSERT_TRUE(SetPosition(s, 12345));
  ASSERT_TRUE(Play(s));
  auto out = Pull(1, 100);
  // RampFrame gives the frame number written into the file at that sample pair: playback starts
  // exactly at 12345.
  EXPECT_EQ(fixtures::RampFrame(out[0], out[1]), 12345);
  EXPECT_EQ(fixtures::RampFrame(out[2 * 99], out[2 * 99 + 1]), 12444);
  StreamFree(s);

  // A missing file and a device that was never set up both give handle 0.
  EXPECT_EQ(StreamCreateFile(1, path + ".missing"), 0u);
  EXPECT_EQ(StreamCreateFile(2, path), 0u);  // no such device
}

TEST(TestDevices, FailingDeviceRefusesInitAndKeepsItsNumber) {
  // Device 2's second field is set, and it refuses to open.
  testsupport::TestEngine engine({{"One"}, {"Two", true}, {"Three"}});
  DeviceInfo info;
  ASSERT_TRUE(GetDeviceInfo(3, &info));
  EXPECT_EQ(info.name, "Three");
  EXPECT_FALSE(GetDeviceInfo(4, &info));
  // Device numbers start at 1, and 4 is past the three listed.
  EXPECT_FALSE(GetDeviceInfo(0, &info));
  EXPECT_TRUE(InitDevice(1));
  EXPECT_FALSE(InitDevice(2));
  EXPECT_FALSE(DeviceInitialized(2));
  // Device 3 keeps its number though 2 failed.
  EXPECT_TRUE(InitDevice(3));
  EXPECT_TRUE(InitDevice(3));  // once open, stays open
  // The test output reports no latency.
  EXPECT_EQ(DeviceLatencyFrames(1), 0);
  EXPECT_EQ(StreamCreate(2, std::make_unique<RampSource>(100)), 0u);
  EXPECT_EQ(StreamCreate(4, std::make_unique<RampSource>(100)), 0u);
  EXPECT_NE(StreamCreate(3, std::make_unique<RampSource>(100)), 0u);
}

TEST(TestDevices, StreamsMixOnlyOnTheirOwnDevice) {
  testsupport::TestEngine engine({{"A"}, {"B"}});
  ASSERT_TRUE(InitDevice(1));
  ASSERT_TRUE(InitDevice(2));
  SetLogVolumeCurve(false);
  const StreamHandle a = StreamCreate(1, std::make_unique<DcSource>(1000, 0.25f));
  const StreamHandle b = StreamCreate(2, std::make_unique<DcSource>(1000, 0.5f));
  const StreamHandle c = StreamCreate(2, std::make_unique<DcSource>(1000, 0.125f));
  ASSERT_TRUE(Play(a) && Play(b) && Play(c));
  EXPECT_EQ(Pull(1, 8)[4], 0.25f);
  // Device 2 mixes 0.5 + 0.125; device 1 hears only its own 0.25.
  EXPECT_EQ(Pull(2, 8)[4], 0.625f);
}

TEST(TestDevices, ALostDeviceReadsClosedAndOpensAgain) {
  testsupport::TestEngine engine({{"Hall"}});
  ASSERT_TRUE(InitDevice(1));
  const StreamHandle s = StreamCreate(1, std::make_unique<DcSource>(100000, 0.5f));
  ASSERT_TRUE(Play(s));
  EXPECT_EQ(Pull(1, 8)[4], 0.5f);

  // Loses device 1 as if it had gone from the system.
  engine.Output().Lose(1);
  EXPECT_FALSE(DeviceInitialized(1));
  EXPECT_EQ(engine.Engine().Stats().devicesLost, 1u);
  EXPECT_EQ(Pull(1, 8)[4], 0.0f);  // nothing mixes a lost device
  EXPECT_EQ(GetActivity(s), Activity::Stopped);

  // What sounded when the device went does not come back with it; a new stream opens it.
  const StreamHandle next = StreamCreate(1, std::make_unique<DcSource>(100000, 0.25f));
  ASSERT_NE(next, 0u);
  EXPECT_TRUE(DeviceInitialized(1));
  ASSERT_TRUE(Play(next));
  EXPECT_EQ(Pull(1, 8)[4], 0.25f);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  StreamFree(s);
  StreamFree(next);
}

TEST(EngineLifetime, EndedEngineFailsEveryCallAndEndsOnce) {
  testsupport::TestEngine engine({{"Only"}});
  ASSERT_TRUE(InitDevice(1));
  const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(100000));
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(Play(s));
  Pull(1, 512);

  // Ends the engine while a stream is playing on an open device.
  engine.Engine().Shutdown();
  DeviceInfo info;
  EXPECT_FALSE(GetDeviceInfo(1, &info));
  EXPECT_FALSE(DeviceInitialized(1));
  EXPECT_FALSE(InitDevice(1));
  EXPECT_EQ(GetLength(s), -1);
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  EXPECT_FALSE(Play(s));
  EXPECT_EQ(StreamCreate(1, std::make_unique<RampSource>(100)), 0u);
  EXPECT_EQ(Pull(1, 8)[4], 0.0f);  // its device is closed
  engine.Engine().Shutdown();      // twice is harmless
}

// Each call fails or does nothing when no engine is installed.
TEST(EngineLifetime, FreeCallsFailWithNoEngineInstalled) {
  ASSERT_EQ(InstalledEngine(), nullptr);
  DeviceInfo info;
  EXPECT_FALSE(GetDeviceInfo(1, &info));
  EXPECT_FALSE(InitDevice(1));
  EXPECT_EQ(DeviceLatencyFrames(1), -1);
  EXPECT_EQ(StreamCreate(1, std::make_unique<RampSource>(100)), 0u);
  EXPECT_EQ(GetPosition(1), -1);
  EXPECT_FALSE(Play(1));
  StreamFree(1);
}

TEST(EngineLifetime, EnginesAreIndependent) {
  testsupport::TestEngine first({{"First"}});
  ASSERT_TRUE(InitDevice(1));
  const StreamHandle a = StreamCreate(1, std::make_unique<DcSource>(1000, 0.25f));
  ASSERT_TRUE(Play(a));
  {
    // Installed over the first while it lives; handles count from 1 in each.
    testsupport::TestEngine second({{"Second"}});
    ASSERT_TRUE(InitDevice(1));
    const StreamHandle b = StreamCreate(1, std::make_unique<DcSource>(1000, 0.5f));
    // Handles count from 1 in each engine, so the second engine's first handle equals the first's.
    EXPECT_EQ(b, a);
    ASSERT_TRUE(Play(b));
    EXPECT_EQ(Pull(1, 8)[4], 0.5f);
  }
  // Destroying the second engine puts the first back, with its stream still playing.
  EXPECT_EQ(InstalledEngine(), &first.Engine());
  EXPECT_EQ(Pull(1, 8)[4], 0.25f);
}

}  // namespace
}  // namespace enginetest
