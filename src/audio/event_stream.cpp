#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/engine/engine.h"
#include "audio/media_type.h"

void CreateEventStream(uint32_t& Stream, int32_t AudioDevice, const std::string& FileName) {
  Stream = 0;
  const int device = DeviceNumberAt(AudioDevice);
  if (device == 0 || !IsPlayableKind(GetMediaType(FileName))) {
    return;
  }
  Stream = sndengine::StreamCreateFile(device, FileName);
}
