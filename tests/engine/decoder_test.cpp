/*
 * Generated test files of many formats are decoded through FileDecoder, and their length, level,
 * exact samples, seeking, awkward paths and failures are checked. Kinds lists each file with its
 * rate, channel count, encoder options and whether its decoded length is known to the sample. Make
 * writes one such file, and DecodeAll reads it to the end as interleaved two-float frames. Every
 * length is checked three ways: frames decoded, LengthFrames and MeasureFileLength.
 * ExpectExactSeeks compares reads after Seek against a straight decode of the same file.
 */
#include "audio/engine/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine/engine.h"
#include "testsupport/audio_fixtures.h"

using sndengine::FileDecoder;
using sndengine::MeasureFileLength;

namespace {

// Every generated file of these tests is written under this subdirectory.
const std::string kDir = std::string(SONARELLE_TEST_DATA_DIR) + "/decoder";

// DecodeAll reads until Read returns zero or less. A negative count fails the EXPECT and returns
// what was gathered so far.
std::vector<float> DecodeAll(FileDecoder& decoder) {
  std::vector<float> all;
  std::vector<float> buf(3000 * 2);
  for (;;) {
    // Up to 3000 frames per call, two floats each, into buf.
    const int64_t got = decoder.Read(buf.data(), 3000);
    EXPECT_GE(got, 0);
    if (got <= 0)
      return all;
    all.insert(all.end(), buf.begin(), buf.begin() + got * 2);
  }
}

// Two floats per frame, whatever the file's own channel count, since the decoder's output is read
// as stereo.
int64_t Frames(const std::vector<float>& samples) {
  return static_cast<int64_t>(samples.size() / 2);
}

// Frames the ffmpeg tool decodes from the file at its own rate (no resampling wanted here).
int64_t ToolDecodedFrames(const std::string& path) {
  // The tool's raw 32-bit float stereo goes to wc, which counts its bytes. Eight bytes make one
  // frame.
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f f32le -ac 2 - | wc -c";
  FILE* p = popen(cmd.c_str(), "r");
  // -1 when the command cannot be started or prints no number.
  if (p == nullptr)
    return -1;
  long long bytes = -1;
  if (std::fscanf(p, "%lld", &bytes) != 1)
    bytes = -1;
  pclose(p);
  // For example, 882000 bytes / 8 = 110250 frames, which is 2.5 s at 44100.
  return bytes < 0 ? -1 : bytes / 8;
}

struct Kind {
  const char* name;
  int rate;
  int channels;
  fixtures::ToneOptions options;
  bool gapless;  // decodes to exactly the samples put in
};

// VBR encoding, with or without the MP3 header as asked.
fixtures::ToneOptions Vbr(bool header) {
  fixtures::ToneOptions o;
  o.vbr = true;
  o.mp3Header = header;
  return o;
}

const std::vector<Kind>& Kinds() {
  // Static, so every test shares one list, and the Kind pointers taken in SeekIsExactToTheSample
  // stay valid.
  static const std::vector<Kind> kinds = {
      {"tone.wav", 44100, 2, {}, true},
      {"tone mono.wav", 44100, 1, {}, true},
      {"tone 48k.wav", 48000, 2, {}, true},
      {"tone 22k.wav", 22050, 1, {}, true},
      {"tone 6ch.wav", 44100, 6, {}, true},
      {"tone.aiff", 44100, 2, {}, true},
      {"tone.flac", 44100, 2, {}, true},
      {"tone 48k.flac", 48000, 2, {}, true},
      {"tone cbr.mp3", 44100, 2, {}, true},
      {"tone vbr.mp3", 44100, 2, Vbr(true), true},
      {"tone mono vbr.mp3", 44100, 1, Vbr(true), true},
      {"tone 48k.mp3", 48000, 2, {}, true},
      {"tone vbr no header.mp3", 44100, 2, Vbr(false), false},
      {"tone cbr no header.mp3", 44100, 2, fixtures::ToneOptions{0.5, 128, false, false}, false},
      {"tone.ogg", 44100, 2, {}, true},
      {"tone 48k.ogg", 48000, 2, {}, true},
      {"tone.m4a", 44100, 2, {}, true},
      {"tone.mp4", 44100, 1, {}, true},
      {"tone 48k.m4a", 48000, 2, {}, true},
      {"tone.wma", 44100, 2, {}, false},
  };
  return kinds;
}

constexpr double kSeconds = 2.5;  // 2.5 s converts to whole frames at every rate above

std::string Make(const Kind& k) {
  return fixtures::MakeToneFile(kDir, k.name, kSeconds, 440.0, k.rate, k.channels, k.options);
}

TEST(FileDecoder, EveryKindDecodesToItsKnownLengthAndMeasuresTheSame) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string path = Make(k);
    ASSERT_FALSE(path.empty());
    auto decoder = FileDecoder::Open(path);
    ASSERT_NE(decoder, nullptr);
    const std::vector<float> all = DecodeAll(*decoder);
    // The tool gives the reference where the encoder itself rounds the length (whole frames).
    const int64_t expected =
        k.gapless ? static_cast<int64_t>(kSeconds * 44100) : ToolDecodedFrames(path);
    EXPECT_EQ(Frames(all), expected);
    EXPECT_EQ(decoder->LengthFrames(), Frames(all));
    EXPECT_EQ(MeasureFileLength(path), Frames(all));
    // A second read past the end still returns 0 frames.
    EXPECT_EQ(decoder->Read(const_cast<float*>(all.data()), 10), 0) << "stays at the end";

