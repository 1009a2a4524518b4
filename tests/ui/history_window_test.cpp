/*
 * Checks the play history from log file to screen. ReadHistory and ParseHistoryLine turn the JSON
 * lines of played.jsonl and its numbered rotations into entries, newest first and bounded in
 * count. THistoryModel turns entries into columns, colours, icons and a failures-only filter, and
 * TfmHistory reads the folder and emits Refreshed when the log or its plan of due firings changes.
 * The helpers build lines through PlayLogLine, so each test reads back that function's own format.
 * The fixture tests drive the main window with a wall clock set through SetWallClock: the
 * next-firing label and tray tooltip, View > History, and the log of a running schedule.
 */
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_devices.h"
#include "model/clock.h"
#include "model/play_log.h"
#include "model/play_report.h"
#include "program_windows_fixture.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/test_files.h"
#include "ui/history_window.h"
#include "ui/main_window.h"

namespace {

// Upper bound, in milliseconds, for every Refreshed wait and qWaitFor below.
constexpr int kWaitMs = 5000;

// Builds one log line, newline included so lines can be concatenated, for an event due 2026-03-02
// 08:00 at +01:00 on "Speakers"; "played" is heard 2 ms after due and "late" 37250 ms after,
// skipped and failed have no heard time, and any other result string falls to Failed.
std::string Line(const std::string& Event, const std::string& Result,
                 const std::string& Reason = {}) {
  // An offset of 3600 seconds is what the readers below see as "+01:00".
  const QDateTime due(QDate(2026, 3, 2), QTime(8, 0), Qt::OffsetFromUTC, 3600);
  TPlayReport report;
  report.Due = due;
  report.Event = Event;
  report.File = "/srv/" + Event + ".mp3";
  report.Reason = Reason;
  if (Result == "played" || Result == "late") {
    report.Heard = due.addMSecs(Result == "late" ? 37250 : 2);
  }
  report.Result = Result == "played"    ? TPlayResult::Played
                  : Result == "late"    ? TPlayResult::Late
                  : Result == "skipped" ? TPlayResult::Skipped
                                        : TPlayResult::Failed;
  return PlayLogLine(report, "Speakers", due) + "\n";
}

// Truncates unless Append; a failed open ends only this helper, since gtest's ASSERT returns from
// the function it sits in, and the test goes on with the failure recorded.
void Write(const QString& Path, const std::string& Text, bool Append = false) {
  QFile file(Path);
  ASSERT_TRUE(file.open(Append ? QIODevice::Append : QIODevice::WriteOnly));
  file.write(Text.data(), static_cast<qint64>(Text.size()));
}

// Splits on newlines and drops any text after the last one, so "a\nb" gives {"a"}: a line still
// being written is not counted.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Text.substr(start, end - start));
  }
  return lines;
}

QStringList Events(const QList<THistoryEntry>& Entries) {
  QStringList events;
  for (const THistoryEntry& entry : Entries) {
    events << entry.Event;
  }
  return events;
}

TEST(History, ReadNewestFirstThroughTheRotatedFilesAndBounded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // played.2 is the oldest file and played.jsonl the newest, and within each file later lines are
  // newer, which gives E, D, C, B, A once the junk lines and the cut-off tail are passed over.
  Write(dir.filePath("played.2.jsonl"), Line("A", "played") + Line("B", "played"));
  Write(dir.filePath("played.1.jsonl"), Line("C", "played") + "not json\n" + "\n");
  // The line being written when a crash came is cut short.
  Write(dir.filePath("played.jsonl"),
        Line("D", "failed", "file missing") + Line("E", "late") + "{\"due\":\"2026");
  // A FIFO under a rotated name is not opened: it would block the reader.
  ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("played.3.jsonl")).constData(), 0600), 0);

  EXPECT_EQ(Events(ReadHistory(dir.path(), 100)), (QStringList{"E", "D", "C", "B", "A"}));
  // A bound of 3 keeps the three newest, E, D and C.
  EXPECT_EQ(Events(ReadHistory(dir.path(), 3)), (QStringList{"E", "D", "C"}));
  // A folder that does not exist yields an empty list, not an error.
  EXPECT_TRUE(ReadHistory(dir.filePath("missing"), 100).isEmpty());

  // The two newest are E, late and heard 37250 ms after due, so LateMs is 37250, and D, failed
  // with no heard time, so it has no LateMs.
  const QList<THistoryEntry> entries = ReadHistory(dir.path(), 2);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].Due, QStringLiteral("2026-03-02T08:00:00+01:00"));
  EXPECT_EQ(entries[0].Heard, QStringLiteral("2026-03-02T08:00:37.250+01:00"));
  EXPECT_EQ(entries[0].LateMs, 37250);
  EXPECT_EQ(entries[0].Device, QStringLiteral("Speakers"));
  EXPECT_TRUE(entries[0].IsLate());
  EXPECT_FALSE(entries[1].LateMs.has_value());
  EXPECT_EQ(entries[1].Reason, QStringLiteral("file missing"));
  EXPECT_TRUE(entries[1].IsFailure());
}

