#include <algorithm>
#include <cstdint>
#include <limits>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/engine/units.h"
#include "audio/media_type.h"

int32_t GetAudioFileLength(const std::string& FileName) {
  if (!IsPlayableKind(GetMediaType(FileName))) {
    return 0;
  }
  const int64_t ms =
      sndengine::FramesToMsFloor(std::max<int64_t>(sndengine::MeasureFileLength(FileName), 0));
  return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}
