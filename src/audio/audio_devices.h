#pragma once

#include <cstdint>

// The engine's device number behind a position in the list InitAudioDevices filled;
// 0 when that position holds no device.
int DeviceNumberAt(int32_t ListIndex);
