// The engine's callback thread: hands each sync the mixer reached to its callback once the
// device has played the frame it belongs to.

#include <algorithm>
#include <chrono>

#include "audio/engine/engine_state.h"

namespace sndengine {

namespace {

struct Reached {
  Device* device;
  int64_t frame;
  uint64_t order;
  StreamHandle stream;
  SyncHandle sync;
  uint32_t times;  // reached again before the first was handed over
};

void Deliver(EngineState& e, std::unique_lock<std::mutex>& lock, const Reached& r) {
  const auto it = e.syncs.find(r.sync);
  // Gone with its stream, or removed after the mixer reached it.
  if (it == e.syncs.end() || it->second.stream != r.stream ||
      e.streams.find(r.stream) == e.streams.end()) {
    ++e.syncsDiscarded;
    return;
  }
  const SyncInfo info = it->second;
  if (info.kind == SyncKind::PositionOnce || info.kind == SyncKind::SlideEnd)
    e.syncs.erase(it);
  e.delivering = r.stream;
  lock.unlock();
  info.proc(r.sync, r.stream, 0, info.user);
  lock.lock();
  e.delivering = 0;
  ++e.syncsDelivered;
  e.delivered.notify_all();
}

// Takes every reached sync whose frame has been heard; `waiting` when some are not yet.
void Collect(EngineState& e, std::vector<Reached>* ready, bool* waiting) {
  const auto now = std::chrono::steady_clock::now();
  Device* device = nullptr;
  int64_t heard = 0;
  for (const auto& [handle, s] : e.streams) {
    if (s->device != device) {
      device = s->device;
      heard = device->HeardFrame(now);
    }
    for (SyncSlot& slot : s->syncs) {
      const uint32_t reached = slot.reached.load(std::memory_order_acquire);
      const uint32_t handled = slot.handled.load(std::memory_order_relaxed);
      if (reached == handled)
        continue;
      const int64_t frame = slot.reachedFrame.load(std::memory_order_relaxed);
      if (frame > heard) {
        // A lost device's clock stands still: nothing there to poll for.
        if (device->open.load() || device->lost.load() == 0)
          *waiting = true;
        continue;
      }
      ready->push_back(Reached{device, frame, slot.reachedOrder.load(std::memory_order_relaxed),
                               handle, slot.reachedHandle.load(std::memory_order_relaxed),
                               reached - handled});
      slot.handled.store(reached);
    }
  }
  std::sort(ready->begin(), ready->end(), [](const Reached& a, const Reached& b) {
    if (a.device != b.device)
      return a.device->index < b.device->index;
    return a.frame != b.frame ? a.frame < b.frame : a.order < b.order;
  });
}

bool RealTimeStreamPlaying(EngineState& e) {
  for (const auto& [handle, s] : e.streams) {
    if (s->device->pulled || !s->control.play)
      continue;
    const StreamReport r = s->report.Load();
    if (s->control.playStamp > r.appliedSeq ||
        r.activity != static_cast<int32_t>(Activity::Stopped)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void RunCallbackThread(EngineState& e) {
  using namespace std::chrono_literals;
  std::vector<Reached> ready;
  std::unique_lock<std::mutex> lock(e.mutex);
  e.callbackThreadId = std::this_thread::get_id();
  while (!e.stopping) {
    bool waiting = false;
    ready.clear();
    Collect(e, &ready, &waiting);
    for (const Reached& r : ready) {
      for (uint32_t i = 0; i < r.times; ++i)
        Deliver(e, lock, r);
      r.device->syncsHandled.fetch_add(r.times);
    }
    e.delivered.notify_all();
    RestIdleDevicesLocked(e);
    // Real-time mixers cannot signal from their callback, so their syncs are polled for
    // while a stream plays on one; Play wakes this thread.
    const auto wait = waiting ? 1ms : RealTimeStreamPlaying(e) ? 4ms : 500ms;
    e.callbackWake.wait_for(lock, wait, [&] { return e.callbackPoked || e.stopping; });
    e.callbackPoked = false;
  }
}

}  // namespace sndengine
