#include "app/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectWaitMs = 3000;
// A request is one line; a calendar sent with it is the largest.
constexpr qsizetype kMaxRequest = 16 * 1024 * 1024;

// The path of the file as the kernel sees it: a link or a relative path names the same file.
QString CanonicalPath(const QString& File) {
  const QFileInfo info(File);
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

std::string ErrnoText(int Error) {
  return std::strerror(Error);
}

bool OwnFolder(const QString& Path) {
  struct stat info {};
  const QByteArray path = QFile::encodeName(Path);
  return !Path.isEmpty() && ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && ::access(path.constData(), W_OK | X_OK) == 0;
}

// A folder only this user can enter: the runtime folder the session gives, else the one the
// login manager makes (a cron job or an ssh command lacks the variable but must find the same
// lock), else one of our own under /tmp, made here. One another user made or opened up is
// refused.
QString PrivateFolder(std::string* Problem) {
  for (const QString& runtime :
       {qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(::getuid())}) {
    if (OwnFolder(runtime)) {
      return runtime;
    }
  }
  struct stat info {};
  const QString own = QStringLiteral("/tmp/sonarelle-%1").arg(::getuid());
  const QByteArray path = QFile::encodeName(own);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    *Problem = "cannot make the folder " + own.toStdString() + ": " + ErrnoText(errno);
    return {};
  }
  if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    *Problem = own.toStdString() + " is not a folder of this user's alone";
    return {};
  }
  return own;
}

qint64 PidIn(int Fd) {
  char text[32] = {};
  const ssize_t read = ::pread(Fd, text, sizeof text - 1, 0);
  return read > 0 ? QByteArray(text, read).trimmed().toLongLong() : 0;
}

QByteArray RequestLine(const QByteArray& Command, const QByteArray& Payload) {
  QByteArray line = Command;
  if (!Payload.isEmpty()) {
    line += ' ' + Payload.toBase64();
  }
  return line + '\n';
}

// One attempt: true when a program listens on Name and took the line.
bool Tell(const QString& Name, const QByteArray& Line) {
  QLocalSocket socket;
  socket.connectToServer(Name);
  if (!socket.waitForConnected(500)) {
    return false;
  }
  socket.write(Line);
  const bool sent = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return sent;
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& SettingsFile, QObject* Parent)
    : QObject(Parent), fSettingsFile(SettingsFile), fServerName(ServerName(SettingsFile)) {}

