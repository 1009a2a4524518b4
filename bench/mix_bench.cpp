// The engine's mix: 32 MP3 streams on the test output for 60 s of audio, beside decoding the
// same streams alone; latency from Play to the first mixed sample on the test output and to
// the sound on a real output (a PulseAudio null sink's monitor).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/decoder.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"
#include "testsupport/test_output.h"

namespace {

using namespace sndengine;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 32;
constexpr double kSeconds = 60;

// Counts CPU time of every thread in the process, so work on the engine's decoder and callback
// threads is included.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string DataDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::temp_directory_path() : exe.parent_path()) / "bench-data";
}

// Always full: each read returns every frame asked for at 0.5 on both channels, and a seek to any
// frame from 0 leaves nothing to change, so the first nonzero output sample marks the start of
// mixing.
class DcSource : public PcmSource {
 public:
  int64_t LengthFrames() const override { return 44100 * 10; }
  bool Seek(int64_t frame) override { return frame >= 0; }
  int64_t Read(float* out, int64_t frames) override {
    std::fill(out, out + 2 * frames, 0.5f);
    return frames;
  }
};

// A 1 kHz sine at half amplitude, the same on both channels, that ends after the given number of
// frames.
class Tone : public PcmSource {
 public:
  explicit Tone(int64_t length) : fLength(length) {}
  int64_t LengthFrames() const override { return fLength; }
  bool Seek(int64_t frame) override {
    fPos = frame;
    return true;
  }
  int64_t Read(float* out, int64_t frames) override {
    // Clipped to the frames left, so reads at the end return 0.
    const int64_t n = std::min(frames, fLength - fPos);
    for (int64_t i = 0; i < n; ++i) {
      out[2 * i] = out[2 * i + 1] =
          0.5f * float(std::sin(2 * M_PI * 1000.0 * double(fPos + i) / 44100.0));
    }
    fPos += n;
    return n;
  }

 private:
  int64_t fLength;
  int64_t fPos = 0;
};

int MixBench(const std::string& path) {
  // Reference: the same 32 streams decoded alone, one after the other.
  const double decodeStart = CpuSeconds();
  int64_t decoded = 0;
  {
    // 4096 frames, two floats each.
    std::vector<float> buf(4096 * 2);
    for (int i = 0; i < kStreams; ++i) {
      auto d = FileDecoder::Open(path);
      if (!d)
        return 1;
      for (int64_t got; (got = d->Read(buf.data(), 4096)) > 0;)
        decoded += got;
    }
  }
  const double decodeCpu = CpuSeconds() - decodeStart;

  // One test device, opened as device 1; pulls are made by hand, so the loop below runs as fast as
  // the decoders allow.
  testsupport::TestEngine engine({{"Bench"}});
  InitDevice(1);
  SetLogVolumeCurve(true);
  // The CPU window begins before the streams are made, so opening and freeing them count in the
  // mix figure.
  const double mixStart = CpuSeconds();
  const auto wallStart = Clock::now();
  std::vector<StreamHandle> streams;
  for (int i = 0; i < kStreams; ++i) {
    const StreamHandle s = StreamCreateFile(1, path);
    if (s == 0)
      return 1;
    SetVolume(s, 0.7f);
    streams.push_back(s);
  }
  for (StreamHandle s : streams)
    Play(s);
  constexpr int64_t kBlock = 1024;
  std::vector<float> out(kBlock * 2);
  int64_t stalledPulls = 0;
  // At 44,100 frames per second that is 2,646,000 frames, taken in 2584 pulls of 1024.
  const int64_t total = int64_t(kSeconds * kSampleRate);
  for (int64_t done = 0; done < total; done += kBlock) {
    engine.Output().Pull(1, out.data(), kBlock);
    // Checked every 64th pull; a check counts once, however many streams are stalled at it.
    if (done % (kBlock * 64) == 0) {
      for (StreamHandle s : streams) {
        if (GetActivity(s) == Activity::Stalled) {
          ++stalledPulls;
          break;
        }
      }
    }
  }
  for (StreamHandle s : streams)
    StreamFree(s);
  const double mixCpu = CpuSeconds() - mixStart;
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();

  // 32 streams of 60 s each give 1920 stream-seconds, the divisor of the per-stream figures.
  const double streamSeconds = kStreams * kSeconds;
  std::printf(
      "32 MP3 streams (pink noise, 128 kbit/s), %.0f s of audio each, on the test output (pulled "
      "as fast as the "
      "decoders allow: %.1f s wall)\n",
      kSeconds, wall);
  std::printf(
      "  decode alone (reference): %7.3f s CPU  %6.1f us per stream-second  (%lld frames)\n",
      decodeCpu, decodeCpu / streamSeconds * 1e6, static_cast<long long>(decoded));
  std::printf("  whole engine mix:         %7.3f s CPU  %6.1f us per stream-second\n", mixCpu,
              mixCpu / streamSeconds * 1e6);
  std::printf("  mix less decode:          %7.3f s CPU  %6.1f us per stream-second\n",
              mixCpu - decodeCpu, (mixCpu - decodeCpu) / streamSeconds * 1e6);
  // CPU seconds over the 60 s the audio would take to play: 3 s of CPU, for example, is 5% of one
  // core.
  std::printf("  share of one core at real time: %.1f%% (goal < 10%%); decode alone %.1f%%\n",
              mixCpu / kSeconds * 100, decodeCpu / kSeconds * 100);
  std::printf("  stalled streams seen at %lld checks\n", static_cast<long long>(stalledPulls));
  return 0;
}

