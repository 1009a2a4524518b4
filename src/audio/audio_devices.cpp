#include "audio/audio_devices.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"
#include "audio/engine/pulse_output.h"
#include "audio/event_player.h"
#include "audio/output_state.h"
#include "audio/preparer.h"
#include "model/play_report.h"

namespace {

void WriteToStderr(const std::string& Message) {
  std::cerr << Message << std::endl;
}

std::mutex gMutex;
// List position -> engine device number, so a device that failed does not shift the rest.
std::vector<int> gDeviceNumbers;
std::vector<std::string> gDeviceNames;
// List position -> the device's lasting id, for naming the output in a change's report.
std::vector<std::string> gDeviceIds;
// The own engine's output opens devices when a stream first wants them.
bool gOpensOnDemand = false;
// A loss, a stand-in or no output was told last.
std::atomic<bool> gOutputTroubled{false};
// How long the program waits at start for a sound server before it plays through SDL.
constexpr int kServerWaitMs = 1000;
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

int32_t PositionOfId(const std::string& Id) {
  std::lock_guard lock(gMutex);
  for (size_t i = 0; i < gDeviceIds.size(); ++i) {
    if (gDeviceIds[i] == Id) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// On the output's thread: records the change for the windows and the as-played record.
// Touches neither the engine nor the output (the output's lock is held).
void TellOutputChange(const sndengine::OutputChange& Change) {
  using Kind = sndengine::OutputChange::Kind;
  TOutputState state;
  TPlayReport report;
  report.Result = TPlayResult::Output;
  report.Device = Change.device;
  report.AudioDevice = PositionOfId(Change.id);
  switch (Change.kind) {
    case Kind::Opened:
      state.Device = Change.playingOn;
      SetOutputState(state);
      // Opening is news only after a loss or a stand-in.
      if (!gOutputTroubled.exchange(false)) {
        return;
      }
      report.Reason = Change.device + " back";
      break;
    case Kind::Lost:
      report.Reason = Change.why == "sound server lost" ? Change.why : Change.device + " lost";
      state.Why = report.Reason;
      break;
    case Kind::Fallback:
      report.Reason = "playing on the default output";
      state.Device = Change.playingOn;
      state.Fallback = true;
      state.Why = Change.device + " is not connected";
      break;
    case Kind::Back:
      report.Reason = Change.device + " back";
      state.Device = Change.device;
      break;
    case Kind::NoOutput:
      report.Reason = "no output";
      state.Fallback = true;
      state.Why = Change.why.empty() ? "no output" : "no output: " + Change.why;
      break;
  }
  if (Change.kind != Kind::Opened) {
    SetOutputState(state);
  }
  gOutputTroubled = Change.kind != Kind::Opened && Change.kind != Kind::Back;
  ReportPlay(report);
}

// The sound server when one answers, else SDL.
std::unique_ptr<sndengine::OutputBackend> SystemOutputBackend(bool* OpensOnDemand) {
  auto pulse = std::make_unique<sndengine::PulseOutput>();
  if (pulse->Connected(kServerWaitMs)) {
    pulse->SetListener(TellOutputChange);
    *OpensOnDemand = true;
    return pulse;
  }
  *OpensOnDemand = false;
  return std::make_unique<sndengine::SystemOutput>();
}

}  // namespace

void SetAudioErrorReporter(TAudioErrorReporter Reporter) {
  std::lock_guard lock(gMutex);
  gReporter = Reporter ? std::move(Reporter) : TAudioErrorReporter(WriteToStderr);
}

void ReportAudioError(const std::string& Message) {
  Report(Message);
}

void InitAudioDevices(std::vector<std::string>& List) {
  List.clear();
  bool needed = false;
  {
    std::lock_guard lock(gMutex);
    needed = sndengine::InstalledEngine() == nullptr && !gOwnEngine;
  }
  if (needed) {
    // Made outside the lock: the output's thread takes it to name a device in a report.
    bool opensOnDemand = false;
    auto engine = std::make_unique<sndengine::Engine>(SystemOutputBackend(&opensOnDemand));
    std::lock_guard lock(gMutex);
    if (sndengine::InstalledEngine() == nullptr && !gOwnEngine) {
      gOwnEngine = std::move(engine);
      gOpensOnDemand = opensOnDemand;
      sndengine::InstallEngine(gOwnEngine.get());
    }
  }
  bool onDemand = false;
  {
    std::lock_guard lock(gMutex);
    onDemand = gOpensOnDemand && gOwnEngine && sndengine::InstalledEngine() == gOwnEngine.get();
  }
  std::vector<int> numbers;
  std::vector<std::string> ids;
  sndengine::DeviceInfo info;
  for (int device = 1; sndengine::GetDeviceInfo(device, &info); ++device) {
    // A sound server's devices open when a stream first wants them, and again after a loss;
    // other outputs cannot tell a device that fails later, so theirs are tried now.
    if (onDemand || sndengine::InitDevice(device)) {
      List.push_back(info.name);
      numbers.push_back(device);
      ids.push_back(info.id);
    } else {
      Report("Error initializing audio device " + std::to_string(device));
    }
  }
  {
    std::lock_guard lock(gMutex);
    gDeviceNumbers = std::move(numbers);
    gDeviceNames = List;
    gDeviceIds = std::move(ids);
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
    gDeviceNames.clear();
    gDeviceIds.clear();
    gOpensOnDemand = false;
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

std::string DeviceNameAt(int32_t ListIndex) {
  std::lock_guard lock(gMutex);
  if (ListIndex < 0 || static_cast<size_t>(ListIndex) >= gDeviceNames.size()) {
    return {};
  }
  return gDeviceNames[static_cast<size_t>(ListIndex)];
}

void ListedDevices(std::vector<std::string>& Ids, std::vector<std::string>& Names) {
  std::lock_guard lock(gMutex);
  Ids = gDeviceIds;
  Names = gDeviceNames;
}

std::vector<TAudioOutput> ListAudioOutputs() {
  sndengine::RefreshDevices();
  std::vector<int> numbers;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(gMutex);
    numbers = gDeviceNumbers;
    ids = gDeviceIds;
  }
  // Devices the output lists for the first time take the next positions.
  sndengine::DeviceInfo info;
  for (int device = 1; sndengine::GetDeviceInfo(device, &info); ++device) {
    if (info.present && std::find(numbers.begin(), numbers.end(), device) == numbers.end() &&
        std::find(ids.begin(), ids.end(), info.id) == ids.end()) {
      numbers.push_back(device);
      ids.push_back(info.id);
    }
  }
  std::vector<TAudioOutput> outputs;
  std::vector<std::string> names(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (!sndengine::GetDeviceInfo(numbers[i], &info)) {
      continue;
    }
    names[i] = info.name;
    outputs.push_back(
        TAudioOutput{static_cast<int32_t>(i), numbers[i], info.id, info.name, info.present});
  }
  {
    std::lock_guard lock(gMutex);
    gDeviceNumbers = std::move(numbers);
    gDeviceIds = std::move(ids);
    gDeviceNames = std::move(names);
  }
  return outputs;
}