TSingleInstance::~TSingleInstance() {
  if (fServer != nullptr) {
    fServer->close();
  }
  for (const int fd : {fLockFd, fOldLockFd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

QString TSingleInstance::ServerName(const QString& SettingsFile) {
  const QByteArray hash =
      QCryptographicHash::hash(CanonicalPath(SettingsFile).toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("sonarelle-") + QString::fromLatin1(hash.toHex().left(24));
}

QString TSingleInstance::LockPath(const QString& SettingsFile, std::string* Problem) {
  std::string problem;
  const QString folder = PrivateFolder(&problem);
  if (Problem != nullptr) {
    *Problem = problem;
  }
  return folder.isEmpty()
             ? QString()
             : folder + QLatin1Char('/') + ServerName(SettingsFile) + QStringLiteral(".lock");
}

TSingleInstance::TClaim TSingleInstance::Claim(bool AskHolderToActivate, bool ListenForOthers) {
  const QString lockPath = LockPath(fSettingsFile, &fProblem);
  if (lockPath.isEmpty()) {
    return TClaim::Impossible;
  }
  // The kernel drops a flock with the process however it ends (kill -9 too), so a lock file
  // left behind never blocks a start.
  fLockFd = ::open(QFile::encodeName(lockPath).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fLockFd < 0) {
    fProblem = "cannot open the lock " + lockPath.toStdString() + ": " + ErrnoText(errno);
    return TClaim::Impossible;
  }
  const QByteArray activate = AskHolderToActivate ? QByteArrayLiteral("activate\n") : "pid\n";
  // A command that only writes the file holds the lock for a moment; a run holds it and soon
  // listens. Whichever it is, this start waits a little before it gives up.
  const QDeadlineTimer deadline(kConnectWaitMs);
  while (::flock(fLockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      fProblem = "cannot lock " + lockPath.toStdString() + ": " + ErrnoText(errno);
      ::close(fLockFd);
      fLockFd = -1;
      return TClaim::Impossible;
    }
    if (Tell(fServerName, activate) || deadline.hasExpired()) {
      fHolderPid = PidIn(fLockFd);
      ::close(fLockFd);
      fLockFd = -1;
      return TClaim::HeldByAnother;
    }
    QThread::msleep(50);
  }
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  if (::ftruncate(fLockFd, 0) != 0 ||
      ::pwrite(fLockFd, pid.constData(), static_cast<size_t>(pid.size()), 0) != pid.size()) {
    // The lock holds all the same; only the pid a second start reports is missing.
  }

  // An older version of the program takes only the lock beside the settings file. Where that
  // cannot be made (a read-only folder, a folder in its place) the lock above alone decides.
  const QByteArray oldLock = QFile::encodeName(CanonicalPath(fSettingsFile) + ".lock");
  fOldLockFd = ::open(oldLock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  bool held = fOldLockFd >= 0 && ::flock(fOldLockFd, LOCK_EX | LOCK_NB) != 0;
  // The second guard: a program that listens for the file runs it, whatever its lock was
  // (another runtime folder, another /tmp).
  if (!held) {
    QLocalSocket socket;
    socket.connectToServer(fServerName);
    held = socket.waitForConnected(200);
  }
  if (held) {
    if (const std::optional<TInstanceReply> reply = Send(fSettingsFile, "pid", {}, 2000)) {
      fHolderPid = QByteArray::fromStdString(reply->Text).trimmed().toLongLong();
    }
    if (AskHolderToActivate) {
      Tell(fServerName, activate);
    }
    for (int* fd : {&fLockFd, &fOldLockFd}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
    return TClaim::HeldByAnother;
  }
  if (ListenForOthers) {
    Listen();
  }
  return TClaim::Claimed;
}

void TSingleInstance::Listen() {
  fServer = new QLocalServer(this);
  fServer->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a process that died is in the way; the lock says none runs.
  QLocalServer::removeServer(fServerName);
  fServer->listen(fServerName);
  connect(fServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = fServer->nextPendingConnection()) {
      Serve(client);
    }
  });
}

void TSingleInstance::Serve(QLocalSocket* Client) {
  connect(Client, &QLocalSocket::disconnected, Client, &QObject::deleteLater);
  auto buffer = std::make_shared<QByteArray>();
  connect(Client, &QLocalSocket::readyRead, this, [this, Client, buffer] {
    *buffer += Client->readAll();
    qsizetype end = 0;
    while ((end = buffer->indexOf('\n')) >= 0) {
      const QByteArray line = buffer->left(end);
      buffer->remove(0, end + 1);
      const qsizetype space = line.indexOf(' ');
      const QByteArray command = space < 0 ? line : line.left(space);
      const QByteArray payload =
          space < 0 ? QByteArray() : QByteArray::fromBase64(line.mid(space + 1));
      TInstanceReply reply;
      if (command == "activate") {
        emit ActivationRequested();
        continue;
      }
      if (command == "pid") {
        reply.Text = std::to_string(QCoreApplication::applicationPid());
      } else if (fHandler) {
        reply = fHandler(command, payload);
      } else {
        reply = {1, "The running program does not take \"" + command.toStdString() + "\".\n"};
      }
      Client->write(QByteArray::number(reply.Status) + '\n' +
                    QByteArray::fromStdString(reply.Text));
      Client->disconnectFromServer();
      return;
    }
    if (buffer->size() > kMaxRequest) {
      Client->abort();
    }
  });
}

std::optional<TInstanceReply> TSingleInstance::Send(const QString& SettingsFile,
                                                    const QByteArray& Command,
                                                    const QByteArray& Payload, int TimeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(ServerName(SettingsFile));
  if (!socket.waitForConnected(1000)) {
    return std::nullopt;
  }
  socket.write(RequestLine(Command, Payload));
  const QDeadlineTimer deadline(TimeoutMs);
  QByteArray answer;
  while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    if (socket.bytesToWrite() > 0) {
      socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    } else {
      socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    answer += socket.readAll();
  }
  answer += socket.readAll();
  const qsizetype end = answer.indexOf('\n');
  if (end < 0) {
    return std::nullopt;
  }
  bool number = false;
  TInstanceReply reply;
  reply.Status = answer.left(end).toInt(&number);
  if (!number) {
    return std::nullopt;
  }
  reply.Text = answer.mid(end + 1).toStdString();
  return reply;
}

int AskRunningProgram(const QString& SettingsFile, const TRunningProgramRequest& Request,
                      std::ostream& Out, std::ostream& Err) {
  const std::string settings = SettingsFile.toStdString();
  qint64 holder = 0;
  if (Request.Here) {
    TSingleInstance instance(SettingsFile);
    switch (instance.Claim(false, false)) {
      case TSingleInstance::TClaim::Claimed:
        return Request.Here();
      case TSingleInstance::TClaim::Impossible:
        Err << "Cannot make sure that no program runs " << settings << " (" << instance.Problem()
            << "). " << Request.Undone << '\n';
        return 1;
      case TSingleInstance::TClaim::HeldByAnother:
        holder = instance.HolderPid();
        break;
    }
  }
  std::optional<QByteArray> payload;
  if (Request.Payload) {
    payload = Request.Payload();
    if (!payload) {
      return 1;
    }
  }
  const std::optional<TInstanceReply> reply = TSingleInstance::Send(
      SettingsFile, Request.Command, payload.value_or(QByteArray()), Request.TimeoutMs);
  if (!reply) {
    if (!Request.Here) {
      Err << "No program runs " << settings << ". " << Request.Undone << '\n';
      return 1;
    }
    Err << "Another program";
    if (holder > 0) {
      Err << " (process " << holder << ")";
    }
    Err << " runs " << settings << " and did not take " << Request.What << ". " << Request.Undone
        << '\n';
    return 1;
  }
  (reply->Status == 0 ? Out : Err) << reply->Text;
  return reply->Status;
}