    // The tone is there at its level (RMS of a 0.5 sine), the same on both sides, right up
    // to the end.
    auto rms = [&](int64_t from, int64_t to) {
      double sum = 0;
      for (int64_t f = from; f < to; ++f)
        sum += double{all[f * 2]} * all[f * 2];
      return std::sqrt(sum / static_cast<double>(to - from));
    };
    double sideDifference = 0;
    for (int64_t f = 0; f < Frames(all); ++f) {
      sideDifference = std::max(sideDifference, double{std::fabs(all[f * 2] - all[f * 2 + 1])});
    }
    // Files with more than two channels only get a floor on their level, since folding them to two
    // channels changes it.
    if (k.channels <= 2) {
      // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, allowed 0.02 either way.
      EXPECT_NEAR(rms(0, Frames(all)), 0.5 / std::sqrt(2.0), 0.02);
    } else {
      EXPECT_GT(rms(0, Frames(all)), 0.2);
    }
    // The last 2000 frames still carry the tone, so the end is neither cut nor silent.
    EXPECT_GT(rms(Frames(all) - 2000, Frames(all)), 0.2);
    const bool lossless = std::string(k.name).find(".wav") != std::string::npos ||
                          std::string(k.name).find(".flac") != std::string::npos ||
                          std::string(k.name).find(".aiff") != std::string::npos;
    // Both sides must match to 1e-6 for lossless files and to 0.01 for lossy ones.
    EXPECT_LT(sideDifference, lossless ? 1e-6 : 0.01);
  }
}

