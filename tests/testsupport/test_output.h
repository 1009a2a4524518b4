#pragma once

// The engine on outputs a test pulls: devices with no clock and no latency, so that levels,
// fades, stop positions and syncs can be checked to the sample without a sound card.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine/engine.h"
#include "audio/engine/output.h"

namespace testsupport {

struct TestDeviceSpec {
  std::string name;
  bool failsToOpen = false;
};

class TestOutput : public sndengine::OutputBackend {
 public:
  explicit TestOutput(std::vector<TestDeviceSpec> devices);

  std::vector<sndengine::OutputDevice> ListDevices() override;
  bool Open(int index, const std::string& id, sndengine::DeviceClient* client,
            int64_t* latencyFrames) override;
  void Close(int index) override;
  void Rest(int index, bool rest) override;
  bool Pulled() const override { return true; }

  // Whether the engine last told `device` (numbered from 1) to rest, and how often it was
  // told to wake.
  bool Resting(int device);
  int Wakes(int device);

  // Mixes `frames` frames of `device` (numbered from 1) into `out` (interleaved stereo) and
  // returns once every sync the mixed frames reached has been delivered; silence when the
  // device is not open. Call from one test thread at a time.
  void Pull(int device, float* out, int64_t frames);
  // The same, telling the device that the first of these frames is heard at the steady-clock
  // instant `firstHeardNs`, so that starts at an instant land on a known frame.
  void PullAt(int device, float* out, int64_t frames, int64_t firstHeardNs);
  // As an unplugged device: no more mixing, the engine is told.
  void Lose(int device);

 private:
  sndengine::DeviceClient* Client(int device);

  const std::vector<TestDeviceSpec> fDevices;
  std::mutex fMutex;
  std::vector<sndengine::DeviceClient*> fClients;  // by index, null when not open
  std::vector<bool> fResting;
  std::vector<int> fWakes;
};

// An engine on a test output, installed for the free calls while it lives; the one before
// it comes back when it ends.
class TestEngine {
 public:
  explicit TestEngine(std::vector<TestDeviceSpec> devices = {{"Test output"}});
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  sndengine::Engine& Engine() { return *fEngine; }
  TestOutput& Output() { return *fOutput; }

  // The test engine made last and not yet ended, or null.
  static TestEngine* Current();

 private:
  TestOutput* fOutput;
  std::unique_ptr<sndengine::Engine> fEngine;
  sndengine::Engine* fPreviousInstalled;
  TestEngine* fPreviousCurrent;
};

// Installs an engine for the free calls while it lives; the one before it comes back after.
class ScopedInstall {
 public:
  explicit ScopedInstall(sndengine::Engine* engine) : fPrevious(sndengine::InstalledEngine()) {
    sndengine::InstallEngine(engine);
  }
  ~ScopedInstall() { sndengine::InstallEngine(fPrevious); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  sndengine::Engine* fPrevious;
};

// Pull on the current test engine's output (silence when there is none).
void PullTestDevice(int device, float* out, int64_t frames);

}  // namespace testsupport
