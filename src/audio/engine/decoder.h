#pragma once

// File decoding with FFmpeg to interleaved stereo float at the engine's rate.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/engine/engine.h"

namespace sndengine {

class FileDecoder : public PcmSource {
 public:
  // nullptr when the file cannot be opened or holds no audio.
  static std::unique_ptr<FileDecoder> Open(const std::string& path);
  ~FileDecoder() override;

  int64_t LengthFrames() const override;
  bool Seek(int64_t frame) override;
  int64_t Read(float* out, int64_t frames) override;

 private:
  FileDecoder();
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace sndengine
