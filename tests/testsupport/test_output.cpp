/*
 * Implements the test output backend and the test engine that owns it. The engine opens a device
 * through Open, which stores its DeviceClient under the mutex and reports zero latency. A test
 * then drives mixing itself through Pull or PullAt, which look the client up by a 1-based device
 * number, give the stream a short wait for data, mix, and wait for syncs. Rest and Lose change
 * device state that the test reads back through Resting and Wakes. TestEngine installs its engine
 * and makes itself current when built, and restores both previous ones when it ends, so instances
 * must end in the reverse order they were made.
 */
#include "testsupport/test_output.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

TestOutput::TestOutput(std::vector<TestDeviceSpec> devices)
    : fDevices(std::move(devices)),
      fClients(fDevices.size(), nullptr),
      fResting(fDevices.size(), false),
      fWakes(fDevices.size(), 0) {}

std::vector<sndengine::OutputDevice> TestOutput::ListDevices() {
  std::vector<sndengine::OutputDevice> names;
  // The same list every time, so the engine's index is the position here.
  for (size_t i = 0; i < fDevices.size(); ++i)
    names.push_back(sndengine::OutputDevice{"test" + std::to_string(i), fDevices[i].name});
  return names;
}

// Fails for an index out of range or for a spec marked failsToOpen. The id is ignored because the
// index alone selects the slot. Latency is always zero, since nothing buffers between the mix and
// the test.
bool TestOutput::Open(int index, const std::string& /*id*/, sndengine::DeviceClient* client,
                      int64_t* latencyFrames) {
  if (index < 0 || static_cast<size_t>(index) >= fDevices.size() ||
      fDevices[static_cast<size_t>(index)].failsToOpen) {
    return false;
  }
  std::lock_guard<std::mutex> lock(fMutex);
  fClients[static_cast<size_t>(index)] = client;
  *latencyFrames = 0;
  return true;
}

void TestOutput::Close(int index) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (index >= 0 && static_cast<size_t>(index) < fClients.size())
    fClients[static_cast<size_t>(index)] = nullptr;
}

void TestOutput::Rest(int index, bool rest) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (index < 0 || static_cast<size_t>(index) >= fResting.size())
    return;
  // A wake counts only when a resting device is woken. Rest(i, false) on a device that is already
  // awake leaves Wakes unchanged.
  if (!rest && fResting[static_cast<size_t>(index)])
    ++fWakes[static_cast<size_t>(index)];
  fResting[static_cast<size_t>(index)] = rest;
}

bool TestOutput::Resting(int device) {
  std::lock_guard<std::mutex> lock(fMutex);
  // Test numbers start at 1 while the engine's index starts at 0, so device 1 is slot 0. at()
  // throws for a number out of range.
  return fResting.at(static_cast<size_t>(device - 1));
}

int TestOutput::Wakes(int device) {
  std::lock_guard<std::mutex> lock(fMutex);
  return fWakes.at(static_cast<size_t>(device - 1));
}

sndengine::DeviceClient* TestOutput::Client(int device) {
  std::lock_guard<std::mutex> lock(fMutex);
  // Unlike Resting and Wakes, a number out of range gives null here instead of throwing, so Pull
  // falls back to silence.
  if (device < 1 || static_cast<size_t>(device) > fClients.size())
    return nullptr;
  return fClients[static_cast<size_t>(device - 1)];
}

void TestOutput::Pull(int device, float* out, int64_t frames) {
  PullAt(device, out, frames, -1);
}

void TestOutput::PullAt(int device, float* out, int64_t frames, int64_t firstHeardNs) {
  if (frames <= 0)
    return;
  sndengine::DeviceClient* client = Client(device);
  if (client == nullptr) {
    std::fill(out, out + frames * sndengine::kChannels, 0.0f);
    return;
  }
  // A test pulls far faster than real time: give each playing stream's decoder a moment to
  // catch up, so that a stall only shows when the source itself holds the data back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  // The first probe passes true and the later ones pass false. After 250 ms the loop gives up and
  // mixes anyway, so a source that really stalls cannot hang the test.
  if (!client->Buffered(frames, true)) {
    do {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (!client->Buffered(frames, false) && std::chrono::steady_clock::now() < deadline);
  }
  // Pull passes -1, which selects plain Mix; any instant of zero or more goes to MixAt.
  if (firstHeardNs < 0)
    client->Mix(out, frames);
  else
    client->MixAt(out, frames, firstHeardNs);
  client->WaitForSyncs();
}

void TestOutput::Lose(int device) {
  sndengine::DeviceClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (device < 1 || static_cast<size_t>(device) > fClients.size())
      return;
    // The client is taken out under the lock, so a later Pull sees null and mixes silence. Lost is
    // then called with fMutex released. A second Lose finds null and does nothing.
    std::swap(client, fClients[static_cast<size_t>(device - 1)]);
  }
  if (client != nullptr)
    client->Lost();
}

namespace {
TestEngine* gCurrent = nullptr;
}

TestEngine::TestEngine(std::vector<TestDeviceSpec> devices) {
  auto output = std::make_unique<TestOutput>(std::move(devices));
  // The raw pointer is kept before ownership moves to the engine; it stays valid as long as
  // fEngine lives.
  fOutput = output.get();
  fEngine = std::make_unique<sndengine::Engine>(std::move(output));
  fPreviousInstalled = sndengine::InstalledEngine();
  sndengine::InstallEngine(fEngine.get());
  fPreviousCurrent = gCurrent;
  gCurrent = this;
}

// The previous installation is restored before the engine is destroyed, so the free calls never
// reach an engine that is being torn down.
TestEngine::~TestEngine() {
  gCurrent = fPreviousCurrent;
  sndengine::InstallEngine(fPreviousInstalled);
  fEngine.reset();
}

TestEngine* TestEngine::Current() {
  return gCurrent;
}

// Free counterpart of Pull for code that holds no TestEngine. With no current engine it writes
// silence, and it writes nothing at all for zero or negative frame counts.
void PullTestDevice(int device, float* out, int64_t frames) {
  if (TestEngine* engine = TestEngine::Current()) {
    engine->Output().Pull(device, out, frames);
  } else if (frames > 0) {
    std::fill(out, out + frames * sndengine::kChannels, 0.0f);
  }
}

}  // namespace testsupport