// The same 32 streams pulled at the pace of a real device, so that the polling of the
// decoder and callback threads counts as it would in use.
void PacedMix(const std::string& path) {
  constexpr double kPacedSeconds = 10;
  testsupport::TestEngine engine({{"Bench"}});
  InitDevice(1);
  std::vector<StreamHandle> streams;
  for (int i = 0; i < kStreams; ++i)
    streams.push_back(StreamCreateFile(1, path));
  for (StreamHandle s : streams)
    Play(s);
  constexpr int64_t kBlock = 1024;
  std::vector<float> out(kBlock * 2);
  const double cpuStart = CpuSeconds();
  const auto start = Clock::now();
  int64_t stalled = 0;
  for (int64_t done = 0; done < int64_t(kPacedSeconds * kSampleRate); done += kBlock) {
    // Each block is pulled at the moment its first frame would be due: the pull after 44,100
    // frames waits until 1 s after start.
    std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1000000 / kSampleRate));
    engine.Output().Pull(1, out.data(), kBlock);
    // One stream per pull, in turn: pull k checks stream k mod 32.
    if (GetActivity(streams[size_t(done / kBlock) % streams.size()]) == Activity::Stalled)
      ++stalled;
  }
  const double cpu = CpuSeconds() - cpuStart;
  for (StreamHandle s : streams)
    StreamFree(s);
  std::printf(
      "  at real-time pace for %.0f s: %.3f s CPU = %.1f%% of one core, %.1f us per "
      "stream-second; stalled at %lld of the pulls checked\n",
      kPacedSeconds, cpu, cpu / kPacedSeconds * 100, cpu / (kStreams * kPacedSeconds) * 1e6,
      static_cast<long long>(stalled));
}

void TestOutputLatency() {
  testsupport::TestEngine engine({{"Bench"}});
  InitDevice(1);
  std::vector<float> out(512 * 2);
  int64_t worst = -1;
  for (int i = 0; i < 20; ++i) {
    const StreamHandle s = StreamCreate(1, std::make_unique<DcSource>());
    // The first pull has a length that grows by 17 frames each round (100 up to 423), so Play
    // comes at a different place in the output's timing each time.
    engine.Output().Pull(1, out.data(), 100 + i * 17);
    Play(s);
    engine.Output().Pull(1, out.data(), 512);
    int64_t first = -1;
    for (int64_t f = 0; f < 512; ++f) {
      if (out[2 * f] != 0.0f) {
        first = f;
        break;
      }
    }
    // A pull with no nonzero sample counts as the full 512 frames.
    worst = std::max(worst, first < 0 ? 512 : first);
    StreamFree(s);
  }
  std::printf("test output: Play to first mixed sample, worst of 20: %lld frames\n",
              static_cast<long long>(worst));
}

