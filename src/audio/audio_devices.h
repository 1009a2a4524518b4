#pragma once

#include <cstdint>
#include <string>

// The engine's device number behind a position in the list InitAudioDevices filled;
// 0 when that position holds no device.
int DeviceNumberAt(int32_t ListIndex);
// The name InitAudioDevices listed at that position; empty when there is none. Any thread.
std::string DeviceNameAt(int32_t ListIndex);

// Tells the installed audio error reporter (stderr unless the windows installed theirs).
void ReportAudioError(const std::string& Message);
