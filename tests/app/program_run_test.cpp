// The program itself, started as a second process the way a service manager starts it: no
// display, no Qt platform chosen, a home and XDG folders of the test's own, the private
// PulseAudio server's null sink as the output.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/single_instance.h"
#include "app/test_http_receiver.h"
#include "model/project_classes.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"

namespace {

// The longest any wait on the program lasts: RunToEnd, Start, LoggedOnceItHolds and the log and
// notify loops stop there and fail, so a program that hangs fails the test instead of stalling the
// suite.
constexpr int kWaitMs = 15000;

// Seconds since midnight, the way the settings file holds an event's time.
uint32_t SecondOfDay(const QDateTime& At) {
  // Integer division drops the milliseconds, so a moment at 08:00:00.900 becomes 28800 (8 * 3600)
  // and the event is due at the start of that second; the lateness check in the first test
  // measures from that whole second for this reason.
  return static_cast<uint32_t>(At.time().msecsSinceStartOfDay() / 1000);
}

// Days is pasted in as it stands, so a caller can pass other day marks or extra attributes such as
// DayTypes; the default marks all seven days with "-1". Name and File go into attributes
// unescaped, so they must hold no double quote, ampersand or angle bracket.
std::string EventXml(
    const std::string& Name, uint32_t Time, const std::string& File,
    const char* Days = R"(Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="-1")") {
  return "<Event TimeSeconds=\"" + std::to_string(Time) + "\" Name=\"" + Name + "\" " + Days +
         " AudioFile=\"" + File + "\" Volume=\"0\"/>";
}

// Hand-written, not as the program writes it: a save shows as the program's own form.
std::string ScheduleXml(const std::vector<std::string>& Events, int AudioDevice = 0) {
  // AudioDevice is the output's position in the device list; 0 unless given, and the --check cases
  // pass 40 and the largest int to name positions no server has.
  std::string text = "<Schedule><Settings><AudioDevice>" + std::to_string(AudioDevice) +
                     "</AudioDevice></Settings><Events>";
  // Events are joined in the order given; an empty vector gives an empty Events element, the
  // schedule with no events that the next, watchdog and alert tests use.
  for (const std::string& event : Events) {
    text += event;
  }
  return text + "</Events></Schedule>";
}

// The text the program writes for a schedule.
std::string Saved(const std::string& Text) {
  TSchedule document;
  // Loading and saving through the model gives the exact bytes the program writes when it saves.
  // Because ScheduleXml is hand-written, a saved file that differs from its text shows a save
  // happened, which is why the signal test first asserts the two differ.
  document.LoadFromText(Text, "test");
  return document.SaveToText();
}

std::string ReadAll(const QString& Path) {
  QFile file(Path);
  // "<missing>" equals no expected XML or log text and never holds a searched needle, so a file
  // that is not there fails comparisons and keeps wait loops waiting.
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
}

// The service manager's end of sd_notify: a datagram socket the program is told of.
class TNotifySocket {
 public:
  // One datagram as it arrived; At is on the steady clock, so the watchdog test can measure gaps
  // between pings regardless of wall-clock changes.
  struct TMessage {
    std::chrono::steady_clock::time_point At;
    std::string Text;
  };

  // The socket is bound to a real path in the test's home, which the program receives through
  // NOTIFY_SOCKET; on any failure fSocket stays -1 and Valid() reports it.
  explicit TNotifySocket(const QString& Path) : fPath(Path.toStdString()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that, with its terminating zero, does not fit sun_path is refused rather than cut
    // short, leaving the object invalid.
    if (fPath.size() >= sizeof(address.sun_path)) {
      return;
    }
    // size() + 1 copies the terminating zero too; the check above guarantees room for it.
    std::memcpy(address.sun_path, fPath.c_str(), fPath.size() + 1);
    // A datagram socket keeps each notify message apart, one recv per message. SOCK_CLOEXEC keeps
    // the descriptor out of the program QProcess starts.
    fSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // If bind fails, for example because a file already sits at the path, the descriptor is closed
    // and the object marked invalid, so the destructor neither closes it again nor unlinks a file
    // it did not make.
    if (fSocket >= 0 &&
        ::bind(fSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fSocket);
      fSocket = -1;
    }
  }
  // Only a bound socket unlinks its path, so a leftover file from elsewhere is never removed.
  ~TNotifySocket() {
    if (fSocket >= 0) {
      ::close(fSocket);
      ::unlink(fPath.c_str());
    }
  }
  // Copies are forbidden because two owners would close the same descriptor and unlink the path
  // twice.
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  bool Valid() const { return fSocket >= 0; }
  QString Path() const { return QString::fromStdString(fPath); }

  // Every message that comes within Ms, or until one equals Until.
  void Receive(int Ms, const std::string& Until = {}) {
    // The deadline is fixed once; each turn recomputes what is left, so messages arriving do not
    // stretch the total wait past Ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      pollfd waiting{fSocket, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      // The timeout is the remainder plus one millisecond, so a sub-millisecond remainder
      // truncated to 0 still blocks briefly instead of spinning. A timeout or an interrupted poll
      // just goes around again until the deadline.
      if (::poll(&waiting, 1, static_cast<int>(left.count()) + 1) != 1) {
        continue;
      }
      // A datagram longer than the buffer would be cut to its first 4096 bytes by recv.
      char buffer[4096];
      const ssize_t size = ::recv(fSocket, buffer, sizeof(buffer), 0);
      // Empty datagrams and failed reads are dropped; only real messages are recorded.
      if (size > 0) {
        Messages.push_back(
            {std::chrono::steady_clock::now(), std::string(buffer, static_cast<size_t>(size))});
        // The message equal to Until is kept before returning; with Until empty every message in
        // the window is collected and the call always lasts the full Ms.
        if (!Until.empty() && Messages.back().Text == Until) {
          return;
        }
      }
    }
  }

  // The texts alone, in arrival order, for comparing with an expected sequence.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TMessage& message : Messages) {
      texts.push_back(message.Text);
    }
    return texts;
  }

  // Public so a test can clear it between runs and scan arrival times; it grows across Receive
  // calls until cleared.
  std::vector<TMessage> Messages;

 private:
  std::string fPath;
  int fSocket = -1;
};

