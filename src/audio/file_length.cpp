/*
 * Turns the engine's 64-bit frame counts into whole milliseconds for a file's length and a
 * stream's position, clamped to 0 and the int32_t maximum.
 */
#include <cstdint>
#include <limits>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/media_kinds.h"

namespace {

// Whole milliseconds, cut toward zero, from the full 64-bit frame count.
int32_t FramesToMs(int64_t Frames) {
  if (Frames <= 0) {
    return 0;
  }
  const int64_t ms = sndengine::FramesToMsFloor(Frames);
  return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                  : static_cast<int32_t>(ms);
}

}  // namespace

int32_t GetAudioFileLength(const std::string& FileName) {
  // Kinds the engine does not open answer 0 without being measured.
  if (!IsPlayableKind(GetMediaType(FileName))) {
    return 0;
  }
  return FramesToMs(sndengine::MeasureFileLength(FileName));
}

int32_t GetStreamPosition(uint32_t Stream) {
  return FramesToMs(sndengine::GetPosition(Stream));
}
