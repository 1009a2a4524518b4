/*
 * The write and read counters only ever grow; masking with fMask picks the slot, and their
 * unsigned difference is the filled count even after wraparound. Each side loads its own counter
 * relaxed and the other's with acquire, then publishes with release, so frames written before a
 * Commit are visible to the consumer that sees the new count.
 */
#include "audio/engine/frame_ring.h"

#include <algorithm>

#include "audio/engine/engine.h"

namespace sndengine {

FrameRing::FrameRing(size_t capacityFrames) {
  // Starts at 1, so a request of 0 gives a one-frame ring; 1000 becomes 1024 with mask 1023.
  size_t capacity = 1;
  while (capacity < capacityFrames)
    capacity <<= 1;
  fData = std::make_unique<float[]>(capacity * kChannels);
  fMask = capacity - 1;
}

float* FrameRing::WriteSpan(size_t* frames) {
  const size_t write = fWrite.load(std::memory_order_relaxed);
  const size_t read = fRead.load(std::memory_order_acquire);
  const size_t free = Capacity() - (write - read);
  // The span stops at the end of the storage: with capacity 8, write index 6 and 5 frames free,
  // only 2 are offered, and the rest follow after Commit.
  const size_t index = write & fMask;
  *frames = std::min(free, Capacity() - index);
  return fData.get() + index * kChannels;
}

void FrameRing::Commit(size_t frames) {
  fWrite.store(fWrite.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

size_t FrameRing::FreeFrames() const {
  return Capacity() -
         (fWrite.load(std::memory_order_relaxed) - fRead.load(std::memory_order_acquire));
}

const float* FrameRing::ReadSpan(size_t* frames) const {
  const size_t read = fRead.load(std::memory_order_relaxed);
  const size_t write = fWrite.load(std::memory_order_acquire);
  const size_t index = read & fMask;
  *frames = std::min(write - read, Capacity() - index);
  return fData.get() + index * kChannels;
}

void FrameRing::Consume(size_t frames) {
  fRead.store(fRead.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

size_t FrameRing::AvailableFrames() const {
  return fWrite.load(std::memory_order_acquire) - fRead.load(std::memory_order_relaxed);
}

void FrameRing::Reset() {
  fRead.store(0, std::memory_order_relaxed);
  fWrite.store(0, std::memory_order_relaxed);
}

}  // namespace sndengine
