// Exact file length of hour-long files, beside a full decode of the same file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/engine/decoder.h"
#include "audio/engine/engine.h"
#include "testsupport/audio_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Beside the executable, found through /proc/self/exe; if that link cannot be read, under the
// temporary directory.
std::string DataDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::temp_directory_path() : exe.parent_path()) / "bench-data";
}

// Reads 8192 frames at a time into a two-channel buffer and adds up what each read returns until
// it returns 0 or less; -1 if the file does not open.
int64_t DecodeToEnd(const std::string& path) {
  auto decoder = sndengine::FileDecoder::Open(path);
  if (!decoder)
    return -1;
  std::vector<float> buf(8192 * 2);
  int64_t total = 0;
  for (int64_t got; (got = decoder->Read(buf.data(), 8192)) > 0;)
    total += got;
  return total;
}

}  // namespace

int main() {
  // An hour at 44,100 frames per second is 158,760,000 frames, the count every path must reach.
  constexpr double kSeconds = 3600;
  struct File {
    const char* name;
    const char* label;
  };
  const File files[] = {{"hour cbr128.mp3", "MP3 128k CBR"},
                        {"hour.flac", "FLAC"},
                        {"hour aac128.m4a", "M4A AAC 128k"}};
  std::printf("exact length of 60-minute files: goal <= 100 ms each\n");
  std::printf("%-14s %12s %14s %14s %16s %14s %s\n", "file", "frames", "length ms", "length max",
              "full decode ms", "decoded", "equal");
  int status = 0;
  for (const File& f : files) {
    // Making the file is timed so that the note "(file made in this run)" appears when it took
    // over a second.
    const auto made = Clock::now();
    const std::string path = fixtures::MakeToneFile(DataDir(), f.name, kSeconds, 440.0);
    if (path.empty()) {
      std::printf("%-14s could not be made with ffmpeg\n", f.label);
      status = 1;
      continue;
    }
    const double makeMs = MsSince(made);
    std::vector<double> times;
    int64_t length = -1;
    // Seven calls, sorted below: times[3] is the median printed and checked, times.back() the
    // slowest.
    for (int i = 0; i < 7; ++i) {
      const auto start = Clock::now();
      length = sndengine::MeasureFileLength(path);
      times.push_back(MsSince(start));
    }
    std::sort(times.begin(), times.end());
    const auto start = Clock::now();
    const int64_t decoded = DecodeToEnd(path);
    const double decodeMs = MsSince(start);
    // Equal only if the measured length, the decoded count and the nominal 158,760,000 frames all
    // agree.
    const bool equal = length == decoded && length == static_cast<int64_t>(kSeconds * 44100);
    // The run fails on a wrong length or a median above the 100 ms goal; the slowest call does not
    // count.
    if (!equal || times[times.size() / 2] > 100)
      status = 1;
    std::printf("%-14s %12lld %14.2f %14.2f %16.1f %14lld %s%s\n", f.label,
                static_cast<long long>(length), times[times.size() / 2], times.back(), decodeMs,
                static_cast<long long>(decoded), equal ? "yes" : "NO",
                makeMs > 1000 ? "  (file made in this run)" : "");
  }
  std::printf("length ms: median of 7 calls; full decode: one FileDecoder read to the end\n");

  // A seek into the middle of a long MP3 first makes the MP3 seek index (one demux pass).
  const std::string mp3 = fixtures::MakeToneFile(DataDir(), "hour cbr128.mp3", kSeconds, 440.0);
  if (auto decoder = sndengine::FileDecoder::Open(mp3)) {
    std::vector<float> buf(1024 * 2);
    auto start = Clock::now();
    // Frame 79,380,000 is 30:00; the step counts only if the seek succeeds and a full 1024-frame
    // read follows.
    const bool first = decoder->Seek(30 * 60 * 44100) && decoder->Read(buf.data(), 1024) == 1024;
    const double firstMs = MsSince(start);
    start = Clock::now();
    // Frame 119,070,000 is 45:00, timed the same way on the decoder that already sought once.
    const bool second = decoder->Seek(45 * 60 * 44100) && decoder->Read(buf.data(), 1024) == 1024;
    const double secondMs = MsSince(start);
    std::printf(
        "MP3 seek and first read at 30:00, first (makes the index) %.1f ms, then at 45:00 %.1f "
        "ms%s\n",
        firstMs, secondMs, first && second ? "" : "  FAILED");
  }
  // Only the length table sets the status; a failed seek prints FAILED but does not change it.
  return status;
}
