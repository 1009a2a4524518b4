#pragma once

// Remote access as the settings file keeps it: <RemoteAccess Address= Port= Certificate= Key= />
// under Settings, written only when an address is set. The password is not here: only its
// hash is kept, in a file of its own beside the settings file.

#include <cstdint>
#include <string>

struct TRemoteSettings {
  static constexpr uint16_t kDefaultPort = 8380;

  std::string Address;  // empty: remote access is off
  uint16_t Port = kDefaultPort;
  std::string Certificate;  // both or neither: HTTPS only when given
  std::string Key;

  bool On() const { return !Address.empty(); }
  bool operator==(const TRemoteSettings&) const = default;
};
