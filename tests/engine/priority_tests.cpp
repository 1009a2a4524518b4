// Priorities in the mix: an announcement lowers the normal sounds of its device, an alarm
// ends every lower one. Checked to the sample on the pulled test output.

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

// A constant on one side only, so two sounds mixed together are read apart: the music on
// the left, what is laid over it on the right.
class SideSource : public PcmSource {
 public:
  SideSource(int64_t length, float left, float right)
      : fLength(length), fLeft(left), fRight(right) {}
  int64_t LengthFrames() const override { return fLength; }
  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > fLength)
      return false;
    fPos = frame;
    return true;
  }
  int64_t Read(float* out, int64_t frames) override {
    const int64_t n = std::min(frames, fLength - fPos);
    for (int64_t i = 0; i < n; ++i) {
      out[2 * i] = fLeft;
      out[2 * i + 1] = fRight;
    }
    fPos += n;
    return n;
  }

 private:
  int64_t fLength;
  float fLeft, fRight;
  int64_t fPos = 0;
};

int64_t NsOf(int64_t frames) {
  return frames * 1'000'000'000 / kSampleRate;
}

double Db(float amplitude) {
  return 20.0 * std::log10(static_cast<double>(amplitude));
}

constexpr float kDepthDb = -20.0f;
constexpr int64_t kRamp = 4410;  // 100 ms
const float kDown = std::pow(10.0f, kDepthDb / 20.0f);

// The gain the duck gives `k` frames into its ramp, linear in dB.
float RampGain(int64_t k) {
  return std::pow(10.0f, kDepthDb * static_cast<float>(k) / kRamp / 20.0f);
}

class PriorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitDevice(1));
    ASSERT_TRUE(InitDevice(2));
    SetDucking(kDepthDb, 100);
  }

  // Pulls `frames` frames of every device, their first frames heard one after another from t0
  // in blocks of `block`.
  void PullTimed(int64_t frames) {
    for (int device : {1, 2}) {
      std::vector<float>& out = device == 1 ? out1 : out2;
      const size_t before = out.size();
      out.resize(before + static_cast<size_t>(frames) * 2);
      for (int64_t done = 0; done < frames; done += block) {
        const int64_t n = std::min(block, frames - done);
        engine.Output().PullAt(device, out.data() + before + done * 2, n, t0 + NsOf(pulled + done));
      }
    }
    pulled += frames;
  }

  StreamHandle Music(int device, int64_t length = 1'000'000) {
    const StreamHandle s = StreamCreate(device, std::make_unique<SideSource>(length, 1.0f, 0.0f));
    EXPECT_TRUE(Play(s));
    return s;
  }

  // Over the music, starting at frame `at` after t0.
  StreamHandle Over(int device, Priority priority, int64_t at, int64_t length, float value = 1.0f) {
    const StreamHandle s = StreamCreate(device, std::make_unique<SideSource>(length, 0.0f, value));
    EXPECT_TRUE(SetPriority(s, priority));
    EXPECT_TRUE(PlayAt(s, t0 + NsOf(at)));
    return s;
  }

  static float Left(const std::vector<float>& out, int64_t frame) { return out[2 * frame]; }
  static float Right(const std::vector<float>& out, int64_t frame) { return out[2 * frame + 1]; }
  static int64_t FirstRight(const std::vector<float>& out) {
    for (size_t i = 1; i < out.size(); i += 2) {
      if (out[i] != 0.0f)
        return static_cast<int64_t>(i / 2);
    }
    return -1;
  }

  const int64_t t0 = 1'000'000'000'000;
  int64_t pulled = 0;
  int64_t block = 512;
  std::vector<float> out1, out2;
  testsupport::TestEngine engine{{{"Hall A"}, {"Hall B"}}};
};

