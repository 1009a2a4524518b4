#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The engine's device number behind a position in the list InitAudioDevices filled;
// 0 when that position holds no device.
int DeviceNumberAt(int32_t ListIndex);
// The name InitAudioDevices listed at that position; empty when there is none. Any thread.
std::string DeviceNameAt(int32_t ListIndex);

// The lasting ids (empty where the output gives none) and names of the list InitAudioDevices
// filled, read together. Any thread.
void ListedDevices(std::vector<std::string>& Ids, std::vector<std::string>& Names);

// Tells the installed audio error reporter (stderr unless the windows installed theirs).
void ReportAudioError(const std::string& Message);

// One output in the list InitAudioDevices filled, as the output knows it now.
struct TAudioOutput {
  int32_t Position = -1;  // in the list; what DeviceNumberAt takes
  int Device = 0;         // the engine's device number
  std::string Id;         // lasting: the sound server's sink name; "" for the default output
  std::string Name;
  bool Present = false;  // connected now
};

// Reads the output's devices again: the known ones keep their positions (also when they are
// gone, Present false), new ones are added after them. Not on the device callback.
std::vector<TAudioOutput> ListAudioOutputs();
