#pragma once

// The process-wide engine: created on first use, never torn down (devices stay open to the
// end of the program, as they would with any output that is initialised once).

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/device.h"
#include "audio/engine/engine.h"
#include "audio/engine/stream.h"

namespace sndengine {

struct SyncInfo {
  StreamHandle stream = 0;
  SyncKind kind = SyncKind::End;
  SyncProc proc = nullptr;
  void* user = nullptr;
};

struct Engine {
  // Guards everything below. Never held while user code runs, never taken by a mixer.
  std::mutex mutex;

  std::map<StreamHandle, std::shared_ptr<Stream>> streams;
  std::map<SyncHandle, SyncInfo> syncs;
  StreamHandle nextStream = 1;
  SyncHandle nextSync = 1;

  // The numbering: numbering[n - 1] is device n. Devices are never destroyed.
  std::vector<Device*> numbering;
  std::vector<Device*> systemDevices;
  std::vector<std::unique_ptr<Device>> allDevices;
  bool systemListed = false;  // the system's devices have been enumerated
  bool usingTestDevices = false;

  // Sync delivery.
  std::thread::id callbackThread;  // set by the callback thread as it starts
  std::condition_variable callbackWake;
  bool callbackPoked = false;
  std::condition_variable delivered;  // a delivery finished or a device's queue drained
  StreamHandle delivering = 0;        // the stream whose sync is being called now
};

// The engine, created (with its callback thread) on first use.
Engine& GetEngine();

// The stream for a handle, or null; the caller holds the engine's mutex.
std::shared_ptr<Stream> FindStream(Engine& e, StreamHandle handle);

// The device numbered `device`, or null; the caller holds the engine's mutex. Lists the
// system's devices the first time they are needed.
Device* FindDevice(Engine& e, int device);

// System outputs.
void ListSystemDevices(Engine& e);  // caller holds the mutex
bool OpenSystemDevice(Device& device);

// Unlinks a stream from the engine and its device and drops its pending syncs; the caller
// holds the mutex through `lock`, which this may release and retake while waiting for a
// sync of this stream being delivered on another thread.
void FreeStreamLocked(Engine& e, std::unique_lock<std::mutex>& lock, StreamHandle handle);

// Callback thread body.
void RunCallbackThread(Engine& e);

}  // namespace sndengine
