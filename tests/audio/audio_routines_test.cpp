/*
 * Tests the audio routines beneath event playback. They cover media kinds taken from file names,
 * the dB and gain conversions, opening devices and event streams on a test engine, shutdown, file
 * lengths and stream positions. The AudioDevices fixture collects every reported error so that a
 * test can assert the exact messages. Stream tests first call InitAudioDevices, then
 * CreateEventStream, then Play, and pull frames from a numbered engine device to hear where the
 * sound went.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/test_output.h"

namespace {

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// Case does not matter, and only the text after the final dot counts. A dot inside a directory
// ("/music.d/track") gives no extension, and "tune.mp3.bak" is judged by "bak". Only whole known
// extensions match: "aif", "mp" and "mp3 " with its trailing space are unknown, while a file named
// just ".flac" is FLAC.
TEST(MediaType, ExtensionAfterTheLastSeparatorDecides) {
  const struct {
    const char* FileName;
    TMediaType Expected;
  } cases[] = {
      {"SONG.MP3", mtMP3},
      {"a.Wav", mtWAV},
      {"/music.d/track", mtUnknown},
      {"/home/u/music.d/track.ogg", mtOGG},
      {"tune.mp3.bak", mtUnknown},
      {"bell.aif", mtUnknown},
      {"bell.AIFF", mtAIFF},
      {"noextension", mtUnknown},
      {"", mtUnknown},
      {"trailing.", mtUnknown},
      {"/dir/.flac", mtFLAC},
      {"x.avi", mtAVI},
      {"x.flac", mtFLAC},
      {"x.m4a", mtM4A},
      {"x.mid", mtMID},
      {"x.mov", mtMOV},
      {"x.mp4", mtMP4},
      {"x.mpg", mtMPG},
      {"x.wma", mtWMA},
      {"x.WMV", mtWMV},
      {"x.mp3 ", mtUnknown},
      {"x.mp", mtUnknown},
  };
  for (const auto& c : cases) {
    // The name is printed so that a failure shows which case broke, not just two enum values.
    EXPECT_EQ(GetMediaType(c.FileName), c.Expected) << '"' << c.FileName << '"';
  }
}

// These fixed points all fit gain = (dB + 100) / 100, with -100 dB as silence and 0 dB as unity.
TEST(VolumeConversion, FixedPoints) {
  EXPECT_FLOAT_EQ(DBToGain(-60), 0.4f);
  EXPECT_FLOAT_EQ(DBToGain(-30), 0.7f);
  EXPECT_FLOAT_EQ(DBToGain(0), 1.0f);
  EXPECT_FLOAT_EQ(DBToGain(-100), 0.0f);
  EXPECT_EQ(GainToDB(0.4f), -60);
  EXPECT_EQ(GainToDB(1.0f), 0);
  EXPECT_EQ(GainToDB(0.0f), -100);
}

// Each comment gives the gain in hundredths. The expected dB is that value rounded half to even,
// minus 100: 0.375 gives 37.5, which rounds to 38, so -62. The gain 0.126 shows that a value just
// above a half rounds up.
TEST(VolumeConversion, HalvesRoundToEven) {
  EXPECT_EQ(GainToDB(0.125f), -88);  // 12.5 -> 12
  EXPECT_EQ(GainToDB(0.375f), -62);  // 37.5 -> 38
  EXPECT_EQ(GainToDB(0.625f), -38);  // 62.5 -> 62
  EXPECT_EQ(GainToDB(0.126f), -87);
}

// All 101 whole values from -100 to 0 must come back unchanged, so neither conversion may lose a
// step to rounding.
TEST(VolumeConversion, EveryWholeDBSurvivesTheRoundTrip) {
  for (int32_t dB = -100; dB <= 0; ++dB) {
    EXPECT_EQ(GainToDB(DBToGain(dB)), dB) << dB;
  }
}

class AudioDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this fixture, so every report lands in Messages for the test to assert.
    SetAudioErrorReporter([this](const std::string& Message) { Messages.push_back(Message); });
  }
  // The reporter is removed here because it points into this fixture; a report after the test
  // would otherwise reach a destroyed vector.
  void TearDown() override { SetAudioErrorReporter(nullptr); }

  std::vector<std::string> Messages;
};

TEST_F(AudioDevices, FailedDeviceIsReportedAndDoesNotShiftTheOthers) {
  // The true flag makes the second device fail to open.
  testsupport::TestEngine engine({{"First"}, {"Second", true}, {"Third"}});
  // The list starts non-empty to show that InitAudioDevices replaces it instead of appending.
  std::vector<std::string> names{"left over"};
  InitAudioDevices(names);

  EXPECT_EQ(names, (std::vector<std::string>{"First", "Third"}));
  // The message counts engine devices from 1, while the names list simply leaves the failed device
  // out.
  EXPECT_EQ(Messages, (std::vector<std::string>{"Error initializing audio device 2"}));

  // List position 1 is the third device: a stream opened there sounds on device 3.
  const std::string file = fixtures::MakeLevelFile(kDataDir, "routines_level.wav", 4410, 8192);
  ASSERT_FALSE(file.empty());
  uint32_t stream = 0;
  CreateEventStream(stream, 1, file);
  ASSERT_NE(stream, 0u);
  sndengine::SetVolume(stream, 1.0f);
  ASSERT_TRUE(sndengine::Play(stream));
  // Each buffer holds 64 interleaved stereo frames; index 10 is the left sample of frame 5.
  std::vector<float> first(2 * 64), third(2 * 64);
  engine.Output().Pull(1, first.data(), 64);
  engine.Output().Pull(3, third.data(), 64);
  EXPECT_FLOAT_EQ(first[10], 0.0f);
  EXPECT_FLOAT_EQ(third[10], 0.25f);
  sndengine::StreamFree(stream);
}

// With one output, every position opens there, valid or not. With no output opened, no position
// gives a stream, and WhyNoEventStream gives the no-output reason in exactly that case.
TEST_F(AudioDevices, PositionWithoutDeviceOpensOnTheDefaultOutputAndNoOutputOpensNoStream) {
  const std::string file = fixtures::MakeLevelFile(kDataDir, "routines_level.wav", 4410, 8192);
  ASSERT_FALSE(file.empty());
  const struct {
    const char* Name;
    std::vector<testsupport::TestDeviceSpec> Devices;
    bool Opens;
  } cases[] = {{"one output", {{"Only"}}, true}, {"none opens", {{"Only", true}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TestEngine engine(c.Devices);
    std::vector<std::string> names;
    InitAudioDevices(names);
    for (int32_t position : {-1, 0, 1, 1000}) {
      // The handle is non-zero beforehand, so a 0 afterwards must have been written by the failed
      // call.
      uint32_t stream = 12345;
      CreateEventStream(stream, position, file);
      EXPECT_EQ(stream != 0, c.Opens) << position;
      if (stream != 0) {
        // On the default output, device 1.
        sndengine::SetVolume(stream, 1.0f);
        ASSERT_TRUE(sndengine::Play(stream));
        std::vector<float> mix(2 * 64);
        engine.Output().Pull(1, mix.data(), 64);
        EXPECT_FLOAT_EQ(mix[10], 0.25f) << position;
      }
      sndengine::StreamFree(stream);
      EXPECT_EQ(WhyNoEventStream(position, file) == "There is no audio output to play on.",
                !c.Opens)
          << position;
    }
  }
  // Messages collect across both cases; only the "none opens" engine fails its device.
  EXPECT_EQ(Messages, (std::vector<std::string>{"Error initializing audio device 1"}));
}

// A length of 0 together with no stream shows that the kind, taken from the name, is decided
// before any decoding.
TEST_F(AudioDevices, KindsThatDoNotPlayOpenNoStream) {
  testsupport::TestEngine engine({{"Only"}});
  std::vector<std::string> names;
  InitAudioDevices(names);
  const std::string wav = fixtures::MakeToneFile(kDataDir, "routines_tone.wav", 0.2, 440);
  ASSERT_FALSE(wav.empty());
  // Real audio behind a name whose kind is not played.
  for (const char* name : {"routines_tone.mid", "routines_tone.wmv", "routines_tone.wav.bak"}) {
    const std::string file = kDataDir + "/" + name;
    std::filesystem::copy_file(wav, file, std::filesystem::copy_options::overwrite_existing);
    uint32_t stream = 7;
    CreateEventStream(stream, 0, file);
    EXPECT_EQ(stream, 0u) << name;
    EXPECT_EQ(GetAudioFileLength(file), 0) << name;
  }
}

TEST_F(AudioDevices, ShutdownEndsTheEngineAndLaterCallsFail) {
  testsupport::TestEngine engine({{"Only"}});
  std::vector<std::string> names;
  InitAudioDevices(names);
  const std::string file = fixtures::MakeLevelFile(kDataDir, "routines_level.wav", 4410, 8192);
  ASSERT_FALSE(file.empty());
  uint32_t stream = 0;
  CreateEventStream(stream, 0, file);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(sndengine::Play(stream));
  std::vector<float> mix(2 * 64);
  engine.Output().Pull(1, mix.data(), 64);
  // One pulled period moved the stream, so a later position of 0 comes from the shutdown, not from
  // a stream that never ran.
  EXPECT_GT(GetStreamPosition(stream), 0);

  // After this, the old stream is stopped, cannot play and reads position 0, new streams fail to
  // open, and its device is silent.
  ShutdownAudio();
  EXPECT_EQ(sndengine::InstalledEngine(), nullptr);
  EXPECT_EQ(sndengine::GetActivity(stream), sndengine::Activity::Stopped);
  EXPECT_FALSE(sndengine::Play(stream));
  EXPECT_EQ(GetStreamPosition(stream), 0);
  uint32_t later = 7;
  CreateEventStream(later, 0, file);
  EXPECT_EQ(later, 0u);
  engine.Output().Pull(1, mix.data(), 64);
  EXPECT_EQ(mix[10], 0.0f);  // its device is closed
  ShutdownAudio();           // twice is harmless
  EXPECT_TRUE(Messages.empty());
}

// The cases imply 44100 frames per second. 44099 frames are 999.98 ms and read 999, 54419 frames
// read 1233, and 44 frames, under 1 ms, read 0; WAV, FLAC and AIFF are each measured.
TEST(AudioFileLength, MeasuredInWholeMillisecondsCutTowardZero) {
  const struct {
    const char* Name;
    int64_t Frames;
    int32_t ExpectedMs;
  } cases[] = {
      {"length_1s.wav", 44100, 1000},
      {"length_1s_less_1.wav", 44099, 999},  // 999.98 ms
      {"length_1234.flac", 54419, 1233},     // 1233.99 ms
      {"length_44.aiff", 44, 0},
  };
  for (const auto& c : cases) {
    const std::string file = fixtures::MakeLevelFile(kDataDir, c.Name, c.Frames, 1000);
    ASSERT_FALSE(file.empty()) << c.Name;
    EXPECT_EQ(GetAudioFileLength(file), c.ExpectedMs) << c.Name;
  }
}

// A file that cannot be opened or decoded measures 0 rather than raising an error: a missing path,
// an empty path, or text under an audio extension.
TEST(AudioFileLength, MissingOrUnreadableFilesMeasureZero) {
  EXPECT_EQ(GetAudioFileLength(kDataDir + "/does_not_exist.mp3"), 0);
  EXPECT_EQ(GetAudioFileLength(""), 0);
  const std::string text = fixtures::MakeNonAudioFile(kDataDir, "not_audio.ogg");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(GetAudioFileLength(text), 0);
}

// Both handle 0 and a handle no call has returned read as position 0.
TEST(StreamPosition, NoStreamIsZero) {
  EXPECT_EQ(GetStreamPosition(0), 0);
  EXPECT_EQ(GetStreamPosition(0xfffffff0u), 0);
}

}  // namespace
