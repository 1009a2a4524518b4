#pragma once

// Where a building finds its site: the broker's address, the site's and the building's names,
// its role, and the broker's password. The password must be usable to log in, so unlike the
// remote access password it is kept as it is, in mqtt-password (mode 0600) beside the
// settings file, never in the settings file nor in any message.

#include <QString>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

struct TCommandLineOptions;
struct TSiteSettings;

struct TSiteOptions {
  bool Tls = false;
  std::string User;  // empty: the broker is asked without a user name
  std::string Host;
  uint16_t Port = 0;
  std::string Site;
  std::string Building;
  bool Leader = false;
  std::string CaFile;    // empty with Tls: the system's authorities
  std::string Password;  // empty: none is given to the broker

  std::string TopicPrefix() const { return "sonarelle/" + Site + "/"; }
  std::string TimetableTopic() const { return TopicPrefix() + "timetable"; }
  std::string StatusTopic(const std::string& Name) const {
    return TopicPrefix() + "status/" + Name;
  }
};

// mqtt://[USER@]HOST[:PORT]/SITE (1883 when no port) or mqtts://... (8883, TLS). Fills Tls,
// User, Host, Port and Site; false with Error when Url is not one. A name of a site or a
// building holds no '/', '+' or '#' (they would change the topics).
bool ParseSiteUrl(const std::string& Url, TSiteOptions& Options, std::string& Error);
bool IsTopicName(const std::string& Name);

QString MqttPasswordFileOf(const QString& SettingsFile);

// Reads one line from In (without echo when In is a terminal) and keeps it in mqtt-password,
// replacing the file whole. Returns the exit status; what went wrong goes to Err.
int SetMqttPasswordFromInput(const QString& SettingsFile, std::istream& In, std::ostream& Err);

// The kept password; nullopt when there is none. Throws std::runtime_error when the file is
// there but cannot be read.
std::optional<std::string> ReadMqttPassword(const QString& SettingsFile);

// This run's site: the command line's options over what the settings file keeps. nullopt
// with Error empty when no site is named; with Error set when what is named cannot be used.
std::optional<TSiteOptions> SiteOptionsFor(const TCommandLineOptions& Options,
                                           const TSiteSettings& Stored, const QString& SettingsFile,
                                           std::string& Error);
