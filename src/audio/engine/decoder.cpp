// The file decoder: a FFmpeg decode as a source the engine plays, and the length of a file
// measured without playing it.

#include "audio/engine/decoder.h"

#include <mutex>

#include "audio/engine/ffmpeg_decoder.h"
#include "audio/engine/file_check.h"
#include "audio/engine/mp4_boxes.h"

namespace sndengine {

struct FileDecoder::Impl : DecoderCore {
  std::once_flag lengthOnce;
  int64_t decodedLength = kUnknown;
};

// --- FileDecoder ---------------------------------------------------------------------------

FileDecoder::FileDecoder() : fImpl(std::make_unique<Impl>()) {}
FileDecoder::~FileDecoder() = default;

std::unique_ptr<FileDecoder> FileDecoder::Open(const std::string& path) {
  std::unique_ptr<FileDecoder> decoder(new FileDecoder());
  if (!decoder->fImpl->Open(path, false))
    return nullptr;
  return decoder;
}

int64_t FileDecoder::LengthFrames() const {
  if (fImpl->outputLength != kUnknown)
    return fImpl->outputLength;
  // A decode of its own, so that it may run beside this decoder's reads.
  std::call_once(fImpl->lengthOnce, [this] { fImpl->decodedLength = DecodedLength(fImpl->path); });
  return fImpl->decodedLength;
}

bool FileDecoder::Seek(int64_t frame) {
  const int64_t length = LengthFrames();
  if (length != kUnknown && frame > length)
    return false;
  return fImpl->Seek(frame);
}

int64_t FileDecoder::Read(float* out, int64_t frames) {
  if (out == nullptr || frames <= 0)
    return 0;
  return fImpl->Read(out, frames);
}

int64_t MeasureFileLength(const std::string& path) {
  if (!RegularFileProblem(path).empty())
    return -1;
  Mp4Length mp4;
  if (ReadMp4Length(path, &mp4))
    return SourceToOutput(mp4.units, static_cast<int>(mp4.timescale));
  DecoderCore probe;
  probe.path = path;
  if (!probe.OpenContexts())
    return -1;
  if (probe.ContainerLength())
    return probe.outputLength;
  // Only a decode tells: the same decode that playback does.
  return DecodedLength(path);
}

}  // namespace sndengine
