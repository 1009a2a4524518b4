#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include "app/single_instance.h"

namespace {

using TClaim = TSingleInstance::TClaim;

// Two real programs over one settings folder and one runtime folder of the test's own.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fConfig.isValid());
    ASSERT_TRUE(fRuntime.isValid());
    ASSERT_TRUE(QFile::setPermissions(
        fRuntime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    fOldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // The claims this test process makes itself see the same folder as its programs.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(fRuntime.path()));
  }

  void TearDown() override {
    for (QProcess* process : {&fFirst, &fSecond}) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
    qputenv("XDG_RUNTIME_DIR", fOldRuntime);
    if (fImmutable) {
      QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), Folder()});
    }
    ::chmod(QFile::encodeName(Folder()).constData(), 0755);
  }

  QString Folder() const { return fConfig.path() + QStringLiteral("/Veltrano/Sonarelle"); }
  QString SettingsFile() const { return Folder() + QStringLiteral("/settings.xml"); }

  // With the window (offscreen), or --no-window; standard error is kept for the test to read
  // when Capture.
  void Start(QProcess& Process, bool Windowed = true, bool Capture = false) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fConfig.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), fConfig.path() + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), fRuntime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Process.setProcessEnvironment(environment);
    Process.setProcessChannelMode(Capture ? QProcess::SeparateChannels
                                          : QProcess::ForwardedErrorChannel);
    QStringList arguments;
    if (!Windowed) {
      arguments << QStringLiteral("--no-window");
    }
    Process.start(QStringLiteral(SONARELLE_PROGRAM), arguments);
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
  QTemporaryDir fRuntime;
  QByteArray fOldRuntime;
  bool fImmutable = false;
  QProcess fFirst;
  QProcess fSecond;
};

#define SKIP_WITHOUT_WINDOWS()                                  \
  if (!SONARELLE_PROGRAM_HAS_WINDOWS) {                         \
    GTEST_SKIP() << "the program is built without its windows"; \
  }

TEST_F(SingleInstance, ASecondStartEndsAtOnceWithSuccessAndTheFirstRunsOn) {
  SKIP_WITHOUT_WINDOWS();
  Start(fFirst);
  ASSERT_TRUE(Listening(10000));
  Start(fSecond, true, true);
  ASSERT_TRUE(fSecond.waitForFinished(10000));
  EXPECT_EQ(fSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(fSecond.exitCode(), 0);
  EXPECT_EQ(fFirst.state(), QProcess::Running);
  // Started from a terminal, it says what it did.
  const QString said = QString::fromLocal8Bit(fSecond.readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("already running (pid %1)").arg(fFirst.processId())))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("its window was brought to the front")))
      << said.toStdString();
}

TEST_F(SingleInstance, ASecondStartAsksTheFirstToComeToTheFront) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  // This test process holds the file as the first program would.
  TSingleInstance first(SettingsFile());
  ASSERT_EQ(first.Claim(), TClaim::Claimed);
  QSignalSpy asked(&first, &TSingleInstance::ActivationRequested);
  Start(fSecond, SONARELLE_PROGRAM_HAS_WINDOWS);
  EXPECT_TRUE(asked.wait(10000));
  ASSERT_TRUE(fSecond.waitForFinished(10000));
  // A window hands over and ends well; a run without one ends in failure.
  EXPECT_EQ(fSecond.exitCode() == 0, SONARELLE_PROGRAM_HAS_WINDOWS);
  // The same file reached by another path is the same instance.
  TSingleInstance again(fConfig.path() +
                        QStringLiteral("/Veltrano/../Veltrano/Sonarelle/settings.xml"));
  EXPECT_EQ(again.Claim(), TClaim::HeldByAnother);
  EXPECT_EQ(again.HolderPid(), QCoreApplication::applicationPid());
  EXPECT_TRUE(asked.wait(5000));
}

TEST_F(SingleInstance, AKilledFirstProgramNeverBlocksTheNextStart) {
  Start(fFirst, SONARELLE_PROGRAM_HAS_WINDOWS);
  ASSERT_TRUE(Listening(10000));
  ::kill(static_cast<pid_t>(fFirst.processId()), SIGKILL);
  ASSERT_TRUE(fFirst.waitForFinished(5000));
  // The lock files and the socket file are left behind.
  EXPECT_TRUE(QFile::exists(SettingsFile() + QStringLiteral(".lock")));
  EXPECT_TRUE(QFile::exists(TSingleInstance::LockPath(SettingsFile())));
  Start(fSecond, SONARELLE_PROGRAM_HAS_WINDOWS);
  // The second one runs as the only one now: it stays, and answers on the socket.
  EXPECT_FALSE(fSecond.waitForFinished(1500));
  EXPECT_TRUE(Listening(10000));
}

