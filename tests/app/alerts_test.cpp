// Alerts: which reports call for one, how a command line is split, and delivery to a real
// local receiver and a real command: the log's line arrives, one per cause per spell then a
// count, a receiver that comes back gets it, a certificate nobody vouches for is refused, and
// a command that fails or hangs is told.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/schedule_session.h"
#include "app/test_http_receiver.h"
#include "model/clock_state.h"
#include "model/project_classes.h"

namespace {

// Short spells, so a test sees the count and the retries.
TAlertTiming QuickTiming() {
  // Spells of 1.5 s and retries at 200 to 400 ms keep the waits short. The 1 s command timeout
  // matches the "did not end within 1 s" case below.
  TAlertTiming timing;
  timing.RepeatMs = 1500;
  timing.FirstRetryMs = 200;
  timing.MaxRetryMs = 400;
  timing.RetryForMs = 30000;
  timing.CommandTimeoutMs = 1000;
  return timing;
}

// What the alerts told, from their thread.
struct TTold {
  // Tell is called on the alerts' thread while the test thread reads through Has and All, so every
  // access takes the lock.
  std::mutex Mutex;
  std::vector<std::string> Lines;
  TAlerts::TTell Callback() {
    // Captures this, so each test declares its TTold before the TAlerts that calls it; the alerts
    // are then destroyed first.
    return [this](const std::string& Text) {
      std::lock_guard lock(Mutex);
      Lines.push_back(Text);
    };
  }
  bool Has(const std::string& Part) {
    std::lock_guard lock(Mutex);
    for (const std::string& line : Lines) {
      if (line.find(Part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::string All() {
    std::lock_guard lock(Mutex);
    std::string all;
    for (const std::string& line : Lines) {
      all += line + "\n";
    }
    return all;
  }
};

// Only Late and Played get a Heard time, 2500 ms after Due. That is past the 1000 ms threshold in
// AlertCause, so a default Late counts as late.
TPlayReport Firing(TPlayResult Result, const std::string& Name, const std::string& Reason = {}) {
  TPlayReport report;
  report.Due = QDateTime(QDate(2027, 1, 18), QTime(8, 0), QTimeZone("Europe/Berlin"));
  if (Result == TPlayResult::Late || Result == TPlayResult::Played) {
    report.Heard = report.Due.addMSecs(2500);
  }
  report.Event = Name;
  report.File = "/srv/bells/" + Name + ".wav";
  report.Result = Result;
  report.Reason = Reason;
  return report;
}

QJsonObject Json(const QByteArray& Line) {
  // A body that is not a JSON object gives an empty object, so the field checks fail rather than
  // crash.
  return QJsonDocument::fromJson(Line).object();
}

TEST(AlertCause, OnlyFaultsAndChangesCallForAnAlert) {
  TPlayReport lateButWithin = Firing(TPlayResult::Late, "Bell");
  // 900 ms after due is within the 1000 ms passed to AlertCause, so no alert is called for.
  lateButWithin.Heard = lateButWithin.Due.addMSecs(900);
  TPlayReport output = Firing(TPlayResult::Output, "");
  output.Reason = "USB Audio lost";
  TPlayReport outputBack = output;
  outputBack.Reason = "USB Audio back";
  const auto clock = [](const std::string& Reason) {
    TPlayReport report;
    report.Result = TPlayResult::Clock;
    report.Reason = Reason;
    return report;
  };
  TPlayReport unclean;
  unclean.Result = TPlayResult::UncleanEnd;
  TPlayReport start;
  start.Result = TPlayResult::Start;
  const struct {
    const char* Name;
    TPlayReport Report;
    // std::nullopt means no alert is called for.
    std::optional<std::string> Cause;
  } cases[] = {
      {"played", Firing(TPlayResult::Played, "Bell"), std::nullopt},
      {"late within the threshold", lateButWithin, std::nullopt},
      {"late past it", Firing(TPlayResult::Late, "Bell"), "late"},
      {"skipped for a holiday", Firing(TPlayResult::Skipped, "Bell", "holiday"), std::nullopt},
      {"skipped, missed", Firing(TPlayResult::Skipped, "Bell", "missed by 37 s"), "skipped"},
      {"failed", Firing(TPlayResult::Failed, "Bell", "file missing"), "failed"},
      {"output lost", output, "output-lost"},
      {"output back", outputBack, "output-back"},
      {"clock synchronised", clock(ClockSyncText(true) + " (error at most 5 ms)"),
       "clock-synchronised"},
      {"clock not synchronised", clock(ClockSyncText(false)), "clock-unsynchronised"},
      {"clock jump: told by the firings it moves", clock(ClockJumpText(3600000)), std::nullopt},
      {"unclean end", unclean, "unclean-end"},
      {"start", start, std::nullopt},
  };
  for (const auto& c : cases) {
    // The 1000 is the lateness threshold in milliseconds that separates the 900 ms and 2500 ms
    // cases.
    EXPECT_EQ(AlertCause(c.Report, 1000), c.Cause) << c.Name;
  }
}

// Double quotes group words, backslashes escape inside them, an empty pair stays an empty word,
// and "$(", ";" and similar stay plain text because no shell runs.
TEST(SplitAlertCommand, SplitsAsADesktopEntrysExecWithoutAShell) {
  const struct {
    const char* Command;
    QStringList Words;
  } cases[] = {
      {"mail -s Bells ops@example.org", {"mail", "-s", "Bells", "ops@example.org"}},
      {R"(mail -s "Bell \"alert\" \$HOME \\ \`x\`" ops)",
       {"mail", "-s", R"(Bell "alert" $HOME \ `x`)", "ops"}},
      {"  tee\t/tmp/a  ", {"tee", "/tmp/a"}},
      {R"(x "" y)", {"x", "", "y"}},
      {"echo $(rm -rf /) ; true", {"echo", "$(rm", "-rf", "/)", ";", "true"}},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(SplitAlertCommand(QString::fromUtf8(c.Command), &error), c.Words) << c.Command;
    EXPECT_TRUE(error.isEmpty()) << c.Command;
  }
  // An unclosed quote and a blank command both give an empty list together with an error.
  for (const char* bad : {R"(mail -s "open)", "   "}) {
    QString error;
    EXPECT_TRUE(SplitAlertCommand(QString::fromUtf8(bad), &error).isEmpty()) << bad;
    EXPECT_FALSE(error.isEmpty()) << bad;
  }
}

class Alerts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
  QString Path(const char* Name) const { return fDir.filePath(QString::fromUtf8(Name)); }
  QTemporaryDir fDir;
};

TEST_F(Alerts, TheLogsLineReachesTheWebhookAndTheCommandsStandardInput) {
  TTestHttpReceiver receiver;
  ASSERT_TRUE(receiver.Listen());
  TAlertSettings settings;
  settings.Webhook = receiver.Url().toStdString();
  // The quoted path contains a space, so the file appears only if the quotes are honoured; tee
  // copies its standard input into that file.
  settings.Command = "tee \"" + Path("mail input.txt").toStdString() + "\"";
  TTold told;
  TAlerts alerts(
      settings, [](int32_t) { return std::string("Speakers"); }, told.Callback(), QuickTiming());
  // Listen makes the alerts hear ReportPlay; the other tests feed reports with Add instead.
  alerts.Listen();
  ReportPlay(Firing(TPlayResult::Played, "Quiet"));
  ReportPlay(Firing(TPlayResult::Failed, "Morning bell", "file missing"));
  ASSERT_TRUE(receiver.WaitFor(1, 10000)) << told.All();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(Path("mail input.txt")).size() > 0; }, 10000));
  // Gives a wrong second delivery time to arrive before the body count is checked.
  QTest::qWait(300);
  ASSERT_EQ(receiver.Bodies.size(), 1) << "a firing that played calls for no alert";
  const QJsonObject line = Json(receiver.Bodies[0]);
  // Due is sent with its UTC offset.
  EXPECT_EQ(line.value("due").toString(), "2027-01-18T08:00:00+01:00");
  EXPECT_EQ(line.value("event").toString(), "Morning bell");
  EXPECT_EQ(line.value("file").toString(), "/srv/bells/Morning bell.wav");
  EXPECT_EQ(line.value("device").toString(), "Speakers");
  EXPECT_EQ(line.value("result").toString(), "failed");
  EXPECT_EQ(line.value("reason").toString(), "file missing");
  QFile input(Path("mail input.txt"));
  ASSERT_TRUE(input.open(QIODevice::ReadOnly));
  // The command's standard input gets the same body as the webhook, plus a newline.
  EXPECT_EQ(input.readAll(), receiver.Bodies[0] + "\n");
  // Successful deliveries tell nothing.
  EXPECT_EQ(told.All(), "");
}

