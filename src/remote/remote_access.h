#pragma once

// Remote access for one run: the API on the session's thread and the server on its own,
// started once the schedule session exists and ended before it.

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "remote/remote_server.h"

class TScheduleSession;
class TRemoteApi;
struct TCommandLineOptions;

class TRemoteAccess {
 public:
  // Session thread.
  TRemoteAccess(TScheduleSession& Session, TRemoteOptions Options);
  ~TRemoteAccess();
  TRemoteAccess(const TRemoteAccess&) = delete;
  TRemoteAccess& operator=(const TRemoteAccess&) = delete;

  bool Start(std::string& Error);
  uint16_t Port() const;

 private:
  std::unique_ptr<TRemoteApi> fApi;
  std::unique_ptr<TRemoteServer> fServer;
};

// What Options ask of remote access, checked before the run starts: nothing when they ask
// none; an exit status when they cannot be met (no password set: told on standard error, 2).
// Without --listen, a run that plays takes remote access from the settings file, if set
// there; without a password it is told and left off. Warns on standard error of a
// non-loopback address without a certificate.
std::optional<int> RemoteOptionsOf(const TCommandLineOptions& Options, const QString& SettingsFile,
                                   std::optional<TRemoteOptions>& Remote);

// Starts remote access on Session; nullptr with the reason told on standard error.
std::unique_ptr<TRemoteAccess> StartRemoteAccess(TScheduleSession& Session,
                                                 const TRemoteOptions& Options);