TEST_F(SingleInstance, OtherSettingsFilesAreOtherInstances) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  TSingleInstance first(SettingsFile());
  ASSERT_EQ(first.Claim(), TClaim::Claimed);
  TSingleInstance other(Folder() + QStringLiteral("/other.xml"));
  EXPECT_EQ(other.Claim(), TClaim::Claimed);
  EXPECT_NE(TSingleInstance::ServerName(SettingsFile()),
            TSingleInstance::ServerName(Folder() + QStringLiteral("/other.xml")));
}

TEST_F(SingleInstance, ASecondRunWithoutAWindowEndsInFailureNamingTheFirst) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  Start(fFirst, false);
  ASSERT_TRUE(Listening(10000));
  Start(fSecond, false, true);
  ASSERT_TRUE(fSecond.waitForFinished(10000));
  const std::string said = fSecond.readAllStandardError().toStdString();
  EXPECT_EQ(fSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(fSecond.exitCode(), 0) << said;
  EXPECT_NE(said.find("process " + std::to_string(fFirst.processId()) + ")"), std::string::npos)
      << said;
  EXPECT_EQ(fFirst.state(), QProcess::Running);
}

// Where the settings folder takes no lock file, two programs started at the same instant must
// still not both run: every bell would ring twice.
TEST_F(SingleInstance, TwoStartsAtOnceRunOnlyOneWhateverTheSettingsFolderAllows) {
  struct Case {
    const char* name;
    bool readOnly;  // else a folder stands where the lock file goes
  };
  for (const Case& c :
       {Case{"folder in the lock's place", false}, Case{"read-only folder", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Folder()));
    if (c.readOnly) {
      ASSERT_EQ(::chmod(QFile::encodeName(Folder()).constData(), 0555), 0);
      // The superuser writes into any folder a mode forbids; not into an immutable one.
      if (::geteuid() == 0) {
        fImmutable = true;
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), Folder()});
      }
      QFile probe(SettingsFile() + QStringLiteral(".lock"));
      if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        GTEST_SKIP() << "no folder can be made read-only here";
      }
    } else {
      ASSERT_TRUE(QDir().mkpath(SettingsFile() + QStringLiteral(".lock")));
    }
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(trial);
      Start(fFirst, false, true);
      Start(fSecond, false, true);
      // One ends at once; the other plays on.
      QElapsedTimer waited;
      waited.start();
      while (fFirst.state() == QProcess::Running && fSecond.state() == QProcess::Running &&
             waited.elapsed() < 10000) {
        QTest::qWait(20);
      }
      QTest::qWait(500);
      const bool firstRuns = fFirst.state() == QProcess::Running;
      const bool secondRuns = fSecond.state() == QProcess::Running;
      EXPECT_NE(firstRuns, secondRuns);
      QProcess& ended = firstRuns ? fSecond : fFirst;
      EXPECT_NE(ended.exitCode(), 0);
      const std::string said = ended.readAllStandardError().toStdString();
      EXPECT_NE(said.find("another run"), std::string::npos) << said;
      for (QProcess* process : {&fFirst, &fSecond}) {
        process->kill();
        process->waitForFinished(5000);
      }
      if (HasFailure()) {
        break;
      }
    }
  }
}

TEST_F(SingleInstance, WithNoWayToClaimTheFileTheRunEndsSayingSo) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  // A folder where the lock goes: it can be neither made nor taken.
  ASSERT_TRUE(QDir().mkpath(TSingleInstance::LockPath(SettingsFile())));
  TSingleInstance here(SettingsFile());
  EXPECT_EQ(here.Claim(), TClaim::Impossible);
  EXPECT_NE(here.Problem().find(TSingleInstance::LockPath(SettingsFile()).toStdString()),
            std::string::npos)
      << here.Problem();
  for (const bool windowed : {false, true}) {
    if (windowed && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    SCOPED_TRACE(windowed);
    Start(fFirst, windowed, true);
    ASSERT_TRUE(fFirst.waitForFinished(10000));
    const std::string said = fFirst.readAllStandardError().toStdString();
    EXPECT_EQ(fFirst.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fFirst.exitCode(), 1) << said;
    EXPECT_NE(said.find("cannot make sure no other run plays"), std::string::npos) << said;
  }
}

// Who holds the settings file while a command of the command line asks for it.
enum class THolder {
  Nobody,
  // Runs it and answers with the reply of the case.
  Listening,
  // Holds the claim but takes no requests (a command writing the file itself, or one stuck).
  Silent,
  // The lock cannot be made at all.
  NoLock,
};

