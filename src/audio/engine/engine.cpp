// The engine's lifetime: its devices, its threads, and the end that stops them all.

#include <algorithm>
#include <chrono>

#include "audio/engine/engine_state.h"

namespace sndengine {

Engine::Engine(std::unique_ptr<OutputBackend> output)
    : fState(std::make_unique<EngineState>(std::move(output))) {
  EngineState& e = *fState;
  e.callbackThread = std::thread([&e] { RunCallbackThread(e); });
}

Engine::~Engine() {
  Shutdown();
}

void Engine::Shutdown() {
  EngineState& e = *fState;
  std::vector<DecoderThread> decoders;
  {
    std::unique_lock<std::mutex> lock(e.mutex);
    if (e.shutDown)
      return;
    e.shutDown = true;
    while (!e.streams.empty())
      FreeStreamLocked(e, lock, e.streams.begin()->first);
    e.stopping = true;
    decoders = std::move(e.decoders);
    e.decoders.clear();
  }
  e.callbackWake.notify_all();
  e.delivered.notify_all();  // a test's pull waiting for syncs gives up
  e.callbackThread.join();
  // Every stream is unlinked from its device, so a mix still running touches none of them.
  for (const auto& d : e.devices) {
    if (d->open.exchange(false) || d->lost.load() != 0)
      e.output->Close(d->index);
  }
  for (DecoderThread& t : decoders)
    t.thread.join();
}

OutputBackend& Engine::Output() {
  return *fState->output;
}

EngineStats Engine::Stats() const {
  EngineState& e = *fState;
  std::lock_guard<std::mutex> lock(e.mutex);
  EngineStats stats;
  for (const auto& d : e.devices) {
    stats.underruns += d->underruns.load();
    stats.syncsReached += d->syncsReached.load();
    stats.devicesLost += d->lost.load();
  }
  stats.syncsDelivered = e.syncsDelivered;
  stats.syncsDiscarded = e.syncsDiscarded;
  return stats;
}

std::shared_ptr<Stream> FindStream(EngineState& e, StreamHandle handle) {
  const auto it = e.streams.find(handle);
  return it == e.streams.end() ? nullptr : it->second;
}

Device* FindDevice(EngineState& e, int device) {
  if (e.shutDown)
    return nullptr;
  if (!e.listed)
    ListDevicesLocked(e);
  if (device < 1 || device > static_cast<int>(e.devices.size()))
    return nullptr;
  return e.devices[static_cast<size_t>(device - 1)].get();
}

void ListDevicesLocked(EngineState& e) {
  e.listed = true;
  const std::vector<OutputDevice> listed = e.output->ListDevices();
  const bool pulled = e.output->Pulled();
  for (const auto& d : e.devices)
    d->present = false;
  for (const OutputDevice& o : listed) {
    const auto known = std::find_if(e.devices.begin(), e.devices.end(),
                                    [&](const auto& d) { return d->id == o.id; });
    if (known != e.devices.end()) {
      (*known)->name = o.name;
      (*known)->present = true;
      continue;
    }
    const int index = static_cast<int>(e.devices.size());
    e.devices.push_back(std::make_unique<Device>(e, index, o.id, o.name, pulled));
  }
}

void FreeStreamLocked(EngineState& e, std::unique_lock<std::mutex>& lock, StreamHandle handle) {
  const auto it = e.streams.find(handle);
  if (it == e.streams.end())
    return;
  std::shared_ptr<Stream> stream = it->second;
  e.streams.erase(it);
  for (auto s = e.syncs.begin(); s != e.syncs.end();) {
    s = s->second.stream == handle ? e.syncs.erase(s) : std::next(s);
  }
  Device& device = *stream->device;
  for (auto& slot : device.slots) {
    Stream* expected = stream.get();
    slot.compare_exchange_strong(expected, nullptr);
  }
  device.WaitForMixer();
  // What the mixer reached and nobody took goes with the stream.
  uint64_t dropped = 0;
  for (SyncSlot& slot : stream->syncs) {
    const uint32_t reached = slot.reached.load(std::memory_order_acquire);
    dropped += reached - slot.handled.load();
    slot.handled.store(reached);
  }
  e.syncsDiscarded += dropped;
  device.syncsHandled.fetch_add(dropped);
  stream->freed.store(true);
  stream->Wake();
  e.delivered.notify_all();
  // A callback of this stream running on the callback thread finishes before we return,
  // unless we are that callback.
  if (std::this_thread::get_id() != e.callbackThreadId) {
    e.delivered.wait(lock, [&] { return e.delivering != handle; });
  }
}

namespace {
// Long enough that a schedule sounding every few seconds keeps its output awake.
constexpr int64_t kRestAfterNs = 3'000'000'000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HasStream(const EngineState& e, const Device& d) {
  return std::any_of(e.streams.begin(), e.streams.end(),
                     [&](const auto& entry) { return entry.second->device == &d; });
}
}  // namespace

