#pragma once

// An output device: the streams it mixes, its clock, and its counts.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "audio/engine/lockfree.h"
#include "audio/engine/output.h"
#include "audio/engine/stream.h"

namespace sndengine {

inline constexpr int kMaxStreamsPerDevice = 256;

struct EngineState;

struct ClockStamp {
  int64_t blockStart = 0;  // device frame of the first frame of the last block mixed
  int64_t blockFrames = 0;
  int64_t timeNs = 0;  // steady clock when that block was handed over
};

struct Device final : DeviceClient {
  Device(EngineState& e, int i, std::string d, std::string n, bool p)
      : engine(e), index(i), id(std::move(d)), name(std::move(n)), pulled(p) {}

  EngineState& engine;
  const int index;       // the engine's number less one, the output's key
  const std::string id;  // the output's lasting name for it
  std::string name;      // as the output listed it last; under the engine lock
  bool present = true;   // in the output's last list; under the engine lock
  const bool pulled;     // what is mixed counts as heard
  std::atomic<bool> open{false};
  std::atomic<int64_t> latencyFrames{0};  // set before `open`, and by the output as it plays

  std::array<std::atomic<Stream*>, kMaxStreamsPerDevice> slots{};  // written under the engine lock
  // Odd while the mixer runs; lets a thread wait until the mixer has let go of a stream.
  std::atomic<uint64_t> mixEpoch{0};

  // Mixer-owned: frames mixed so far, and the order of the syncs it reached. Published
  // through `clock` and the sync slots.
  int64_t framesMixed = 0;
  uint64_t syncOrder = 0;
  SeqLocked<ClockStamp> clock;
  // The highest heard frame reported: callbacks come unevenly, and what was heard must not
  // go back when a late one arrives.
  mutable std::atomic<int64_t> heardHigh{0};

  std::atomic<uint64_t> syncsReached{0};  // written by the mixer
  std::atomic<uint64_t> syncsHandled{0};  // delivered or discarded; under the engine lock
  std::atomic<uint64_t> underruns{0};     // written by the mixer
  std::atomic<uint64_t> lost{0};

  // Mixer-owned: how far the normal streams are into the duck (0 up, the ramp's frames down).
  // Published: the alarm stream playing at the end of the last block, 0 for none.
  int64_t duckFrames = 0;
  std::atomic<uint32_t> alarm{0};

  // Under the engine lock: the output was told to rest, and since when the device has had no
  // stream (0 while it has one).
  bool resting = false;
  int64_t emptySinceNs = 0;

  // The device frame being heard now.
  int64_t HeardFrame(std::chrono::steady_clock::time_point now) const;

  // DeviceClient. Mix overwrites `out` with every attached stream. Real-time safe.
  void Mix(float* out, int64_t frames) override;
  void MixAt(float* out, int64_t frames, int64_t firstHeardNs) override;
  void Lost() override;
  void SetLatency(int64_t frames) override;
  bool Buffered(int64_t frames, bool wake) override;
  void WaitForSyncs() override;

  // Returns once the mixer is not inside a Mix that could still see what the caller just
  // unlinked or detached.
  void WaitForMixer() const;

  // Records that a sync was reached; the callback thread hands it over once heard.
  void PostSync(SyncSlot& slot, SyncHandle sync, int64_t deviceFrame);
};

// Detaches the stream from its mixer so the caller may touch the ring and mix state; the
// caller holds fillMutex. Attach hands it back.
void DetachFromMixer(Stream& stream);
void AttachToMixer(Stream& stream);

// Publishes the mixer state of a stream (also used by the API while the stream is detached).
void PublishReport(Stream& stream, int64_t deviceFrame);

}  // namespace sndengine
