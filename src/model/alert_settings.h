#pragma once

// Where alerts go, as the settings file keeps it: <Alerts Webhook= Command= LateMs= /> under
// Settings, written only when one differs from the default.

#include <cstdint>
#include <string>

struct TAlertSettings {
  std::string Webhook;    // http(s) URL; empty: none
  std::string Command;    // split like a desktop entry's Exec; empty: none
  int32_t LateMs = 1000;  // a late firing is alerted past this

  bool Any() const { return !Webhook.empty() || !Command.empty(); }
  bool operator==(const TAlertSettings&) const = default;
};