TEST_F(Alerts, OnePerCausePerSpellThenACountThenAFreshAlert) {
  TTestHttpReceiver receiver;
  ASSERT_TRUE(receiver.Listen());
  TAlertSettings settings;
  settings.Webhook = receiver.Url().toStdString();
  TTold told;
  TAlerts alerts(settings, nullptr, told.Callback(), QuickTiming());
  // Four failures in one spell: the first is sent at once and three are held back.
  for (int i = 0; i < 4; ++i) {
    alerts.Add(Firing(TPlayResult::Failed, "Bell " + std::to_string(i), "file missing"));
  }
  // A skip is a different cause, so it is sent at once as well.
  alerts.Add(Firing(TPlayResult::Skipped, "Lunch", "missed by 37 s"));
  ASSERT_TRUE(receiver.WaitFor(2, 10000));
  QTest::qWait(500);
  // After 500 ms the 1.5 s spell is still running, so no count has been sent yet.
  ASSERT_EQ(receiver.Bodies.size(), 2) << "the spell is still on";
  EXPECT_EQ(Json(receiver.Bodies[0]).value("event").toString(), "Bell 0");
  EXPECT_EQ(Json(receiver.Bodies[1]).value("result").toString(), "skipped");
  // The spell ends: the failures held back are counted; the skip had no more.
  ASSERT_TRUE(receiver.WaitFor(3, 10000));
  const QJsonObject summary = Json(receiver.Bodies[2]);
  EXPECT_EQ(summary.value("result").toString(), "summary");
  EXPECT_EQ(summary.value("cause").toString(), "failed");
  // The three held-back failures, "Bell 1" to "Bell 3".
  EXPECT_EQ(summary.value("count").toInt(), 3);
  EXPECT_EQ(summary.value("reason").toString(), "3 more failed alerts in the last 1.5 s");
  // A quiet spell after the count; then the next failure is sent at once.
  QTest::qWait(2000);
  EXPECT_EQ(receiver.Bodies.size(), 3);
  alerts.Add(Firing(TPlayResult::Failed, "Bell 9", "file missing"));
  // The short 1 s limit checks that this failure is not held back.
  ASSERT_TRUE(receiver.WaitFor(4, 1000));
  EXPECT_EQ(Json(receiver.Bodies[3]).value("event").toString(), "Bell 9");
}

