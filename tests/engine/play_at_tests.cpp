// Starts at a steady-clock instant: the mixer begins the stream on the frame heard then.

#include <gtest/gtest.h>

#include <chrono>

#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

// Time of `frames` frames at the engine's rate, in ns (exact to below a nanosecond).
int64_t NsOf(double frames) {
  return static_cast<int64_t>(frames * 1e9 / kSampleRate);
}

class PlayAtTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitDevice(1)); }

  // Pulls blocks whose first frames are heard one after the other from t0.
  std::vector<float> PullTimed(int64_t frames, int64_t block = 512) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (int64_t done = 0; done < frames; done += block) {
      const int64_t n = std::min(block, frames - done);
      engine.Output().PullAt(1, out.data() + done * 2, n, t0 + NsOf(static_cast<double>(pulled)));
      pulled += n;
    }
    return out;
  }

  // The index of the first frame that is not silent, or -1.
  static int64_t FirstSound(const std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); i += 2) {
      if (out[i] != 0.0f)
        return static_cast<int64_t>(i / 2);
    }
    return -1;
  }

  const int64_t t0 = 1'000'000'000'000;
  int64_t pulled = 0;
  SyncLog log;
  testsupport::TestEngine engine;
};

TEST_F(PlayAtTest, StartsOnTheFrameHeardAtTheInstant) {
  const struct {
    const char* name;
    double at;  // frames after t0
    int64_t frame;
  } cases[] = {
      {"first frame of a block", 0, 0},
      {"inside the first block", 1, 1},
      {"last frame of a block", 511, 511},
      {"first frame of the next block", 512, 512},
      {"rounded down to the nearer frame", 1000.4, 1000},
      {"rounded up to the nearer frame", 1000.6, 1001},
      {"some blocks later", 3000, 3000},
      {"already passed: at once", -5000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pulled = 0;
    const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(100000));
    const SyncHandle start = SetSync(s, SyncKind::Start, 0, &SyncLog::Proc, &log);
    ASSERT_NE(start, 0u);
    ASSERT_TRUE(PlayAt(s, t0 + NsOf(c.at)));
    EXPECT_EQ(GetActivity(s), Activity::Waiting);
    const std::vector<float> out = PullTimed(4096);
    ASSERT_EQ(FirstSound(out), c.frame);
    // From there on the stream plays from its first frame, nothing dropped.
    for (int64_t f = c.frame; f < 4096; ++f)
      ASSERT_EQ(out[2 * f], static_cast<float>(f - c.frame + 1));
    EXPECT_EQ(GetActivity(s), Activity::Playing);
    EXPECT_EQ(log.Count(start), 1u);
    StreamFree(s);
  }
}

TEST_F(PlayAtTest, StartSyncComesWithTheBlockThatHoldsTheFirstFrame) {
  const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(100000));
  const SyncHandle start = SetSync(s, SyncKind::Start, 0, &SyncLog::Proc, &log);
  ASSERT_TRUE(PlayAt(s, t0 + NsOf(2000)));
  PullTimed(1536);
  EXPECT_EQ(log.Count(start), 0u);
  EXPECT_EQ(GetActivity(s), Activity::Waiting);
  EXPECT_EQ(GetPosition(s), 0);
  PullTimed(512);  // frames 1536..2047 hold frame 2000
  ASSERT_EQ(log.Count(start), 1u);
  // Heard position at the end of the pull: 48 frames of the stream have played.
  EXPECT_EQ(log.Snapshot().back().position, 48);
  EXPECT_EQ(log.Snapshot().back().activity, Activity::Playing);
}

TEST_F(PlayAtTest, StopBeforeTheInstantCancelsTheStart) {
  const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(100000));
  const SyncHandle start = SetSync(s, SyncKind::Start, 0, &SyncLog::Proc, &log);
  ASSERT_TRUE(PlayAt(s, t0 + NsOf(3000)));
  PullTimed(1024);
  ASSERT_TRUE(Stop(s));
  EXPECT_EQ(GetActivity(s), Activity::Stopped);
  EXPECT_EQ(FirstSound(PullTimed(8192)), -1);
  EXPECT_EQ(log.Count(start), 0u);
  // Played again at once, it starts from its first frame.
  ASSERT_TRUE(Play(s));
  const std::vector<float> out = PullTimed(512);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(log.Count(start), 1u);
}

TEST_F(PlayAtTest, PlayAtOnAPlayingStreamChangesNothing) {
  const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(100000));
  const SyncHandle start = SetSync(s, SyncKind::Start, 0, &SyncLog::Proc, &log);
  ASSERT_TRUE(Play(s));
  PullTimed(512);
  ASSERT_TRUE(PlayAt(s, t0 + NsOf(5000)));
  const std::vector<float> out = PullTimed(512);
  EXPECT_EQ(out[0], 513.0f);
  EXPECT_EQ(GetActivity(s), Activity::Playing);
  EXPECT_EQ(log.Count(start), 1u);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST(IdleOutput, RestsWithoutStreamsAndWakesForANewOne) {
  testsupport::TestEngine engine({{"One"}, {"Two"}});
  ASSERT_TRUE(InitDevice(1));
  ASSERT_TRUE(InitDevice(2));
  // Device 2 keeps a stream all along and never rests.
  const StreamHandle kept = StreamCreate(2, std::make_unique<RampSource>(1000));
  ASSERT_NE(kept, 0u);
  const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(1000));
  ASSERT_TRUE(Play(s));
  Pull(1, 2048);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(engine.Output().Resting(1));
  StreamFree(s);
  EXPECT_TRUE(WaitFor([&] { return engine.Output().Resting(1); }, std::chrono::seconds(6)));
  EXPECT_FALSE(engine.Output().Resting(2));

  // Woken by the stream's creation, before anything is asked to play.
  const StreamHandle next = StreamCreate(1, std::make_unique<RampSource>(1000));
  ASSERT_NE(next, 0u);
  EXPECT_FALSE(engine.Output().Resting(1));
  EXPECT_EQ(engine.Output().Wakes(1), 1);
  ASSERT_TRUE(Play(next));
  EXPECT_EQ(Pull(1, 512)[0], 1.0f);
}

}  // namespace
}  // namespace enginetest