// Each test gets its own temporary home. fProgram is the long-lived schedule run driven by Start
// and End, RunToEnd launches separate short command-line runs beside it, and fErr gathers the long
// run's standard error across reads, so a test that starts it more than once clears fErr before
// each start.
class ProgramRun : public ::testing::Test {
 protected:
  // Status -1 with empty Out and Err is what RunToEnd returns for a run it had to kill.
  struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
  };

  void SetUp() override {
    ASSERT_TRUE(fHome.isValid());
    // WriteSettings opens the file without making folders, so the schedule folder must exist
    // first.
    ASSERT_TRUE(QDir().mkpath(Folder()));
  }

  void TearDown() override {
    // A run left behind by an assertion that failed midway is killed here, so it does not outlive
    // the test or carry into the next one.
    if (fProgram.state() != QProcess::NotRunning) {
      fProgram.kill();
      fProgram.waitForFinished(5000);
    }
  }

  QString Folder() const { return fHome.path() + QStringLiteral("/schedule"); }
  QString SettingsFile() const { return Folder() + QStringLiteral("/settings.xml"); }
  // Under the XDG_STATE_HOME that Environment sets; the tests look there for played.jsonl, the
  // running.<pid> markers and copies that could not be saved beside the settings file.
  QString StateFolder() const { return fHome.path() + QStringLiteral("/state/Veltrano/Sonarelle"); }

  // The settings file with one event, "Bell" (a 0.5 s tone), due Seconds from now; its text,
  // empty when the tone could not be made.
  std::string WriteBellDueIn(int Seconds) const {
    const std::string tone =
        fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "program_run_440.wav", 0.5, 440.0);
    // An empty path means the tone file could not be made; callers assert on the empty text
    // returned.
    if (tone.empty()) {
      return {};
    }
    // addSecs crosses midnight correctly: at 23:59:58 plus 5 s the stored second is 3, and since
    // every day is marked the event is still due five seconds later.
    const std::string text = ScheduleXml(
        {EventXml("Bell", SecondOfDay(QDateTime::currentDateTime().addSecs(Seconds)), tone)});
    WriteSettings(text);
    return text;
  }

  // The run's as-played log once it holds Needle, or the run ended, or the wait ran out.
  std::string LoggedOnceItHolds(const std::string& Needle) {
    // Until the program creates the log, ReadAll gives "<missing>", which never holds the needle,
    // so the loop keeps waiting.
    const QString logName = StateFolder() + QStringLiteral("/played.jsonl");
    QElapsedTimer waited;
    waited.start();
    // The loop ends on the needle, on the program no longer running, or after kWaitMs; the log is
    // read once more and returned in every case so the caller's expectations can show what it
    // held.
    while (ReadAll(logName).find(Needle) == std::string::npos &&
           fProgram.state() == QProcess::Running && waited.elapsed() < kWaitMs) {
      // qWait runs this process's event loop, which lets QProcess notice that the program ended.
      QTest::qWait(100);
    }
    return ReadAll(logName);
  }

  void WriteSettings(const std::string& Text) const {
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Text.data(), static_cast<qint64>(Text.size()));
  }

  // No display and no platform: a QApplication made by mistake would abort the program.
  QProcessEnvironment Environment(bool Windowed) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Besides the display variables, any notify socket or watchdog setting of a service manager
    // running the tests themselves is removed, so the program never reports to it; tests that want
    // them set put them in fExtraEnvironment.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                             "WATCHDOG_USEC", "WATCHDOG_PID"}) {
      environment.remove(QLatin1String(name));
    }
    // Extras go in after the removals so they take effect, but before the platform, HOME and XDG
    // values, which therefore override an extra of the same name.
    environment.insert(fExtraEnvironment);
    if (Windowed) {
      // The offscreen platform lets a build with windows create them with no display.
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    environment.insert(QStringLiteral("HOME"), fHome.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fHome.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), fHome.path() + QStringLiteral("/state"));
    return environment;
  }

  // This process's own event loop runs meanwhile: a claim it holds answers the program.
  TRun RunToEnd(const QStringList& Arguments) {
    QProcess process;
    // Command-line runs always go without a platform, and fExtraEnvironment applies to them too,
    // which is how the locale reaches --check and --next.
    process.setProcessEnvironment(Environment(false));
    process.start(QStringLiteral(SONARELLE_PROGRAM),
                  QStringList{QStringLiteral("--settings"), SettingsFile()} + Arguments);
    TRun run;
    QElapsedTimer waited;
    waited.start();
    // Polled every 20 ms with qWait rather than blocked in waitForFinished, so a TSingleInstance
    // claim made by this process can be answered while the command runs.
    while (process.state() != QProcess::NotRunning && waited.elapsed() < kWaitMs) {
      QTest::qWait(20);
    }
    // A crash counts as not ending by itself, like a timeout; output is read only after a normal
    // exit, and a failed run returns Status -1.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit) {
      ADD_FAILURE() << "the program did not end by itself";
      process.kill();
      process.waitForFinished(5000);
      return run;
    }
    run.Status = process.exitCode();
    run.Out = process.readAllStandardOutput().toStdString();
    run.Err = process.readAllStandardError().toStdString();
    return run;
  }

  // Starts the schedule's run, with or without the window, and waits until it plays.
  void Start(bool Windowed) {
    // fProgram is reused across loop turns, so its environment is set afresh on each start.
    fProgram.setProcessEnvironment(Environment(Windowed));
    QStringList arguments{QStringLiteral("--settings"), SettingsFile()};
    if (!Windowed) {
      arguments << QStringLiteral("--no-window");
    }
    // Extra arguments come last, after --no-window; RunToEnd never adds them.
    arguments << fExtraArguments;
    fProgram.start(QStringLiteral(SONARELLE_PROGRAM), arguments);
    ASSERT_TRUE(fProgram.waitForStarted(5000));
    QElapsedTimer waited;
    waited.start();
    if (!Windowed) {
      // Its first line comes once the schedule is loaded and the output open.
      while (!fErr.contains("sonarelle: playing") && waited.elapsed() < kWaitMs) {
        fProgram.waitForReadyRead(100);
        fErr += fProgram.readAllStandardError();
      }
      // A run that ended or stayed silent for kWaitMs fails here, printing all it said.
      ASSERT_TRUE(fErr.contains("sonarelle: playing")) << fErr.toStdString();
      return;
    }
    // The windows say nothing: the socket of the single instance is up just before the
    // schedule is loaded, which a moment later is done.
    while (waited.elapsed() < kWaitMs) {
      QLocalSocket socket;
      socket.connectToServer(TSingleInstance::ServerName(SettingsFile()));
      if (socket.waitForConnected(200)) {
        // After a successful connect 1.5 s pass to let the schedule finish loading; the socket is
        // destroyed at the end of this scope, which drops the connection.
        QTest::qWait(1500);
        return;
      }
      QTest::qWait(50);
    }
    FAIL() << "the program never listened";
  }

  // Sends the signal and waits for the end; the exit status.
  int End(int Signal) {
    ::kill(static_cast<pid_t>(fProgram.processId()), Signal);
    QElapsedTimer waited;
    waited.start();
    // On a timeout -1 is returned, which no test expects, and the still running program is killed
    // by TearDown.
    if (!fProgram.waitForFinished(5000)) {
      ADD_FAILURE() << "still running 5 s after signal " << Signal;
      return -1;
    }
    // Ending must also come within the 5 s, not merely eventually.
    EXPECT_LT(waited.elapsed(), 5000);
    // The last words of the run, such as a failed save, are appended so callers can search them.
    fErr += fProgram.readAllStandardError();
    // A normal exit is required: a signal that kills the program instead of being handled fails
    // here.
    EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit) << fErr.toStdString();
    return fProgram.exitCode();
  }

  QStringList Unsaved(const QString& Where) const {
    // Files named settings.xml.unsaved-<anything> in Where, the copies the program is expected to
    // keep when it cannot write the settings file; an empty list means none was kept.
    return QDir(Where).entryList({QStringLiteral("settings.xml.unsaved-*")}, QDir::Files);
  }

  QTemporaryDir fHome;
  QProcess fProgram;
  QByteArray fErr;
  // For the schedule's run: what a service manager would add.
  QProcessEnvironment fExtraEnvironment;
  // Read only by Start, so command-line runs never get them.
  QStringList fExtraArguments;
};

