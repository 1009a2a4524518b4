// The program, started as a second process on a private sound server with two sinks, each
// with a description unlike its sink name: the schedule's output is stored by the sink name,
// and --check, --list-devices and the run without a window must find it by that.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"
#include "testsupport/sound_server.h"

namespace {

using testsupport::SoundServer;

constexpr int kWaitMs = 15000;
const std::string kHallA = "sonarelle_hall_a";
const std::string kHallB = "sonarelle_hall_b";
const std::string kHallAShown = "Hall_A_speakers";
const std::string kHallBShown = "Hall_B_speakers";

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

class OutputCheck : public ::testing::TestWithParam<SoundServer::Kind> {
 protected:
  void SetUp() override {
    if (const std::string missing = SoundServer::Missing(GetParam()); !missing.empty()) {
      GTEST_SKIP() << SoundServer::Name(GetParam()) << " is not installed: " << missing;
    }
    ASSERT_TRUE(fHome.isValid());
    ASSERT_TRUE(QDir().mkpath(fHome.path() + QStringLiteral("/schedule")));
    ASSERT_TRUE(fServer.Start()) << SoundServer::Name(GetParam()) << " did not start";
    fHallA = LoadSink(kHallA, kHallAShown);
    fHallB = LoadSink(kHallB, kHallBShown);
    ASSERT_GE(fHallA, 0);
    ASSERT_GE(fHallB, 0);
    // The first sink is the server's default output, whatever the server picked.
    ASSERT_TRUE(fServer.Pactl("set-default-sink " + kHallA));
  }

  int LoadSink(const std::string& Name, const std::string& Shown) {
    std::string out;
    if (!fServer.Pactl("load-module module-null-sink sink_name=" + Name +
                           " sink_properties=device.description=" + Shown +
                           " rate=44100 channels=2",
                       &out)) {
      return -1;
    }
    return std::atoi(out.c_str());
  }

  QString SettingsFile() const { return fHome.path() + QStringLiteral("/schedule/settings.xml"); }

  // As the program writes a schedule whose output is the sink Sink at list position Position.
  void WriteSettings(const std::string& Events, int Position, const std::string& Sink) const {
    const std::string text = "<Schedule><Settings><AudioDevice>" + std::to_string(Position) +
                             "</AudioDevice><AudioOutput Name=\"" + Sink +
                             "\"/></Settings><Events>" + Events + "</Events></Schedule>";
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SINK"}) {
      environment.remove(QLatin1String(name));
    }
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(fServer.Address()));
    environment.insert(QStringLiteral("HOME"), fHome.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fHome.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), fHome.path() + QStringLiteral("/state"));
    return environment;
  }

  TRun RunToEnd(const QString& Argument) const {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral(SONARELLE_PROGRAM),
                  {QStringLiteral("--settings"), SettingsFile(), Argument});
    TRun run;
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit) {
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

  // The outputs --list-devices prints, without their marks, and the marked one ("" if none).
  static std::vector<std::string> Listed(const std::string& Out, std::string* Marked) {
    std::vector<std::string> names;
    Marked->clear();
    for (const QString& line : QString::fromStdString(Out).split('\n', Qt::SkipEmptyParts)) {
      names.push_back(line.mid(2).toStdString());
      if (line.startsWith(QStringLiteral("* "))) {
        *Marked = names.back();
      }
    }
    return names;
  }

  // Runs the schedule without a window until its one event, due a few seconds from now, has
  // sounded; what it said, and the peak heard on each sink (PeakB only when given: the second
  // sink may be gone).
  void PlayOnce(const std::string& Sink, int Position, std::string* Err, float* PeakA,
                float* PeakB = nullptr) {
    const std::string tone =
        fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "output_check_440.wav", 0.5, 440.0);
    ASSERT_FALSE(tone.empty());
    enginetest::MonitorCapture captureA, captureB;
    std::string error;
    ASSERT_TRUE(captureA.Start(fServer.Address(), kHallA + ".monitor", &error)) << error;
    if (PeakB != nullptr) {
      ASSERT_TRUE(captureB.Start(fServer.Address(), kHallB + ".monitor", &error)) << error;
    }

    // Due once the captures run (each may wait for an idle sink) and the program is up.
    const QDateTime due = QDateTime::currentDateTime().addSecs(4);
    const std::string event =
        "<Event TimeSeconds=\"" + std::to_string(due.time().msecsSinceStartOfDay() / 1000) +
        "\" Name=\"Bell\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" Thu=\"-1\" Fri=\"-1\" Sat=\"-1\" "
        "Sun=\"-1\" AudioFile=\"" +
        tone + "\" Volume=\"0\"/>";
    WriteSettings(event, Position, Sink);
    QProcess program;
    program.setProcessEnvironment(Environment());
    program.start(QStringLiteral(SONARELLE_PROGRAM),
                  {QStringLiteral("--settings"), SettingsFile(), QStringLiteral("--no-window")});
    ASSERT_TRUE(program.waitForStarted(5000));
    // Past the due second, the half-second tone and an idle null sink's hold-back.
    QElapsedTimer waited;
    waited.start();
    QByteArray said;
    while (QDateTime::currentDateTime() < due.addMSecs(4000) && waited.elapsed() < kWaitMs) {
      program.waitForReadyRead(100);
      said += program.readAllStandardError();
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(5000));
    said += program.readAllStandardError();
    *Err = said.toStdString();
    captureA.Stop();
    captureB.Stop();
    auto peak = [](const std::vector<float>& Samples) {
      float top = 0;
      for (const float s : Samples) {
        top = std::max(top, std::fabs(s));
      }
      return top;
    };
    *PeakA = peak(captureA.Samples());
    if (PeakB != nullptr) {
      *PeakB = peak(captureB.Samples());
    }
  }

  // How often Part occurs in Text.
  static int Count(const std::string& Text, const std::string& Part) {
    int count = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) {
      ++count;
    }
    return count;
  }

  QTemporaryDir fHome;
  SoundServer fServer{GetParam()};
  int fHallA = -1;
  int fHallB = -1;
};

