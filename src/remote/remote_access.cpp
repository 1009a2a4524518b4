#include "remote/remote_access.h"

#include <QtGlobal>

#include <iostream>

#include "app/command_line.h"
#include "model/play_log.h"
#include "model/project_classes.h"
#include "model/settings_file.h"
#include "remote/password.h"
#include "remote/remote_api.h"

// The page's files live in a static library, whose resource object no call reaches: the
// linker would leave it out and every page would be "not found".
static void InitPageResources() {
  Q_INIT_RESOURCE(page);
}

TRemoteAccess::TRemoteAccess(TScheduleSession& Session, TRemoteOptions Options)
    : fApi(std::make_unique<TRemoteApi>(Session)),
      fServer(std::make_unique<TRemoteServer>(*fApi, std::move(Options))) {
  InitPageResources();
  fApi->SetPublisher(
      [server = fServer.get()](std::string Message) { server->Publish(std::move(Message)); });
}

TRemoteAccess::~TRemoteAccess() {
  // Nothing may publish into a server that is going.
  fApi->SetPublisher(nullptr);
  fServer.reset();
  fApi.reset();
}

bool TRemoteAccess::Start(std::string& Error) {
  return fServer->Start(Error);
}

uint16_t TRemoteAccess::Port() const {
  return fServer->Port();
}

namespace {

// Remote access as the settings file keeps it; off when the file has none or cannot be read
// (the run itself tells what is wrong with it).
TRemoteSettings StoredRemote(const QString& SettingsFile) {
  try {
    TSchedule stored;
    stored.LoadFromText(ReadSettingsFile(SettingsFile.toStdString()), SettingsFile.toStdString());
    return stored.Remote;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::optional<int> RemoteOptionsOf(const TCommandLineOptions& Options, const QString& SettingsFile,
                                   std::optional<TRemoteOptions>& Remote) {
  Remote.reset();
  TRemoteOptions remote;
  if (Options.ListenAddress) {
    remote.Address = *Options.ListenAddress;
    remote.Port = Options.ListenPort;
    remote.CertificateFile = Options.Certificate.toStdString();
    remote.KeyFile = Options.Key.toStdString();
  } else {
    // Only a run that plays the schedule listens; the command line wins over the file.
    if (Options.WithoutWindow() && !Options.NoWindow) {
      return std::nullopt;
    }
    const TRemoteSettings stored = StoredRemote(SettingsFile);
    if (!stored.On()) {
      return std::nullopt;
    }
    remote.Address = stored.Address;
    remote.Port = stored.Port;
    remote.CertificateFile = stored.Certificate;
    remote.KeyFile = stored.Key;
    remote.Required = false;
  }
  std::optional<std::string> hash;
  try {
    hash = ReadPasswordHash(SettingsFile);
  } catch (const std::exception& error) {
    std::cerr << "sonarelle: " << error.what() << std::endl;
    return remote.Required ? std::optional<int>(2) : std::nullopt;
  }
  if (!hash) {
    std::cerr << "sonarelle: remote access needs a password: set one with "
                 "\"sonarelle --set-password\" (it reads it from standard input); "
                 "nothing listens until then."
              << std::endl;
    // The settings file's remote access never keeps the schedule from playing.
    return remote.Required ? std::optional<int>(2) : std::nullopt;
  }
  remote.PasswordHash = *hash;
  remote.LogFolder = PlayLogFolder();
  if (!IsLoopbackAddress(remote.Address) && remote.CertificateFile.empty()) {
    std::cerr << "sonarelle: warning: remote access on " << remote.Address
              << " without a certificate: the password and everything else cross the network "
                 "readable; give --certificate and --key for HTTPS."
              << std::endl;
  }
  Remote = std::move(remote);
  return std::nullopt;
}

std::unique_ptr<TRemoteAccess> StartRemoteAccess(TScheduleSession& Session,
                                                 const TRemoteOptions& Options) {
  auto access = std::make_unique<TRemoteAccess>(Session, Options);
  std::string error;
  if (!access->Start(error)) {
    std::cerr << "sonarelle: remote access: " << error << std::endl;
    return nullptr;
  }
  std::cerr << "sonarelle: remote access on "
            << (Options.CertificateFile.empty() ? "http" : "https") << "://"
            << (Options.Address.find(':') != std::string::npos ? "[" + Options.Address + "]"
                                                               : Options.Address)
            << ":" << access->Port() << "/" << std::endl;
  return access;
}
