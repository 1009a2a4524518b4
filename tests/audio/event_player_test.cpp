/*
 * Plays single TEvents on one test device and reads the mixed frames back with Pull. The checks
 * cover exactly where a range starts and ends, the volume, the fade-in and fade-out curves, the 10
 * ms stop ramp and the position. Status changes reach the StatusRecorder only through
 * DeliverNotifications, so tests pull first and deliver afterwards. They check that each change
 * arrives on the UI thread and that none comes from a replaced stream or a destroyed event. Level
 * files hold kLevel in every sample, and ramp files encode each frame's index, which
 * fixtures::RampFrame reads back. The last tests show that stopped streams go back to the device,
 * so hundreds of events can play in turn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/test_output.h"
#include "model/project_classes.h"
#include "testsupport/audio_fixtures.h"

namespace {

using namespace testoutput;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;
// Every sample of the level files decodes to exactly this.
constexpr float kLevel = 0.5f;

// In this five-second file each frame carries its own index, so a pulled frame tells exactly which
// source frame was mixed.
std::string RampFile() {
  return fixtures::MakeRampFile(kDataDir, "playback_ramp_5s.wav", 5 * kRate);
}
// The frame count is part of the name, so files of different lengths never overwrite one another.
std::string LevelFile(int64_t Frames) {
  return fixtures::MakeLevelFile(kDataDir, "playback_level_" + std::to_string(Frames) + ".wav",
                                 Frames, 16384);
}

// Level in dB relative to the file's own level: 0 dB is kLevel unchanged, and -60 is the bottom of
// the fades.
double LevelDB(const Frame& F) {
  return ToDB(F.Left / kLevel);
}

class EventPlayback : public ::testing::Test {
 protected:
  // A member, so the test device lives for the whole test.
  OneTestDevice Output;

  // EXPECT is used here because gtest's ASSERT macros can only be used in functions returning
  // void. The recorder is attached before the event is returned, so even its first status change
  // is captured.
  std::unique_ptr<TEvent> MakeEvent(const std::string& File) {
    EXPECT_FALSE(File.empty());
    auto event = std::make_unique<TEvent>();
    event->AudioFile = File;
    Recorder.Attach(*event);
    return event;
  }

  // The recorder is shared by every event a test makes, so looping tests clear its Calls at the
  // start of each case.
  StatusRecorder Recorder;
};

// Range times become frames at 44100 per second, with fractions dropped: 1234 ms is 54419.4, so
// frame 54419, and 2345 ms is 103414.5, so the end is exclusive at 103414.
TEST_F(EventPlayback, StartsAtRangeStartAndStopsAtRangeEndToTheSample) {
  const struct {
    int32_t RangeStart;
    int32_t RangeEnd;
    int64_t FirstFrame;
    int64_t EndFrame;
  } cases[] = {
      {0, 1000, 0, 44100},
      {1000, 2000, 44100, 88200},
      {1234, 2345, 54419, 103414},  // 1234 ms = 54419.4 frames, 2345 ms = 103414.5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.RangeStart);
    auto event = MakeEvent(RampFile());
    event->RangeStart = c.RangeStart;
    event->RangeEnd = c.RangeEnd;
    ASSERT_TRUE(event->Play());
    // This is the number of frames that must sound, e.g. 103414 - 54419 = 48995. The 500 frames
    // pulled beyond it must be silent.
    const int64_t sounding = c.EndFrame - c.FirstFrame;
    const std::vector<Frame> out = Pull(sounding + 500);
    int64_t wrong = 0;
    for (int64_t k = 0; k < sounding; ++k) {
      // Mismatches are counted instead of asserted one by one, so a wrong range reports once, not
      // thousands of times.
      wrong += fixtures::RampFrame(out[k].Left, out[k].Right) != c.FirstFrame + k;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(fixtures::RampFrame(out[0].Left, out[0].Right), c.FirstFrame);
    EXPECT_EQ(fixtures::RampFrame(out[sounding - 1].Left, out[sounding - 1].Right), c.EndFrame - 1);
    for (int64_t k = sounding; k < sounding + 500; ++k) {
      ASSERT_EQ(out[k].Left, 0.0f) << k;
      ASSERT_EQ(out[k].Right, 0.0f) << k;
    }
    // The end of the range is heard on the mix, but the stopped status only arrives when
    // notifications are delivered here.
    DeliverNotifications();
    EXPECT_EQ(event->Status(), csStopped);
  }
}

TEST_F(EventPlayback, VolumeSetsTheAmplitude) {
  for (int32_t volume : {0, -10, -37, -60}) {
    auto event = MakeEvent(LevelFile(kRate));
    event->SetVolume(volume);
    ASSERT_TRUE(event->Play());
    const std::vector<Frame> out = Pull(1000);
    // The expected amplitude is kLevel scaled by the dB volume: -10 gives 0.5 × 0.316 ≈ 0.158. The
    // tolerance is relative, so -60 is checked as strictly as 0.
    const double expected = kLevel * std::pow(10.0, volume / 20.0);
    EXPECT_NEAR(out[0].Left, expected, expected * 1e-5) << volume;
    EXPECT_NEAR(out[999].Right, expected, expected * 1e-5) << volume;
  }
}

TEST_F(EventPlayback, FadeInGlidesLinearlyInDBFromMinus60ToTheVolume) {
  auto event = MakeEvent(LevelFile(4 * kRate));
  event->SetVolume(-10);
  event->FadeInTime = 2000;
  ASSERT_TRUE(event->Play());
  const std::vector<Frame> out = Pull(3 * kRate);
  // A 2000 ms fade is 88200 frames. It rises in dB along a straight line from -60 to the -10
  // volume, 50 dB in all, so halfway at frame 44100 is -35 dB.
  constexpr int64_t kRamp = 2 * kRate;
  for (int64_t k : {int64_t{0}, kRamp / 4, kRamp / 2, 3 * kRamp / 4, kRamp - 1}) {
    EXPECT_NEAR(LevelDB(out[k]), -60.0 + 50.0 * k / kRamp, 0.01) << k;
  }
  for (int64_t k : {kRamp, kRamp + 1, int64_t{3} * kRate - 1}) {
    EXPECT_NEAR(LevelDB(out[k]), -10.0, 0.001) << k;
  }
  // Neighbouring frames differ, so the glide changes on every frame rather than in steps.
  EXPECT_LT(LevelDB(out[1000]), LevelDB(out[1001]));
}

// The fade-in's floor equals the volume here, so reaching -60 must not count as fading out. The
// event plays on until RangeEnd, after a fade-out from 3 s to 4 s.
TEST_F(EventPlayback, FadeInEndNeverStopsEvenAtMinus60) {
  auto event = MakeEvent(LevelFile(5 * kRate));
  event->SetVolume(-60);
  event->FadeInTime = 1000;
  event->RangeEnd = 4000;
  event->FadeOutTime = 1000;
  ASSERT_TRUE(event->Play());
  const std::vector<Frame> before = Pull(2 * kRate);
  DeliverNotifications();
  EXPECT_EQ(event->Status(), csPlaying);
  EXPECT_NEAR(LevelDB(before.back()), -60.0, 0.01);

  const std::vector<Frame> after = Pull(2 * kRate + 100);
  // In the second pull, index 2 × kRate - 1 is absolute frame 4 × kRate - 1, the last frame before
  // the 4000 ms range end; the next frame is silent.
  EXPECT_NE(after[2 * kRate - 1].Left, 0.0f);
  EXPECT_EQ(after[2 * kRate].Left, 0.0f);
  DeliverNotifications();
  EXPECT_EQ(event->Status(), csStopped);
  EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));
}

// The course of an event to its end: where the fade-out begins, where the sound ends, and
// the one stop notification that follows, on the UI thread.
TEST_F(EventPlayback, FadesOutAndEndsWhereTheRangeOrTheFileEnds) {
  const struct {
    const char* Name;
    int64_t FileFrames;
    int32_t RangeEnd;
    int32_t FadeOutTime;
    int64_t FadeStart;  // -1: no fade-out
    int64_t EndFrame;
  } cases[] = {
      {"stop position with fade-out", 5 * kRate, 3000, 1000, 2 * kRate, 3 * kRate},
      {"end of file with fade-out", 2 * kRate, 0, 500, 66150, 2 * kRate},
      {"end of file", kRate / 2, 0, 0, -1, kRate / 2},
      {"stop position beyond the end", kRate / 2, 10000, 0, -1, kRate / 2},
      {"fade-out longer than the range", 5 * kRate, 500, 2000, 0, kRate / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Recorder.Calls.clear();
    auto event = MakeEvent(LevelFile(c.FileFrames));
    event->RangeEnd = c.RangeEnd;
    event->FadeOutTime = c.FadeOutTime;
    ASSERT_TRUE(event->Play());
    const std::vector<Frame> out = Pull(c.EndFrame + kRate / 10);

    // Every frame before the fade, or before the end if there is no fade, must be exactly kLevel
    // on both channels.
    const int64_t steady = c.FadeStart >= 0 ? c.FadeStart : c.EndFrame;
    int64_t changed = 0;
    for (int64_t k = 0; k < steady; ++k) {
      changed += out[k].Left != kLevel || out[k].Right != kLevel;
    }
    EXPECT_EQ(changed, 0);
    if (c.FadeStart >= 0) {
      const int64_t length = c.EndFrame - c.FadeStart;
      EXPECT_LT(out[c.FadeStart + 1].Left, kLevel);
      for (int64_t k : {length / 4, length / 2, 3 * length / 4, length - 1}) {
        // The fade-out falls in dB along a straight line from 0 to -60 over its length; halfway it
        // is -30 dB.
        EXPECT_NEAR(LevelDB(out[c.FadeStart + k]), -60.0 * k / length, 0.01) << k;
      }
    }
    EXPECT_NE(out[c.EndFrame - 1].Left, 0.0f);
    int64_t sounding = 0;
    for (size_t k = c.EndFrame; k < out.size(); ++k) {
      sounding += out[k].Left != 0.0f || out[k].Right != 0.0f;
    }
    EXPECT_EQ(sounding, 0);

    // Heard, but handed to the UI thread: nothing changed on the engine's thread.
    EXPECT_EQ(event->Status(), csPlaying);
    DeliverNotifications();
    EXPECT_EQ(event->Status(), csStopped);
    ASSERT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));
    // Both the playing and the stopped change are seen on the UI thread, not on the engine's.
    EXPECT_TRUE(Recorder.Calls[0].OnUIThread);
    EXPECT_TRUE(Recorder.Calls[1].OnUIThread);
  }
}

// The mix alone ends the sound, on its end frame: a fade-out shorter than any margin a sync
// could keep is heard to its last frame, also when the syncs of its start are delivered while
// it sounds, and the event stops once.
TEST_F(EventPlayback, AShortFadeOutIsHeardToItsLastFrameWhateverTheSyncsDo) {
  // RangeEnd 1000 and 0 (the end of the file) both end this one-second file on its last frame.
  for (const int32_t rangeEnd : {1000, 0}) {
    SCOPED_TRACE(rangeEnd);
    Recorder.Calls.clear();
    auto event = MakeEvent(LevelFile(kRate));
    event->RangeEnd = rangeEnd;
    event->FadeOutTime = 5;
    ASSERT_TRUE(event->Play());
    // 5 ms is 220.5 frames: the glide takes 221, one step of 0.27 dB each.
    const int64_t fadeLength = 221;
    const int64_t fadeStart = kRate - fadeLength;
    // Up to the fade's first frames; then what the syncs do has time to happen.
    std::vector<Frame> out = Pull(fadeStart + 64, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DeliverNotifications();
    const std::vector<Frame> rest = Pull(kRate / 10, 64);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out[fadeStart - 1].Left, kLevel);
    for (int64_t k : {int64_t{1}, fadeLength / 2, fadeLength - 1}) {
      // The tolerance is one glide step, 60/221 ≈ 0.27 dB, plus 0.01.
      EXPECT_NEAR(LevelDB(out[fadeStart + k]), -60.0 * k / fadeLength, 60.0 / fadeLength + 0.01)
          << k;
    }
    EXPECT_NE(out[kRate - 1].Left, 0.0f);
    int64_t sounding = 0;
    for (size_t k = kRate; k < out.size(); ++k) {
      sounding += out[k].Left != 0.0f || out[k].Right != 0.0f;
    }
    EXPECT_EQ(sounding, 0);
    DeliverNotifications();
    EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));
  }
}

// A refused Play leaves the status and sends nothing, and sounds nothing. The stream went
// with the Stop, so LiveVolume gives the level last read. What needs no file work is refused
// at once; a file that cannot be decoded is found out on the preparing thread, and comes back
// as a failure on the UI thread.
TEST_F(EventPlayback, RefusedPlayChangesNothing) {
  const std::string tone = fixtures::MakeToneFile(kDataDir, "playback_tone.wav", 0.5, 440);
  ASSERT_FALSE(tone.empty());
  const std::string midi = kDataDir + "/playback_tone.mid";
  std::filesystem::copy_file(tone, midi, std::filesystem::copy_options::overwrite_existing);
  const std::string text = fixtures::MakeNonAudioFile(kDataDir, "playback_text.mp3");

  const struct {
    std::string File;
    bool RefusedAtOnce;
  } cases[] = {
      {std::string(), true}, {kDataDir + "/missing.wav", true}, {midi, true}, {text, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    auto event = MakeEvent(LevelFile(kRate));
    event->SetVolume(-10);
    // Each case first plays and stops, so the refused Play starts from a stopped event whose last
    // live volume was -10.
    ASSERT_TRUE(event->Play());
    Pull(512);
    ASSERT_EQ(event->LiveVolume(), -10);
    ASSERT_TRUE(event->Stop());
    Recorder.Calls.clear();
    std::vector<std::string> failures;
    event->OnPlayFailed = [&](int32_t, const std::string& Reason) { failures.push_back(Reason); };

    event->AudioFile = c.File;
    EXPECT_EQ(event->Play(), !c.RefusedAtOnce);
    DeliverNotifications();
    EXPECT_EQ(event->Status(), csStopped);
    EXPECT_EQ(event->Position(), 0);
    // In both ways of failing, OnPlayFailed is called exactly once and LastFailure is set.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_FALSE(event->LastFailure().empty());
    if (c.RefusedAtOnce) {
      EXPECT_TRUE(Recorder.Calls.empty());
    } else {
      // The late failure does pass through playing, and only its stop then follows.
      EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));
      EXPECT_EQ(event->LastFailureShort(), "cannot decode");
    }
    Pull(kRate / 100);  // the stop's ramp
    EXPECT_EQ(Pull(100)[50].Left, 0.0f);
    // The refused play leaves the live volume at the -10 last read.
    EXPECT_EQ(event->LiveVolume(), -10);
  }
}

// Ranges the editor does not produce still end in stopped, with nothing played twice.
TEST_F(EventPlayback, DegenerateRanges) {
  const struct {
    const char* Name;
    int32_t RangeStart;
    int32_t RangeEnd;
    int64_t FirstFrame;  // -1: nothing sounds
  } cases[] = {
      {"start beyond the end of the file", 10000, 0, -1},
      {"stop before the start plays to the end", 200, 100, 8820},
      {"stop at the start plays nothing", 200, 200, -1},
  };
  const std::string ramp = fixtures::MakeRampFile(kDataDir, "playback_ramp_half.wav", kRate / 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Recorder.Calls.clear();
    auto event = MakeEvent(ramp);
    event->RangeStart = c.RangeStart;
    event->RangeEnd = c.RangeEnd;
    ASSERT_TRUE(event->Play());
    const std::vector<Frame> out = Pull(kRate);
    if (c.FirstFrame < 0) {
      int64_t sounding = 0;
      for (const Frame& f : out) {
        sounding += f.Left != 0.0f || f.Right != 0.0f;
      }
      EXPECT_EQ(sounding, 0);
    } else {
      // A half-second ramp has 22050 frames, so this is the part from FirstFrame to the end.
      const int64_t sounding = kRate / 2 - c.FirstFrame;
      EXPECT_EQ(fixtures::RampFrame(out[0].Left, out[0].Right), c.FirstFrame);
      EXPECT_EQ(fixtures::RampFrame(out[sounding - 1].Left, out[sounding - 1].Right),
                kRate / 2 - 1);
      EXPECT_EQ(out[sounding].Right, 0.0f);
    }
    DeliverNotifications();
    EXPECT_EQ(event->Status(), csStopped);
    // Even when nothing sounds, the event still goes through playing and then stopped.
    EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));
  }
}

TEST_F(EventPlayback, PlayWhilePlayingLeavesTheSoundUndisturbed) {
  auto event = MakeEvent(RampFile());
  ASSERT_TRUE(event->Play());
  const std::vector<Frame> first = Pull(1000);
  // A second Play is refused and leaves the stream running: frame 1000 follows frame 999 with no
  // restart and no extra status change.
  EXPECT_FALSE(event->Play());
  const std::vector<Frame> second = Pull(1000);
  EXPECT_EQ(fixtures::RampFrame(first[999].Left, first[999].Right), 999);
  EXPECT_EQ(fixtures::RampFrame(second[0].Left, second[0].Right), 1000);
  EXPECT_EQ(event->Status(), csPlaying);
  EXPECT_EQ(Recorder.Statuses(), std::vector<TCueStatus>{csPlaying});
}

TEST_F(EventPlayback, PositionFollowsTheSoundAndIsZeroWhenStopped) {
  auto event = MakeEvent(RampFile());
  event->RangeStart = 1000;
  EXPECT_EQ(event->Position(), 0);
  ASSERT_TRUE(event->Play());
  Pull(kRate + kRate / 2);
  // The position is in file time, RangeStart included: 1000 ms plus the 1.5 s pulled gives 2500.
  EXPECT_EQ(event->Position(), 2500);
  Pull(45);  // 1.0 ms more: 2501.02
  EXPECT_EQ(event->Position(), 2501);
  EXPECT_TRUE(event->Stop());
  EXPECT_EQ(event->Status(), csStopped);
  EXPECT_EQ(event->Position(), 0);
  // A second Stop finds nothing to stop and returns false.
  EXPECT_FALSE(event->Stop());
  EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped}));
  Pull(kRate / 100);  // the stop's ramp
  EXPECT_EQ(Pull(100)[50].Left, 0.0f);
}

TEST_F(EventPlayback, StopEndsWithATenMillisecondRampInTheMixWithoutAStep) {
  auto event = MakeEvent(LevelFile(2 * kRate));
  event->SetVolume(0);
  ASSERT_TRUE(event->Play());
  Pull(1000);
  const float level = Pull(1)[0].Left;
  ASSERT_GT(level, 0.1f);
  ASSERT_TRUE(event->Stop());
  EXPECT_EQ(event->Status(), csStopped);
  const auto out = Pull(2000);
  // The ramp is kRate / 100, which is 441 frames, or 10 ms.
  const int64_t ramp = kRate / 100;
  // From the level down, frame by frame, never a jump larger than the ramp's own slope
  // allows under the volume curve; silent from the ramp's end.
  EXPECT_NEAR(out[0].Left, level, level * 0.05f);
  for (int64_t k = 1; k < ramp; ++k) {
    EXPECT_LE(out[k].Left, out[k - 1].Left) << k;
    // No frame drops by 10% of the level or more, so the stop makes no audible step.
    EXPECT_LT(out[k - 1].Left - out[k].Left, level * 0.1f) << k;
  }
  // The frame next to last is still non-zero, so the ramp runs its full length before the silence.
  EXPECT_GT(out[ramp - 2].Left, 0.0f);
  for (int64_t k = ramp; k < 2000; ++k) {
    ASSERT_EQ(out[k].Left, 0.0f) << k;
  }
  // The next play starts clean, at its level.
  ASSERT_TRUE(event->Play());
  // The stream that replaces the ramped one starts straight at the full level, with no leftover
  // fade.
  EXPECT_NEAR(Pull(100)[50].Left, level, 1e-4f);
  ASSERT_TRUE(event->Stop());
}

TEST_F(EventPlayback, LiveVolumeChangesTheSoundingLevelOnly) {
  auto event = MakeEvent(LevelFile(2 * kRate));
  event->SetVolume(-10);
  ASSERT_TRUE(event->Play());
  Pull(1000);
  EXPECT_EQ(event->LiveVolume(), -10);
  // Only the sounding level changes: Volume, the stored setting, stays at -10.
  event->SetLiveVolume(-20);
  const std::vector<Frame> out = Pull(1000);
  EXPECT_NEAR(LevelDB(out[10]), -20.0, 0.001);
  EXPECT_EQ(event->LiveVolume(), -20);
  EXPECT_EQ(event->Volume(), -10);
}

TEST_F(EventPlayback, NotificationOfAnOlderStreamDoesNotChangeTheNewOne) {
  auto event = MakeEvent(LevelFile(kRate / 2));
  ASSERT_TRUE(event->Play());
  // The file ends before 1 s has been pulled, so its stop is posted and waits in the queue.
  Pull(kRate);  // the end of the file is heard; its stop is queued
  ASSERT_TRUE(event->Stop());
  ASSERT_TRUE(event->Play());
  // The queued stop belongs to the old stream and is dropped. The statuses show only Stop's own
  // change, and the new stream keeps sounding at kLevel.
  DeliverNotifications();
  EXPECT_EQ(event->Status(), csPlaying);
  EXPECT_EQ(Recorder.Statuses(), (std::vector<TCueStatus>{csPlaying, csStopped, csPlaying}));
  EXPECT_EQ(Pull(100)[50].Left, kLevel);
}

TEST_F(EventPlayback, DestroyedEventGetsNoQueuedNotification) {
  int calls = 0;
  {
    TEvent event;
    event.AudioFile = LevelFile(kRate / 2);
    event.OnStatusChange = [&calls](int32_t, TCueStatus) { ++calls; };
    ASSERT_TRUE(event.Play());
    Pull(kRate);
  }
  DeliverNotifications();
  // The one call counted is the change made by Play. The stop queued when the file ended is
  // dropped along with the event.
  EXPECT_EQ(calls, 1);
}

TEST_F(EventPlayback, DestroyingSoundingEventsWhileTheMixRuns) {
  const std::string file = LevelFile(kRate / 20);
  std::atomic<bool> running{true};
  // This thread keeps pulling the device while events are created and destroyed on the test
  // thread, so destruction races the mix.
  std::thread mixer([&running] {
    std::vector<float> block(2 * 256);
    while (running.load()) {
      testsupport::PullTestDevice(kDevice, block.data(), 256);
    }
  });
  std::atomic<int> offThread{0};
  // A fixed seed makes the delays of 0 to 3 ms, and so the interleavings, the same on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    auto event = std::make_unique<TEvent>();
    event->AudioFile = file;
    event->RangeEnd = 40;
    // Fade-ins, fade-outs, both or neither change from one event to the next, so destruction lands
    // in different stages of a sound.
    event->FadeInTime = i % 3 == 0 ? 10 : 0;
    event->FadeOutTime = i % 2 == 0 ? 20 : 0;
    event->OnStatusChange = [&offThread](int32_t, TCueStatus) {
      // Any callback run off the UI thread is counted; there must be none.
      offThread += std::this_thread::get_id() != kUIThread;
    };
    ASSERT_TRUE(event->Play());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    DeliverNotifications();
    event.reset();
  }
  running = false;
  // The mixer is joined before the final delivery, so nothing is posted after it.
  mixer.join();
  DeliverNotifications();
  EXPECT_EQ(offThread.load(), 0);
}

// A stopped event must not keep engine resources that later events need: a schedule plays
// far more events in a run than a device mixes at once.
// A stopped sound keeps its stream only while its ramp is heard: a device mixes at most 256.
TEST_F(EventPlayback, StreamsOfRampedStopsGoBackToTheDevice) {
  const std::string file = LevelFile(kRate);
  std::vector<std::unique_ptr<TEvent>> events;
  // There are 300 events, more than the 256 a device mixes. Each stays alive in the vector after
  // its stop, so only giving back the stream once the ramp is heard lets the later events play.
  for (int i = 0; i < 300; ++i) {
    auto event = std::make_unique<TEvent>();
    event->AudioFile = file;
    ASSERT_TRUE(event->Play()) << "event " << i;
    Pull(100);
    ASSERT_TRUE(event->Stop());
    // The 20 ms pulled here cover the 10 ms stop ramp.
    Pull(kRate / 50);
    DeliverNotifications();
    events.push_back(std::move(event));
  }
  ASSERT_TRUE(events.front()->Play());
  EXPECT_NEAR(Pull(100)[50].Left, kLevel, 1e-4f);
}

TEST_F(EventPlayback, ManyEventsPlayedOneAfterAnotherAllSound) {
  const std::string file = LevelFile(kRate / 100);
  std::vector<std::unique_ptr<TEvent>> events;
  for (int i = 0; i < 300; ++i) {
    auto event = std::make_unique<TEvent>();
    event->AudioFile = file;
    ASSERT_TRUE(event->Play()) << "event " << i;
    // Even events are stopped at once, without pulling. Odd events run their 10 ms file out during
    // 20 ms of pulling and must have stopped by themselves.
    if (i % 2 == 0) {
      ASSERT_TRUE(event->Stop());
    } else {
      Pull(kRate / 50);
      DeliverNotifications();
      ASSERT_EQ(event->Status(), csStopped) << "event " << i;
    }
    events.push_back(std::move(event));
  }
}

}  // namespace
