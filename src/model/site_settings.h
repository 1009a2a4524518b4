#pragma once

// The site this building belongs to, as the settings file keeps it:
// <Mqtt Url= Building= Role= /> under Settings, written only when one is set. The broker's
// password is never here (mqtt-password beside the settings file).

#include <string>

struct TSiteSettings {
  std::string Url;       // mqtt://USER@host:1883/SITE or mqtts://...; empty: no site
  std::string Building;  // this building's name within the site
  std::string Role;      // "leader" or "follower"

  bool Any() const { return !Url.empty() || !Building.empty() || !Role.empty(); }
  bool operator==(const TSiteSettings&) const = default;
};
