/*
 * Builds a TSiteOptions from the command line and the stored site settings, with command-line
 * values winning field by field. ParseSiteUrl fills the broker and site, the building's name and
 * role are checked, and the broker's password is read from the mqtt-password file beside the
 * settings file. SetMqttPasswordFromInput writes that file and ReadMqttPassword reads its first
 * line back; both get the path from MqttPasswordFileOf, so they always agree on it.
 */
#include "site/site_options.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/command_line.h"
#include "app/secret_file.h"
#include "model/site_settings.h"

bool IsTopicName(const std::string& Name) {
  // A name becomes one topic level: '/' would add a level and '+' or '#' are MQTT wildcards, so
  // any of them would change the topics built from it. An empty name or one holding NUL is refused
  // too.
  return !Name.empty() && Name.find_first_of("/+#") == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

bool ParseSiteUrl(const std::string& Url, TSiteOptions& Options, std::string& Error) {
  // StrictMode makes QUrl reject bad characters and percent-encodings instead of repairing them,
  // so isValid below catches them.
  const QUrl url(QString::fromStdString(Url), QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
    Error = "\"" + Url + "\" is not mqtt://USER@HOST:PORT/SITE nor mqtts://USER@HOST:PORT/SITE";
    return false;
  }
  if (url.host().isEmpty()) {
    Error = "\"" + Url + "\" names no broker";
    return false;
  }
  if (!url.password().isEmpty()) {
    Error = "the password goes to --mqtt-password, never into the URL";
    return false;
  }
  if (url.hasQuery() || url.hasFragment()) {
    Error = "\"" + Url + "\" has more than a site after the broker";
    return false;
  }
  const std::string site = url.path(QUrl::FullyDecoded).mid(1).toStdString();
  if (url.path().isEmpty() || !IsTopicName(site)) {
    Error = "\"" + Url + "\" names no site (one name after the broker, without /, + or #)";
    return false;
  }
  Options.Tls = scheme == QLatin1String("mqtts");
  Options.User = url.userName(QUrl::FullyDecoded).toStdString();
  Options.Host = url.host().toStdString();
  Options.Port = static_cast<uint16_t>(url.port(Options.Tls ? 8883 : 1883));
  Options.Site = site;
  return true;
}

QString MqttPasswordFileOf(const QString& SettingsFile) {
  return QFileInfo(SettingsFile).absoluteDir().filePath(QStringLiteral("mqtt-password"));
}

int SetMqttPasswordFromInput(const QString& SettingsFile, std::istream& In, std::ostream& Err) {
  std::string password = ReadSecretLine(In, Err, "Password for the MQTT broker: ");
  // An empty answer is refused before the file is touched, so any kept password stays as it was.
  if (password.empty()) {
    Err << "sonarelle: no password given; nothing was changed.\n";
    return 2;
  }
  const QString file = MqttPasswordFileOf(SettingsFile);
  try {
    // The newline ends the line that ReadMqttPassword's getline reads back.
    WriteOwnerOnlyFile(file.toStdString(), password + "\n");
  } catch (const std::exception& error) {
    // The password is wiped on the failing path too, before returning.
    WipeSecret(password);
    Err << "sonarelle: " << error.what() << '\n';
    return 1;
  }
  WipeSecret(password);
  Err << "sonarelle: the MQTT broker's password is kept in " << file.toStdString() << ".\n";
  return 0;
}

std::optional<std::string> ReadMqttPassword(const QString& SettingsFile) {
  const std::string file = MqttPasswordFileOf(SettingsFile).toStdString();
  std::ifstream in(file);
  if (!in) {
    // A missing file means no password, which SiteOptionsFor turns into an empty one. Any other
    // failure to open is an error.
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
  }
  std::string password;
  std::getline(in, password);
  // Only the first line counts, and a '\r' left by a CRLF line end is cut off.
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return password;
}

std::optional<TSiteOptions> SiteOptionsFor(const TCommandLineOptions& Options,
                                           const TSiteSettings& Stored, const QString& SettingsFile,
                                           std::string& Error) {
  Error.clear();
  // A URL given on the command line replaces the stored one even when empty. An empty URL from
  // either source means no site: nullopt with Error cleared.
  const std::string url = Options.MqttUrl ? Options.MqttUrl->toStdString() : Stored.Url;
  if (url.empty()) {
    return std::nullopt;
  }
  TSiteOptions site;
  if (!ParseSiteUrl(url, site, Error)) {
    return std::nullopt;
  }
  site.Building = Options.Building ? Options.Building->toStdString() : Stored.Building;
  if (!IsTopicName(site.Building)) {
    Error = site.Building.empty()
                ? "a site needs this building's name (--building NAME)"
                : "the building's name \"" + site.Building + "\" may not hold /, + or #";
    return std::nullopt;
  }
  // A building that does not say so never publishes a timetable over its site's.
  const std::string role = Options.Role ? Options.Role->toStdString() : Stored.Role;
  if (!role.empty() && role != "leader" && role != "follower") {
    Error = "the role \"" + role + "\" is neither leader nor follower";
    return std::nullopt;
  }
  // An empty role makes a follower.
  site.Leader = role == "leader";
  site.CaFile = Options.MqttCa.toStdString();
  try {
    // Read only after every other check passed, so a bad URL or name reports its own error before
    // an unreadable password file does.
    site.Password = ReadMqttPassword(SettingsFile).value_or(std::string());
  } catch (const std::exception& error) {
    Error = error.what();
    return std::nullopt;
  }
  return site;
}
