#include "audio/output_choice.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/output_state.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/stored_values.h"

namespace {

// An output is remembered by the lasting id it gives (a sound server's sink name), or by its
// name where it gives none.
const std::string& RememberedName(const TListedOutput& Output) {
  return Output.Id.empty() ? Output.Name : Output.Id;
}

// A file written before ids names the output as it was shown; an output remembered by
// that very text comes first, so one shown as another's id does not take its place.
int32_t Find(const std::vector<TListedOutput>& Listed, const std::string& Stored) {
  if (Stored.empty()) {
    return -1;
  }
  for (size_t i = 0; i < Listed.size(); ++i) {
    if (RememberedName(Listed[i]) == Stored) {
      return static_cast<int32_t>(i);
    }
  }
  for (size_t i = 0; i < Listed.size(); ++i) {
    if (Listed[i].Name == Stored) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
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

// The event outputs whose absence was told, until they are back.
std::mutex gToldAbsentMutex;
std::set<std::string> gToldAbsent;

}  // namespace

TOutputChoice ChooseOutput(const TOutputRef& Stored, const std::vector<TListedOutput>& Listed) {
  if (Listed.empty()) {
    return {Stored.Position, false, kNoOutput};
  }
  if (!Stored.Id.empty()) {
    const int32_t found = Find(Listed, Stored.Id);
    if (found >= 0) {
      return {found, false, ""};
    }
    const std::string& shown = Stored.Name.empty() ? Stored.Id : Stored.Name;
    return {0, true, shown + " is not connected: playing on the default output"};
  }
  if (Stored.Position >= 0 && static_cast<size_t>(Stored.Position) < Listed.size()) {
    return {Stored.Position, false, ""};
  }
  return {0, true, WhyNoDeviceAt(Stored.Position)};
}

std::vector<TListedOutput> ListedOutputs() {
  std::vector<std::string> ids, names;
  ListedDevices(ids, names);
  std::vector<TListedOutput> listed;
  for (size_t i = 0; i < ids.size() && i < names.size(); ++i) {
    listed.push_back({ids[i], names[i]});
  }
  return listed;
}

void RefreshAudioDevices(std::vector<std::string>& List) {
  InitAudioDevices(List);
}

std::string AudioDeviceName(int32_t Position) {
  const std::vector<TListedOutput> listed = ListedOutputs();
  if (Position < 0 || static_cast<size_t>(Position) >= listed.size()) {
    return {};
  }
  return RememberedName(listed[static_cast<size_t>(Position)]);
}

int32_t FindAudioDevice(const std::string& Stored) {
  return Find(ListedOutputs(), Stored);
}

TOutputChoice ResolveAudioDevice(const TOutputRef& Stored) {
  return ChooseOutput(Stored, ListedOutputs());
}

TOutputRef ScheduleOutput(const TSchedule& Source) {
  return {Source.AudioDeviceName, Source.AudioDeviceShownName, Source.AudioDevice()};
}

TOutputChoice UseScheduleOutput(TSchedule& Target) {
  const std::vector<TListedOutput> listed = ListedOutputs();
  const TOutputChoice choice = ChooseOutput(ScheduleOutput(Target), listed);
  // Without a name the stored position is all there is: it stays, and the events fall back
  // when they play, so the device is used again once the list holds it.
  if (!Target.AudioDeviceName.empty() && !choice.Fallback && choice.Why.empty()) {
    Target.AudioDeviceShownName = listed[static_cast<size_t>(choice.Position)].Name;
  }
  if (!Target.AudioDeviceName.empty() && choice.Position != Target.AudioDevice()) {
    Target.SetAudioDevice(choice.Position);
  }
  const bool changed = Record({DeviceNameAt(choice.Position), choice.Fallback, choice.Why});
  if (changed && choice.Fallback) {
    ReportAudioError(choice.Why + ".");
  }
  return choice;
}

std::vector<int32_t> UseEventOutputs(const std::vector<std::string>& Ids) {
  const std::vector<TListedOutput> listed = ListedOutputs();
  std::vector<int32_t> positions;
  std::vector<std::pair<std::string, std::string>> gone;  // id, why
  std::vector<std::string> back;
  {
    std::lock_guard lock(gToldAbsentMutex);
    for (const std::string& id : Ids) {
      TOutputChoice choice{0, false, ""};
      if (!id.empty()) {
        choice = ChooseOutput({id, {}, -1}, listed);
        if (choice.Fallback) {
          if (gToldAbsent.insert(id).second) {
            gone.emplace_back(id, choice.Why);
          }
        } else if (choice.Why.empty() && gToldAbsent.erase(id) != 0) {
          back.push_back(id);
        }
      }
      if (std::find(positions.begin(), positions.end(), choice.Position) == positions.end()) {
        positions.push_back(choice.Position);
      }
    }
  }
  // Told as the output tells a sink of its own that went or came back: in the output state
  // and as an output line of the as-played record.
  for (const auto& [id, why] : gone) {
    RecordEventFallback(0, why);
    TPlayReport report;
    report.Result = TPlayResult::Output;
    report.Device = id;
    report.Reason = "playing on the default output";
    ReportPlay(report);
  }
  for (const std::string& id : back) {
    TPlayReport report;
    report.Result = TPlayResult::Output;
    report.Device = id;
    report.Reason = id + " back";
    ReportPlay(report);
  }
  return positions;
}

void RecordEventFallback(int32_t Position, const std::string& Why) {
  Record({DeviceNameAt(Position), true, Why});
}

int ChosenDeviceNumber(int32_t Position, TOutputChoice* Choice) {
  const TOutputChoice choice = ResolveAudioDevice({{}, {}, Position});
  if (Choice != nullptr) {
    *Choice = choice;
  }
  return choice.Why == kNoOutput ? 0 : DeviceNumberAt(choice.Position);
}

std::string PlayingOutputName(int32_t Position) {
  TOutputChoice choice;
  return ChosenDeviceNumber(Position, &choice) != 0 ? DeviceNameAt(choice.Position) : "";
}

int PlayingDeviceNumber(int32_t Position) {
  TOutputChoice choice;
  const int device = ChosenDeviceNumber(Position, &choice);
  if (device != 0 && choice.Fallback) {
    Record({DeviceNameAt(choice.Position), true, choice.Why});
  }
  return device;
}
