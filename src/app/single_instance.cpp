#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kConnectWaitMs = 3000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

// The path of the file as the kernel sees it: a link or a relative path names the same file.
QString CanonicalPath(const QString& File) {
  const QFileInfo info(File);
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& SettingsFile, QObject* Parent)
    : QObject(Parent), fSettingsFile(SettingsFile), fServerName(ServerName(SettingsFile)) {}

TSingleInstance::~TSingleInstance() {
  if (fServer != nullptr) {
    fServer->close();
  }
  if (fLockFd >= 0) {
    ::close(fLockFd);
  }
}

QString TSingleInstance::ServerName(const QString& SettingsFile) {
  const QByteArray hash =
      QCryptographicHash::hash(CanonicalPath(SettingsFile).toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("sonarelle-") + QString::fromLatin1(hash.toHex().left(24));
}

bool TSingleInstance::Claim() {
  // The kernel drops a flock with the process however it ends (kill -9 too), so a lock
  // file left behind never blocks a start.
  const QByteArray lockPath = QFile::encodeName(CanonicalPath(fSettingsFile) + ".lock");
  fLockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fLockFd >= 0 && ::flock(fLockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fLockFd);
    fLockFd = -1;
    AskRunningInstance();
    return false;
  }
  // Without a lock file (a folder that cannot be written) the socket alone decides.
  if (fLockFd < 0 && AskRunningInstance()) {
    return false;
  }
  fServer = new QLocalServer(this);
  fServer->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a process that died is in the way; the lock says none runs.
  QLocalServer::removeServer(fServerName);
  fServer->listen(fServerName);
  connect(fServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = fServer->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (client->readAll().contains(kActivate.trimmed())) {
          emit ActivationRequested();
        }
      });
    }
  });
  return true;
}

bool TSingleInstance::AskRunningInstance() const {
  // The holder of the lock may still be starting: its socket comes a moment later.
  const QDeadlineTimer deadline(kConnectWaitMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(fServerName);
    if (socket.waitForConnected(500)) {
      socket.write(kActivate);
      const bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(50);
  }
  return false;
}