TEST_F(Alerts, AnAlertIsDeliveredWhenTheReceiverComesBack) {
  TTestHttpReceiver receiver;
  ASSERT_TRUE(receiver.Listen());
  const quint16 port = receiver.Port();
  TAlertSettings settings;
  settings.Webhook = receiver.Url().toStdString();
  // Closed before the alerts exist, so the first delivery is refused and retried.
  receiver.Close();
  TTold told;
  TAlerts alerts(settings, nullptr, told.Callback(), QuickTiming());
  alerts.Add(Firing(TPlayResult::Failed, "Bell", "output lost"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return told.Has("trying again for an hour"); }, 5000))
      << told.All();
  QTest::qWait(1000);
  // Refused again meanwhile, and answering with an error counts as not delivered.
  ASSERT_TRUE(receiver.Listen(port));
  receiver.Status = 503;
  ASSERT_TRUE(receiver.WaitFor(1, 5000));
  receiver.Status = 200;
  // With status 200 the retried body is delivered.
  ASSERT_TRUE(receiver.WaitFor(2, 5000));
  QTest::qWait(1000);
  // A third body after a further second would mean the delivery kept being retried after success.
  EXPECT_EQ(receiver.Bodies.size(), 2) << "delivered, so not sent again";
  EXPECT_EQ(receiver.Bodies[0], receiver.Bodies[1]);
  EXPECT_EQ(Json(receiver.Bodies[1]).value("reason").toString(), "output lost");
}

