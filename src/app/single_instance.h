#pragma once

// One running program per settings file: a second start hands over to the first and ends.

#include <QObject>
#include <QString>

class QLocalServer;

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  // SettingsFile need not exist yet; its folder must.
  explicit TSingleInstance(const QString& SettingsFile, QObject* Parent = nullptr);
  ~TSingleInstance() override;

  // True when this process is now the one for the file. False when another holds it: that
  // one has been asked to come to the front (as far as it could be reached).
  bool Claim();

  // The name of the local socket for a settings file: the same file by any path, one name.
  static QString ServerName(const QString& SettingsFile);

 signals:
  // Another start asked this one to show itself.
  void ActivationRequested();

 private:
  bool AskRunningInstance() const;

  QString fSettingsFile;
  QString fServerName;
  int fLockFd = -1;
  QLocalServer* fServer = nullptr;
};
