#pragma once

// An output device: the streams it mixes, its clock, and the syncs its mixer has reached
// waiting to be delivered once heard.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "audio/engine/lockfree.h"
#include "audio/engine/stream.h"

namespace sndengine {

inline constexpr int kMaxStreamsPerDevice = 256;

struct SyncEvent {
  StreamHandle stream = 0;
  SyncHandle sync = 0;
  int64_t deviceFrame = 0;  // due once the device has played this frame
  uint32_t data = 0;
};

struct ClockStamp {
  int64_t blockStart = 0;  // device frame of the first frame of the last block mixed
  int64_t blockFrames = 0;
  int64_t timeNs = 0;  // steady clock when that block was handed over
};

struct Device {
  enum class Kind { System, Test };

  Kind kind = Kind::Test;
  std::string name;
  std::string systemName;  // empty for the default output
  bool failsToInit = false;
  std::atomic<bool> open{false};
  int64_t latencyFrames = 0;  // set before `open`
  uint32_t sdlId = 0;

  std::array<std::atomic<Stream*>, kMaxStreamsPerDevice> slots{};  // written under the engine lock
  // Odd while the mixer runs; lets a thread wait until the mixer has let go of a stream.
  std::atomic<uint64_t> mixEpoch{0};

  // Mixer-owned: frames mixed so far. Published through `clock`.
  int64_t framesMixed = 0;
  SeqLocked<ClockStamp> clock;
  // The highest heard frame reported: callbacks come unevenly, and what was heard must not
  // go back when a late one arrives.
  mutable std::atomic<int64_t> heardHigh{0};

  SpscQueue<SyncEvent, 4096> events;       // mixer -> callback thread
  std::atomic<uint64_t> eventsPushed{0};   // written by the mixer
  std::atomic<uint64_t> eventsHandled{0};  // written by the callback thread
  std::atomic<uint64_t> eventsDropped{0};  // queue full; written by the mixer

  // The device frame being heard now.
  int64_t HeardFrame(std::chrono::steady_clock::time_point now) const;

  // Mixes every attached stream into `out` (overwritten). Real-time safe.
  void Mix(float* out, int64_t frames);

  // Returns once the mixer is not inside a Mix that could still see what the caller just
  // unlinked or detached.
  void WaitForMixer() const;

  void PostSync(const SyncEvent& event);
};

// Detaches the stream from its mixer so the caller may touch the ring and mix state; the
// caller holds fillMutex. Attach hands it back.
void DetachFromMixer(Stream& stream);
void AttachToMixer(Stream& stream);

// Publishes the mixer state of a stream (also used by the API while the stream is detached).
void PublishReport(Stream& stream, int64_t deviceFrame);

}  // namespace sndengine
