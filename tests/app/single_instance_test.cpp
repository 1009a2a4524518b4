#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include "ui/single_instance.h"

namespace {

// Two real programs over one settings folder of the test's own.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fConfig.isValid()); }

  void TearDown() override {
    for (QProcess* process : {&fFirst, &fSecond}) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  QString Folder() const { return fConfig.path() + QStringLiteral("/Veltrano/Sonarelle"); }
  QString SettingsFile() const { return Folder() + QStringLiteral("/settings.xml"); }

  void Start(QProcess& Process) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fConfig.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Process.setProcessEnvironment(environment);
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process.start(QStringLiteral(SONARELLE_PROGRAM), {});
    ASSERT_TRUE(Process.waitForStarted(5000));
  }

  // True once a program listens for the settings file.
  bool Listening(int TimeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < TimeoutMs) {
      QLocalSocket socket;
      socket.connectToServer(TSingleInstance::ServerName(SettingsFile()));
      if (socket.waitForConnected(200)) {
        return true;
      }
      QTest::qWait(50);
    }
    return false;
  }

  QTemporaryDir fConfig;
  QProcess fFirst;
  QProcess fSecond;
};

TEST_F(SingleInstance, ASecondStartEndsAtOnceWithSuccessAndTheFirstRunsOn) {
  Start(fFirst);
  ASSERT_TRUE(Listening(10000));
  Start(fSecond);
  ASSERT_TRUE(fSecond.waitForFinished(10000));
  EXPECT_EQ(fSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(fSecond.exitCode(), 0);
  EXPECT_EQ(fFirst.state(), QProcess::Running);
}

TEST_F(SingleInstance, ASecondStartAsksTheFirstToComeToTheFront) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  // This test process holds the file as the first program would.
  TSingleInstance first(SettingsFile());
  ASSERT_TRUE(first.Claim());
  QSignalSpy asked(&first, &TSingleInstance::ActivationRequested);
  Start(fSecond);
  EXPECT_TRUE(asked.wait(10000));
  ASSERT_TRUE(fSecond.waitForFinished(10000));
  EXPECT_EQ(fSecond.exitCode(), 0);
  // The same file reached by another path is the same instance.
  TSingleInstance again(fConfig.path() +
                        QStringLiteral("/Veltrano/../Veltrano/Sonarelle/settings.xml"));
  EXPECT_FALSE(again.Claim());
  EXPECT_TRUE(asked.wait(5000));
}

TEST_F(SingleInstance, AKilledFirstProgramNeverBlocksTheNextStart) {
  Start(fFirst);
  ASSERT_TRUE(Listening(10000));
  ::kill(static_cast<pid_t>(fFirst.processId()), SIGKILL);
  ASSERT_TRUE(fFirst.waitForFinished(5000));
  // The lock file and the socket file are left behind.
  EXPECT_TRUE(QFile::exists(SettingsFile() + QStringLiteral(".lock")));
  Start(fSecond);
  // The second one runs as the only one now: it stays, and answers on the socket.
  EXPECT_FALSE(fSecond.waitForFinished(1500));
  EXPECT_TRUE(Listening(10000));
}

TEST_F(SingleInstance, OtherSettingsFilesAreOtherInstances) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  TSingleInstance first(SettingsFile());
  ASSERT_TRUE(first.Claim());
  TSingleInstance other(Folder() + QStringLiteral("/other.xml"));
  EXPECT_TRUE(other.Claim());
  EXPECT_NE(TSingleInstance::ServerName(SettingsFile()),
            TSingleInstance::ServerName(Folder() + QStringLiteral("/other.xml")));
}

}  // namespace