TEST_F(PriorityTest, TheMusicIsDownWhenTheAnnouncementsFirstSampleIsHeardAndUpAfterItsLast) {
  // However the device asks for its blocks, the duck falls on the same frames.
  for (const int64_t size : {int64_t{64}, int64_t{441}, int64_t{512}, int64_t{8192}}) {
    SCOPED_TRACE(size);
    block = size;
    pulled = 0;
    out1.clear();
    out2.clear();
    constexpr int64_t kAt = 10000, kLength = 6000;
    const StreamHandle music = Music(1);
    const StreamHandle talk = Over(1, Priority::Announcement, kAt, kLength);
    PullTimed(30000);
    ASSERT_EQ(FirstRight(out1), kAt);
    EXPECT_EQ(Right(out1, kAt + kLength - 1), 1.0f) << "the announcement itself is not ducked";
    EXPECT_EQ(Right(out1, kAt + kLength), 0.0f);

    const struct {
      const char* what;
      int64_t frame;
      float gain;
    } points[] = {
        {"before the ramp", kAt - kRamp - 1, 1.0f},
        {"the ramp's first frame", kAt - kRamp, RampGain(1)},
        {"a quarter down", kAt - kRamp + kRamp / 4 - 1, RampGain(kRamp / 4)},
        {"half down", kAt - kRamp / 2 - 1, RampGain(kRamp / 2)},
        {"down a frame before it", kAt - 1, kDown},
        {"its first sample", kAt, kDown},
        {"its last sample", kAt + kLength - 1, kDown},
        {"one frame after its last", kAt + kLength, RampGain(kRamp - 1)},
        {"half up", kAt + kLength + kRamp / 2 - 1, RampGain(kRamp / 2)},
        {"up again", kAt + kLength + kRamp - 1, 1.0f},
        {"and stays up", 29999, 1.0f},
    };
    for (const auto& p : points)
      EXPECT_NEAR(Left(out1, p.frame), p.gain, 1e-5f) << p.what << " at " << p.frame;

    // The slide has no step: neighbouring frames differ by one ramp step at most, in dB.
    const double step = -kDepthDb / kRamp;
    for (int64_t f = kAt - kRamp; f < kAt + kLength + kRamp; ++f)
      ASSERT_LE(std::abs(Db(Left(out1, f + 1)) - Db(Left(out1, f))), step * 1.01) << f;
    StreamFree(music);
    StreamFree(talk);
  }
}

TEST_F(PriorityTest, OverlappingAnnouncementsKeepTheDuckUntilTheLastEnds) {
  const StreamHandle music = Music(1);
  // The second begins before the first ends, and ends after it; a third lies within.
  Over(1, Priority::Announcement, 6000, 5000);
  Over(1, Priority::Announcement, 9000, 8000);
  Over(1, Priority::Announcement, 10000, 1000);
  PullTimed(30000);
  for (int64_t f = 6000; f < 17000; ++f)
    ASSERT_NEAR(Left(out1, f), kDown, 1e-5f) << f;
  EXPECT_NEAR(Left(out1, 17000), RampGain(kRamp - 1), 1e-5f);
  EXPECT_NEAR(Left(out1, 17000 + kRamp - 1), 1.0f, 1e-6f);
  StreamFree(music);
}

TEST_F(PriorityTest, AnAnnouncementDucksOnlyTheNormalSoundsOfItsOwnOutput) {
  Music(1);
  Music(2);
  const StreamHandle other = StreamCreate(2, std::make_unique<SideSource>(100000, 0.0f, 0.5f));
  ASSERT_TRUE(SetPriority(other, Priority::Announcement));
  ASSERT_TRUE(Play(other));
  PullTimed(6000);
  for (int64_t f = 0; f < 6000; ++f)
    ASSERT_EQ(Left(out1, f), 1.0f) << "output 1 has no announcement, frame " << f;
  EXPECT_EQ(Right(out2, 5999), 0.5f);
  EXPECT_NEAR(Left(out2, 5999), kDown, 1e-5f);
  // Told to play at once, it has no instant to lead to: the music goes down from its first
  // sample over the ramp.
  EXPECT_NEAR(Left(out2, 0), RampGain(1), 1e-5f);
  EXPECT_NEAR(Left(out2, kRamp - 1), kDown, 1e-5f);
  EXPECT_EQ(GetActivity(other), Activity::Playing);
}

