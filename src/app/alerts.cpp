/*
 * Turns the schedule's play reports into alerts and sends each as one JSON log line to a webhook,
 * a command, or both. TAlerts owns a thread and a TAlertWorker moved onto it, and reaches the
 * worker only through queued or blocking invocations, so the worker's spell map, network manager
 * and processes are only touched on that thread. Handle sends the first report of a cause at once
 * and opens a timed spell; later reports of that cause in the spell are only counted and go out as
 * one summary line when the spell ends. Deliver sends a line to every way that is set and gathers
 * their answers into one callback, and failed webhook posts may be retried with a doubling delay.
 * FollowAlerts rebuilds the alerts each time the session says its alert settings changed.
 */
#include "app/alerts.h"

#include "app/schedule_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "audio/output_choice.h"
#include "model/clock.h"
#include "model/clock_state.h"
#include "model/play_listeners.h"
#include "model/play_report.h"

namespace {

using TDone = std::function<void(bool Ok, const std::string& Text)>;

// The size check comes first, so the compare never starts before the beginning of a Text shorter
// than End.
bool EndsWith(const std::string& Text, const std::string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// A line of the log's shape that no report makes: the count after a quiet spell, the test.
QByteArray OwnLine(const QString& Result, const QString& Reason, const QString& Cause = {},
                   int Count = 0) {
  // Every key stands even when it has no value here (null or empty), so the line has the log
  // line's keys.
  QJsonObject line;
  line.insert(QStringLiteral("due"), QJsonValue::Null);
  line.insert(QStringLiteral("heard"), QString::fromStdString(IsoWithOffset(WallClockNow(), true)));
  line.insert(QStringLiteral("late_ms"), QJsonValue::Null);
  line.insert(QStringLiteral("event"), QString());
  line.insert(QStringLiteral("file"), QString());
  line.insert(QStringLiteral("device"), QJsonValue::Null);
  line.insert(QStringLiteral("result"), Result);
  line.insert(QStringLiteral("reason"), Reason);
  // Only summary lines pass a Cause; the test line carries neither cause nor count.
  if (!Cause.isEmpty()) {
    line.insert(QStringLiteral("cause"), Cause);
    line.insert(QStringLiteral("count"), Count);
  }
  return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

// Whole minutes are written as words, anything else as seconds with one decimal: 60000 gives
// "minute", 600000 gives "10 minutes", 90000 gives "90.0 s".
QString Minutes(int Ms) {
  const int minutes = Ms / 60000;
  if (minutes >= 1 && Ms % 60000 == 0) {
    return minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes);
  }
  return QStringLiteral("%1 s").arg(Ms / 1000.0, 0, 'f', 1);
}

}  // namespace

// Gives the name of the cause to alert on, or nullopt for reports that need no alert.
std::optional<std::string> AlertCause(const TPlayReport& Report, int32_t LateMs) {
  switch (Report.Result) {
    case TPlayResult::Played:
    case TPlayResult::Start:
    case TPlayResult::Stop:
    // Whoever paused the schedule knows it.
    case TPlayResult::Paused:
    case TPlayResult::Running:
    // Priorities at work, as the timetable asked.
    case TPlayResult::Ducked:
    case TPlayResult::Ended:
      return std::nullopt;
    case TPlayResult::Late:
      // Lateness up to LateMs is tolerated: with LateMs 2000, due 08:00:00.000 and heard
      // 08:00:01.500 is 1500 ms, so no alert; if either time is invalid, the report alerts.
      if (Report.Due.isValid() && Report.Heard.isValid() &&
          Report.Due.msecsTo(Report.Heard) <= LateMs) {
        return std::nullopt;
      }
      return "late";
    case TPlayResult::Skipped:
      // A holiday is the schedule's own wish, not a fault.
      if (IsHolidaySkipReason(Report.Reason)) {
        return std::nullopt;
      }
      return "skipped";
    case TPlayResult::Failed:
      return "failed";
    case TPlayResult::Output:
      // A reason ending in " back" reports the output returning; any other Output report counts as
      // lost.
      return EndsWith(Report.Reason, " back") ? "output-back" : "output-lost";
    case TPlayResult::Clock:
      // A jump shows in the firings it moved; the state is news of its own.
      if (Report.Reason.rfind(ClockSyncText(true), 0) == 0) {
        return "clock-synchronised";
      }
      if (Report.Reason.rfind(ClockSyncText(false), 0) == 0) {
        return "clock-unsynchronised";
      }
      return std::nullopt;
    case TPlayResult::UncleanEnd:
      return "unclean-end";
    case TPlayResult::TimetableRefused:
      return "timetable-refused";
  }
  // Reached only for a Result outside the cases above.
  return std::nullopt;
}

// Splits a command line into words: spaces, tabs and newlines separate words outside double
// quotes; inside them a backslash escapes only ", `, $ and \, and any other backslash is kept.
// Example: notify "a \"b\" c" x gives notify, a "b" c and x. A lone "" gives an empty word, since
// the opening quote already starts a word.
QStringList SplitAlertCommand(const QString& Command, QString* Error) {
  QStringList words;
  QString word;
  bool inWord = false;
  bool quoted = false;
  for (qsizetype i = 0; i < Command.size(); ++i) {
    const QChar c = Command[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < Command.size() &&
                 QStringLiteral("\"`$\\").contains(Command[i + 1])) {
        word += Command[++i];
      } else {
        word += c;
      }
    } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
      if (inWord) {
        words << word;
        word.clear();
        inWord = false;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // An unclosed quote discards every word; an empty list is how callers tell failure.
  if (quoted) {
    if (Error != nullptr) {
      *Error = QStringLiteral("a quote is not closed");
    }
    return {};
  }
  if (inWord) {
    words << word;
  }
  // Input with only separators gives no words; the caller still gets an empty list.
  if (words.isEmpty() && Error != nullptr) {
    *Error = QStringLiteral("it names no program");
  }
  return words;
}

// Lives on the alerts' thread; everything here runs there.
class TAlertWorker : public QObject {
 public:
  using TTell = TAlerts::TTell;

  TAlertWorker(TAlertSettings Settings, TDeviceNamer NameDevice, TTell OnProblem,
               TAlertTiming Timing)
      : fSettings(std::move(Settings)),
        fNameDevice(std::move(NameDevice)),
        fOnProblem(std::move(OnProblem)),
        fTiming(Timing) {}

  // The first report of a cause is sent at once, with retries, and opens its spell; while the
  // cause is in fWindows, further reports only raise its count.
  void Handle(const TPlayReport& Report, const QDateTime& Reported) {
    const std::optional<std::string> cause = AlertCause(Report, fSettings.LateMs);
    if (!cause) {
      return;
    }
    if (auto window = fWindows.find(*cause); window != fWindows.end()) {
      ++window->second;
      return;
    }
    // The entry is made before the timer starts, so every report arriving within the spell finds
    // it.
    fWindows[*cause] = 0;
    OpenWindow(*cause);
    std::string device = Report.Device;
    // A device name is looked up only for firings whose report names none, and only when a namer
    // was given.
    if (device.empty() && IsFiring(Report.Result) && fNameDevice) {
      device = fNameDevice(Report.AudioDevice);
    }
    Deliver(QByteArray::fromStdString(PlayLogLine(Report, device, Reported)), true, nullptr);
  }

  // With no way set, the answer comes at once; otherwise the test line is sent without retries, so
  // Done hears after a single attempt per way.
  void SendTest(const TDone& Done) {
    if (!fSettings.Any()) {
      Done(false, "No alert is set: the settings file has no Alerts Webhook or Command.");
      return;
    }
    Deliver(OwnLine(QStringLiteral("test"), QStringLiteral("a test alert")), false, Done);
  }

 private:
  // Alerts of a cause after the first are counted until the spell ends; the count is sent
  // then, and opens a spell of its own.
  void OpenWindow(const std::string& Cause) {
    // When the spell ends, a zero count closes it and erases the entry, so the next report is sent
    // at once. Otherwise the count is reset, a new spell opens and a summary goes out: with
    // RepeatMs 600000 and three more "late" reports it reads "3 more late alerts in the last 10
    // minutes".
    QTimer::singleShot(fTiming.RepeatMs, this, [this, Cause] {
      const auto window = fWindows.find(Cause);
      if (window == fWindows.end()) {
        return;
      }
      const int count = window->second;
      if (count == 0) {
        fWindows.erase(window);
        return;
      }
      window->second = 0;
      OpenWindow(Cause);
      const QString cause = QString::fromStdString(Cause);
      Deliver(OwnLine(QStringLiteral("summary"),
                      QStringLiteral("%1 more %2 alert%3 in the last %4")
                          .arg(count)
                          .arg(cause, count == 1 ? QString() : QStringLiteral("s"),
                               Minutes(fTiming.RepeatMs)),
                      cause, count),
              true, nullptr);
    });
  }

  // Done, when given, hears once after every way set has answered.
  void Deliver(const QByteArray& Line, bool Retry, const TDone& Done) {
    // Waiting starts at the number of ways set, 0 to 2; each answer lowers it, and the one that
    // brings it to zero calls Done with every Ok combined and the texts joined by newlines.
    struct TTally {
      int Waiting = 0;
      bool Ok = true;
      std::string Text;
      TDone Done;
    };
    auto tally = std::make_shared<TTally>();
    tally->Done = Done;
    tally->Waiting =
        static_cast<int>(!fSettings.Webhook.empty()) + static_cast<int>(!fSettings.Command.empty());
    const auto answer = [tally](bool Ok, const std::string& Text) {
      tally->Ok = tally->Ok && Ok;
      tally->Text += (tally->Text.empty() ? "" : "\n") + Text;
      if (--tally->Waiting == 0 && tally->Done) {
        tally->Done(tally->Ok, tally->Text);
      }
    };
    if (!fSettings.Webhook.empty()) {
      // Copied into each retry, so the retry span is always measured from this first attempt.
      QElapsedTimer first;
      first.start();
      Post(Line, first, fTiming.FirstRetryMs, Retry, answer);
    }
    if (!fSettings.Command.empty()) {
      Run(Line, answer);
    }
  }

  // Made on first use as the worker's child, so it lives on the alerts' thread and is deleted with
  // the worker.
  QNetworkAccessManager* Network() {
    if (fNetwork == nullptr) {
      fNetwork = new QNetworkAccessManager(this);
    }
    return fNetwork;
  }

  void Post(const QByteArray& Line, QElapsedTimer First, int Delay, bool Retry, const TDone& Done) {
    const QUrl url(QString::fromStdString(fSettings.Webhook));
    // A malformed or non-http address is reported once and never retried.
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
      const std::string text = "The alert webhook \"" + fSettings.Webhook +
                               "\" is no http or https address; nothing was sent.";
      Tell(text);
      Done(false, text);
      return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(fTiming.WebhookTimeoutMs);
    QNetworkReply* reply = Network()->post(request, Line);
    connect(reply, &QNetworkReply::finished, this, [=, this] {
      // Deleted only later, since the reply is still read below.
      reply->deleteLater();
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // Only a reply without error and with a 2xx status counts as delivered.
      if (reply->error() == QNetworkReply::NoError && status / 100 == 2) {
        Done(true,
             "The alert reached " + fSettings.Webhook + " (HTTP " + std::to_string(status) + ").");
        return;
      }
      const std::string why = reply->error() != QNetworkReply::NoError
                                  ? reply->errorString().toStdString()
                                  : "HTTP status " + std::to_string(status);
      // Gives up when retries are off or the next wait would pass RetryForMs since the first
      // attempt. With FirstRetryMs 1000 the waits run 1000, 2000, 4000 ms and so on, up to
      // MaxRetryMs each.
      if (!Retry || First.elapsed() + Delay > fTiming.RetryForMs) {
        const std::string text = "The alert to " + fSettings.Webhook +
                                 " was not delivered: " + why +
                                 (Retry ? " (given up after trying for an hour)." : ".");
        Tell(text);
        Done(false, text);
        return;
      }
      // Only the first failure of a line is told; during a long outage the next word is the final
      // give-up.
      if (Delay == fTiming.FirstRetryMs) {
        Tell("The alert to " + fSettings.Webhook + " was not delivered: " + why +
             "; trying again for an hour.");
      }
      QTimer::singleShot(Delay, this, [=, this] {
        Post(Line, First, std::min(Delay * 2, fTiming.MaxRetryMs), Retry, Done);
      });
    });
  }

  // The command gets the line on its standard input, which is then closed; its output is discarded
  // and up to 500 bytes of its error output go into a failure text.
  void Run(const QByteArray& Line, const TDone& Done) {
    QString error;
    QStringList words = SplitAlertCommand(QString::fromStdString(fSettings.Command), &error);
    if (words.isEmpty()) {
      const std::string text = "The alert command \"" + fSettings.Command +
                               "\" cannot be read: " + error.toStdString() + ".";
      Tell(text);
      Done(false, text);
      return;
    }
    auto* process = new QProcess(this);
    process->setProgram(words.takeFirst());
    process->setArguments(words);
    process->setStandardOutputFile(QProcess::nullDevice());
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    // Shared by the timeout, start-failure and finish handlers so that only the first to come
    // settles; a killed command still finishes afterwards and would otherwise report again.
    auto settled = std::make_shared<bool>(false);
    const std::string name = process->program().toStdString();
    const auto settle = [=, this](bool Ok, const std::string& Text) {
      if (*settled) {
        return;
      }
      *settled = true;
      limit->stop();
      if (!Ok) {
        Tell(Text);
      }
      Done(Ok, Text);
      // A killed command goes once it has ended: deleting it running would wait here.
      if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
      } else {
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
      }
    };
    connect(limit, &QTimer::timeout, process, [=, this] {
      process->kill();
      settle(false, "The alert command " + name + " did not end within " +
                        std::to_string(fTiming.CommandTimeoutMs / 1000) + " s and was killed.");
    });
    // Only a failure to start settles here; other errors end in finished or in the time limit.
    connect(process, &QProcess::errorOccurred, process, [=](QProcess::ProcessError Error) {
      if (Error == QProcess::FailedToStart) {
        settle(false, "The alert command " + name +
                          " cannot be started: " + process->errorString().toStdString() + ".");
      }
    });
    connect(process, &QProcess::finished, process, [=](int Code, QProcess::ExitStatus Status) {
      const std::string said =
          QString::fromLocal8Bit(process->readAllStandardError().left(500)).trimmed().toStdString();
      if (Status == QProcess::NormalExit && Code == 0) {
        settle(true, "The alert command " + name + " took the alert.");
      } else {
        settle(false,
               "The alert command " + name +
                   (Status == QProcess::NormalExit ? " ended with status " + std::to_string(Code)
                                                   : std::string(" crashed")) +
                   (said.empty() ? "." : ": " + said));
      }
    });
    // The limit starts before the process, so even a start that hangs is bounded.
    limit->start(fTiming.CommandTimeoutMs);
    process->start(QIODevice::ReadWrite);
    process->write(Line + '\n');
    process->closeWriteChannel();
  }

  // Problems go to the callback, if one was given, and are told on the alerts' thread.
  void Tell(const std::string& Text) {
    if (fOnProblem) {
      fOnProblem(Text);
    }
  }

  TAlertSettings fSettings;
  TDeviceNamer fNameDevice;
  TTell fOnProblem;
  TAlertTiming fTiming;
  QNetworkAccessManager* fNetwork = nullptr;
  // Per cause in its spell: the alerts counted, not sent.
  std::map<std::string, int> fWindows;
};

// The worker is made without a parent so it can be moved; the thread starts before any queued call
// can reach it.
TAlerts::TAlerts(TAlertSettings Settings, TDeviceNamer NameDevice, TTell OnProblem,
                 TAlertTiming Timing)
    : fThread(std::make_unique<QThread>()),
      fWorker(new TAlertWorker(std::move(Settings), std::move(NameDevice), std::move(OnProblem),
                               Timing)) {
  fThread->setObjectName(QStringLiteral("alerts"));
  fWorker->moveToThread(fThread.get());
  fThread->start();
}

// The listener is removed first so no report can queue work for a worker about to go; the caller
// then waits while the worker is deleted on its own thread, and only after that does the thread
// stop.
TAlerts::~TAlerts() {
  if (fListener != 0) {
    RemovePlayListener(fListener);
  }
  // Its network replies and commands are children, ended with it on its own thread.
  TAlertWorker* worker = fWorker;
  QMetaObject::invokeMethod(
      worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
  fThread->quit();
  fThread->wait();
}

void TAlerts::Listen() {
  fListener = AddPlayListener([this](const TPlayReport& Report) { Add(Report); });
}

void TAlerts::Add(const TPlayReport& Report) {
  // Stamped now, as the log stamps it, not when the alerts' thread gets to it.
  TAlertWorker* worker = fWorker;
  // The report is copied into the call, and the time is taken here rather than on the alerts'
  // thread.
  QMetaObject::invokeMethod(
      worker, [worker, Report, at = WallClockNow()] { worker->Handle(Report, at); },
      Qt::QueuedConnection);
}

void TAlerts::SendTest(std::function<void(bool Ok, const std::string& Text)> Done) {
  TAlertWorker* worker = fWorker;
  QMetaObject::invokeMethod(
      worker, [worker, Done = std::move(Done)] { worker->SendTest(Done); }, Qt::QueuedConnection);
}

// Done runs on the alerts' thread, so the outcome is posted back to this thread's loop; the
// TAlerts is destroyed before printing, and the return is an exit status of 0 or 1.
int RunTestAlert(const TAlertSettings& Settings) {
  QEventLoop loop;
  bool ok = false;
  std::string text;
  {
    // Problems are in the outcome; nothing is told twice.
    TAlerts alerts(Settings, nullptr, nullptr);
    alerts.SendTest([&](bool Ok, const std::string& Text) {
      QMetaObject::invokeMethod(
          &loop,
          [&, Ok, Text] {
            ok = Ok;
            text = Text;
            loop.quit();
          },
          Qt::QueuedConnection);
    });
    loop.exec();
  }
  (ok ? std::cout : std::cerr) << text << std::endl;
  return ok ? 0 : 1;
}

// Null when no way is set; problems are printed to standard error.
std::unique_ptr<TAlerts> StartAlerts(const TAlertSettings& Settings) {
  if (!Settings.Any()) {
    return nullptr;
  }
  auto alerts = std::make_unique<TAlerts>(Settings, PlayingOutputName, [](const std::string& Text) {
    std::cerr << "sonarelle: " << Text << std::endl;
  });
  alerts->Listen();
  return alerts;
}

namespace {

class TFollowedAlerts : public QObject {
 public:
  // The document is held by reference, so the session must outlive this object. Resetting first
  // ends the old alerts (their listener and thread) before new ones start.
  explicit TFollowedAlerts(TScheduleSession& Session) {
    const TSchedule& document = Session.Document();
    fAlerts = StartAlerts(document.Alerts);
    connect(&Session, &TScheduleSession::AlertsChanged, this, [this, &document] {
      fAlerts.reset();
      fAlerts = StartAlerts(document.Alerts);
    });
  }

 private:
  std::unique_ptr<TAlerts> fAlerts;
};

}  // namespace

std::unique_ptr<QObject> FollowAlerts(TScheduleSession& Session) {
  return std::make_unique<TFollowedAlerts>(Session);
}