// A length that is no whole number of codec frames, nor of milliseconds (an MP4 edit list
// written with a millisecond clock must not cut the end to the millisecond).
TEST(FileDecoder, OddLengthsAreKeptToTheSample) {
  struct Odd {
    const char* name;
    int rate;
  };
  for (const Odd& k : {Odd{"odd.m4a", 44100}, Odd{"odd.mp4", 44100}, Odd{"odd 48k.m4a", 48000},
                       Odd{"odd.mp3", 44100}, Odd{"odd.ogg", 44100}, Odd{"odd.flac", 44100}}) {
    SCOPED_TRACE(k.name);
    // 3.33333 * 44100 = 146999.85, so 147000 frames. The 48000 Hz file expects the same count, so
    // it too comes out at 44100.
    const std::string path = fixtures::MakeToneFile(kDir, k.name, 3.33333, 440.0, k.rate);
    auto decoder = FileDecoder::Open(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(Frames(DecodeAll(*decoder)), 147000);  // 3.33333 s at 44100, rounded
    EXPECT_EQ(decoder->LengthFrames(), 147000);
    EXPECT_EQ(MeasureFileLength(path), 147000);
  }
}

TEST(FileDecoder, LosslessSamplesComeOutExactly) {
  for (const char* name : {"ramp.wav", "ramp.flac", "ramp.aiff"}) {
    SCOPED_TRACE(name);
    const int64_t frames = 150000;  // past 65536, where the right channel starts to count
    auto decoder = FileDecoder::Open(fixtures::MakeRampFile(kDir, name, frames));
    ASSERT_NE(decoder, nullptr);
    const std::vector<float> all = DecodeAll(*decoder);
    ASSERT_EQ(Frames(all), frames);
    int64_t wrong = 0;
    // Mismatches are counted rather than stopping at the first one.
    for (int64_t f = 0; f < frames; ++f) {
      if (all[f * 2] != fixtures::RampSample(f, 0) ||
          all[f * 2 + 1] != fixtures::RampSample(f, 1)) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // A constant negative level, where every decoded sample must be exactly -12345 / 32768.
  auto level = FileDecoder::Open(fixtures::MakeLevelFile(kDir, "level.wav", 1000, -12345));
  ASSERT_NE(level, nullptr);
  const std::vector<float> all = DecodeAll(*level);
  ASSERT_EQ(Frames(all), 1000);
  EXPECT_EQ(all.front(), -12345.0f / 32768.0f);
  EXPECT_EQ(all.back(), -12345.0f / 32768.0f);
}

// Frames read after Seek(n) are frames n.. of a straight decode, whatever came before.
// `tolerance` 0 asks for the same bits. AAC's noise substitution draws from a generator that
// runs through the whole file, so after a seek its noise bands differ slightly; a frame off
// by one would differ by far more (about 0.03 for these tones).
void ExpectExactSeeks(const std::string& path, float tolerance = 0) {
  auto straight = FileDecoder::Open(path);
  ASSERT_NE(straight, nullptr);
  const std::vector<float> all = DecodeAll(*straight);
  const int64_t length = Frames(all);
  // Over 50000 frames, so the fixed targets 1105, 9000 and 70000 % length fall inside the file.
  ASSERT_GT(length, 50000);
  auto decoder = FileDecoder::Open(path);
  ASSERT_NE(decoder, nullptr);
  std::vector<float> buf(4000 * 2);
  // The 4000 frames read first mean the first seek starts from a decoder that is already
  // mid-stream.
  ASSERT_EQ(decoder->Read(buf.data(), 4000), 4000);
  // Forward, backward, near the start (inside any preroll), near and at the end.
  const std::vector<int64_t> targets = {
      length / 2, 1, 1105, length - 1, 9000, length / 3, length - 1000, 0, 70000 % length, length};
  for (const int64_t target : targets) {
    SCOPED_TRACE("seek to " + std::to_string(target) + " of " + std::to_string(length));
    ASSERT_TRUE(decoder->Seek(target));
    // For example, length - 1000 leaves 1000 frames to read, and length leaves none.
    const int64_t want = std::min<int64_t>(4000, length - target);
    ASSERT_EQ(decoder->Read(buf.data(), 4000), want);
    if (tolerance == 0) {
      EXPECT_EQ(std::memcmp(buf.data(), all.data() + target * 2,
                            static_cast<size_t>(want) * 2 * sizeof(float)),
                0);
      continue;
    }
    int64_t off = 0;
    for (int64_t i = 0; i < want * 2; ++i) {
      // Written as !(x < tolerance) so a NaN sample also counts as off.
      if (!(std::fabs(buf[i] - all[target * 2 + i]) < tolerance))
        ++off;
    }
    EXPECT_EQ(off, 0);
  }
  // Seeks past the end or before the start are refused.
  EXPECT_FALSE(decoder->Seek(length + 1));
  EXPECT_FALSE(decoder->Seek(-1));
}

TEST(FileDecoder, SeekIsExactToTheSample) {
  for (const char* name : {"tone.wav", "tone.flac", "tone.aiff", "tone cbr.mp3", "tone vbr.mp3",
                           "tone vbr no header.mp3", "tone.m4a", "tone.ogg", "tone.wma",
                           "tone 48k.wav", "tone 48k.mp3", "tone 22k.wav", "tone 48k.ogg",
                           "tone 48k.m4a", "tone.mp4", "tone 6ch.wav", "tone mono vbr.mp3"}) {
    SCOPED_TRACE(name);
    // The Kinds entry supplies the options the file is generated with.
    const Kind* kind = nullptr;
    for (const Kind& k : Kinds()) {
      if (std::string(k.name) == name)
        kind = &k;
    }
    ASSERT_NE(kind, nullptr);
    const bool aac = std::string(name).find(".m4a") != std::string::npos ||
                     std::string(name).find(".mp4") != std::string::npos;
    // AAC files get the 1e-4 tolerance explained above ExpectExactSeeks; every other file must
    // match bit for bit.
    ExpectExactSeeks(Make(*kind), aac ? 1e-4f : 0.0f);
  }
}

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string WriteBytes(const std::string& name, const std::vector<char>& bytes) {
  const std::string path = kDir + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// MP3 files as they come from the field: cut off in the last frame, with an ID3v1 tag, with
// junk between frames (the decoder rejects a packet: only a decode tells the length).
TEST(FileDecoder, IrregularMp3KeepsLengthAndSeekExact) {
  fixtures::ToneOptions plain;
  plain.mp3Header = false;
  const std::vector<char> mp3 =
      ReadBytes(fixtures::MakeToneFile(kDir, "plain.mp3", kSeconds, 440.0, 44100, 2, plain));
  ASSERT_GT(mp3.size(), 1000u);
  // Dropping the last 200 bytes ends the file inside its final frame.
  std::vector<char> cut(mp3.begin(), mp3.end() - 200);
  std::vector<char> tagged = mp3;
  // An ID3v1 tag is 128 bytes beginning with TAG, padded here with spaces.
  std::vector<char> tag(128, ' ');
  std::memcpy(tag.data(), "TAGtitle", 8);
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  std::vector<char> junk = mp3;
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    // A fixed seed gives the same 300 junk bytes on every run, and % 255 keeps each byte value
    // from 0 to 254.
    seed = seed * 1103515245 + 12345;
    junk.push_back(static_cast<char>((seed >> 16) % 255));
  }
  // The junk file is the MP3, then the junk bytes, then the MP3 again, so the junk sits between
  // frames.
  junk.insert(junk.end(), mp3.begin(), mp3.end());
  for (const auto& [name, bytes] :
       {std::pair{"cut.mp3", cut}, std::pair{"id3v1.mp3", tagged}, std::pair{"junk.mp3", junk}}) {
    SCOPED_TRACE(name);
    const std::string path = WriteBytes(name, bytes);
    auto decoder = FileDecoder::Open(path);
    ASSERT_NE(decoder, nullptr);
    // The expected length is whatever the full decode yields; the other two measures must agree
    // with it.
    const int64_t decoded = Frames(DecodeAll(*decoder));
    EXPECT_EQ(decoder->LengthFrames(), decoded);
    EXPECT_EQ(MeasureFileLength(path), decoded);
    ExpectExactSeeks(path);
  }
}

TEST(FileDecoder, SeekLandsOnTheRampFrame) {
  auto decoder = FileDecoder::Open(fixtures::MakeRampFile(kDir, "ramp.flac", 150000));
  ASSERT_NE(decoder, nullptr);
  float frame[2];
  // Targets on both sides of 65536, where the ramp's right channel begins to count.
  for (const int64_t target : {123456, 7, 65535, 65536, 149999, 40000}) {
    ASSERT_TRUE(decoder->Seek(target));
    ASSERT_EQ(decoder->Read(frame, 1), 1);
    EXPECT_EQ(fixtures::RampFrame(frame[0], frame[1]), target);
  }
}

TEST(FileDecoder, OpensUtf8PathsWithSpacesAndAccents) {
  // A folder whose name has spaces, umlauts, ß and a CJK character.
  const std::string dir = kDir + "/Glocken und Gongs äöü ß 鐘";
  for (const char* name : {"Pause – Gong 1.mp3", "Schulbeginn é.flac", "ÿ ö.m4a"}) {
    SCOPED_TRACE(name);
    const std::string path = fixtures::MakeToneFile(dir, name, 1.0, 660.0);
    ASSERT_FALSE(path.empty());
    auto decoder = FileDecoder::Open(path);
    ASSERT_NE(decoder, nullptr);
    // 1.0 s at 44100 Hz is 44100 frames.
    EXPECT_EQ(Frames(DecodeAll(*decoder)), 44100);
    EXPECT_EQ(MeasureFileLength(path), 44100);
  }
}

TEST(FileDecoder, FilesThatAreNoAudioFailCleanly) {
  const std::string empty = kDir + "/empty.wav";
  // A file of zero bytes.
  std::ofstream(empty).close();
  const std::string truncated = kDir + "/header only.wav";
  {
    const std::string whole = fixtures::MakeToneFile(kDir, "tone.wav", kSeconds, 440.0);
    std::ifstream in(whole, std::ios::binary);
    // Only the first 30 bytes of a valid WAV, so the header is cut short.
    std::vector<char> head(30);
    in.read(head.data(), 30);
    std::ofstream(truncated, std::ios::binary).write(head.data(), 30);
  }
  const std::vector<std::string> paths = {
      kDir + "/missing.mp3",
      fixtures::MakeNonAudioFile(kDir, "text.mp3"),
      fixtures::MakeNonAudioFile(kDir, "text.wav"),
      empty,
      truncated,
      kDir,  // a folder
      "",
      "http://localhost/tone.mp3",  // nothing but local files is opened
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FileDecoder::Open(path), nullptr);
    // Measuring fails with -1 wherever opening gives nullptr.
    EXPECT_EQ(MeasureFileLength(path), -1);
  }
}

TEST(FileDecoder, DecodesSeveralFilesOnSeveralThreadsAtOnce) {
  std::vector<std::string> paths;
  for (const char* name : {"tone cbr.mp3", "tone.m4a", "tone.ogg", "tone.flac", "tone.wma"}) {
    for (const Kind& k : Kinds()) {
      if (std::string(k.name) == name)
        paths.push_back(Make(k));
    }
  }
  // Two slots per path, so ten threads, with slots i and i + paths.size() decoding the same file
  // at once.
  std::vector<int64_t> decoded(paths.size() * 2, -1);
  std::vector<int64_t> measured(paths.size() * 2, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < decoded.size(); ++i) {
    // i is captured by value, and each thread writes only its own slots.
    threads.emplace_back([&, i] {
      const std::string& path = paths[i % paths.size()];
      if (auto d = FileDecoder::Open(path))
        decoded[i] = Frames(DecodeAll(*d));
      measured[i] = MeasureFileLength(path);
    });
  }
  for (auto& t : threads)
    t.join();
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_GT(decoded[i], 0);
    // Each decode must equal the one from the first slot of the same path.
    EXPECT_EQ(decoded[i], decoded[i % paths.size()]);
    EXPECT_EQ(measured[i], decoded[i]);
  }
}

}  // namespace