TEST_P(OutputCheck, TheChosenSinkIsFoundByItsNameNotItsDescription) {
  // Where the program lists the second sink, from an unmarked listing.
  WriteSettings("", 0, "");
  std::string marked;
  const TRun plain = RunToEnd(QStringLiteral("--list-devices"));
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  const std::vector<std::string> names = Listed(plain.Out, &marked);
  const auto at = std::find(names.begin(), names.end(), kHallBShown);
  ASSERT_NE(at, names.end()) << plain.Out;
  const int position = static_cast<int>(at - names.begin());
  // A stale position: the stored sink name must win over it.
  for (const int stored : {position, 0}) {
    SCOPED_TRACE(stored);
    WriteSettings("", stored, kHallB);
    const TRun list = RunToEnd(QStringLiteral("--list-devices"));
    EXPECT_EQ(list.Status, 0);
    EXPECT_EQ(Listed(list.Out, &marked), names);
    EXPECT_EQ(marked, kHallBShown) << list.Out;
    EXPECT_EQ(list.Err.find("not present"), std::string::npos) << list.Err;

    const TRun check = RunToEnd(QStringLiteral("--check"));
    EXPECT_EQ(check.Status, 0) << check.Out;
    EXPECT_EQ(check.Out, SettingsFile().toStdString() + ": nothing is wrong.\n");
  }

  std::string err;
  float peakA = 0, peakB = 0;
  PlayOnce(kHallB, 0, &err, &peakA, &peakB);
  EXPECT_EQ(err.find("not present"), std::string::npos) << err;
  EXPECT_EQ(err.find("not connected"), std::string::npos) << err;
  EXPECT_NE(err.find("on " + kHallBShown), std::string::npos) << err;
  // Played once, and the as-played record names the sink it sounded on.
  EXPECT_EQ(Count(err, "\"result\":\"played\""), 1) << err;
  EXPECT_EQ(Count(err, "\"device\":\"" + kHallBShown + "\",\"result\":\"played\""), 1) << err;
  EXPECT_GT(peakB, 0.1f) << err;
  EXPECT_LT(peakA, 0.001f) << err;
}

TEST_P(OutputCheck, WithTheChosenSinkGoneTheDefaultOutputPlaysAndThatIsSaidOnce) {
  ASSERT_TRUE(fServer.Pactl("unload-module " + std::to_string(fHallB)));
  WriteSettings("", 2, kHallB);
  std::string marked;
  const TRun list = RunToEnd(QStringLiteral("--list-devices"));
  EXPECT_EQ(list.Status, 0);
  const std::vector<std::string> names = Listed(list.Out, &marked);
  EXPECT_EQ(std::find(names.begin(), names.end(), kHallBShown), names.end()) << list.Out;
  EXPECT_EQ(marked, "") << list.Out;
  EXPECT_EQ(list.Err, "The chosen output (\"" + kHallB + "\") is not present.\n");

  const TRun check = RunToEnd(QStringLiteral("--check"));
  EXPECT_EQ(check.Status, 1);
  EXPECT_EQ(check.Out, "The chosen output \"" + kHallB + "\" is not present.\n");

  std::string err;
  float peakA = 0;
  PlayOnce(kHallB, 2, &err, &peakA);
  const std::string warning = kHallB + " is not connected: playing on the default output.";
  EXPECT_EQ(Count(err, warning), 1) << err;
  EXPECT_EQ(Count(err, "not present"), 0) << err;
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(Count(err, "\"device\":\"" + names[0] + "\",\"result\":\"played\""), 1) << err;
  // The default output is the first sink.
  EXPECT_GT(peakA, 0.1f) << err;
}

INSTANTIATE_TEST_SUITE_P(Servers, OutputCheck,
                         ::testing::Values(SoundServer::Kind::PulseAudio,
                                           SoundServer::Kind::PipeWire),
                         [](const ::testing::TestParamInfo<SoundServer::Kind>& Info) {
                           return std::string(SoundServer::Name(Info.param));
                         });

}  // namespace
