#include "audio/audio_devices.h"

#include <iostream>
#include <mutex>
#include <utility>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/event_player.h"

namespace {

void WriteToStderr(const std::string& Message) {
  std::cerr << Message << std::endl;
}

std::mutex gMutex;
// List position -> engine device number, so a device that failed does not shift the rest.
std::vector<int> gDeviceNumbers;
TAudioErrorReporter gReporter = WriteToStderr;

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

int DeviceNumberAt(int32_t ListIndex) {
  std::lock_guard lock(gMutex);
  if (ListIndex < 0 || static_cast<size_t>(ListIndex) >= gDeviceNumbers.size()) {
    return 0;
  }
  return gDeviceNumbers[static_cast<size_t>(ListIndex)];
}
