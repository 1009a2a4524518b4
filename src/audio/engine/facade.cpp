// The free calls on the installed engine. Each call counts itself in, so that uninstalling
// can wait until none still runs on the engine that is about to end.

#include <condition_variable>
#include <mutex>

#include "audio/engine/engine.h"

namespace sndengine {

namespace {

// Shared by every free call and by InstallEngine. The mutex guards both `engine` and `calls`, and
// `idle` is signalled when `calls` drops back to zero.
struct Installed {
  std::mutex mutex;
  std::condition_variable idle;
  Engine* engine = nullptr;
  int calls = 0;  // calls running on `engine`
};

// The function-local static is built on first use, with initialisation the language makes
// thread-safe, so an early call needs no setup step.
Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

// The installed engine for the length of one call; null when there is none.
class Use {
 public:
  // The engine is read and the count raised under one lock. InstallEngine therefore never sees
  // zero calls between a call picking an engine and counting itself in.
  Use() : fInstalled(TheInstalled()) {
    std::lock_guard<std::mutex> lock(fInstalled.mutex);
    fEngine = fInstalled.engine;
    if (fEngine != nullptr)
      ++fInstalled.calls;
  }
  // A Use that found no engine never counted itself, so it must not count down. Only the step to
  // zero notifies, which is the point InstallEngine waits for.
  ~Use() {
    if (fEngine == nullptr)
      return;
    std::lock_guard<std::mutex> lock(fInstalled.mutex);
    if (--fInstalled.calls == 0)
      fInstalled.idle.notify_all();
  }
  // A copy would count down a second time in its destructor, driving `calls` below the number of
  // calls really running.
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  // This yields null when nothing was installed, so every caller tests the bool conversion first.
  Engine* operator->() const { return fEngine; }
  explicit operator bool() const { return fEngine != nullptr; }