// The clock's lines are news, not failures: "Failures only" hides them.
TEST(History, TheClocksLinesAreNeitherFailuresNorLate) {
  // Both clock reasons are logged with no device and the current time, and must parse back as
  // result "clock" with the reason unchanged.
  for (const char* reason : {"Clock not synchronised: bells follow this computer's clock",
                             "clock set back by 2.500 s"}) {
    SCOPED_TRACE(reason);
    TPlayReport report;
    report.Result = TPlayResult::Clock;
    report.Reason = reason;
    const std::optional<THistoryEntry> entry = ParseHistoryLine(
        QByteArray::fromStdString(PlayLogLine(report, "", QDateTime::currentDateTime())));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Result, QStringLiteral("clock"));
    EXPECT_EQ(entry->Reason, QString::fromUtf8(reason));
    EXPECT_FALSE(entry->IsFailure());
    EXPECT_FALSE(entry->IsLate());
  }
}

TEST(History, AnOutputOrClockRowSaysSoAndShowsWhenWhole) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // A null shared_ptr given a deleter still runs it when it leaves scope, so the system locale
  // comes back even if an ASSERT returns early.
  const std::shared_ptr<void> restoreLocale(nullptr,
                                            [](void*) { QLocale::setDefault(QLocale::system()); });
  // QTimeZone(3600) is a fixed +01:00 offset; under the US English locale 19:56:50 shows as
  // "7:56:50 PM".
  const QDateTime at(QDate(2026, 12, 13), QTime(19, 56, 50), QTimeZone(3600));
  QList<THistoryEntry> entries;
  for (const TPlayResult result : {TPlayResult::Output, TPlayResult::Clock}) {
    TPlayReport report;
    report.Result = result;
    report.Reason = "the chosen output is absent: the default output plays";
    const std::optional<THistoryEntry> entry =
        ParseHistoryLine(QByteArray::fromStdString(PlayLogLine(report, "Speakers", at)));
    ASSERT_TRUE(entry.has_value());
    entries.push_back(*entry);
  }
  THistoryModel model;
  model.SetEntries(entries);
  // Neither report has an event name, yet the event column reads "Output" and "Clock".
  const QStringList events{"Output", "Clock"};
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(model.index(row, THistoryModel::colEvent).data().toString(), events[row]);
    EXPECT_EQ(model.index(row, THistoryModel::colDue).data().toString(),
              QStringLiteral("12/13/2026 7:56:50 PM"));
    EXPECT_TRUE(model.index(row, THistoryModel::colHeard).data().toString().isEmpty());
    EXPECT_FALSE(model.index(row, THistoryModel::colEvent).data(Qt::BackgroundRole).isValid());
  }
  // Neither kind counts as a failure, so the filter leaves no rows.
  model.SetFailuresOnly(true);
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(History, WindowShowsNewestFirstMarksAndFiltersFailures) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log = dir.filePath("played.jsonl");
  // Written oldest first; the model lists them reversed.
  Write(log, Line("Bell", "played") + Line("Gone", "failed", "file missing") +
                 Line("Late bell", "late") + Line("Holiday", "skipped", "holiday"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::shared_ptr<void> restoreLocale(nullptr,
                                            [](void*) { QLocale::setDefault(QLocale::system()); });
  TfmHistory window(dir.path());
  // The spy is attached before show, so the first Refreshed, after which the model is read, cannot
  // be missed.
  QSignalSpy refreshed(&window, &TfmHistory::Refreshed);
  window.show();
  ASSERT_TRUE(refreshed.wait(kWaitMs));
  THistoryModel& model = window.Model();
  auto column = [&model](int Column) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
      values << model.index(row, Column).data().toString();
    }
    return values;
  };
  EXPECT_EQ(column(THistoryModel::colEvent), (QStringList{"Holiday", "Late bell", "Gone", "Bell"}));
  EXPECT_EQ(column(THistoryModel::colResult), (QStringList{"skipped", "late", "failed", "played"}));
  // The late column comes from heard minus due: 2 ms shows as "2 ms", 37250 ms rounds to "37.3 s",
  // and rows with no heard time show nothing.
  EXPECT_EQ(column(THistoryModel::colLate), (QStringList{"", "37.3 s", "", "2 ms"}));
  // In the regional formats, with seconds; the log's own text in the tooltip.
  EXPECT_EQ(column(THistoryModel::colDue).front(), QStringLiteral("3/2/2026 8:00:00 AM"));
  EXPECT_EQ(model.index(0, THistoryModel::colDue).data(Qt::ToolTipRole).toString(),
            QStringLiteral("2026-03-02T08:00:00+01:00"));
  // Row 1 is the late bell; its heard time shows as a time of day, without milliseconds or date.
  EXPECT_EQ(column(THistoryModel::colHeard)[1], QStringLiteral("8:00:37 AM"));
  EXPECT_EQ(column(THistoryModel::colReason), (QStringList{"holiday", "", "file missing", ""}));
  // What happened right after when; the reason takes the rest of the width.
  EXPECT_EQ(model.headerData(THistoryModel::colResult, Qt::Horizontal, Qt::DisplayRole),
            QStringLiteral("Result"));
  EXPECT_EQ(THistoryModel::colResult, THistoryModel::colDue + 1);
  EXPECT_EQ(THistoryModel::colReason, THistoryModel::ColumnCount - 1);
  auto* view = window.findChild<QTableView*>(QStringLiteral("tvHistory"));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->horizontalHeader()->stretchLastSection());
  // In the window's first size, every column up to the reason is in sight, and a long due
  // time whole in its own.
  EXPECT_LT(view->columnViewportPosition(THistoryModel::colReason) + 60, view->viewport()->width());
  EXPECT_GE(view->columnWidth(THistoryModel::colDue),
            view->fontMetrics().horizontalAdvance(QStringLiteral("12/28/2026 10:58:58 PM")));

  // Failures, late firings and holidays are coloured and carry an icon, each their own; a
  // played one neither.
  auto background = [&model](int Row) {
    return model.index(Row, THistoryModel::colEvent).data(Qt::BackgroundRole);
  };
  auto icon = [&model](int Row) {
    return model.index(Row, THistoryModel::colResult).data(Qt::DecorationRole);
  };
  // Rows 0 to 2 are the holiday (skipped), the late bell and the failure; row 3, the played bell,
  // is checked after.
  for (const int row : {0, 1, 2}) {
    EXPECT_TRUE(background(row).isValid()) << row;
    EXPECT_FALSE(icon(row).value<QIcon>().isNull()) << row;
  }
  const QColor holiday = background(0).value<QColor>();
  const QColor late = background(1).value<QColor>();
  const QColor failed = background(2).value<QColor>();
  EXPECT_NE(late, failed);
  EXPECT_NE(holiday, failed);
  EXPECT_NE(holiday, late);
  // Not red: the red channel is not the one that stands out.
  EXPECT_LE(holiday.red(), holiday.blue());
  // Different cacheKey values mean different icons, which tells the skipped and failed icons
  // apart.
  EXPECT_NE(icon(0).value<QIcon>().cacheKey(), icon(2).value<QIcon>().cacheKey());
  EXPECT_FALSE(background(3).isValid());
  EXPECT_FALSE(icon(3).isValid());

  auto* failuresOnly = window.findChild<QCheckBox*>(QStringLiteral("cbFailuresOnly"));
  ASSERT_NE(failuresOnly, nullptr);
  // The filter applies at once, with no wait for Refreshed.
  failuresOnly->setChecked(true);
  EXPECT_EQ(column(THistoryModel::colEvent), (QStringList{"Gone"}));

  // A new line shows at the top, the filter still on.
  Write(log, Line("Broken", "failed", "cannot decode") + Line("Fine", "played"), true);
  // Appending to the log brings another Refreshed; Broken (failed) passes the filter and Fine
  // (played) does not until the filter is cleared.
  ASSERT_TRUE(refreshed.wait(kWaitMs));
  EXPECT_EQ(column(THistoryModel::colEvent), (QStringList{"Broken", "Gone"}));
  failuresOnly->setChecked(false);
  // Only the first two rows are checked: the newest, Fine then Broken, head the full list.
  EXPECT_EQ(column(THistoryModel::colEvent).mid(0, 2), (QStringList{"Fine", "Broken"}));
}

