#pragma once

// What one Engine holds: its streams and syncs, its devices, and its threads.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/device.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"
#include "audio/engine/stream.h"

namespace sndengine {

struct SyncInfo {
  StreamHandle stream = 0;
  SyncKind kind = SyncKind::End;
  SyncProc proc = nullptr;
  void* user = nullptr;
};

struct DecoderThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;  // set as the thread's last step
};

struct EngineState {
  explicit EngineState(std::unique_ptr<OutputBackend> o) : output(std::move(o)) {}

  const std::unique_ptr<OutputBackend> output;

  // Guards everything below. Never held while user code runs, never taken by a mixer.
  std::mutex mutex;

  std::map<StreamHandle, std::shared_ptr<Stream>> streams;
  std::map<SyncHandle, SyncInfo> syncs;
  StreamHandle nextStream = 1;
  SyncHandle nextSync = 1;

  // devices[n - 1] is device n, listed by the output when first wanted.
  std::vector<std::unique_ptr<Device>> devices;
  bool listed = false;
  bool shutDown = false;  // no device and no stream is found any more

  std::vector<DecoderThread> decoders;

  // The duck every device's mixer applies under an announcement.
  std::atomic<float> duckDepthDb{-15.0f};
  std::atomic<int64_t> duckRampFrames{MsToFramesNearest(250)};

  // Sync delivery.
  std::thread callbackThread;
  std::thread::id callbackThreadId;
  bool stopping = false;
  std::condition_variable callbackWake;
  bool callbackPoked = false;
  std::condition_variable delivered;  // a delivery pass or a single delivery finished
  StreamHandle delivering = 0;        // the stream whose sync is being called now
  uint64_t syncsDelivered = 0;
  uint64_t syncsDiscarded = 0;
};

// The stream for a handle, or null; the caller holds the engine's mutex.
std::shared_ptr<Stream> FindStream(EngineState& e, StreamHandle handle);

// The device numbered `device`, or null; the caller holds the engine's mutex. Lists the
// output's devices the first time they are needed.
Device* FindDevice(EngineState& e, int device);
// Reads the output's list into `devices`, keeping the number of every id seen before; the
// caller holds the engine's mutex.
void ListDevicesLocked(EngineState& e);
// Opens the device if it is not open; the caller holds the engine's mutex.
bool OpenDeviceLocked(EngineState& e, Device& d);

// Unlinks a stream from the engine and its device and drops its pending syncs; the caller
// holds the mutex through `lock`, which this may release and retake while waiting for a
// sync of this stream being delivered on another thread.
void FreeStreamLocked(EngineState& e, std::unique_lock<std::mutex>& lock, StreamHandle handle);

// Starts the thread that keeps the stream's ring full until it is freed; the caller holds
// the mutex. Joins the decoder threads of streams freed earlier that have finished.
void StartDecoderThread(EngineState& e, std::shared_ptr<Stream> stream);

// A device with no stream for a while lets its output rest; a new stream wakes it. The
// caller holds the mutex.
void WakeDeviceLocked(EngineState& e, Device& d);
void RestIdleDevicesLocked(EngineState& e);

// Callback thread body; returns once `stopping` is set.
void RunCallbackThread(EngineState& e);

}  // namespace sndengine