 private:
  Installed& fInstalled;
  Engine* fEngine = nullptr;
};

}  // namespace

// Passing null uninstalls. The single counter covers calls on either engine, so the wait ends only
// when no free call runs at all. Calling this while a Use lives on the same thread waits for ever.
void InstallEngine(Engine* engine) {
  Installed& installed = TheInstalled();
  std::unique_lock<std::mutex> lock(installed.mutex);
  installed.engine = engine;
  // Calls that began on the engine replaced still hold it; a call begun now sees the new one.
  // A sync callback that calls in while we wait finds the new one, so this cannot deadlock
  // on a call that waits for a callback.
  installed.idle.wait(lock, [&] { return installed.calls == 0; });
}

// The pointer is returned without counting a call, so unlike the free calls below it holds nothing
// across a later InstallEngine.
Engine* InstalledEngine() {
  Installed& installed = TheInstalled();
  std::lock_guard<std::mutex> lock(installed.mutex);
  return installed.engine;
}

// Each wrapper below keeps `e` alive until its return value is computed. With no engine installed
// it answers false, 0, -1, -1.0 or Activity::Stopped, depending on the call.
bool GetDeviceInfo(int device, DeviceInfo* info) {
  Use e;
  return e && e->GetDeviceInfo(device, info);
}
void RefreshDevices() {
  Use e;
  if (e)
    e->RefreshDevices();
}
bool InitDevice(int device) {
  Use e;
  return e && e->InitDevice(device);
}
bool DeviceInitialized(int device) {
  Use e;
  return e && e->DeviceInitialized(device);
}
int64_t DeviceLatencyFrames(int device) {
  Use e;
  return e ? e->DeviceLatencyFrames(device) : -1;
}
bool DeviceStoodIn(int device, int64_t heardNs) {
  Use e;
  return e && e->DeviceStoodIn(device, heardNs);
}

StreamHandle StreamCreateFile(int device, const std::string& path) {
  Use e;
  return e ? e->StreamCreateFile(device, path) : 0;
}
// With no engine, the source is not moved from and is destroyed when the caller's unique_ptr goes.
StreamHandle StreamCreate(int device, std::unique_ptr<PcmSource> source) {
  Use e;
  return e ? e->StreamCreate(device, std::move(source)) : 0;
}
void StreamFree(StreamHandle stream) {
  Use e;
  if (e)
    e->StreamFree(stream);
}

int64_t GetLength(StreamHandle stream) {
  Use e;
  return e ? e->GetLength(stream) : -1;
}
int64_t GetPosition(StreamHandle stream) {
  Use e;
  return e ? e->GetPosition(stream) : -1;
}
bool SetPosition(StreamHandle stream, int64_t frame) {
  Use e;
  return e && e->SetPosition(stream, frame);
}
bool SetEndPosition(StreamHandle stream, int64_t frame) {
  Use e;
  return e && e->SetEndPosition(stream, frame);
}

double FramesToSeconds(StreamHandle stream, int64_t frames) {
  Use e;
  return e ? e->FramesToSeconds(stream, frames) : -1.0;
}
int64_t SecondsToFrames(StreamHandle stream, double seconds) {
  Use e;
  return e ? e->SecondsToFrames(stream, seconds) : -1;
}

bool Play(StreamHandle stream) {
  Use e;
  return e && e->Play(stream);
}
bool PlayAt(StreamHandle stream, int64_t steadyNs, int64_t latestNs) {
  Use e;
  return e && e->PlayAt(stream, steadyNs, latestNs);
}
bool Stop(StreamHandle stream) {
  Use e;
  return e && e->Stop(stream);
}
Activity GetActivity(StreamHandle stream) {
  Use e;
  return e ? e->GetActivity(stream) : Activity::Stopped;
}
bool StartMissed(StreamHandle stream) {
  Use e;
  return e && e->StartMissed(stream);
}
// Unlike the length and position calls, this one answers 0 rather than -1 when no engine is
// installed.
int64_t RunHeardNs(StreamHandle stream) {
  Use e;
  return e ? e->RunHeardNs(stream) : 0;
}

bool SetVolume(StreamHandle stream, float level) {
  Use e;
  return e && e->SetVolume(stream, level);
}
bool GetVolume(StreamHandle stream, float* level) {
  Use e;
  return e && e->GetVolume(stream, level);
}
bool SlideVolume(StreamHandle stream, float level, uint32_t ms) {
  Use e;
  return e && e->SlideVolume(stream, level, ms);
}
bool ScheduleSlideVolume(StreamHandle stream, int64_t at, float level, uint32_t ms) {
  Use e;
  return e && e->ScheduleSlideVolume(stream, at, level, ms);
}
bool IsSliding(StreamHandle stream) {
  Use e;
  return e && e->IsSliding(stream);
}
bool StopWithRamp(StreamHandle stream, int64_t frames) {
  Use e;
  return e && e->StopWithRamp(stream, frames);
}
bool SetPriority(StreamHandle stream, Priority priority) {
  Use e;
  return e && e->SetPriority(stream, priority);
}
void SetDucking(float depthDb, uint32_t rampMs) {
  Use e;
  if (e)
    e->SetDucking(depthDb, rampMs);
}
StreamHandle EndedBy(StreamHandle stream) {
  Use e;
  return e ? e->EndedBy(stream) : 0;
}
StreamHandle AlarmSounding(int device) {
  Use e;
  return e ? e->AlarmSounding(device) : 0;
}

// With no engine the callback and `user` are never stored, and 0 is returned as the handle.
SyncHandle SetSync(StreamHandle stream, SyncKind kind, int64_t param, SyncProc proc, void* user) {
  Use e;
  return e ? e->SetSync(stream, kind, param, proc, user) : 0;
}
bool RemoveSync(StreamHandle stream, SyncHandle sync) {
  Use e;
  return e && e->RemoveSync(stream, sync);
}

}  // namespace sndengine