TEST_F(ProgramRun, WithoutAWindowADueEventSoundsAfterOnesThatCannotAndTheRunGoesOn) {
  // The capture starts before the program, so nothing it plays can come before the recording.
  enginetest::MonitorCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(&error)) << error;
  const std::string tone =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "program_run_440.wav", 0.5, 440.0);
  // A file of only a MIDI header: present, but of a kind the test expects the program not to play.
  const std::string kind = Folder().toStdString() + "/chime.mid";
  ASSERT_FALSE(tone.empty());
  {
    QFile midi(QString::fromStdString(kind));
    ASSERT_TRUE(midi.open(QIODevice::WriteOnly));
    midi.write("MThd");
  }
  // Seconds to come, so the program is up before the first of them.
  const QDateTime now = QDateTime::currentDateTime();
  // Taken right beside now, so a wall-clock moment maps onto the capture's steady clock by adding
  // its distance from now.
  const auto steadyNow = enginetest::MonitorCapture::Clock::now();
  // Both events that cannot sound share one second, a second before the bell.
  const QDateTime failing = now.addSecs(4);
  const QDateTime due = now.addSecs(5);
  WriteSettings(ScheduleXml({
      EventXml("Missing", SecondOfDay(failing), Folder().toStdString() + "/gone.wav"),
      EventXml("Unplayable", SecondOfDay(failing), kind),
      EventXml("Bell", SecondOfDay(due), tone),
  }));
  // Frames counted before the start, so MeasureTone ignores sound from before the run.
  const int64_t captureStart = capture.Frames();
  // Start returns only after the readiness line, which must come within the 4 s before the failing
  // events are due.
  ASSERT_NO_FATAL_FAILURE(Start(false));

  // The bell's second, on the steady clock the capture uses.
  const auto dueAt =
      steadyNow + std::chrono::milliseconds(now.msecsTo(due.addMSecs(-due.time().msec())));
  QElapsedTimer waited;
  waited.start();
  enginetest::ToneMeasure heard;
  // Up to 9 s; it stops once an onset is found and 44100 more frames follow it, so the measured
  // frequency covers the whole half-second tone.
  while (waited.elapsed() < 9000) {
    QTest::qWait(100);
    heard = enginetest::MeasureTone(capture.Samples(), captureStart);
    if (heard.onset >= 0 && capture.Frames() > heard.onset + 44100) {
      break;
    }
  }
  ASSERT_GE(heard.onset, 0) << "nothing was heard; the program said:\n"
                            << (fErr + fProgram.readAllStandardError()).toStdString();
  // Within 5 Hz of the 440 Hz tone: the bell's own file, not some other sound.
  EXPECT_NEAR(heard.frequency, 440.0, 5.0);
  // Heard on its second, not at the start nor with the failing ones a second before.
  const auto lateMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(capture.ArrivalOf(heard.onset) - dueAt)
          .count();
  // From 200 ms early to 1 s late; a bell sounded at the program's start, or together with the
  // failing events a second before, would be about a second early or more and fail.
  EXPECT_GT(lateMs, -200);
  EXPECT_LT(lateMs, 1000);

  // The two events that could not sound must not have ended the run.
  EXPECT_EQ(fProgram.state(), QProcess::Running);
  fErr += fProgram.readAllStandardError();
  const std::string said = fErr.toStdString();
  EXPECT_NE(said.find("\"Missing\" cannot sound"), std::string::npos) << said;
  EXPECT_NE(said.find("\"Unplayable\" cannot sound"), std::string::npos) << said;
  EXPECT_EQ(said.find("\"Bell\" cannot sound"), std::string::npos) << said;
  EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
}

TEST_F(ProgramRun, SigtermSigintAndSighupEndTheRunAndSaveTheFile) {
  // The file need not exist: the event is only stored and saved, never played while the test runs.
  const std::string text = ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")});
  ASSERT_NE(Saved(text), text) << "the file must change when saved";
  // With the window only in builds that have windows; the other loops over windowed runs skip the
  // same way.
  for (const bool windowed : {false, true}) {
    if (windowed && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(windowed ? "with the window, " : "without, ") + strsignal(signal));
      // fErr is cleared so each run's messages are judged on their own.
      fErr.clear();
      WriteSettings(text);
      ASSERT_NO_FATAL_FAILURE(Start(windowed));
      EXPECT_EQ(End(signal), 0) << fErr.toStdString();
      const std::string saved = ReadAll(SettingsFile());
      if (windowed) {
        // The window's placement is stored with the schedule.
        EXPECT_NE(saved, text);
        EXPECT_NE(saved.find("Name=\"Noon\""), std::string::npos) << saved;
      } else {
        // Without the window the save is exactly the program's form of the hand-written text.
        EXPECT_EQ(saved, Saved(text));
      }
      // No copy kept beside the file, nor in the state folder when that folder exists.
      EXPECT_TRUE(Unsaved(Folder()).isEmpty());
      EXPECT_FALSE(QDir(StateFolder()).exists() && !Unsaved(StateFolder()).isEmpty());
    }
  }
}

