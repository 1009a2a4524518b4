#include "audio/audio_devices.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"
#include "audio/event_player.h"
#include "audio/preparer.h"

namespace {

void WriteToStderr(const std::string& Message) {
  std::cerr << Message << std::endl;
}

std::mutex gMutex;
// List position -> engine device number, so a device that failed does not shift the rest.
std::vector<int> gDeviceNumbers;
TAudioErrorReporter gReporter = WriteToStderr;
// The engine on the system's outputs that InitAudioDevices made, when nobody installed one.
std::unique_ptr<sndengine::Engine> gOwnEngine;

void Report(const std::string& Message) {
  TAudioErrorReporter reporter;
  {
    std::lock_guard lock(gMutex);
    reporter = gReporter;
  }
  reporter(Message);
}

}  // namespace

void SetAudioErrorReporter(TAudioErrorReporter Reporter) {
  std::lock_guard lock(gMutex);
  gReporter = Reporter ? std::move(Reporter) : TAudioErrorReporter(WriteToStderr);
}

void InitAudioDevices(std::vector<std::string>& List) {
  List.clear();
  {
    std::lock_guard lock(gMutex);
    if (sndengine::InstalledEngine() == nullptr && !gOwnEngine) {
      gOwnEngine = std::make_unique<sndengine::Engine>(std::make_unique<sndengine::SystemOutput>());
      sndengine::InstallEngine(gOwnEngine.get());
    }
  }
  std::vector<int> numbers;
  sndengine::DeviceInfo info;
  for (int device = 1; sndengine::GetDeviceInfo(device, &info); ++device) {
    if (sndengine::InitDevice(device)) {
      List.push_back(info.name);
      numbers.push_back(device);
    } else {
      Report("Error initializing audio device " + std::to_string(device));
    }
  }
  {
    std::lock_guard lock(gMutex);
    gDeviceNumbers = std::move(numbers);
  }
  // Events sound on these devices unless the program chose another player.
  if (!HasEventPlayerFactory()) {
    SetEventPlayerFactory(AudioEventPlayers(PostToQtUIThread));
  }
}

void ShutdownAudio() {
  // What is being prepared is finished first, on the engine still there.
  StopPreparer();
  std::unique_ptr<sndengine::Engine> own;
  sndengine::Engine* installed = nullptr;
  {
    std::lock_guard lock(gMutex);
    own = std::move(gOwnEngine);
    installed = sndengine::InstalledEngine();
    gDeviceNumbers.clear();
  }
  sndengine::InstallEngine(nullptr);
  if (installed != nullptr)
    installed->Shutdown();
}

int DeviceNumberAt(int32_t ListIndex) {
  std::lock_guard lock(gMutex);
  if (ListIndex < 0 || static_cast<size_t>(ListIndex) >= gDeviceNumbers.size()) {
    return 0;
  }
  return gDeviceNumbers[static_cast<size_t>(ListIndex)];
}
