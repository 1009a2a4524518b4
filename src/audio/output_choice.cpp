#include "audio/output_choice.h"

#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/engine/engine.h"
#include "audio/output_state.h"
#include "model/project_classes.h"
#include "model/stored_values.h"

namespace {

// A device is remembered by the lasting id its output gives (a sound server's sink name),
// or by its name where the output gives none. A file written before ids still names it.
std::string RememberedName(const sndengine::DeviceInfo& Info) {
  return Info.id.empty() ? Info.name : Info.id;
}

bool IsStoredDevice(const sndengine::DeviceInfo& Info, const std::string& Stored) {
  return !Stored.empty() && (RememberedName(Info) == Stored || Info.name == Stored);
}

bool InfoAt(int32_t Position, sndengine::DeviceInfo& Info) {
  const int device = DeviceNumberAt(Position);
  return device != 0 && sndengine::GetDeviceInfo(device, &Info);
}

std::string WhyNoDeviceAt(int32_t Position) {
  if (Position < 0) {
    return "No output was chosen: playing on the default output";
  }
  return "Output number " + OutputNumberText(Position) +
         " is not in the list: playing on the default output";
}

constexpr const char* kNoOutput = "There is no audio output to play on";

// Records State unless it is what the output state already says, so that many events due
// on a missing position change it once; true when it changed.
bool Record(const TOutputState& State) {
  const TOutputState now = OutputState();
  if (now.Changes != 0 && now.Device == State.Device && now.Fallback == State.Fallback &&
      now.Why == State.Why) {
    return false;
  }
  SetOutputState(State);
  return true;
}

}  // namespace

void RefreshAudioDevices(std::vector<std::string>& List) {
  InitAudioDevices(List);
}

std::string AudioDeviceName(int32_t Position) {
  sndengine::DeviceInfo info;
  return InfoAt(Position, info) ? RememberedName(info) : std::string();
}

int32_t FindAudioDevice(const std::string& Stored) {
  for (int32_t position = 0; DeviceNumberAt(position) != 0; ++position) {
    sndengine::DeviceInfo info;
    if (InfoAt(position, info) && IsStoredDevice(info, Stored)) {
      return position;
    }
  }
  return -1;
}

TOutputChoice ResolveAudioDevice(int32_t Position, const std::string& Name) {
  if (DeviceNumberAt(0) == 0) {
    return {Position, false, kNoOutput};
  }
  if (!Name.empty()) {
    const int32_t found = FindAudioDevice(Name);
    if (found >= 0) {
      return {found, false, ""};
    }
    return {0, true, Name + " is not connected: playing on the default output"};
  }
  if (DeviceNumberAt(Position) != 0) {
    return {Position, false, ""};
  }
  return {0, true, WhyNoDeviceAt(Position)};
}

TOutputChoice UseScheduleOutput(TSchedule& Target) {
  const TOutputChoice choice = ResolveAudioDevice(Target.AudioDevice(), Target.AudioDeviceName);
  // Without a name the stored position is all there is: it stays, and the events fall back
  // when they play, so the device is used again once the list holds it.
  if (!Target.AudioDeviceName.empty() && choice.Position != Target.AudioDevice()) {
    Target.SetAudioDevice(choice.Position);
  }
  const bool changed = Record({DeviceNameAt(choice.Position), choice.Fallback, choice.Why});
  if (changed && choice.Fallback) {
    ReportAudioError(choice.Why + ".");
  }
  return choice;
}

int PlayingDeviceNumber(int32_t Position) {
  const int device = DeviceNumberAt(Position);
  if (device != 0) {
    return device;
  }
  const int fallback = DeviceNumberAt(0);
  if (fallback == 0) {
    return 0;
  }
  Record({DeviceNameAt(0), true, WhyNoDeviceAt(Position)});
  return fallback;
}