void WakeDeviceLocked(EngineState& e, Device& d) {
  d.emptySinceNs = 0;
  if (d.resting) {
    d.resting = false;
    e.output->Rest(d.index, false);
  }
}

void RestIdleDevicesLocked(EngineState& e) {
  const int64_t now = SteadyNs();
  for (const auto& d : e.devices) {
    if (d->resting || !d->open.load())
      continue;
    if (HasStream(e, *d)) {
      d->emptySinceNs = 0;
    } else if (d->emptySinceNs == 0) {
      d->emptySinceNs = now;
    } else if (now - d->emptySinceNs >= kRestAfterNs) {
      d->resting = true;
      e.output->Rest(d->index, true);
    }
  }
}

void StartDecoderThread(EngineState& e, std::shared_ptr<Stream> stream) {
  // Threads of streams freed earlier that have finished are joined here, so they never pile
  // up; the rest are joined when the engine ends.
  auto finished = std::partition(e.decoders.begin(), e.decoders.end(),
                                 [](const DecoderThread& t) { return !t.done->load(); });
  for (auto t = finished; t != e.decoders.end(); ++t)
    t->thread.join();
  e.decoders.erase(finished, e.decoders.end());

  auto done = std::make_shared<std::atomic<bool>>(false);
  // One thread per stream: a file that blocks on a slow disk stalls only its own stream.
  // The thread holds a reference, so the source may be closed here rather than by a caller.
  std::thread thread([s = std::move(stream), done]() mutable {
    RunDecoder(*s);
    s.reset();
    done->store(true);
  });
  e.decoders.push_back(DecoderThread{std::move(thread), std::move(done)});
}

// --- DeviceClient -----------------------------------------------------------------------

void Device::Lost() {
  lost.fetch_add(1);
  open.store(false);
}

void Device::SetLatency(int64_t frames) {
  latencyFrames.store(std::max<int64_t>(frames, 0));
}

bool Device::Buffered(int64_t frames, bool wake) {
  std::lock_guard<std::mutex> lock(engine.mutex);
  bool ready = true;
  for (const auto& [handle, s] : engine.streams) {
    if (s->device != this || !s->control.play)
      continue;
    if (wake && s->ring.AvailableFrames() < s->ring.Capacity() / 2)
      s->Wake();
    if (!s->sourceEnded.load() && s->ring.AvailableFrames() < static_cast<size_t>(frames))
      ready = false;
  }
  return ready;
}

void Device::WaitForSyncs() {
  const uint64_t target = syncsReached.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(engine.mutex);
  if (syncsHandled.load() >= target)
    return;
  engine.callbackPoked = true;
  engine.callbackWake.notify_one();
  engine.delivered.wait(lock, [&] { return syncsHandled.load() >= target || engine.stopping; });
}

}  // namespace sndengine
