#pragma once

// What the settings dialog decides, and the one place it is stored in the schedule.

#include <cstdint>
#include <string>

#include "model/remote_settings.h"

class TSchedule;

// What the dialog's controls held when OK closed it.
struct TSettingsChoice {
  int32_t AudioDevice = 0;  // -1: keep the stored output (nothing selected, or it is absent)
  bool MinimiseToTray = false;
  bool StartMinimised = false;
  std::string AudioDeviceName;  // the chosen output's name; empty for the default output
  TRemoteSettings Remote;       // read at the next start
};

// The one writer of the settings: stores the choice in the schedule, gives every event the
// device and marks the schedule modified. An AudioDevice of -1 keeps the stored output.
void ApplySettings(TSchedule& Target, const TSettingsChoice& Choice);