void RealOutputLatency() {
  Engine engine(std::make_unique<SystemOutput>());
  testsupport::ScopedInstall installed(&engine);
  SetLogVolumeCurve(true);
  if (!InitDevice(1)) {
    std::printf("real output: device 1 cannot be opened\n");
    return;
  }
  std::vector<double> ms;
  for (int i = 0; i < 10; ++i) {
    // A capture of its own each round; the frame count taken before Play keeps the tone search
    // after it.
    enginetest::MonitorCapture capture;
    std::string error;
    if (!capture.Start(&error)) {
      std::printf("real output: %s\n", error.c_str());
      return;
    }
    const int64_t before = capture.Frames();
    // 8820 frames, 200 ms at 44,100 frames per second.
    const StreamHandle s = StreamCreate(1, std::make_unique<Tone>(4410 * 2));
    const auto played = Clock::now();
    Play(s);
    // 400 ms leaves room for the 200 ms tone plus the output and capture delays.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    capture.Stop();
    StreamFree(s);
    const auto m = enginetest::MeasureTone(capture.Samples(), before);
    // A round where no onset was found is dropped, so fewer than 10 figures may be printed.
    if (m.onset < 0)
      continue;
    // From the Play call to the arrival of the chunk holding the onset, so the capture's own delay
    // is included.
    ms.push_back(
        std::chrono::duration<double, std::milli>(capture.ArrivalOf(m.onset) - played).count());
  }
  if (ms.empty()) {
    std::printf("real output: nothing heard on the monitor\n");
    return;
  }
  std::sort(ms.begin(), ms.end());
  // A schedule idles most of the day: the open device, 32 ended streams kept until their
  // event plays again.
  std::vector<StreamHandle> idle;
  // 441-frame tones last 10 ms; the half second below lets them end before idle CPU is measured.
  for (int i = 0; i < kStreams; ++i) {
    idle.push_back(StreamCreate(1, std::make_unique<Tone>(441)));
    Play(idle.back());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double idleStart = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double idleCpu = CpuSeconds() - idleStart;
  for (StreamHandle s : idle)
    StreamFree(s);
  std::printf("idle: real output open, 32 ended streams, 5 s: %.1f%% of one core\n",
              idleCpu / 5 * 100);
  std::printf(
      "real output (SDL -> PulseAudio null sink -> monitor via parec, capture path "
      "included): Play to sound %.1f / %.1f / %.1f ms (min / median / max of %zu); "
      "engine's latency estimate %.1f ms\n",
      ms.front(), ms[ms.size() / 2], ms.back(), ms.size(),
      DeviceLatencyFrames(1) * 1000.0 / kSampleRate);
}

// Pink noise: a tone compresses to almost nothing and decodes far faster than music would.
std::string MakeNoiseMp3() {
  const std::filesystem::path dir = DataDir();
  const std::filesystem::path path = dir / "mix 60s pink cbr128.mp3";
  std::error_code ec;
  // An existing file is used again.
  if (std::filesystem::exists(path, ec))
    return path;
  std::filesystem::create_directories(dir, ec);
  // ffmpeg writes under another name that is renamed afterwards, so the final name exists only
  // once a run has succeeded.
  const std::filesystem::path part = dir / "mix 60s pink cbr128.part.mp3";
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=d=60:c=pink:r=44100:a=0.3' "
      "-ac 2 -c:a libmp3lame -b:a 128k '" +
      part.string() + "'";
  if (std::system(command.c_str()) != 0)
    return "";
  std::filesystem::rename(part, path, ec);
  return ec ? "" : path.string();
}

}  // namespace

int main() {
  const std::string path = MakeNoiseMp3();
  if (path.empty()) {
    std::printf("could not make the MP3 file with ffmpeg\n");
    return 1;
  }
  // The status comes from the mix run; the later measurements only print.
  const int status = MixBench(path);
  PacedMix(path);
  TestOutputLatency();
  RealOutputLatency();
  return status;
}
