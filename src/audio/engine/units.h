#pragma once

// Milliseconds and frames at the engine's rate. Each name says how it rounds; none overflows
// for any non-negative 64-bit input.

#include <cstdint>

namespace sndengine {

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;

// The frame that holds millisecond `ms` (a position in a file).
constexpr int64_t MsToFramesFloor(int64_t ms) {
  return ms / 1000 * kSampleRate + ms % 1000 * kSampleRate / 1000;
}

// The nearest frame, halves up (a glide's length as the mixer counts it).
constexpr int64_t MsToFramesNearest(int64_t ms) {
  return ms / 1000 * kSampleRate + (ms % 1000 * kSampleRate + 500) / 1000;
}

// Whole milliseconds, cut toward zero.
constexpr int64_t FramesToMsFloor(int64_t frames) {
  return frames / kSampleRate * 1000 + frames % kSampleRate * 1000 / kSampleRate;
}

// Frames played in `ns` nanoseconds, cut toward zero.
constexpr int64_t NsToFramesFloor(int64_t ns) {
  return ns / 1000000000 * kSampleRate + ns % 1000000000 * kSampleRate / 1000000000;
}

}  // namespace sndengine
