#pragma once

// One running program per settings file: a second start hands over to the first and ends.
//
// The claim is a lock in the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder
// under /tmp), named by the settings file's canonical path, so it holds whatever the settings
// folder allows; the lock beside the settings file, which older versions take, is taken too
// when it can be. The local socket of the running program is the second guard and the channel
// through which other starts reach it.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

class QLocalServer;
class QLocalSocket;

// What a running program answers to a command sent to it: the exit status and the text for
// the sender to print (standard output on 0, standard error otherwise).
struct TInstanceReply {
  int Status = 0;
  std::string Text;
};

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class TClaim {
    // This process is now the one for the file.
    Claimed,
    // Another process holds it (HolderPid()); it has been asked to come to the front when
    // Claim was told to.
    HeldByAnother,
    // No lock could be made or taken at all (Problem() says why).
    Impossible,
  };

  // Runs a command another start sent (its name and payload) on this object's thread.
  using TCommandHandler =
      std::function<TInstanceReply(const QByteArray& Command, const QByteArray& Payload)>;

  // SettingsFile need not exist yet.
  explicit TSingleInstance(const QString& SettingsFile, QObject* Parent = nullptr);
  ~TSingleInstance() override;

  // Listen: this process runs the schedule and takes requests on the local socket; a command
  // that only writes the file and ends holds the claim without listening.
  TClaim Claim(bool AskHolderToActivate = true, bool ListenForOthers = true);

  // After HeldByAnother: the holder's process id; 0 when it could not be learnt.
  qint64 HolderPid() const { return fHolderPid; }
  // After Impossible: why, as a sentence.
  const std::string& Problem() const { return fProblem; }

  // Commands that other starts send are given to Handler; without one they are refused.
  void SetCommandHandler(TCommandHandler Handler) { fHandler = std::move(Handler); }

  // Sends a command to the program running SettingsFile and waits for its reply; nothing when
  // no program answered.
  static std::optional<TInstanceReply> Send(const QString& SettingsFile, const QByteArray& Command,
                                            const QByteArray& Payload, int TimeoutMs = 15000);

  // The name of the local socket for a settings file: the same file by any path, one name.
  static QString ServerName(const QString& SettingsFile);
  // The lock that makes the claim; its folder is made when missing. Empty when no private
  // folder can be had (Problem says why).
  static QString LockPath(const QString& SettingsFile, std::string* Problem = nullptr);

 signals:
  // Another start asked this one to show itself.
  void ActivationRequested();

 private:
  void Serve(QLocalSocket* Client);
  void Listen();

  QString fSettingsFile;
  QString fServerName;
  int fLockFd = -1;
  int fOldLockFd = -1;
  qint64 fHolderPid = 0;
  std::string fProblem;
  TCommandHandler fHandler;
  QLocalServer* fServer = nullptr;
};

// A command of the command line that the program running a settings file must do, as if done
// in its window.
struct TRunningProgramRequest {
  QByteArray Command;
  // Made only when a program runs the file; nothing when it cannot be made (it printed why).
  std::function<std::optional<QByteArray>()> Payload;
  // Does it here when no program runs the file, under the claim on it so that none starts
  // meanwhile; returns the exit status. Empty: only a running program can do it.
  std::function<int()> Here;
  // For the messages: what was sent ("the holidays") and what it means that it failed
  // ("Nothing was imported.").
  std::string What;
  std::string Undone;
  int TimeoutMs = 15000;
};

// Asks the program running SettingsFile (or does it Here when none does) and prints the
// outcome: the running program's answer on Out (0) or Err (other), or why no one did it on Err.
// Returns the exit status: the answer's, Here's, or 1 when nothing was done.
int AskRunningProgram(const QString& SettingsFile, const TRunningProgramRequest& Request,
                      std::ostream& Out, std::ostream& Err);
