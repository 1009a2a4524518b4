#pragma once

// Audio files made at test time, into a folder the test names (SONARELLE_TEST_DATA_DIR is the
// usual one), in a subfolder per recipe. Each file is made once and then reused; a changed
// recipe under the same name makes a new file. Files are written under a temporary name and
// renamed, so test processes running at once never see half a file. Every function returns
// the full path, or "" when the file could not be made.
//
// The codec follows the extension of `name`:
//   .wav pcm_s16le, .aiff pcm_s16be, .flac flac, .mp3 libmp3lame, .ogg libvorbis,
//   .m4a / .mp4 aac, .wma wmav2.

#include <cstdint>
#include <string>

namespace fixtures {

struct ToneOptions {
  double amplitude = 0.5;  // peak, 0..1 of full scale
  int bitrateKbps = 128;   // lossy kinds (constant bitrate where the codec has one)
  bool vbr = false;        // .mp3: LAME variable bitrate (-q:a 4) instead of bitrateKbps
  bool mp3Header = true;   // .mp3: write the Xing/Info/LAME header (gapless information)
};

// A sine tone of `freqHz` on every channel, `seconds` long: the file holds
// seconds * sampleRate sample frames, rounded to the nearest, before the encoder's own delay
// and padding.
std::string MakeToneFile(const std::string& dir, const std::string& name, double seconds,
                         double freqHz, int sampleRate = 44100, int channels = 2,
                         const ToneOptions& options = {});

// Files whose decoded samples are known exactly (16-bit, stereo, 44100 Hz, lossless: the
// name must end in .wav, .aiff or .flac). A 16-bit sample v decodes to exactly v / 32768.

// Every frame different: RampSample(frame, channel) is what frame `frame` decodes to, and
// RampFrame() gives the frame number back from a decoded pair.
std::string MakeRampFile(const std::string& dir, const std::string& name, int64_t frames);
float RampSample(int64_t frame, int channel);
int64_t RampFrame(float left, float right);  // -1 when the pair is no ramp frame

// A constant level on both channels: every sample decodes to exactly `value` / 32768.
std::string MakeLevelFile(const std::string& dir, const std::string& name, int64_t frames,
                          int16_t value);

// A file with an audio extension that holds no audio (text), for failure tests.
std::string MakeNonAudioFile(const std::string& dir, const std::string& name);

}  // namespace fixtures
