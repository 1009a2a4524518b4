// The engine's callback thread: hands each sync the mixer reached to its callback once the
// device has played the frame it belongs to.

#include <chrono>

#include "audio/engine/engine_state.h"

namespace sndengine {

namespace {

void Deliver(Engine& e, std::unique_lock<std::mutex>& lock, const SyncEvent& event) {
  const auto it = e.syncs.find(event.sync);
  // Gone with its stream, or removed after the mixer reached it.
  if (it == e.syncs.end() || it->second.stream != event.stream)
    return;
  if (e.streams.find(event.stream) == e.streams.end())
    return;
  const SyncInfo info = it->second;
  if (info.kind == SyncKind::PositionOnce || info.kind == SyncKind::SlideEnd)
    e.syncs.erase(it);
  e.delivering = event.stream;
  lock.unlock();
  info.proc(event.sync, event.stream, event.data, info.user);
  lock.lock();
  e.delivering = 0;
  e.delivered.notify_all();
}

bool SystemStreamPlaying(Engine& e) {
  for (const auto& [handle, s] : e.streams) {
    if (s->device->kind != Device::Kind::System || !s->control.play)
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

void RunCallbackThread(Engine& e) {
  using namespace std::chrono_literals;
  std::unique_lock<std::mutex> lock(e.mutex);
  e.callbackThread = std::this_thread::get_id();
  for (;;) {
    bool waiting = false;
    // By index: the list may grow while a callback runs without the lock.
    for (size_t i = 0; i < e.allDevices.size(); ++i) {
      Device* d = e.allDevices[i].get();
      SyncEvent event;
      while (d->events.Front(&event)) {
        if (event.deviceFrame > d->HeardFrame(std::chrono::steady_clock::now())) {
          waiting = true;
          break;
        }
        d->events.Pop();
        Deliver(e, lock, event);
        d->eventsHandled.fetch_add(1);
      }
    }
    e.delivered.notify_all();
    // System mixers cannot signal from their callback, so their syncs are polled for while
    // a stream plays on one; Play wakes this thread.
    const auto wait = waiting ? 1ms : SystemStreamPlaying(e) ? 4ms : 500ms;
    e.callbackWake.wait_for(lock, wait, [&] { return e.callbackPoked; });
    e.callbackPoked = false;
  }
}

}  // namespace sndengine
