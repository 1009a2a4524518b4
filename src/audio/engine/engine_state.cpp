#include "audio/engine/engine_state.h"

namespace sndengine {

Engine& GetEngine() {
  // Deliberately never destroyed: its threads and open devices last as long as the process.
  static Engine* engine = [] {
    auto* e = new Engine;
    std::thread([e] { RunCallbackThread(*e); }).detach();
    return e;
  }();
  return *engine;
}

std::shared_ptr<Stream> FindStream(Engine& e, StreamHandle handle) {
  const auto it = e.streams.find(handle);
  return it == e.streams.end() ? nullptr : it->second;
}

Device* FindDevice(Engine& e, int device) {
  if (!e.usingTestDevices && !e.systemListed)
    ListSystemDevices(e);
  if (device < 1 || device > static_cast<int>(e.numbering.size()))
    return nullptr;
  return e.numbering[static_cast<size_t>(device - 1)];
}

void FreeStreamLocked(Engine& e, std::unique_lock<std::mutex>& lock, StreamHandle handle) {
  const auto it = e.streams.find(handle);
  if (it == e.streams.end())
    return;
  std::shared_ptr<Stream> stream = it->second;
  e.streams.erase(it);
  for (auto s = e.syncs.begin(); s != e.syncs.end();) {
    s = s->second.stream == handle ? e.syncs.erase(s) : std::next(s);
  }
  for (auto& slot : stream->device->slots) {
    Stream* expected = stream.get();
    slot.compare_exchange_strong(expected, nullptr);
  }
  stream->device->WaitForMixer();
  stream->freed.store(true);
  stream->Wake();
  // A callback of this stream running on the callback thread finishes before we return,
  // unless we are that callback.
  if (std::this_thread::get_id() != e.callbackThread) {
    e.delivered.wait(lock, [&] { return e.delivering != handle; });
  }
}

}  // namespace sndengine
