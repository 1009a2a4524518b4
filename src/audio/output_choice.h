#pragma once

// The output the schedule sounds on: found again by its name when the list changed, and the
// default output (list position 0) when the chosen one is not there, said once.

#include <cstdint>
#include <string>
#include <vector>

class TSchedule;

struct TOutputChoice {
  int32_t Position = 0;   // list position to play on
  bool Fallback = false;  // the chosen output is not there: the default output instead
  std::string Why;        // why a fallback, or that there is no output at all; else empty
};

// Re-reads the outputs present now into List, as InitAudioDevices does.
void RefreshAudioDevices(std::vector<std::string>& List);

// The name the device at a list position is remembered by; empty when there is none.
std::string AudioDeviceName(int32_t Position);
// The list position of the device remembered as Stored; -1 when it is not listed.
int32_t FindAudioDevice(const std::string& Stored);

// A stored name wins when its device is listed (wherever it is now); a name not listed, or a
// position that holds no device, gives the default output and the reason.
TOutputChoice ResolveAudioDevice(int32_t Position, const std::string& Name);

// Resolves the schedule's output: its position moves to where the named device is now, or
// to the default output when the name is absent (the name is kept, so the device is used
// again once it is back). Records the output state, and tells the user of a fallback through
// the audio error reporter unless that very fallback was already recorded.
TOutputChoice UseScheduleOutput(TSchedule& Target);

// The engine's device to play a list position on: the default output's when the position
// holds none, recorded in the output state (once, not per event), never told in a message box.
// 0 when there is no output at all.
int PlayingDeviceNumber(int32_t Position);