TEST_F(PriorityTest, TheDuckSettingsTakeEffectAndNeverRaiseTheMusic) {
  const struct {
    float depthDb;
    uint32_t rampMs;
    float gainAtFirstSample;
  } cases[] = {
      {-6.0f, 50, std::pow(10.0f, -6.0f / 20.0f)},
      {0.0f, 250, 1.0f},
      {12.0f, 250, 1.0f},  // a depth above 0 dB is taken as none
      {-15.0f, 0, std::pow(10.0f, -15.0f / 20.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depthDb);
    SetDucking(c.depthDb, c.rampMs);
    pulled = 0;
    out1.clear();
    out2.clear();
    const StreamHandle music = Music(1);
    const StreamHandle talk = Over(1, Priority::Announcement, 20000, 1000);
    PullTimed(22000);
    EXPECT_NEAR(Left(out1, 20000), c.gainAtFirstSample, 1e-5f);
    // Fully up one ramp before (no ramp is one frame).
    const int64_t ramp = std::max<int64_t>(MsToFramesNearest(c.rampMs), 1);
    EXPECT_NEAR(Left(out1, 20000 - ramp - 1), 1.0f, 1e-6f);
    StreamFree(music);
    StreamFree(talk);
  }
}

TEST_F(PriorityTest, AnAlarmEndsEveryLowerSoundOfItsOutputAtItsFirstSample) {
  SyncLog log;
  const StreamHandle music = Music(1);
  const SyncHandle musicEnd = SetSync(music, SyncKind::End, 0, &SyncLog::Proc, &log);
  const SyncHandle musicRampEnd = SetSync(music, SyncKind::SlideEnd, 0, &SyncLog::Proc, &log);
  const StreamHandle talk = Over(1, Priority::Announcement, 2000, 100000, 0.25f);
  const StreamHandle elsewhere = Music(2);
  constexpr int64_t kAt = 8000;
  const StreamHandle alarm = Over(1, Priority::Alarm, kAt, 5000, 0.5f);
  EXPECT_EQ(AlarmSounding(1), 0u);
  PullTimed(12000);

  // Up to the alarm's first sample, music (ducked) and the announcement; from it the lower
  // ones ramp down over 10 ms and are gone; the alarm sounds whole.
  EXPECT_NEAR(Left(out1, kAt - 1), kDown, 1e-5f);
  EXPECT_EQ(Right(out1, kAt - 1), 0.25f);
  EXPECT_EQ(Right(out1, kAt), 0.25f + 0.5f);
  EXPECT_LT(Left(out1, kAt + kDeClickFrames / 2), kDown * 0.6f);
  EXPECT_GT(Left(out1, kAt + kDeClickFrames / 2), 0.0f);
  for (int64_t f = kAt + kDeClickFrames; f < 12000; ++f) {
    ASSERT_EQ(Left(out1, f), 0.0f) << f;
    ASSERT_EQ(Right(out1, f), 0.5f) << f;
  }
  EXPECT_EQ(GetActivity(music), Activity::Stopped);
  EXPECT_EQ(GetActivity(talk), Activity::Stopped);
  EXPECT_EQ(EndedBy(music), alarm);
  EXPECT_EQ(EndedBy(talk), alarm);
  EXPECT_EQ(log.Count(musicRampEnd), 1u);
  // Its player hears of the end as of any other, when the ramp's last frame is heard.
  ASSERT_EQ(log.Count(musicEnd), 1u);
  for (const SyncLog::Entry& e : log.Snapshot()) {
    if (e.sync == musicEnd) {
      EXPECT_EQ(e.activity, Activity::Stopped);
    }
  }
  EXPECT_EQ(AlarmSounding(1), alarm);

  // The other output plays on.
  EXPECT_EQ(GetActivity(elsewhere), Activity::Playing);
  EXPECT_EQ(EndedBy(elsewhere), 0u);
  EXPECT_EQ(Left(out2, 11999), 1.0f);
  EXPECT_EQ(AlarmSounding(2), 0u);

  PullTimed(2000);
  EXPECT_EQ(AlarmSounding(1), 0u) << "its last sample has gone";
}

TEST_F(PriorityTest, NothingLowerStartsWhileAnAlarmSounds) {
  const StreamHandle alarm = Over(1, Priority::Alarm, 0, 20000, 0.5f);
  PullTimed(1000);
  ASSERT_EQ(AlarmSounding(1), alarm);

  const struct {
    const char* what;
    Priority priority;
    bool atOnce;
  } cases[] = {
      {"a normal sound due", Priority::Normal, false},
      {"an announcement due", Priority::Announcement, false},
      {"a normal sound told to play at once", Priority::Normal, true},
  };
  std::vector<StreamHandle> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamHandle s = StreamCreate(1, std::make_unique<SideSource>(100000, 1.0f, 0.0f));
    ASSERT_TRUE(SetPriority(s, c.priority));
    ASSERT_TRUE(c.atOnce ? Play(s) : PlayAt(s, t0 + NsOf(pulled + 300)));
    PullTimed(1000);
    EXPECT_EQ(GetActivity(s), Activity::Stopped);
    EXPECT_EQ(EndedBy(s), alarm);
    EXPECT_EQ(StartMissed(s), !c.atOnce);
    kept.push_back(s);
  }
  for (int64_t f = 0; f < pulled; ++f)
    ASSERT_EQ(Left(out1, f), 0.0f) << f;

  // A second alarm is not lower: it sounds beside the first.
  const StreamHandle second = Over(1, Priority::Alarm, pulled + 10, 1000, 0.25f);
  PullTimed(1000);
  EXPECT_EQ(Right(out1, pulled - 500), 0.75f);
  EXPECT_EQ(EndedBy(second), 0u);

  // Once it has ended, a lower sound starts as before.
  PullTimed(20000);
  ASSERT_EQ(AlarmSounding(1), 0u);
  ASSERT_TRUE(PlayAt(kept[0], t0 + NsOf(pulled + 100)));
  PullTimed(1000);
  EXPECT_EQ(GetActivity(kept[0]), Activity::Playing);
  EXPECT_EQ(EndedBy(kept[0]), 0u);
  EXPECT_EQ(Left(out1, pulled - 1), 1.0f);
}

}  // namespace
}  // namespace enginetest