// What should have played and has no line is shown as missed, in its place by due time: not
// a failure's colour or icon, and a line that accounts for a firing in any way (failed,
// skipped, in a rotated file) is no miss.
TEST(History, FiringsThePlanHoldsAndTheLogLacksAreMissedRows) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QTimeZone zone(3600);
  // Every time here is 2026-03-02 at the given hour in a fixed +01:00 zone.
  const auto at = [&zone](int Hour) { return QDateTime(QDate(2026, 3, 2), QTime(Hour, 0), zone); };
  // Like Line, but with hour, event and result chosen; only played gets a heard time and only
  // other results a reason.
  const auto line = [&at](int Hour, const std::string& Event, TPlayResult Result) {
    TPlayReport report;
    report.Due = at(Hour);
    report.Event = Event;
    report.File = "/srv/bell.mp3";
    if (Result == TPlayResult::Played) {
      report.Heard = at(Hour).addMSecs(2);
    }
    report.Result = Result;
    report.Reason = Result == TPlayResult::Played ? "" : "why";
    return PlayLogLine(report, "Speakers", at(Hour)) + "\n";
  };
  // Early is alone in the rotated file, so its firing must be found there to count as accounted
  // for.
  Write(dir.filePath("played.1.jsonl"), line(7, "Early", TPlayResult::Played));
  Write(dir.filePath("played.jsonl"), line(9, "Nine", TPlayResult::Played) +
                                          line(11, "Eleven", TPlayResult::Failed) +
                                          line(13, "Thirteen", TPlayResult::Skipped) +
                                          DroppedLine(2, at(13).addSecs(1800)) + "\n");
  std::vector<TDueFiring> due;
  for (const auto& [hour, name] : std::vector<std::pair<int, std::string>>{{7, "Early"},
                                                                           {8, "Eight"},
                                                                           {9, "Nine"},
                                                                           {10, "Ten"},
                                                                           {11, "Eleven"},
                                                                           {12, "Twelve"},
                                                                           {13, "Thirteen"},
                                                                           {14, "Fourteen"}}) {
    // One planned firing on the hour from 7 to 14, each with the file the log lines name.
    due.push_back({at(hour), name, "/srv/bell.mp3", true});
  }
  // Same name and time, another file: not the firing the log names.
  due.push_back({at(9), "Nine", "/srv/other.mp3", true});
  // The clocks jump over it: nothing to miss.
  due.push_back({at(15), "Fifteen", "/srv/bell.mp3", false});
  // SetPlan takes a function that returns the due firings; it captures due by reference, so the
  // firing added at the end is seen on the next call, and plans counts the calls.
  int plans = 0;
  TfmHistory window(dir.path());
  window.SetPlan([&due, &plans] {
    ++plans;
    return due;
  });
  QSignalSpy refreshed(&window, &TfmHistory::Refreshed);
  window.show();
  ASSERT_TRUE(refreshed.wait(kWaitMs));
  EXPECT_GE(plans, 1);
  THistoryModel& model = window.Model();
  auto column = [&model](int Column) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
      values << model.index(row, Column).data().toString();
    }
    return values;
  };
  // Traced: 7, 9, 11 and 13 have lines, in either file, so only 8, 10, 12 and 14 are missed, plus
  // the second 9:00 Nine whose file differs; 15:00 is marked false and gives no row, and the
  // dropped line keeps its place by time.
  EXPECT_EQ(column(THistoryModel::colEvent),
            (QStringList{"Fourteen", "", "Thirteen", "Twelve", "Eleven", "Ten", "Nine", "Nine",
                         "Eight", "Early"}));
  EXPECT_EQ(column(THistoryModel::colResult),
            (QStringList{"missed", "dropped", "skipped", "missed", "failed", "missed", "played",
                         "missed", "missed", "played"}));
  // Row 3 is Twelve, a miss; row 4 is Eleven, the failure it is compared with.
  const int missedRow = 3;
  ASSERT_TRUE(model.Entry(missedRow).IsMissed());
  EXPECT_FALSE(model.Entry(missedRow).IsFailure());
  EXPECT_EQ(model.index(missedRow, THistoryModel::colDue).data(Qt::ToolTipRole).toString(),
            QStringLiteral("2026-03-02T12:00:00+01:00"));
  // Row 7 is the planned Nine with the other file, listed after the logged one at the same time.
  EXPECT_EQ(model.index(7, THistoryModel::colFile).data().toString(),
            QStringLiteral("/srv/other.mp3"));
  const QColor missed =
      model.index(missedRow, THistoryModel::colEvent).data(Qt::BackgroundRole).value<QColor>();
  const QColor failed =
      model.index(4, THistoryModel::colEvent).data(Qt::BackgroundRole).value<QColor>();
  EXPECT_TRUE(missed.isValid());
  EXPECT_NE(missed, failed);
  const auto icon = [&model](int Row) {
    return model.index(Row, THistoryModel::colResult).data(Qt::DecorationRole).value<QIcon>();
  };
  EXPECT_FALSE(icon(missedRow).isNull());
  EXPECT_NE(icon(missedRow).cacheKey(), icon(4).cacheKey());
  // A missed row carries a reason, though no log line gave one.
  EXPECT_FALSE(model.index(missedRow, THistoryModel::colReason).data().toString().isEmpty());

  // "Failures only" keeps what did not sound, missed rows among them.
  window.findChild<QCheckBox*>(QStringLiteral("cbFailuresOnly"))->setChecked(true);
  // Only the two played rows, Nine and Early, are removed.
  EXPECT_EQ(column(THistoryModel::colResult),
            (QStringList{"missed", "dropped", "skipped", "missed", "failed", "missed", "missed",
                         "missed"}));

  // A firing coming due with no line written is looked at again, the files unchanged.
  due.push_back({at(16), "Sixteen", "/srv/bell.mp3", true});
  // No file changed, yet the plan is asked again, and Sixteen, a miss and so kept by the filter
  // still on, heads the list.
  ASSERT_TRUE(refreshed.wait(kWaitMs));
  EXPECT_EQ(column(THistoryModel::colEvent).front(), QStringLiteral("Sixteen"));
}

