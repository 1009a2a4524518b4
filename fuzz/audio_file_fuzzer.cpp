// Opening, measuring and decoding arbitrary bytes as an audio file, as an event's file is
// handled: no memory error, no hang, no endless output. The bytes go to a file on tmpfs, which
// is where FFmpeg reads them from, as it reads an event's file.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/decoder.h"
#include "audio/engine/engine.h"

namespace {

// Enough to pass the first packets of every kind, and to reach a seek target and read on.
constexpr int64_t kMaxFrames = 4 * sndengine::kSampleRate;
constexpr int64_t kChunkFrames = 4096;

std::string ScratchFile() {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(shm) + "/sonarelle-audio-fuzz-" + std::to_string(getpid());
}

void ReadSome(sndengine::FileDecoder& Decoder, int64_t Frames) {
  std::vector<float> buffer(static_cast<size_t>(kChunkFrames) * 2);
  for (int64_t done = 0; done < Frames;) {
    const int64_t got = Decoder.Read(buffer.data(), kChunkFrames);
    if (got < 0 || got > kChunkFrames) {
      std::fprintf(stderr, "audio fuzzer: Read gave %lld frames\n", static_cast<long long>(got));
      std::abort();
    }
    if (got == 0) {
      return;
    }
    done += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string path = ScratchFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, Data, Size) != static_cast<ssize_t>(Size)) {
    std::abort();
  }
  close(fd);

  sndengine::MeasureFileLength(path);
  if (std::unique_ptr<sndengine::FileDecoder> decoder = sndengine::FileDecoder::Open(path)) {
    ReadSome(*decoder, kMaxFrames / 2);
    const int64_t length = decoder->LengthFrames();
    // Back to somewhere inside, as a range start does, and on from there.
    const int64_t target = length > 0 ? length / 3 : 1000;
    if (decoder->Seek(target)) {
      ReadSome(*decoder, kMaxFrames / 2);
    }
  }
  unlink(path.c_str());
  return 0;
}
