// Test outputs: devices whose mix a test pulls, with no latency, so that levels, fades,
// stop positions and syncs can be checked to the sample without a sound card.

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/engine/engine_state.h"

namespace sndengine {

void UseTestDevices(const std::vector<TestDeviceSpec>& devices) {
  Engine& e = GetEngine();
  std::unique_lock<std::mutex> lock(e.mutex);
  // Every stream goes with the numbering it was made on, so each test starts clean.
  while (!e.streams.empty())
    FreeStreamLocked(e, lock, e.streams.begin()->first);
  if (devices.empty()) {
    e.usingTestDevices = false;
    e.numbering = e.systemDevices;
    if (!e.systemListed)
      ListSystemDevices(e);
    return;
  }
  e.usingTestDevices = true;
  e.numbering.clear();
  for (const TestDeviceSpec& spec : devices) {
    auto device = std::make_unique<Device>();
    device->kind = Device::Kind::Test;
    device->name = spec.name;
    device->failsToInit = spec.fails_to_init;
    e.numbering.push_back(device.get());
    e.allDevices.push_back(std::move(device));
  }
}

void PullTestDevice(int device, float* out, int64_t frames) {
  if (frames <= 0)
    return;
  Engine& e = GetEngine();
  Device* d = nullptr;
  std::vector<std::shared_ptr<Stream>> playing;
  {
    std::lock_guard<std::mutex> lock(e.mutex);
    d = FindDevice(e, device);
    if (d != nullptr) {
      for (const auto& [handle, s] : e.streams) {
        if (s->device == d && s->control.play)
          playing.push_back(s);
      }
    }
  }
  if (d == nullptr || d->kind != Device::Kind::Test || !d->open.load()) {
    std::fill(out, out + frames * kChannels, 0.0f);
    return;
  }
  // A test pulls far faster than real time: give each playing stream's decoder a moment to
  // catch up, so that a stall only shows when the source itself holds the data back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (const auto& s : playing) {
    if (s->ring.AvailableFrames() < s->ring.Capacity() / 2)
      s->Wake();
    while (!s->sourceEnded.load() && s->ring.AvailableFrames() < static_cast<size_t>(frames) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  playing.clear();

  d->Mix(out, frames);
  const uint64_t target = d->eventsPushed.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(e.mutex);
  if (d->eventsHandled.load() >= target)
    return;
  e.callbackPoked = true;
  e.callbackWake.notify_one();
  e.delivered.wait(lock, [&] { return d->eventsHandled.load() >= target; });
}

}  // namespace sndengine