// The program's windows with the log: the next firing, View > History, firings recorded.
class ProgramWindowsLog : public ProgramWindows {
 protected:
  // Finds an event of the global schedule by name; throws std::out_of_range carrying the name when
  // none matches.
  static TEvent& Named(const char* Name) {
    for (int i = 0; i < Schedule->Events->Count(); ++i) {
      if (Schedule->Events->GetItem(i)->Name() == Name) {
        return *Schedule->Events->GetItem(i);
      }
    }
    throw std::out_of_range(Name);
  }

  void TearDown() override {
    // An empty function goes to SetWallClock before the base teardown; the tests here install
    // clocks whose lambdas capture their own locals.
    SetWallClock({});
    ProgramWindows::TearDown();
  }
};

TEST_F(ProgramWindowsLog, StatusBarAndTrayShowTheNextFiringAndFollowChanges) {
  // TimeSeconds counts from midnight, so 64800 is the 6:00 PM closing and 28800 the 8:00 AM bell;
  // days marked -1 are the days an event rings, as the expectations below bear out.
  WriteSettings(R"(<Schedule><Events>
    <Event TimeSeconds="64800" Name="Closing" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="-1" AudioFile="/srv/closing.wav" Volume="0"/>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="0" Wed="-1" Thu="0" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/bell.mp3" Volume="0"/>
  </Events></Schedule>)");
  QDateTime now(QDate(2026, 3, 2), QTime(7, 0));  // a Monday
  SetWallClock([&now] { return now; });
  TfmMain& window = OpenWindows();
  auto* label = window.findChild<QLabel*>(QStringLiteral("laNextFiring"));
  ASSERT_NE(label, nullptr);
  // The label and tooltip add " (paused)" when the loaded schedule starts paused, so each
  // expectation carries the same suffix.
  const QString paused = Schedule->Paused() ? QStringLiteral(" (paused)") : QString();
  EXPECT_EQ(label->text(), QStringLiteral("Next: Morning bell, Mon 8:00:00 AM") + paused);
  EXPECT_TRUE(label->isVisibleTo(&window));

  // After the bell the next one is the closing; a week ahead the date is given too.
  now = QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0, 2));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return label->text() == QStringLiteral("Next: Closing, Mon 6:00:00 PM") + paused; },
      kWaitMs))
      << label->text().toStdString();
  // With Closing off on Monday and every event off Tuesday to Sunday, only Monday's bell is left,
  // a week on, so the date 3/9/2026 appears.
  Named("Closing").Mon = false;
  for (int i = 0; i < Schedule->Events->Count(); ++i) {
    TEvent& event = *Schedule->Events->GetItem(i);
    event.Tue = event.Wed = event.Thu = event.Fri = event.Sat = event.Sun = false;
  }
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return label->text() ==
               QStringLiteral("Next: Morning bell, Mon 3/9/2026 8:00:00 AM") + paused;
      },
      kWaitMs))
      << label->text().toStdString();
  // The label's text is what NextFiringText gives for the schedule at the current time.
  EXPECT_EQ(NextFiringText(*Schedule, now), label->text());

  // The notification area's tooltip carries it below the title, above the output.
  auto* tray = window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  tray->show();
  // Turning Closing back on makes it the next firing again, and the tooltip must start with the
  // title, that line and a newline.
  Named("Closing").Mon = true;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return tray->toolTip().startsWith(window.windowTitle() +
                                          QStringLiteral("\nNext: Closing, Mon 6:00:00 PM") +
                                          paused + QLatin1Char('\n'));
      },
      kWaitMs))
      << tray->toolTip().toStdString();

  // An empty schedule gives "nothing scheduled", with no paused suffix.
  Schedule->Events->Clear();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return label->text() == QStringLiteral("Next: nothing scheduled"); }, kWaitMs));
}

