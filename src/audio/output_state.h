#pragma once

// Which output the schedule sounds on right now, for the window's status bar and the
// notification area. The playing side sets it when the output changes (a device lost, a
// fallback to the default output, the device back); the windows read it. Any thread.

#include <cstdint>
#include <string>

struct TOutputState {
  std::string Device;     // the output in use, by its name; empty when none can be opened
  bool Fallback = false;  // not the chosen output
  std::string Why;        // why a fallback or no output, as a short sentence; else empty
  uint64_t Changes = 0;   // moves on every SetOutputState, so a reader sees that it changed
};

TOutputState OutputState();
// Records the new state (Changes is counted here).
void SetOutputState(const TOutputState& State);
