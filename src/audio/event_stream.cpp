/*
 * Opens an engine stream on the output an event's stored position resolves to, and explains why
 * none was opened. It also names the output a device number plays on and reads a stream's position
 * in milliseconds. CreateEventStream and WhyNoEventStream test an output first and the file's kind
 * second, so a zero Stream can be explained by WhyNoEventStream with the same arguments.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/engine/engine.h"
#include "audio/engine/units.h"
#include "audio/media_type.h"
#include "audio/output_choice.h"

void CreateEventStream(uint32_t& Stream, int32_t AudioDevice, const std::string& FileName,
                       int* Device) {
  // Zeroed first so that each early return leaves 0, meaning no stream was opened.
  Stream = 0;
  // Besides the number, this records a fallback in the output state when the stored position is
  // not listed.
  const int device = PlayingDeviceNumber(AudioDevice);
  if (Device != nullptr) {
    *Device = device;
  }
  if (device == 0 || !IsPlayableKind(GetMediaType(FileName))) {
    return;
  }
  Stream = sndengine::StreamCreateFile(device, FileName);
}

std::string DeviceOutputName(int Device, int64_t HeardNs) {
  sndengine::DeviceInfo info;
  if (!sndengine::GetDeviceInfo(Device, &info)) {
    return {};
  }
  // A HeardNs of 0 is taken as now on the steady clock.
  const int64_t at = HeardNs != 0 ? HeardNs
                                  : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
  // The list may be older than the output's own account of where it plays.
  if (!sndengine::DeviceStoodIn(Device, at) &&
      (info.present || sndengine::DeviceInitialized(Device))) {
    return info.name;
  }
  // Otherwise this gives the name of the first device, counting from 1, whose info carries no id,
  // or empty when there is none.
  for (int d = 1; sndengine::GetDeviceInfo(d, &info); ++d) {
    if (info.id.empty()) {
      return info.name;
    }
  }
  return {};
}

int32_t GetStreamPosition(uint32_t Stream) {
  // A negative engine position counts as 0, and milliseconds past the int32_t maximum are capped
  // there.
  const int64_t ms =
      sndengine::FramesToMsFloor(std::max<int64_t>(sndengine::GetPosition(Stream), 0));
  return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

std::string WhyNoEventStream(int32_t AudioDevice, const std::string& FileName, std::string* Short) {
  std::string shortReason;
  std::string reason;
  const int device = ChosenDeviceNumber(AudioDevice);
  if (device == 0 || !sndengine::DeviceInitialized(device)) {
    shortReason = "no output";
    reason = "There is no audio output to play on.";
  } else if (!IsPlayableKind(GetMediaType(FileName))) {
    shortReason = "unplayable kind";
    reason = "The audio file \"" + FileName + "\" is not of a kind that can be played.";
  } else {
    // Reached only with an initialized output and a playable kind, so the file itself is taken as
    // the cause.
    shortReason = "cannot decode";
    reason = "The audio file \"" + FileName + "\" cannot be read.";
  }
  if (Short != nullptr) {
    *Short = shortReason;
  }
  return reason;
}