TEST_F(ProgramWindowsLog, ViewHistoryOpensOneWindowOnTheStateFolder) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  // qgetenv gives a null array when the variable is unset, which decides at the end between
  // unsetting and restoring it.
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  // Pointing XDG_STATE_HOME at a temporary folder makes the history window read the log written
  // just below.
  qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
  ASSERT_TRUE(QDir().mkpath(state.filePath("Veltrano/Sonarelle")));
  Write(state.filePath("Veltrano/Sonarelle/played.jsonl"), Line("Bell", "played"));
  TfmMain& window = OpenWindows();
  auto* item = window.findChild<QAction*>(QStringLiteral("mnHistory"));
  ASSERT_NE(item, nullptr);
  item->trigger();
  auto* history = window.findChild<TfmHistory*>(QStringLiteral("fmHistory"));
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return history->Model().rowCount() == 1; }, kWaitMs));
  history->close();
  // A second trigger after close shows the same window again rather than making another.
  item->trigger();
  EXPECT_EQ(window.findChildren<TfmHistory*>().size(), 1);
  EXPECT_TRUE(history->isVisible());
  if (saved.isNull()) {
    qunsetenv("XDG_STATE_HOME");
  } else {
    qputenv("XDG_STATE_HOME", saved);
  }
}

TEST_F(ProgramWindowsLog, DueEventsOfTheRunningScheduleAreLoggedWithTheirOutput) {
  // A 0.3 s, 440 Hz tone to play, and a path with no file behind it for the failing event.
  const std::string tone =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "history_tone_0_3s.wav", 0.3, 440.0);
  ASSERT_FALSE(tone.empty());
  const std::string missing = std::string(SONARELLE_TEST_DATA_DIR) + "/history_no_such.wav";
  // Both events are due Monday at 8:00 (28800 s); Bell plays the tone and Gone the absent file.
  WriteSettings((R"(<Schedule><Events>
    <Event TimeSeconds="28800" Name="Bell" Mon="-1" Tue="0" Wed="0" Thu="0" Fri="0" Sat="0" Sun="0" AudioFile=")" +
                 tone + R"(" Volume="0"/>
    <Event TimeSeconds="28800" Name="Gone" Mon="-1" Tue="0" Wed="0" Thu="0" Fri="0" Sat="0" Sun="0" AudioFile=")" +
                 missing + R"(" Volume="0"/>
  </Events></Schedule>)")
                    .c_str());
  // A Monday, a second before the events are due, the clock running from there.
  const QDateTime start(QDate(2026, 3, 2), QTime(7, 59, 59));
  QElapsedTimer elapsed;
  elapsed.start();
  // The lambda copies the started timer, so the wall clock moves on from 7:59:59 with real elapsed
  // time.
  SetWallClock([start, elapsed] { return start.addMSecs(elapsed.elapsed()); });
  OpenWindows();
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  std::vector<std::string> problems;
  {
    // The log lives in this block only and is destroyed before the file is read back below; every
    // problem it reports is collected for the last check.
    const std::unique_ptr<TPlayLog> log = StartPlayLog(
        Schedule->Events.get(), DeviceNameAt,
        [&problems](const std::string& Message) { problems.push_back(Message); },
        state.path().toStdString());
    // Runs the schedule if it loaded paused, so the due events fire.
    if (Schedule->Paused()) {
      fmMain->actRunScheduleExecute();
    }
    const QString file = state.filePath(QStringLiteral("played.jsonl"));
    // A sound counts as played once its first frame is heard: the test output is pulled.
    std::vector<float> block(2 * 1024);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // Pulls a block from the test output on each poll, until the file holds at least two
          // complete lines.
          fEngine->Output().Pull(1, block.data(), 1024);
          return Lines(testfiles::ReadBytes(file.toStdString())).size() >= 2;
        },
        kWaitMs));
    // WaitWritten must return true within the bound before the log is destroyed.
    ASSERT_TRUE(log->WaitWritten(kWaitMs));
  }
  const std::vector<std::string> lines =
      Lines(testfiles::ReadBytes(state.filePath(QStringLiteral("played.jsonl")).toStdString()));
  std::string written;
  for (const std::string& line : lines) {
    written += line + '\n';
  }
  // Exactly one line per due event, each starting with the 8:00 due time.
  ASSERT_EQ(lines.size(), 2u) << written;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(R"({"due":"2026-03-02T08:00:00)", 0), 0u) << line;
  }
  // Bell's line names the test output, result played and a null reason; Gone's has null heard and
  // late_ms, and a failed result with a reason string.
  EXPECT_NE(lines[0].find(R"("event":"Bell",)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("device":"Test output","result":"played","reason":null})"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("heard":null,"late_ms":null,"event":"Gone",)"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find(R"("device":"Test output","result":"failed","reason":")"),
            std::string::npos)
      << lines[1];
  // Nothing reached the problem callback while logging.
  EXPECT_TRUE(problems.empty());
}

}  // namespace