// How many lines of the log have this result.
size_t LinesWithResult(const std::string& Log, const std::string& Result) {
  size_t count = 0;
  // Quotes are part of the field, so "start" does not match "started" or "unclean-end"; one match
  // per log line makes the count a line count.
  const std::string field = "\"result\":\"" + Result + "\"";
  for (size_t at = Log.find(field); at != std::string::npos; at = Log.find(field, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ProgramRun, AKilledRunIsToldAsAnUncleanEndByTheNextStartAndACleanEndIsNot) {
  for (const bool windowed : {false, true}) {
    if (windowed && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    SCOPED_TRACE(windowed ? "with the window" : "without");
    // Each turn starts with no state folder, so the log and markers hold only this turn's three
    // runs.
    QDir(StateFolder()).removeRecursively();
    WriteSettings(ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")}));
    fErr.clear();
    ASSERT_NO_FATAL_FAILURE(Start(windowed));
    const auto killed = static_cast<pid_t>(fProgram.processId());
    // The test expects a marker named for the pid of each live run in the state folder.
    const QString marker = StateFolder() + QStringLiteral("/running.%1").arg(killed);
    EXPECT_TRUE(QFile::exists(marker));
    // The log is written by a thread of its own: the start line is waited for, not raced.
    const QString log = StateFolder() + QStringLiteral("/played.jsonl");
    // The needle closes the start line's text, so the kill below comes only once that line is in
    // the file.
    const std::string started = ", pid " + std::to_string(killed) + "\"";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ReadAll(log).find(started) != std::string::npos; }, kWaitMs));
    ::kill(killed, SIGKILL);
    ASSERT_TRUE(fProgram.waitForFinished(5000));
    EXPECT_TRUE(QFile::exists(marker)) << "nothing runs at a kill -9";

    fErr.clear();
    ASSERT_NO_FATAL_FAILURE(Start(windowed));
    // When the second start is ready, the killed run's marker is gone.
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    // A clean end leaves no marker, so a third start tells nothing.
    fErr.clear();
    ASSERT_NO_FATAL_FAILURE(Start(windowed));
    EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    // After a clean end no marker of any pid is left.
    EXPECT_TRUE(QDir(StateFolder()).entryList({QStringLiteral("running.*")}).isEmpty());

    const std::string text = ReadAll(log);
    // Three starts but two stops, since the killed run wrote none, and exactly one unclean-end,
    // written by the start that followed the kill.
    EXPECT_EQ(LinesWithResult(text, "start"), 3u) << text;
    EXPECT_EQ(LinesWithResult(text, "stop"), 2u) << text;
    ASSERT_EQ(LinesWithResult(text, "unclean-end"), 1u) << text;
    EXPECT_NE(text.find("(pid " + std::to_string(killed) + ") did not end cleanly"),
              std::string::npos)
        << text;
    // Told in order: the killed run's start, then the next start's news of it.
    EXPECT_LT(text.find("\"start\""), text.find("\"unclean-end\""));
  }
}

TEST_F(ProgramRun, TestAlertSaysWhatHappenedAndAuditComparesTheLog) {
  // A local HTTP receiver: Bodies collects each request body and Status sets the reply code.
  TTestHttpReceiver receiver;
  ASSERT_TRUE(receiver.Listen());
  const std::string input = Folder().toStdString() + "/mail input.txt";
  // &quot; puts quotes inside the attribute, so the command line quotes a path holding a space;
  // tee copies what it reads on standard input into that file.
  const std::string alerts = "<Alerts Webhook=\"" + receiver.Url().toStdString() +
                             "\" Command=\"tee &quot;" + input + "&quot;\"/>";
  std::string text = ScheduleXml({});
  // Alerts belong inside Settings, so they go just before its closing tag.
  text.insert(text.find("</Settings>"), alerts);
  WriteSettings(text);
  TRun run = RunToEnd({QStringLiteral("--test-alert")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("The alert reached " + receiver.Url().toStdString()), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("The alert command tee took the alert."), std::string::npos) << run.Out;
  // One request reached the webhook, and the command received the same body with a trailing
  // newline.
  ASSERT_EQ(receiver.Bodies.size(), 1);
  EXPECT_TRUE(receiver.Bodies[0].contains("\"result\":\"test\"")) << receiver.Bodies[0].data();
  EXPECT_EQ(ReadAll(QString::fromStdString(input)), receiver.Bodies[0].toStdString() + "\n");

  // A 500 reply from the webhook makes the test end with status 1.
  receiver.Status = 500;
  run = RunToEnd({QStringLiteral("--test-alert")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("was not delivered"), std::string::npos) << run.Err;
  // With no Alerts element at all the test alert also ends with status 1.
  WriteSettings(ScheduleXml({}));
  run = RunToEnd({QStringLiteral("--test-alert")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("No alert is set"), std::string::npos) << run.Err;

  // The audit reads the log of this state folder: a past day with one bell and no line is
  // missed.
  WriteSettings(ScheduleXml({EventXml("Morning bell", 8 * 3600, "/srv/bells/m.wav")}));
  // The same day as both start and end of the range: the eight o'clock bell has no line in this
  // folder's log, so the first printed line reports it missed and the status is 1.
  run = RunToEnd(
      {QStringLiteral("--audit"), QStringLiteral("2026-01-19"), QStringLiteral("2026-01-19")});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(run.Out.rfind("missed 2026-01-19T08:00:00", 0), 0u) << run.Out;
  EXPECT_NE(run.Out.find(" Morning bell\n"), std::string::npos) << run.Out;
  // An end date that cannot be read is a usage error, status 2, as for a wrong option.
  run = RunToEnd({QStringLiteral("--audit"), QStringLiteral("2026-01-19"), QStringLiteral("x")});
  EXPECT_EQ(run.Status, 2) << run.Err;
}

TEST_F(ProgramRun, WithoutADisplayAWindowIsRefusedAndAWrongOptionToldNotAborted) {
  WriteSettings(ScheduleXml({}));
  // The refusal depends on whether this build has windows at all.
  const std::string noWindow =
      SONARELLE_PROGRAM_HAS_WINDOWS
          ? "No display: use --no-window to run without a window\n"
          : "this build has no windows: use --no-window to run without one\n";
  const struct {
    QStringList arguments;
    std::string said;
  } cases[] = {
      {{}, noWindow},
      {{QStringLiteral("--minimized")}, noWindow},
      {{QStringLiteral("--bogus")}, "Unknown option 'bogus'."},
      {{QStringLiteral("--no-window"), QStringLiteral("--bogus")}, "Unknown option 'bogus'."},
      {{QStringLiteral("stray")}, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const TRun run = RunToEnd(c.arguments);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
}

TEST_F(ProgramRun, ImportedHolidaysGoThroughTheRunningProgramAndOutliveItsSave) {
  const QString calendar = fHome.path() + QStringLiteral("/term.ics");
  {
    QFile file(calendar);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One all-day event far in the future, so the import adds exactly one holiday.
    file.write(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
        "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Winter break\r\n"
        "DTSTART;VALUE=DATE:20401224\r\nDTEND;VALUE=DATE:20410102\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n");
  }
  // The start of the holiday element the import is expected to add, taken from the event's first
  // day.
  const std::string holiday = "<Holiday From=\"2040-12-24\"";
  const std::string text = ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")});
  enum TRunning { kNone, kWithoutWindow, kWithWindow };
  // First with no program running, so the import writes the file itself; then through a run
  // without and with the window, whose own save at SIGTERM must keep the import.
  for (const TRunning running : {kNone, kWithoutWindow, kWithWindow}) {
    if (running == kWithWindow && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    SCOPED_TRACE(running);
    fErr.clear();
    WriteSettings(text);
    if (running != kNone) {
      ASSERT_NO_FATAL_FAILURE(Start(running == kWithWindow));
    }
    const TRun imported = RunToEnd({QStringLiteral("--import-holidays"), calendar});
    EXPECT_EQ(imported.Status, 0) << imported.Err;
    EXPECT_EQ(imported.Out, "1 holiday added.\n");
    if (running != kNone) {
      // The running program's last save keeps what was imported.
      EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    }
    const std::string saved = ReadAll(SettingsFile());
    EXPECT_NE(saved.find(holiday), std::string::npos) << saved;
    EXPECT_NE(saved.find("Name=\"Noon\""), std::string::npos) << saved;
  }

  // A holder that does not take it: nothing is changed behind its back.
  WriteSettings(text);
  // This process claims the file for itself and takes no import, so the command meets a holder
  // that refuses it; the file must stay byte for byte as written.
  TSingleInstance holder(SettingsFile());
  ASSERT_EQ(holder.Claim(), TSingleInstance::TClaim::Claimed);
  const TRun refused = RunToEnd({QStringLiteral("--import-holidays"), calendar});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_NE(refused.Err.find("does not take"), std::string::npos) << refused.Err;
  EXPECT_EQ(ReadAll(SettingsFile()), text);
}

TEST_F(ProgramRun, AnImportedTimetableGoesThroughTheRunWithoutAWindowAndAWindowRefusesIt) {
  const QString csv = fHome.path() + QStringLiteral("/events.csv");
  {
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A header row, then one event on two days.
    file.write("name,time,days,file\r\nBell,08:00:00,Mon Fri,/srv/sounds/bell.wav\r\n");
  }
  const std::string text = ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")});
  enum TRunning { kNone, kWithoutWindow, kWithWindow };
  for (const TRunning running : {kNone, kWithoutWindow, kWithWindow}) {
    if (running == kWithWindow && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    SCOPED_TRACE(running);
    fErr.clear();
    WriteSettings(text);
    if (running != kNone) {
      ASSERT_NO_FATAL_FAILURE(Start(running == kWithWindow));
    }
    // --merge adds to the events already there, so Noon must survive in every case.
    const TRun imported = RunToEnd({QStringLiteral("--import"), csv, QStringLiteral("--merge")});
    if (running == kWithWindow) {
      // The window shows the events it holds: nothing is swapped beneath it.
      EXPECT_EQ(imported.Status, 1);
      EXPECT_NE(imported.Err.find("Nothing was imported"), std::string::npos) << imported.Err;
    } else {
      EXPECT_EQ(imported.Status, 0) << imported.Err;
      EXPECT_EQ(imported.Out, "1 event added.\n");
    }
    if (running != kNone) {
      EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    }
    const std::string saved = ReadAll(SettingsFile());
    // The imported Bell is saved in every case but the one with the window.
    EXPECT_EQ(saved.find("Name=\"Bell\"") != std::string::npos, running != kWithWindow) << saved;
    EXPECT_NE(saved.find("Name=\"Noon\""), std::string::npos) << saved;
  }
}

TEST_F(ProgramRun, PlayAsksTheRunningProgramToSoundAnEventNow) {
  // No program: nothing sounds and the asker is told so, whatever the name.
  const std::string tone =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "program_run_play_660.wav", 0.5, 660.0);
  ASSERT_FALSE(tone.empty());
  // Far from now, so only --play can sound it.
  const uint32_t never =
      static_cast<uint32_t>((SecondOfDay(QDateTime::currentDateTime()) + 12 * 3600) % (24 * 3600));
  WriteSettings(ScheduleXml({EventXml("Fire drill", never, tone)}));
  // With no program running both names fail alike with status 1: the missing program is reported
  // before the name is looked up.
  for (const char* name : {"Fire drill", "Nobody"}) {
    const TRun alone = RunToEnd({QStringLiteral("--play"), QString::fromUtf8(name)});
    EXPECT_EQ(alone.Status, 1) << name;
    EXPECT_EQ(alone.Out, "");
    EXPECT_NE(alone.Err.find("No program runs " + SettingsFile().toStdString()), std::string::npos)
        << alone.Err;
  }

  enginetest::MonitorCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(&error)) << error;
  ASSERT_NO_FATAL_FAILURE(Start(false));
  // Counted after Start, so only what --play causes can be measured.
  const int64_t captureStart = capture.Frames();

  // An unknown name with a program running is a usage error, status 2.
  const TRun unknown = RunToEnd({QStringLiteral("--play"), QStringLiteral("Nobody")});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_EQ(unknown.Out, "");
  EXPECT_NE(unknown.Err.find("No event is called \"Nobody\""), std::string::npos) << unknown.Err;

  const TRun taken = RunToEnd({QStringLiteral("--play"), QStringLiteral("Fire drill")});
  EXPECT_EQ(taken.Status, 0) << taken.Err;
  EXPECT_EQ(taken.Out, "Playing \"Fire drill\".\n");
  QElapsedTimer waited;
  waited.start();
  enginetest::ToneMeasure heard;
  while (waited.elapsed() < 5000) {
    QTest::qWait(100);
    heard = enginetest::MeasureTone(capture.Samples(), captureStart);
    if (heard.onset >= 0 && capture.Frames() > heard.onset + 44100) {
      break;
    }
  }
  ASSERT_GE(heard.onset, 0) << "nothing was heard; the program said:\n"
                            << (fErr + fProgram.readAllStandardError()).toStdString();
  EXPECT_NEAR(heard.frequency, 660.0, 5.0);
  // Sounding an event on request must leave the run going.
  EXPECT_EQ(fProgram.state(), QProcess::Running);
  EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
}

TEST_F(ProgramRun, ASignalEndsTheProgramAlsoWhenTheFileCannotBeWrittenKeepingTheSchedule) {
  const std::string text = ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")});
  const struct {
    const char* name;
    bool windowed;
    // Done after the start; the settings file cannot be replaced then.
    bool folderBecomesAFile;
  } cases[] = {
      // A regular file in the folder's place: nothing can be written beside it either.
      {"folder replaced by a file", false, true},
      // A folder in the file's place: the copy goes beside it.
      {"file replaced by a folder", false, false},
      {"with the window", true, true},
  };
  for (const auto& c : cases) {
    if (c.windowed && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    SCOPED_TRACE(c.name);
    fErr.clear();
    // Each case starts from a fresh schedule folder and state folder, so earlier copies are not
    // counted.
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    QDir(StateFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Folder()));
    WriteSettings(text);
    ASSERT_NO_FATAL_FAILURE(Start(c.windowed));
    // Both replacements happen while the program runs, after it loaded the file.
    if (c.folderBecomesAFile) {
      ASSERT_TRUE(QDir(Folder()).removeRecursively());
      QFile blocker(Folder());
      // Opening for writing creates an empty regular file at the folder's path; it is closed at
      // the end of this scope.
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
      ASSERT_TRUE(QFile::remove(SettingsFile()));
      // A folder named settings.xml now stands in the file's place.
      ASSERT_TRUE(QDir().mkpath(SettingsFile()));
    }

    // A save that fails ends the run with status 1.
    EXPECT_EQ(End(SIGTERM), 1) << fErr.toStdString();
    // With the schedule folder turned into a file the copy can only go to the state folder;
    // otherwise it goes beside the blocked file.
    const QString keptIn = c.folderBecomesAFile ? StateFolder() : Folder();
    const QStringList kept = Unsaved(keptIn);
    ASSERT_EQ(kept.size(), 1) << fErr.toStdString();
    const std::string copy = ReadAll(keptIn + QLatin1Char('/') + kept.first());
    if (c.windowed) {
      // The window's placement is stored too; the events are what must not be lost.
      EXPECT_NE(copy.find("Name=\"Noon\""), std::string::npos) << copy;
    } else {
      EXPECT_EQ(copy, Saved(text));
    }
    const std::string said = fErr.toStdString();
    // The copy's name is told on standard error, so a user can find it.
    EXPECT_NE(said.find(kept.first().toStdString()), std::string::npos) << said;
    EXPECT_NE(said.find("Cannot write the settings file"), std::string::npos) << said;
    if (c.folderBecomesAFile) {
      // The blocking file goes, since the next case's removeRecursively expects a folder there.
      ASSERT_TRUE(QFile::remove(Folder()));
    }
  }
}

// A file-size limit (a service's LimitFSIZE) that the log has already reached: its writes
// fail and are told, the run goes on, ends saved on a signal, and adds no part of a line.
TEST_F(ProgramRun, AFileSizeLimitTheLogHasReachedIsToldAndTheRunGoesOn) {
  // 64 KiB, the limit the log already passes.
  constexpr rlim_t kLimit = 64 * 1024;
  ASSERT_TRUE(QDir().mkpath(StateFolder()));
  const QString logName = StateFolder() + QStringLiteral("/played.jsonl");
  QByteArray before;
  // The log ends up 100 bytes past the limit, so any further append by the program goes beyond it.
  while (before.size() < static_cast<qsizetype>(kLimit) + 100) {
    before += R"({"due":null,"heard":null,"late_ms":null,"event":"Old","file":"",)"
              R"("device":null,"result":"played","reason":null})"
              "\n";
  }
  {
    QFile log(logName);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // Written by the test, which has no limit; only the program gets it.
    ASSERT_EQ(log.write(before), before.size());
  }
  const std::string text = ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")});
  WriteSettings(text);
  // The modifier runs in the child before exec, so only the program is limited. A write past the
  // limit fails and raises SIGXFSZ, whose default action ends a process; the test requires the run
  // to survive that.
  fProgram.setChildProcessModifier([] {
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  Start(false);
  // The run's start is the log's first line, written on a thread of the log's own.
  QElapsedTimer waited;
  waited.start();
  // "File too large" is the system's text for a write refused by the limit.
  while (!fErr.contains("File too large") && fProgram.state() == QProcess::Running &&
         waited.elapsed() < kWaitMs) {
    fProgram.waitForReadyRead(100);
    fErr += fProgram.readAllStandardError();
  }
  ASSERT_EQ(fProgram.state(), QProcess::Running)
      << "ended by the limit (" << fProgram.exitStatus() << ", " << fProgram.exitCode() << ")\n"
      << fErr.toStdString();
  EXPECT_TRUE(fErr.contains(("The as-played log " + logName + " cannot be written").toUtf8()))
      << fErr.toStdString();
  EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
  EXPECT_EQ(ReadAll(SettingsFile()), Saved(text));
  // The log is unchanged byte for byte: not even part of a line was appended.
  EXPECT_EQ(ReadAll(logName), before.toStdString());
}

// Standard error a pipe whose reader has gone (a terminal's pipeline closed): what is echoed
// there is lost, and the run goes on, plays its event and ends saved on a signal.
TEST_F(ProgramRun, AStandardErrorWithoutAReaderEndsNothing) {
  const std::string text = WriteBellDueIn(5);
  ASSERT_FALSE(text.empty());
  fProgram.setProcessEnvironment(Environment(false));
  // In the child a fresh pipe replaces standard error and both its ends are closed, so only the
  // write end on standard error remains, with nobody to read; writing there raises SIGPIPE, whose
  // default action would end the program.
  fProgram.setChildProcessModifier([] {
    int ends[2];
    if (::pipe(ends) == 0) {
      ::dup2(ends[1], STDERR_FILENO);
      ::close(ends[0]);
      ::close(ends[1]);
    }
  });
  // Started directly rather than through Start, whose readiness test reads a standard error that
  // here no longer reaches QProcess.
  fProgram.start(QStringLiteral(SONARELLE_PROGRAM),
                 {QStringLiteral("--settings"), SettingsFile(), QStringLiteral("--no-window")});
  ASSERT_TRUE(fProgram.waitForStarted(5000));
  // With standard error unreadable, the as-played log is what shows the bell sounded.
  const std::string log = LoggedOnceItHolds(R"("event":"Bell")");
  ASSERT_EQ(fProgram.state(), QProcess::Running)
      << "ended (" << fProgram.exitStatus() << ", " << fProgram.exitCode() << ")";
  EXPECT_NE(log.find(R"("event":"Bell")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("result":"played")"), std::string::npos) << log;
  EXPECT_EQ(End(SIGTERM), 0);
  EXPECT_EQ(ReadAll(SettingsFile()), Saved(text));
}

// Standard error a pipe that is full and never read (a terminal stopped with Ctrl+S, a
// journal that hangs): the run still plays its event and ends saved on a signal, and what it
// said reaches the reader once it reads again.
TEST_F(ProgramRun, AStandardErrorNobodyReadsHoldsUpNothing) {
  const std::string text = WriteBellDueIn(5);
  ASSERT_FALSE(text.empty());
  int ends[2];
  // Non-blocking, so filling the pipe below stops when it is full instead of blocking the test.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const std::string filler(512, 'x');
  // Writes until the pipe refuses more.
  while (::write(ends[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);
  const int writeEnd = ends[1];
  fProgram.setProcessEnvironment(Environment(false));
  // dup2 clears close-on-exec on the copy, so standard error survives exec while the pipe's
  // original descriptors close there.
  fProgram.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
  fProgram.start(QStringLiteral(SONARELLE_PROGRAM),
                 {QStringLiteral("--settings"), SettingsFile(), QStringLiteral("--no-window")});
  ::close(writeEnd);
  ASSERT_TRUE(fProgram.waitForStarted(5000));
  const std::string log = LoggedOnceItHolds(R"("event":"Bell")");
  EXPECT_NE(log.find(R"("event":"Bell")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("result":"played")"), std::string::npos) << log;
  // Read again: the filler, then what the run said while nobody read.
  std::string said;
  QElapsedTimer waited;
  waited.start();
  // The filler comes out first; the loop reads until the program's readiness line appears or
  // kWaitMs pass.
  while (said.find("sonarelle: playing 1 events") == std::string::npos &&
         waited.elapsed() < kWaitMs) {
    char buffer[4096];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n > 0) {
      said.append(buffer, static_cast<size_t>(n));
    } else {
      QTest::qWait(50);
    }
  }
  EXPECT_NE(said.find("sonarelle: playing 1 events"), std::string::npos) << said;
  ::kill(static_cast<pid_t>(fProgram.processId()), SIGTERM);
  EXPECT_TRUE(fProgram.waitForFinished(5000)) << "held by its standard error";
  EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(fProgram.exitCode(), 0);
  EXPECT_EQ(ReadAll(SettingsFile()), Saved(text));
  // A program still running is killed before the read end closes, so it cannot block the next
  // test.
  if (fProgram.state() != QProcess::NotRunning) {
    fProgram.kill();
    fProgram.waitForFinished(5000);
  }
  ::close(ends[0]);
}

// Event with its stored time replaced by Time, as a hand-edited file may hold it.
std::string WithTime(std::string Event, const std::string& Time) {
  const std::string attribute = "TimeSeconds=\"";
  const size_t from = Event.find(attribute) + attribute.size();
  // Replaces what lies between TimeSeconds=" and the next quote: TimeSeconds="0" with "abc"
  // becomes TimeSeconds="abc".
  return Event.replace(from, Event.find('"', from) - from, Time);
}

// The settings text with the chosen output remembered by Name too.
std::string NamedOutput(std::string Xml, const std::string& Name) {
  const std::string after = "</AudioDevice>";
  const size_t at = Xml.find(after);
  EXPECT_NE(at, std::string::npos);
  // The position stays, and the AudioOutput element after it names the output too.
  return Xml.insert(at + after.size(), "<AudioOutput Name=\"" + Name + "\" />");
}

// The settings text with Elements (holidays, day types) after its events.
std::string WithCalendar(std::string Xml, const std::string& Elements) {
  const size_t at = Xml.rfind("</Schedule>");
  EXPECT_NE(at, std::string::npos);
  // The elements go just before the last closing Schedule tag, after the events.
  return Xml.insert(at, Elements);
}

// The settings text with a Holidays element of the given entries.
std::string WithHolidays(std::string Xml, const std::string& Entries) {
  return WithCalendar(std::move(Xml), "<Holidays>" + Entries + "</Holidays>");
}

// Entries a hand may have got wrong, and what is said of them.
const std::string kUnusableEntries =
    "<Holidays><Holiday From=\"2027-03-05\" To=\"2027-03-01\" Name=\"Backwards\" />"
    "<Holiday To=\"2027-03-01\" Name=\"No first\" /></Holidays>"
    "<DayTypes><DayType Name=\"Exams\"><Dates From=\"2027-03-01\" To=\"2027-03-01\" />"
    "<Dates From=\"2027-02-30\" To=\"2027-03-01\" /></DayType></DayTypes>";
// The messages in the order of the entries, the order the --check case expects them printed.
const char* const kUnusableEntriesSaid[] = {
    "Holiday \"Backwards\" is not used: it ends before it begins.",
    "Holiday \"No first\" is not used: it has no first day.",
    "A date range of day type \"Exams\" is not used: its first day \"2027-02-30\" is not a date.",
};

TEST_F(ProgramRun, WithoutAWindowEntriesThatCannotBeUsedAreToldAtStartAndSavedAsTheyWere) {
  const std::string text = WithCalendar(
      ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")}), kUnusableEntries);
  WriteSettings(text);
  ASSERT_NO_FATAL_FAILURE(Start(false));
  // Start returned at the readiness line, so these messages must come before it.
  const std::string said = fErr.toStdString();
  for (const char* line : kUnusableEntriesSaid) {
    EXPECT_NE(said.find(line), std::string::npos) << line << "\nnot in:\n" << said;
  }
  EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
  const std::string saved = ReadAll(SettingsFile());
  // The save keeps the unusable entries as written, rather than dropping them.
  EXPECT_EQ(saved, Saved(text));
  for (const char* entry : {"<Holiday From=\"2027-03-05\" To=\"2027-03-01\" Name=\"Backwards\" />",
                            "<Holiday To=\"2027-03-01\" Name=\"No first\" />",
                            "<Dates From=\"2027-02-30\" To=\"2027-03-01\" />"}) {
    EXPECT_NE(saved.find(entry), std::string::npos) << entry << "\nnot in:\n" << saved;
  }
}

TEST_F(ProgramRun, CheckTellsWhatIsWrongAndEndsWithZeroOnlyWhenNothingIs) {
  // Dates as a British desktop writes them.
  fExtraEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_GB.UTF-8"));
  const std::string tone =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "program_run_440.wav", 0.5, 440.0);
  const std::string kind = Folder().toStdString() + "/chime.mid";
  const std::string gone = Folder().toStdString() + "/gone.wav";
  const std::string file = SettingsFile().toStdString();
  const std::string kNeverPlays =
      " never plays: its time (TimeSeconds) is unreadable or not a second of the day (0 to "
      "86399).\n";
  {
    QFile midi(QString::fromStdString(kind));
    ASSERT_TRUE(midi.open(QIODevice::WriteOnly));
    midi.write("MThd");
  }
  const struct {
    const char* name;
    std::string text;  // empty: no settings file at all
    int status;
    std::string printed;
    // When false, a case checks only that the output starts with its text, for endings that vary
    // with the server or the parser.
    bool exactly;  // else what is printed begins with it
  } cases[] = {
      {"all good", ScheduleXml({EventXml("Bell", 28800, tone)}), 0, file + ": nothing is wrong.\n",
       true},
      {"file missing", ScheduleXml({EventXml("Bell", 28800, tone), EventXml("Gone", 0, gone)}), 1,
       "\"Gone\": " + gone + " does not exist.\n", true},
      {"kind", ScheduleXml({EventXml("Midi", 0, kind)}), 1,
       "\"Midi\": " + kind + " is not of a kind that can be played.\n", true},
      {"no audio file", ScheduleXml({EventXml("Silent", 0, "")}), 1,
       "\"Silent\" has no audio file.\n", true},
      {"a folder", ScheduleXml({EventXml("Folder", 0, Folder().toStdString())}), 1,
       "\"Folder\": " + Folder().toStdString() + " is not a file.\n", true},
      {"several at once", ScheduleXml({EventXml("Gone", 0, gone), EventXml("Midi", 0, kind)}), 1,
       "\"Gone\": " + gone + " does not exist.\n\"Midi\": " + kind +
           " is not of a kind that can be played.\n",
       true},
      {"output not present", ScheduleXml({EventXml("Bell", 28800, tone)}, 40), 1,
       "The chosen output (number 41) is not present: there are ", false},
      {"named output not present",
       NamedOutput(ScheduleXml({EventXml("Bell", 28800, tone)}), "Nowhere"), 1,
       "The chosen output \"Nowhere\" is not present.\n", true},
      {"times that are no second of a day",
       ScheduleXml({WithTime(EventXml("Abc", 0, tone), "abc"),
                    WithTime(EventXml("Huge", 0, tone), "99999999999"),
                    WithTime(EventXml("Unsigned", 0, tone), "4294967295"),
                    EventXml("Past", 86400, tone), EventXml("Last", 86399, tone)}),
       1,
       "\"Abc\"" + kNeverPlays + "\"Huge\"" + kNeverPlays + "\"Unsigned\"" + kNeverPlays +
           "\"Past\"" + kNeverPlays,
       true},
      {"marked only for kinds of day the file has no day type for",
       ScheduleXml({EventXml("Exam", 28800, tone, R"(Mon="-1" DayTypes="Exams|Trips")"),
                    EventXml("Either", 28800, tone, R"(Mon="-1" DayTypes="Exams|Normal")")}),
       1,
       "\"Exam\" never plays: it is marked only for kinds of day that are no day type of this "
       "file (DayTypes \"Exams|Trips\").\n",
       true},
      {"the largest output number", ScheduleXml({EventXml("Bell", 28800, tone)}, 2147483647), 1,
       "The chosen output (number 2147483648) is not present: there are ", false},
      {"holidays that cannot be used or have no name",
       WithHolidays(ScheduleXml({EventXml("Bell", 28800, tone)}),
                    "<Holiday From=\"2027-03-05\" To=\"2027-03-01\" Name=\"Backwards\" />"
                    "<Holiday From=\"2027-04-01\" To=\"2027-04-01\" Name=\"\" />"),
       1,
       "Holiday \"Backwards\" is not used: it ends before it begins.\n"
       "The holiday from 01/04/2027 to 01/04/2027 has no name.\n",
       true},
      {"entries that cannot be used, holidays and a day type's dates",
       WithCalendar(ScheduleXml({EventXml("Bell", 28800, tone)}), kUnusableEntries), 1,
       std::string(kUnusableEntriesSaid[0]) + "\n" + kUnusableEntriesSaid[1] + "\n" +
           kUnusableEntriesSaid[2] + "\n",
       true},
      {"not XML", "<Schedule><Events>", 1,
       "Cannot read the settings file \"" + file + "\": ", false},
      {"no file", "", 1, "There is no settings file " + file + ".\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so "no file" finds none and the others start from their own text.
    QFile::remove(SettingsFile());
    if (!c.text.empty()) {
      WriteSettings(c.text);
    }
    const TRun run = RunToEnd({QStringLiteral("--check")});
    EXPECT_EQ(run.Status, c.status) << run.Err;
    if (c.exactly) {
      EXPECT_EQ(run.Out, c.printed);
    } else {
      // rfind at position 0 returning 0 means the output starts with the expected text.
      EXPECT_EQ(run.Out.rfind(c.printed, 0), 0u) << run.Out;
    }
  }
}

TEST_F(ProgramRun, NextPrintsTheComingFiringsFromNow) {
  // The user's regional formats: a US English desktop writes 12/14/2026 8:00:00 AM.
  fExtraEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
  // The same locale the program is given, to build the expected lines the same way.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QDateTime now = QDateTime::currentDateTime();
  // Far enough from now that the program's start does not pass them.
  const QDateTime inOneHour = now.addSecs(3600), inTwoHours = now.addSecs(7200);
  // Milliseconds are dropped because firings fall on whole seconds; fields are separated by two
  // spaces.
  auto line = [&english](const QDateTime& At, const std::string& Rest) {
    return english
               .toString(At.addMSecs(-At.time().msec()), QStringLiteral("ddd M/d/yyyy h:mm:ss AP"))
               .toStdString() +
           "  " + Rest + "\n";
  };
  // Later comes first in the file but Sooner prints first: firings are ordered by time. With a
  // count of 3 the third line is Sooner again, a day on.
  const std::string daily = ScheduleXml({
      EventXml("Later", SecondOfDay(inTwoHours), "/srv/later.wav"),
      EventXml("Sooner", SecondOfDay(inOneHour), "/srv/sooner.wav"),
  });
  const struct {
    const char* name;
    std::string text;
    QString count;
    int status;
    std::string printed;
  } cases[] = {
      {"two daily events", daily, "3", 0,
       line(inOneHour, "Sooner  /srv/sooner.wav") + line(inTwoHours, "Later  /srv/later.wav") +
           line(inOneHour.addDays(1), "Sooner  /srv/sooner.wav")},
      {"only the first", daily, "1", 0, line(inOneHour, "Sooner  /srv/sooner.wav")},
      {"no events", ScheduleXml({}), "2", 0, "Nothing plays: the schedule has no events.\n"},
      {"no days",
       ScheduleXml(
           {EventXml("Never", 0, "/srv/x.wav",
                     "Mon=\"0\" Tue=\"0\" Wed=\"0\" Thu=\"0\" Fri=\"0\" Sat=\"0\" Sun=\"0\"")}),
       "2", 0, "Nothing plays: no event is set for any day.\n"},
      {"not a count", daily, "none", 2, ""},
      {"zero", daily, "0", 2, ""},
      {"not XML", "<Schedule><Events>", "2", 1, ""},
  };
  // A case that fails prints nothing on standard output and says why on standard error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.text);
    const TRun run = RunToEnd({QStringLiteral("--next"), c.count});
    EXPECT_EQ(run.Status, c.status) << run.Err;
    EXPECT_EQ(run.Out, c.printed);
    // A failure says why.
    EXPECT_EQ(run.Err.empty(), c.status == 0) << run.Err;
  }
}

TEST_F(ProgramRun, ListDevicesMarksTheSchedulesOutput) {
  // The first run, at position 0, only learns the device names.
  WriteSettings(ScheduleXml({}, 0));
  const TRun first = RunToEnd({QStringLiteral("--list-devices")});
  ASSERT_EQ(first.Status, 0) << first.Err;
  std::vector<std::string> names;
  for (const QString& line : QString::fromStdString(first.Out).split('\n', Qt::SkipEmptyParts)) {
    names.push_back(line.mid(2).toStdString());
  }
  // The private server's null sink is there, and the default output is named by it, as
  // Settings and the status bar name it.
  ASSERT_FALSE(names.empty()) << first.Err;
  // The first entry must read "Default (...)", naming the default output in brackets.
  EXPECT_EQ(names.front().rfind("Default (", 0), 0u) << names.front();
  EXPECT_EQ(names.front().back(), ')') << names.front();
  // Three past the end of the list, a position no listed output has.
  const int absent = static_cast<int>(names.size()) + 3;
  for (const int chosen : {0, static_cast<int>(names.size()) - 1, absent}) {
    SCOPED_TRACE(chosen);
    WriteSettings(ScheduleXml({}, chosen));
    const TRun run = RunToEnd({QStringLiteral("--list-devices")});
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
      // Only the chosen line is marked "* "; all others get two spaces, which is why mid(2) above
      // gives the bare names.
      expected += (static_cast<int>(i) == chosen ? "* " : "  ") + names[i] + "\n";
    }
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, expected);
    // The chosen position that lists nothing is reported on standard error; the listing itself
    // still ends with status 0.
    EXPECT_EQ(run.Err.find("is not present") != std::string::npos, chosen == absent) << run.Err;
  }
}

TEST_F(ProgramRun, TheServiceManagerIsToldReadyTheNextFiringAndStopping) {
  // The socket lives in the temporary home and is unlinked when notify goes out of scope.
  TNotifySocket notify(fHome.path() + QStringLiteral("/notify"));
  ASSERT_TRUE(notify.Valid()) << strerror(errno);
  fExtraEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
  // In the user's regional formats, as the window's status bar says it.
  fExtraEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
  const QLocale german(QLocale::German, QLocale::Germany);
  // The status line as expected: event name, then weekday and 24-hour time in German.
  const auto status = [&german](const char* Name, const QDateTime& At) {
    return std::string("STATUS=Next: ") + Name + ", " +
           german.toString(At, QStringLiteral("ddd HH:mm:ss")).toStdString();
  };
  for (const bool windowed : {false, true}) {
    if (windowed && !SONARELLE_PROGRAM_HAS_WINDOWS) {
      continue;
    }
    SCOPED_TRACE(windowed ? "with the window" : "without");
    notify.Messages.clear();
    fErr.clear();
    // The log is removed so the clock line found below belongs to this run.
    QFile::remove(StateFolder() + QStringLiteral("/played.jsonl"));
    // The first fires (and fails: no file) while the test listens; then the other is next.
    const QDateTime now = QDateTime::currentDateTime();
    // Six seconds away, so the first event falls while the test listens; its file is missing, so
    // it fails, and the status moves on to Later.
    const QDateTime soon = now.addSecs(6);
    const QDateTime later = now.addSecs(2 * 3600);
    WriteSettings(ScheduleXml({
        EventXml("Soon", SecondOfDay(soon), Folder().toStdString() + "/gone.wav"),
        EventXml("Later", SecondOfDay(later), Folder().toStdString() + "/gone.wav"),
    }));
    ASSERT_NO_FATAL_FAILURE(Start(windowed));
    // Collects until the Later status arrives or 12 s pass.
    notify.Receive(12000, status("Later", later));
    EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    // Half a second more to collect what was sent while ending.
    notify.Receive(500);
    // No WATCHDOG_USEC: no pings.
    const std::vector<std::string> expected{"READY=1", status("Soon", soon), status("Later", later),
                                            "STOPPING=1"};
    EXPECT_EQ(notify.Texts(), expected) << fErr.toStdString();
    // The clock's state, whichever it is here: told once without a window, logged either way.
    const std::string said = fErr.toStdString();
    size_t told = 0;
    // Counts each clock report on standard error.
    for (size_t at = said.find("sonarelle: Clock "); at != std::string::npos;
         at = said.find("sonarelle: Clock ", at + 1)) {
      ++told;
    }
    EXPECT_EQ(told, windowed ? 0u : 1u) << said;
    const std::string log = ReadAll(StateFolder() + QStringLiteral("/played.jsonl"));
    // The clock's state is logged with no device, whichever it is.
    EXPECT_NE(log.find("\"device\":null,\"result\":\"clock\",\"reason\":\"Clock "),
              std::string::npos)
        << log;
  }
}

TEST_F(ProgramRun, TheWatchdogIsPingedByTheTickerAloneAlsoWhilePaused) {
  TNotifySocket notify(fHome.path() + QStringLiteral("/notify"));
  ASSERT_TRUE(notify.Valid()) << strerror(errno);
  fExtraEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
  // A ping each second.
  fExtraEnvironment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("2000000"));
  // The arrival times of the watchdog pings alone, in order.
  const auto pingTimes = [&notify] {
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& message : notify.Messages) {
      if (message.Text == "WATCHDOG=1") {
        times.push_back(message.At);
      }
    }
    return times;
  };
  const auto ms = [](auto Duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Duration).count();
  };

  {
    SCOPED_TRACE("the ticker's thread blocked for 3 s, 1.5 s after the start");
    // The hook blocks the ticker's thread for 3 s.
    fExtraArguments = QStringList{QStringLiteral("--test-hook-block-ticker-ms=3000")};
    WriteSettings(ScheduleXml({EventXml("Noon", 12 * 3600, "/srv/sounds/noon.wav")}));
    ASSERT_NO_FATAL_FAILURE(Start(false));
    // Nine seconds cover the time before the block, the block itself and the pings after it.
    notify.Receive(9000);
    EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    notify.Receive(500);
    const std::vector<std::string> texts = notify.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "READY=1");
    EXPECT_EQ(texts.back(), "STOPPING=1");
    const auto pings = pingTimes();
    ASSERT_GE(pings.size(), 3u) << fErr.toStdString();
    // The longest silence is the block: a ping from any other thread would have broken it.
    size_t longest = 1;
    for (size_t i = 2; i < pings.size(); ++i) {
      if (pings[i] - pings[i - 1] > pings[longest] - pings[longest - 1]) {
        longest = i;
      }
    }
    // At least 2900 ms, the 3 s block less 100 ms of slack.
    EXPECT_GE(ms(pings[longest] - pings[longest - 1]), 2900);
    // And they come back after it.
    EXPECT_GE(pings.size() - longest, 2u);
  }
  {
    SCOPED_TRACE("an empty schedule is paused: no ticks, still pings");
    notify.Messages.clear();
    // No hook this time, so nothing blocks the ticker.
    fExtraArguments.clear();
    WriteSettings(ScheduleXml({}));
    ASSERT_NO_FATAL_FAILURE(Start(false));
    notify.Receive(4000);
    EXPECT_EQ(End(SIGTERM), 0) << fErr.toStdString();
    notify.Receive(500);
    const std::vector<std::string> texts = notify.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "READY=1");
    // An empty schedule says so in its first status, right after READY=1, and at least three pings
    // must still come within 4 s.
    EXPECT_EQ(texts[1], "STATUS=Nothing plays: the schedule has no events.");
    EXPECT_GE(pingTimes().size(), 3u);
  }
}

}  // namespace
