#pragma once

// Single-producer / single-consumer ring of interleaved stereo frames. The producer is
// whoever holds the stream's fill lock; the consumer is the device's mixer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sndengine {

class FrameRing {
 public:
  explicit FrameRing(size_t capacityFrames);  // rounded up to a power of two

  size_t Capacity() const { return fMask + 1; }

  // Producer side: a contiguous writable span, then Commit what was written into it.
  float* WriteSpan(size_t* frames);
  void Commit(size_t frames);
  size_t FreeFrames() const;

  // Consumer side: a contiguous readable span, then Consume what was used of it.
  const float* ReadSpan(size_t* frames) const;
  void Consume(size_t frames);
  size_t AvailableFrames() const;

  // Only while neither side can run (the stream is detached from its mixer and the
  // caller holds the fill lock).
  void Reset();

 private:
  std::unique_ptr<float[]> fData;
  size_t fMask = 0;
  alignas(64) std::atomic<size_t> fWrite{0};  // written by the producer, read by both
  alignas(64) std::atomic<size_t> fRead{0};   // written by the consumer, read by both
};

}  // namespace sndengine