// A holder on a thread of its own, as another program would be: the asking side blocks.
class THolderThread {
 public:
  THolderThread(const QString& SettingsFile, bool Listen, TInstanceReply Reply) {
    fThread.start();
    fContext.moveToThread(&fThread);
    QMetaObject::invokeMethod(
        &fContext,
        [&] {
          fInstance = std::make_unique<TSingleInstance>(SettingsFile);
          fInstance->SetCommandHandler(
              [this, Reply](const QByteArray& Command, const QByteArray& Payload) {
                fReceived = Command + ' ' + Payload;
                return Reply;
              });
          fClaimed = fInstance->Claim(false, Listen) == TClaim::Claimed;
        },
        Qt::BlockingQueuedConnection);
  }
  ~THolderThread() {
    QMetaObject::invokeMethod(
        &fContext, [&] { fInstance.reset(); }, Qt::BlockingQueuedConnection);
    fThread.quit();
    fThread.wait();
  }
  bool Claimed() const { return fClaimed; }
  // What the holder was sent; read after the ask returned.
  QByteArray Received() const { return fReceived; }

 private:
  QThread fThread;
  QObject fContext;
  std::unique_ptr<TSingleInstance> fInstance;
  bool fClaimed = false;
  QByteArray fReceived;
};

TEST_F(SingleInstance, AskingTheRunningProgramEndsInItsAnswerHereOrWhyNothingWasDone) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  const std::string settings = SettingsFile().toStdString();
  const std::string pid = std::to_string(QCoreApplication::applicationPid());
  struct TCase {
    const char* Name;
    THolder Holder;
    bool CanDoHere;
    bool PayloadMade;
    TInstanceReply Reply;
    int Status;
    bool RanHere;
    bool Sent;
    std::string Out;
    std::string Err;
  };
  const TCase cases[] = {
      {"none runs: done here", THolder::Nobody, true, true, {}, 3, true, false, "", ""},
      {"none runs and only a program can",
       THolder::Nobody,
       false,
       true,
       {},
       1,
       false,
       false,
       "",
       "No program runs " + settings + ". Nothing was done.\n"},
      {"the program takes it",
       THolder::Listening,
       true,
       true,
       {0, "Taken.\n"},
       0,
       false,
       true,
       "Taken.\n",
       ""},
      {"the program refuses it",
       THolder::Listening,
       true,
       true,
       {1, "Pause first.\n"},
       1,
       false,
       true,
       "",
       "Pause first.\n"},
      {"the program's own status",
       THolder::Listening,
       false,
       true,
       {2, "No such.\n"},
       2,
       false,
       true,
       "",
       "No such.\n"},
      {"the payload cannot be made",
       THolder::Listening,
       true,
       false,
       {0, "Taken.\n"},
       1,
       false,
       false,
       "",
       ""},
      {"held by one that does not answer",
       THolder::Silent,
       true,
       true,
       {},
       1,
       false,
       false,
       "",
       "Another program (process " + pid + ") runs " + settings +
           " and did not take the list. Nothing was done.\n"},
      {"no claim can be made",
       THolder::NoLock,
       true,
       true,
       {},
       1,
       false,
       false,
       "",
       "Cannot make sure that no program runs " + settings},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString lock = TSingleInstance::LockPath(SettingsFile());
    if (c.Holder == THolder::NoLock) {
      // The earlier cases left the lock file in the way of the folder.
      QFile::remove(lock);
      ASSERT_TRUE(QDir().mkpath(lock));
    }
    std::unique_ptr<THolderThread> holder;
    if (c.Holder == THolder::Listening || c.Holder == THolder::Silent) {
      holder =
          std::make_unique<THolderThread>(SettingsFile(), c.Holder == THolder::Listening, c.Reply);
      ASSERT_TRUE(holder->Claimed());
    }
    bool ranHere = false;
    TRunningProgramRequest request;
    request.Command = "add";
    request.Payload = [&]() -> std::optional<QByteArray> {
      if (!c.PayloadMade) {
        return std::nullopt;
      }
      return QByteArrayLiteral("a list");
    };
    if (c.CanDoHere) {
      request.Here = [&] {
        ranHere = true;
        return 3;
      };
    }
    request.What = "the list";
    request.Undone = "Nothing was done.";
    request.TimeoutMs = 5000;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(AskRunningProgram(SettingsFile(), request, out, err), c.Status);
    EXPECT_EQ(ranHere, c.RanHere);
    EXPECT_EQ(out.str(), c.Out);
    EXPECT_TRUE(err.str().starts_with(c.Err)) << err.str();
    if (holder) {
      EXPECT_EQ(holder->Received(), c.Sent ? QByteArrayLiteral("add a list") : QByteArray());
    }
    holder.reset();
    if (c.Holder == THolder::NoLock) {
      ASSERT_TRUE(QDir(lock).removeRecursively());
    }
  }
}

}  // namespace
