#pragma once

// One playing stream: its source, its ring buffer kept full by a decoder thread of its own,
// the requests other threads make of the mixer, and the state the mixer publishes back.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/engine/engine.h"
#include "audio/engine/frame_ring.h"
#include "audio/engine/lockfree.h"

namespace sndengine {

struct Device;

inline constexpr size_t kRingFrames = 65536;  // about 1.5 s ahead
inline constexpr int kMaxSyncsPerStream = 32;

// What the API asks of the mixer. Each request carries the value of `seq` it was made at,
// so the mixer can tell which ones are new and in which order they came.
struct StreamControl {
  uint64_t seq = 0;
  uint64_t playStamp = 0;
  bool play = false;
  // With `play`: the run begins at the frame heard at this steady-clock instant.
  bool startAt = false;
  int64_t startAtNs = 0;
  int64_t latestStartNs = 0;  // a start first heard after it is given up
  uint64_t volumeStamp = 0;
  float volume = 1.0f;
  uint64_t slideStamp = 0;  // an immediate slide
  float slideTarget = 0;
  int64_t slideFrames = 0;
  bool stopAtSlideEnd = false;  // the immediate slide is a stop's ramp
  uint64_t scheduledStamp = 0;  // a slide that starts at a frame
  float scheduledTarget = 0;
  int64_t scheduledFrames = 0;
  int64_t scheduledAt = 0;
  int64_t endPosition = -1;
};

// What the mixer tells the others.
struct StreamReport {
  int64_t position = 0;     // the next frame to mix
  int64_t deviceFrame = 0;  // the device frame at which `position` was reached
  int64_t runStart = 0;     // where the current run of playing began
  uint64_t appliedSeq = 0;  // the last StreamControl::seq taken in
  float level = 1.0f;
  int32_t activity = 0;
  int32_t sliding = 0;
  int32_t startMissed = 0;
  int64_t runHeardNs = 0;  // steady clock: when the run's first frame is heard, as reckoned
  uint32_t endedBy = 0;    // the alarm that ended the run or kept it from starting
};

// State only the mixer touches, except while the stream is detached from it.
struct MixState {
  int64_t position = 0;
  int64_t runStart = 0;
  bool active = false;
  bool stalled = false;
  bool waiting = false;  // told to play from an instant that has not come yet
  int64_t startAtNs = 0;
  int64_t latestStartNs = 0;
  bool startMissed = false;
  int64_t runHeardNs = 0;
  float level = 1.0f;
  bool sliding = false;
  float slideFrom = 0, slideTo = 0;
  int64_t slideLength = 0, slideDone = 0;
  bool stopAtSlideEnd = false;
  bool scheduled = false;
  float scheduledTarget = 0;
  int64_t scheduledFrames = 0, scheduledAt = 0;
  int64_t endPosition = -1;
  uint32_t endedBy = 0;
  uint64_t seenPlay = 0, seenVolume = 0, seenSlide = 0, seenScheduled = 0, seenSeq = 0;
};

// The mixer's view of one sync; the callback and its user value stay with the API.
// A reached sync waits here, not in a queue that could fill: the slot is not given to
// another sync until every time it was reached has been handed over (or discarded).
struct SyncSlot {
  std::atomic<uint32_t> handle{0};  // 0 = free; written by the API, cleared by the mixer
  std::atomic<int> kind{0};
  std::atomic<int64_t> param{0};

  // Written by the mixer before it counts `reached`: the latest time the sync was reached.
  std::atomic<uint32_t> reachedHandle{0};
  std::atomic<int64_t> reachedFrame{0};  // the device frame it is due at
  std::atomic<uint64_t> reachedOrder{0};
  std::atomic<uint32_t> reached{0};  // written by the mixer
  std::atomic<uint32_t> handled{0};  // under the engine lock

  bool Idle() const { return handle.load() == 0 && reached.load() == handled.load(); }
};

struct Stream {
  Stream(StreamHandle h, Device* d, std::unique_ptr<PcmSource> s);

  const StreamHandle handle;
  Device* const device;

  // The source's length, asked for when first wanted and then kept: for some files only a
  // whole decode tells it, which must not hold back the start of the sound. Any thread.
  int64_t Length();

  // Source and producer side of the ring: under fillMutex.
  std::mutex fillMutex;
  std::unique_ptr<PcmSource> source;
  FrameRing ring{kRingFrames};
  std::atomic<bool> sourceEnded{false};  // written by the producer, read by the mixer

  // Decoder thread wake-ups.
  std::mutex wakeMutex;
  std::condition_variable wakeCv;
  bool wake = false;               // under wakeMutex
  std::atomic<bool> freed{false};  // set by StreamFree, read by the decoder thread

  // Priority as int; set by the API before the stream plays, read by the mixer.
  std::atomic<int> priority{0};

  // The mixer skips a detached stream; see DetachFromMixer.
  std::atomic<bool> attached{true};

  StreamControl control;  // the API's copy, under the engine lock
  TripleBuffer<StreamControl> controlBox;
  MixState mix;  // the mixer's
  SeqLocked<StreamReport> report;
  std::array<SyncSlot, kMaxSyncsPerStream> syncs;

  static constexpr int64_t kLengthNotAsked = -2;
  std::atomic<int64_t> lengthKept{kLengthNotAsked};

  // Fills the ring from the source; the caller holds fillMutex.
  void FillLocked();
  void Wake();
};

// The decoder thread's body: keeps the ring full until the stream is freed.
void RunDecoder(Stream& s);

}  // namespace sndengine
