#pragma once

#include <cstdint>
#include <string>

// The engine's device number behind a position in the list InitAudioDevices filled;
// 0 when that position holds no device.
int DeviceNumberAt(int32_t ListIndex);

// Tells the user through the reporter SetAudioErrorReporter installed.
void ReportAudioError(const std::string& Message);