TEST_F(Alerts, ACertificateNobodyVouchesForIsRefused) {
  const QString key = Path("key.pem");
  const QString cert = Path("cert.pem");
  ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                                          "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                          "-addext", "subjectAltName=IP:127.0.0.1"}),
            0);
  TTestHttpReceiver freePort;
  ASSERT_TRUE(freePort.Listen());
  // A free port is taken from a receiver and released for openssl to use.
  const quint16 port = freePort.Port();
  freePort.Close();
  QProcess server;
  // -quiet makes s_server print only the data it receives, which is read below.
  server.start("openssl", {"s_server", "-quiet", "-accept", QString::number(port), "-cert", cert,
                           "-key", key});
  ASSERT_TRUE(server.waitForStarted(5000));
  // Up once it accepts a connection.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Polls until s_server accepts a connection, for at most 10 s.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(100);
      },
      10000));
  TAlertSettings settings;
  settings.Webhook = "https://127.0.0.1:" + std::to_string(port) + "/hook";
  bool answered = false;
  bool ok = true;
  std::string text;
  {
    // The alerts live in a block so they are destroyed before the results are checked; no Tell
    // callback is given.
    TAlerts alerts(settings, nullptr, nullptr, QuickTiming());
    alerts.SendTest([&](bool Ok, const std::string& Text) {
      // The answer may come from another thread, so it is queued onto the application's thread,
      // where qWaitFor polls the flags.
      QMetaObject::invokeMethod(
          qApp,
          [&, Ok, Text] {
            ok = Ok;
            text = Text;
            answered = true;
          },
          Qt::QueuedConnection);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("was not delivered"), std::string::npos) << text;
  server.kill();
  server.waitForFinished(5000);
  const QByteArray heard = server.readAllStandardOutput();
  // The test body never reached the server, so the connection was refused before anything was
  // sent.
  EXPECT_FALSE(heard.contains("a test alert")) << heard.toStdString();
}

// Each case uses its own TAlerts and TTold, so the messages of one case cannot satisfy another.
TEST_F(Alerts, ACommandThatFailsOrHangsIsTold) {
  const struct {
    std::string Command;
    const char* Told;
  } cases[] = {
      {"sh -c \"cat >/dev/null; echo no mail server >&2; exit 3\"",
       "ended with status 3: no mail server"},
      {"/nonexistent/mail -s x", "cannot be started"},
      {"sleep 30", "did not end within 1 s and was killed"},
      {"mail -s \"open", "cannot be read: a quote is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    TAlertSettings settings;
    settings.Command = c.Command;
    TTold told;
    TAlerts alerts(settings, nullptr, told.Callback(), QuickTiming());
    alerts.Add(Firing(TPlayResult::Failed, "Bell", "file missing"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.Has(c.Told); }, 10000)) << told.All();
  }
}

}  // namespace

namespace {

// The program's alerts follow a change made in Settings at once: the new webhook hears the next
// fault and the old one nothing more; the same settings again change nothing, and none set
// sends nothing anywhere.
TEST_F(Alerts, TheRunningAlertsFollowTheSettingsWithoutARestart) {
  TTestHttpReceiver first;
  TTestHttpReceiver second;
  ASSERT_TRUE(first.Listen());
  ASSERT_TRUE(second.Listen());
  TSchedule document;
  document.Alerts.Webhook = first.Url().toStdString();
  TScheduleSession session(document, TScheduleSession::TSaving::None);
  // Holding the returned object keeps the program's alerts following the session's settings for
  // the whole test.
  const std::unique_ptr<QObject> running = FollowAlerts(session);
  ReportPlay(Firing(TPlayResult::Failed, "Morning bell", "file missing"));
  ASSERT_TRUE(first.WaitFor(1, 10000));

  // Counts the AlertsChanged emissions from here on.
  QSignalSpy told(&session, &TScheduleSession::AlertsChanged);
  TAlertSettings changed = document.Alerts;
  changed.Webhook = second.Url().toStdString();
  // Cleared so the test can see that SetAlerts marks the document modified.
  document.SetModified(false);
  EXPECT_TRUE(session.SetAlerts(changed).Done);
  EXPECT_EQ(told.size(), 1);
  EXPECT_TRUE(document.Modified());
  ReportPlay(Firing(TPlayResult::Failed, "Noon bell", "file missing"));
  ASSERT_TRUE(second.WaitFor(1, 10000));
  EXPECT_EQ(Json(second.Bodies[0]).value("event").toString(), "Noon bell");

  document.SetModified(false);
  // The same settings again emit nothing and leave the document unmodified.
  session.SetAlerts(changed);
  EXPECT_EQ(told.size(), 1);
  EXPECT_FALSE(document.Modified());

  // Empty settings still emit the change, and after that no receiver gets the next fault.
  session.SetAlerts(TAlertSettings());
  EXPECT_EQ(told.size(), 2);
  ReportPlay(Firing(TPlayResult::Failed, "Evening bell", "file missing"));
  // Gives a wrong delivery time to arrive before both counts are checked.
  QTest::qWait(700);
  EXPECT_EQ(first.Bodies.size(), 1);
  EXPECT_EQ(second.Bodies.size(), 1);
}

}  // namespace
