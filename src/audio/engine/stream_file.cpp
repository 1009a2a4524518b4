#include "audio/engine/decoder.h"
#include "audio/engine/engine.h"

namespace sndengine {

StreamHandle Engine::StreamCreateFile(int device, const std::string& path) {
  // Opens the device first: no file work for an output that cannot sound.
  if (!InitDevice(device))
    return 0;
  std::unique_ptr<FileDecoder> decoder = FileDecoder::Open(path);
  if (!decoder)
    return 0;
  return StreamCreate(device, std::move(decoder));
}

}  // namespace sndengine
