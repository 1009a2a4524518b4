/*
 * Exercises the main window through the ProgramWindows fixture: each test may write a settings
 * file, then creates the window hidden (Create, as when started in the notification area) or shown
 * (Open), and checks the grid, the enabled commands, the title, auto-save, saving on close,
 * placement, the notification-area icon and the status fields. The MainWindow fixture adds lookups
 * by object name, a reader for the grid's model, and a save counter chained in front of the
 * window's own handler for the modified flag. Many tests replace AskUser or
 * NotificationAreaAvailable so that no box waits for a user, and read stderr to see what was
 * reported. Plain tests cover the helpers the window uses: CutForDisplay,
 * LongTimeFormatWithoutZone, FileNameOnly, ShowMessageDialog and RunReported.
 */
#include <QtTest/qtestspontaneevent.h>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "audio/engine/engine.h"
#include "model/auto_save.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "program_windows_fixture.h"
#include "support/time_display.h"
#include "testsupport/audio_fixtures.h"
#include "ui/application.h"
#include "ui/display_text.h"
#include "ui/editing_commands.h"
#include "ui/eliding_label.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/schedule_grid.h"

namespace {

// The longest wait for work done on other threads; each wait ends as soon as its condition holds.
constexpr int kWaitMs = 5000;

// Three events in the file's own order, which the loader keeps.
const char* const kThreeEvents = R"(<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Settings>
    <Window Top="50" Left="40" Height="420" Width="760"/>
    <AudioDevice>0</AudioDevice>
    <MinimiseToTray>0</MinimiseToTray>
    <StartMinimised>0</StartMinimised>
  </Settings>
  <Events>
    <Event TimeSeconds="64800" Name="Closing" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="-1" AudioFile="C:\Sounds\closing.wav" Volume="0"/>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="0" Wed="-1" Thu="0" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/bell.mp3" Volume="-6"/>
    <Event TimeSeconds="47109" Name="No folder" Mon="0" Tue="0" Wed="0" Thu="0" Fri="0" Sat="-1" Sun="0" AudioFile="plain.wav" Volume="0"/>
  </Events>
</Schedule>
)";

class MainWindow : public ProgramWindows {
 protected:
  // Makes the window without showing it.
  TfmMain& Create() { return CreateWindows(); }
  // Makes the window and shows it.
  TfmMain& Open() { return OpenWindows(); }

  template <typename T>
  T* Find(const char* Name) const {
    T* found = fWindow->findChild<T*>(QLatin1String(Name));
    EXPECT_NE(found, nullptr) << Name;
    return found;
  }
  // The frame's position, and the size without the frame, as the file keeps them.
  static QRect Bounds(const QWidget& Window) { return {Window.pos(), Window.size()}; }
  // The model behind the schedule grid, read directly rather than through what the view paints.
  QAbstractItemModel* Grid() const { return Find<QTableView>("grSchedule")->model(); }
  QString Cell(int Row, int Column) const { return Grid()->index(Row, Column).data().toString(); }
  // A row is marked when its Act cell has a decoration; playing and failure marks both appear
  // there.
  bool Marker(int Row) const {
    return !Grid()->index(Row, TScheduleGridModel::colAct).data(Qt::DecorationRole).isNull();
  }

  // The enabled states of New, Delete, Edit, Pause, Run and Stop All.
  std::vector<bool> Enabled() const {
    std::vector<bool> states;
    for (const char* name : {"actNewEvent", "actDeleteEvent", "actEditEvent", "actPauseSchedule",
                             "actRunSchedule", "actStopAll"}) {
      states.push_back(Find<QAction>(name)->isEnabled());
    }
    return states;
  }

  // Counts the writes of the file: only a save clears the modified flag.
  int* CountSaves() {
    // The counter is held by both the wrapper lambda and fSaveCount, so the returned raw pointer
    // stays valid for the rest of the test.
    auto count = std::make_shared<int>(0);
    // The window's own handler is kept and called after counting, so the title still follows the
    // flag.
    TOnSetModified window = Schedule->OnModifiedChanged;
    Schedule->OnModifiedChanged = [count, window](bool OldState, bool NewState) {
      if (!NewState) {
        ++*count;
      }
      window(OldState, NewState);
    };
    fSaveCount = count;
    return count.get();
  }

  // Parses the file each time into fWritten; the node returned points into that document and stays
  // valid until the next call.
  pugi::xml_node WrittenSettings() {
    const pugi::xml_parse_result result = fWritten.load_file(QFile::encodeName(SettingsFile()));
    EXPECT_TRUE(result) << result.description();
    return fWritten.child("Schedule").child("Settings");
  }

 private:
  // Keeps the save counter alive for as long as the fixture.
  std::shared_ptr<int> fSaveCount;
  pugi::xml_document fWritten;
};

TEST_F(MainWindow, FirstRunWithoutAFileOpensEmptyAndPausedAtTheTopLeft) {
  TfmMain& window = Open();

  // The settings folder is reported with a trailing '/'.
  EXPECT_EQ(window.SettingsPath(), (Folder() + QLatin1Char('/')).toStdString());
  EXPECT_TRUE(QDir(Folder()).exists());
  EXPECT_EQ(Schedule->FileName, SettingsFile().toStdString());
  // Nothing is written until a save happens.
  EXPECT_FALSE(QFile::exists(SettingsFile()));
  EXPECT_EQ(Schedule->Events->Count(), 0);
  EXPECT_TRUE(Schedule->Paused());
  EXPECT_FALSE(Schedule->Events->Ticker().Enabled());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle ( Paused )"));
  EXPECT_EQ(window.pos(), QPoint(0, 0));
  // -1: with no events there is nothing to select.
  EXPECT_EQ(window.SelectedIndex(), -1);
  // Wide enough for the toolbar's captions and clock and every column, measured.
  auto* toolbar = Find<QToolBar>("ToolBar1");
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  auto* clock = Find<QLabel>("JvClock1");
  EXPECT_TRUE(window.rect().contains(QRect(clock->mapTo(&window, QPoint(0, 0)), clock->size())));
  auto* grid = Find<QTableView>("grSchedule");
  const int lastColumn = TScheduleGridModel::colFile;
  // The last column, at its standard width, fits inside the viewport.
  EXPECT_GE(grid->viewport()->width(),
            grid->columnViewportPosition(lastColumn) + TScheduleGridModel::ColumnWidth(lastColumn));
  EXPECT_GE(window.height(), 300);

  // One row without check boxes, that says how to begin across the columns.
  ASSERT_EQ(Grid()->rowCount(), 1);
  // Only the time column carries text, the hint; no cell has a check state, though day cells
  // normally do.
  for (int column = 0; column < TScheduleGridModel::ColumnCount; ++column) {
    EXPECT_EQ(Grid()->index(0, column).data(Qt::DisplayRole).toString(),
              column == TScheduleGridModel::colTime
                  ? QStringLiteral("No events yet: press New Event (Insert)")
                  : QString())
        << column;
    EXPECT_FALSE(Grid()->index(0, column).data(Qt::CheckStateRole).isValid()) << column;
  }
  auto* view = Find<QTableView>("grSchedule");
  // The hint spans from the time column to the end: with the 11 headers listed in the next test
  // and Time at index 1, that is 10 columns.
  EXPECT_EQ(view->columnSpan(0, TScheduleGridModel::colTime),
            TScheduleGridModel::ColumnCount - TScheduleGridModel::colTime);
  // Only New is on: nothing is there to delete, edit, pause, run or stop.
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, false, false, false, false, false}));
}

TEST_F(MainWindow, LoadedFileFillsTheGridInListOrder) {
  WriteSettings(kThreeEvents);
  TfmMain& window = Open();

  // A loaded file with events starts running.
  EXPECT_FALSE(Schedule->Paused());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle"));
  // From the Window element: Left 40, Top 50, Width 760, Height 420.
  EXPECT_EQ(Bounds(window), QRect(40, 50, 760, 420));

  const QStringList headers{"Act", "Time", "Name", "Mon", "Tue", "Wed",
                            "Thu", "Fri",  "Sat",  "Sun", "File"};
  for (int column = 0; column < headers.size(); ++column) {
    EXPECT_EQ(Grid()->headerData(column, Qt::Horizontal).toString(), headers[column]);
  }

  // Days holds seven digits from Monday to Sunday, '1' for a ticked day; in the file "-1" is true
  // and "0" false.
  struct Row {
    const char* Time;
    const char* Name;
    const char* Days;
    const char* File;
  };
  // 64800 s is 18:00:00, shown "6:00:00 PM"; 47109 = 13 * 3600 + 5 * 60 + 9 is 13:05:09. The file
  // column shows the part after the last folder, whichever separator the path uses.
  const std::vector<Row> expected{
      {"6:00:00 PM", "Closing", "1111111", "closing.wav"},
      {"8:00:00 AM", "Morning bell", "1010100", "bell.mp3"},
      {"1:05:09 PM", "No folder", "0000010", "plain.wav"},
  };
  ASSERT_EQ(Grid()->rowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Cell(r, TScheduleGridModel::colTime), QLatin1String(expected[r].Time));
    EXPECT_EQ(Cell(r, TScheduleGridModel::colName), QLatin1String(expected[r].Name));
    EXPECT_EQ(Cell(r, TScheduleGridModel::colFile), QLatin1String(expected[r].File));
    for (int day = 0; day < 7; ++day) {
      const QVariant state =
          Grid()->index(r, TScheduleGridModel::colMon + day).data(Qt::CheckStateRole);
      EXPECT_EQ(state.toInt(), expected[r].Days[day] == '1' ? Qt::Checked : Qt::Unchecked) << day;
      // Day cells carry a check state and no text.
      EXPECT_TRUE(Cell(r, TScheduleGridModel::colMon + day).isEmpty());
    }
    // Numbered at load, so markers land in their rows from the start.
    EXPECT_EQ(Schedule->Events->GetItem(r)->UID(), r);
  }
  // The first row is selected when events are loaded.
  EXPECT_EQ(window.SelectedIndex(), 0);
}

TEST_F(MainWindow, GridShowsOddValuesWithoutFailing) {
  WriteSettings(R"(<Schedule><Events>
      <Event TimeSeconds="90000" Name="Beyond the day" AudioFile=""/>
      <Event TimeSeconds="0" Name="Midnight" AudioFile="/a/b/"/>
    </Events></Schedule>)");
  Open();

  ASSERT_EQ(Grid()->rowCount(), 2);
  // 90000 s is past the 86400 s of a day, so it is shown as plain seconds instead of a clock time.
  EXPECT_EQ(Cell(0, TScheduleGridModel::colTime), QStringLiteral("90000 s"));
  EXPECT_TRUE(Cell(0, TScheduleGridModel::colFile).isEmpty());
  EXPECT_EQ(Cell(1, TScheduleGridModel::colTime), QStringLiteral("12:00:00 AM"));
  // A path ending in a separator has no file name to show.
  EXPECT_TRUE(Cell(1, TScheduleGridModel::colFile).isEmpty());
}

TEST_F(MainWindow, GridModelIsConsistent) {
  WriteSettings(kThreeEvents);
  Open();
  auto* model = qobject_cast<TScheduleGridModel*>(Grid());
  ASSERT_NE(model, nullptr);
  // Fatal mode stops the test at the first breach of the model's contract while the calls below
  // run.
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model->SetMarker(1, true);
  // A row far past the three there are must be tolerated.
  model->SetMarker(7, true);
  model->Fill(*Schedule->Events);
  // Filling again drops every marker.
  EXPECT_FALSE(model->Marker(1));
  TEventList empty;
  model->Fill(empty);
  // An empty list still gives the one hint row.
  EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(MainWindow, CommandsFollowTheScheduleState) {
  WriteSettings(kThreeEvents);
  TfmMain& window = Open();

  // Running.
  EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, true, false, false}));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle"));

  Find<QAction>("actPauseSchedule")->trigger();
  EXPECT_TRUE(Schedule->Paused());
  EXPECT_FALSE(Schedule->Events->Ticker().Enabled());
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, true, true, false, true, false}));
  // Pausing counts as a change, so the title shows both the paused state and " *".
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle ( Paused ) *"));

  // Something sounding enables Stop All, in any state.
  Schedule->Events->GetItem(2)->SetStatus(csPaused);
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, true, true, false, true, true}));
  Find<QAction>("actStopAll")->trigger();
  EXPECT_TRUE(Schedule->Events->AllStopped());
  EXPECT_FALSE(Find<QAction>("actStopAll")->isEnabled());

  Find<QAction>("actRunSchedule")->trigger();
  EXPECT_FALSE(Schedule->Paused());
  EXPECT_TRUE(Schedule->Events->Ticker().Enabled());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle *"));

  // A list emptied and rebuilt pauses itself.
  Schedule->Events->Clear();
  // Emptying the list and rebuilding the grid pauses the schedule, leaving only New on.
  window.RefreshGrid();
  EXPECT_TRUE(Schedule->Paused());
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, false, false, false, false, false}));
}

TEST_F(MainWindow, MarkerFollowsPlayAndStop) {
  WriteSettings(kThreeEvents);
  TfmMain& window = Open();
  TEvent& bell = *Schedule->Events->GetItem(1);

  // Row 1 holds "Morning bell" in the file's order.
  bell.SetStatus(csPlaying);
  EXPECT_TRUE(Marker(1));
  EXPECT_FALSE(Marker(0));
  EXPECT_FALSE(Marker(2));
  EXPECT_TRUE(Find<QAction>("actStopAll")->isEnabled());

  // Paused and error leave the marker as it is.
  bell.SetStatus(csPaused);
  EXPECT_TRUE(Marker(1));
  bell.SetStatus(csStopped);
  EXPECT_FALSE(Marker(1));
  EXPECT_FALSE(Find<QAction>("actStopAll")->isEnabled());

  // A negative UID touches no row; a rebuild drops every marker.
  window.EventStatusChanged(-1, csPlaying);
  for (int row = 0; row < Grid()->rowCount(); ++row) {
    EXPECT_FALSE(Marker(row)) << row;
  }
  window.EventStatusChanged(0, csPlaying);
  EXPECT_TRUE(Marker(0));
  window.RefreshGrid();
  EXPECT_FALSE(Marker(0));
}

TEST_F(MainWindow, MarkerOfARealPlaybackGoesWhenTheSoundEnds) {
  // A 0.3 s tone at 440 Hz, written into the test data folder.
  const std::string tone =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "mainwin_tone_0_3s.wav", 0.3, 440.0);
  ASSERT_FALSE(tone.empty());
  Open();
  // The window must have an output device to play through.
  ASSERT_FALSE(fWindow->AudioDevices().empty());
  auto event = std::make_unique<TEvent>();
  event->AudioFile = tone;
  // Ties the new event to the window, which the marker checks below rely on.
  fWindow->HookEvent(*event);
  Schedule->Events->Add(std::move(event));
  Schedule->Events->SortByTime();
  fWindow->RefreshGrid();
  TEvent& playing = *Schedule->Events->GetItem(0);

  ASSERT_TRUE(playing.Play());
  EXPECT_TRUE(Marker(0));
  EXPECT_TRUE(Find<QAction>("actStopAll")->isEnabled());

  // The end of the sound is reported on the engine's thread.
  std::vector<float> mix(2 * 4410);
  QElapsedTimer waited;
  waited.start();
  // Pulls the output by hand so that playback advances until the tone ends; the short waits let
  // the status report from the engine's thread arrive here.
  while (playing.Status() != csStopped && waited.elapsed() < kWaitMs) {
    fEngine->Output().Pull(1, mix.data(), 4410);
    QTest::qWait(5);
  }
  EXPECT_EQ(playing.Status(), csStopped);
  EXPECT_FALSE(Marker(0));
  EXPECT_FALSE(Find<QAction>("actStopAll")->isEnabled());

  // Stop All removes the marker of a sound still going.
  ASSERT_TRUE(playing.Play());
  EXPECT_TRUE(Marker(0));
  Find<QAction>("actStopAll")->trigger();
  EXPECT_FALSE(Marker(0));
}

TEST_F(MainWindow, AutoSaveWritesOnceAboutASecondAfterTheFirstChange) {
  WriteSettings(kThreeEvents);
  TfmMain& window = Open();
  // Removed so that its reappearance shows a write happened.
  QFile::remove(SettingsFile());
  int* saves = CountSaves();
  auto* timer = Find<QTimer>("tmrAutoSave");

  QElapsedTimer sinceFirst;
  sinceFirst.start();
  Find<QAction>("actPauseSchedule")->trigger();
  EXPECT_TRUE(timer->isActive());
  // Well before the second is up, nothing should have been written.
  QTest::qWait(200);
  // Further changes while it counts go into the same write, without restarting it.
  ASSERT_EQ(*saves, 0) << "stalled for " << sinceFirst.elapsed() << " ms: no burst to check";
  Find<QAction>("actRunSchedule")->trigger();
  Schedule->SetModified(true);
  const qint64 elapsed = sinceFirst.elapsed();
  EXPECT_TRUE(timer->isActive());
  // The timer still counts from the first change, 100 ms allowed: with 210 ms elapsed, no more
  // than 890 ms may remain.
  EXPECT_LE(timer->remainingTime(), 1000 - elapsed + 100);
  EXPECT_FALSE(QFile::exists(SettingsFile()));

  // Written on another thread; done when its result is back on this one.
  QTRY_COMPARE_WITH_TIMEOUT(*saves, 1, kWaitMs);
  // The write came no earlier than about a second after the first change.
  EXPECT_GE(sinceFirst.elapsed(), 950);
  EXPECT_TRUE(QFile::exists(SettingsFile()));
  EXPECT_FALSE(Schedule->Modified());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle"));
  // Another second and a half with no change brings no second write.
  QTest::qWait(1500);
  EXPECT_EQ(*saves, 1);

  // The next change starts a new countdown.
  Find<QAction>("actPauseSchedule")->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(*saves, 2, kWaitMs);
}

TEST_F(MainWindow, FailedAutoSaveKeepsTheChangeForTheNextAttempt) {
  WriteSettings(kThreeEvents);
  TfmMain& window = Open();
  int* saves = CountSaves();
  // A folder in the file's place cannot be replaced by a file.
  ASSERT_TRUE(QFile::remove(SettingsFile()));
  ASSERT_TRUE(QDir().mkpath(SettingsFile()));

  // The write runs on another thread; its result comes back to this one.
  QSignalSpy finished(window.findChild<TAutoSave*>(), &TAutoSave::Finished);
  testing::internal::CaptureStderr();
  Find<QAction>("actPauseSchedule")->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(finished.at(0).at(0).toString().isEmpty());

  // Nothing counted as saved: the flag stays set and the title keeps " *".
  EXPECT_EQ(*saves, 0);
  EXPECT_TRUE(Schedule->Modified());
  EXPECT_NE(report.find("Error"), std::string::npos) << report;
  EXPECT_NE(window.windowTitle().indexOf(QLatin1String(" *")), -1);

  // The next change tries again.
  ASSERT_TRUE(QDir(SettingsFile()).removeRecursively());
  Find<QAction>("actRunSchedule")->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(*saves, 1, kWaitMs);
  EXPECT_TRUE(QFileInfo(SettingsFile()).isFile());
}

TEST_F(MainWindow, CloseStoresTheBoundsAndSaves) {
  WriteSettings(kThreeEvents);
  TfmMain& window = Open();
  QFile::remove(SettingsFile());
  // Within the offscreen platform's 800 by 800 screen, which the stored bounds are fitted to.
  window.move(60, 80);
  window.resize(720, 500);
  bool closed = false;
  // Closed is sent only when the window really ends.
  QObject::connect(&window, &TfmMain::Closed, [&closed] { closed = true; });

  EXPECT_TRUE(window.close());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window.isVisible());
  const pugi::xml_node settings = WrittenSettings();
  const pugi::xml_node bounds = settings.child("Window");
  // Top holds y and Left holds x.
  EXPECT_EQ(bounds.attribute("Top").as_int(), 80);
  EXPECT_EQ(bounds.attribute("Left").as_int(), 60);
  EXPECT_EQ(bounds.attribute("Height").as_int(), 500);
  EXPECT_EQ(bounds.attribute("Width").as_int(), 720);
  // All three loaded events were written back.
  EXPECT_EQ(std::distance(settings.parent().child("Events").begin(),
                          settings.parent().child("Events").end()),
            3);

  // And the next run puts it back there.
  DestroyWindows();
  // The list is emptied so the reload starts from nothing.
  Schedule->Events->Clear();
  EXPECT_EQ(Bounds(Open()), QRect(60, 80, 720, 500));
}

TEST_F(MainWindow, StoredBoundsAreFittedToTheScreenBothWays) {
  // Where the window may go on the primary screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* window;
    QRect shown;
  } cases[] = {
      {R"(<Window Top="0" Left="0" Height="2147483647" Width="2147483647"/>)",
       QRect(screen.topLeft(), screen.size())},
      {R"(<Window Top="-50000" Left="90000" Height="420" Width="760"/>)",
       QRect(screen.right() + 1 - 760, screen.top(), 760, 420)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    WriteSettings(
        (std::string("<Schedule><Settings>") + c.window + "</Settings></Schedule>").c_str());
    TfmMain& window = Open();
    EXPECT_EQ(Bounds(window), c.shown);

    // Whatever the window was made meanwhile, no more than a screen is stored.
    window.resize(100000, 100000);
    ASSERT_TRUE(window.close());
    const pugi::xml_node bounds = WrittenSettings().child("Window");
    EXPECT_LE(bounds.attribute("Width").as_int(), screen.width());
    EXPECT_LE(bounds.attribute("Height").as_int(), screen.height());
    DestroyWindows();
  }

  // Also when the window was never shown (ended from the notification area at start).
  WriteSettings(R"(<Schedule><Settings><Window Top="5" Left="6" Height="16777215" )"
                R"(Width="2147483647"/></Settings></Schedule>)");
  // Fitted even though never shown: the stored size comes back as the screen's.
  ASSERT_TRUE(Create().close());
  const pugi::xml_node bounds = WrittenSettings().child("Window");
  EXPECT_EQ(bounds.attribute("Width").as_int(), screen.width());
  EXPECT_EQ(bounds.attribute("Height").as_int(), screen.height());
}

TEST_F(MainWindow, HugeStoredTextsAreCutBeforeLayoutAndStayWhole) {
  // Five million characters each, far beyond anything shown whole.
  const std::string name(5'000'000, 'W');
  const std::string file = "/srv/" + std::string(5'000'000, 'f') + ".wav";
  WriteSettings(("<Schedule><Events><Event TimeSeconds=\"60\" Name=\"" + name + "\" AudioFile=\"" +
                 file + "\"/></Events></Schedule>")
                    .c_str());
  TfmMain& window = Open();
  // The first paint lays the texts out and elides them: 5 s for these before they were cut.
  QElapsedTimer timer;
  timer.start();
  window.grab();
  const qint64 ms = timer.elapsed();
  EXPECT_LT(ms, 1000) << "the first paint took " << ms << " ms";

  const QString shownName = Cell(0, TScheduleGridModel::colName);
  // Cut to 512 characters plus the ellipsis U+2026, 513 UTF-16 units in all.
  EXPECT_EQ(shownName, QString(512, QLatin1Char('W')) + QChar(0x2026));
  // The file column is cut the same way: its name is also far longer than 512.
  EXPECT_EQ(Cell(0, TScheduleGridModel::colFile).size(), 513);
  // Only what is shown is cut; the event keeps its texts whole.
  EXPECT_EQ(Schedule->Events->GetItem(0)->Name(), name);
  EXPECT_EQ(Schedule->Events->GetItem(0)->AudioFile, file);
}

TEST(DisplayText, CutsLongTextsWithAnEllipsisButNeverASurrogatePair) {
  // The pair must never be split by the cut.
  const QString bell = QString::fromUtf8("\xF0\x9F\x94\x94");  // two UTF-16 units
  const QString ellipsis(QChar(0x2026));
  // With a limit of 8: 9 characters become 8 and "…". When the pair would take units 8 and 9,
  // cutting at 8 would split it, so the cut falls at 7; when it takes units 7 and 8 it fits and
  // stays.
  const struct {
    const char* what;
    QString in;
    QString out;
  } cases[] = {
      {"short", QStringLiteral("abc"), QStringLiteral("abc")},
      {"exactly the limit", QString(8, QLatin1Char('a')), QString(8, QLatin1Char('a'))},
      {"one over", QString(9, QLatin1Char('a')), QString(8, QLatin1Char('a')) + ellipsis},
      {"a pair across the cut", QString(7, QLatin1Char('a')) + bell + QStringLiteral("z"),
       QString(7, QLatin1Char('a')) + ellipsis},
      {"a pair just before the cut", QString(6, QLatin1Char('a')) + bell + QStringLiteral("z"),
       QString(6, QLatin1Char('a')) + bell + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CutForDisplay(c.in, 8), c.out);
  }
}

TEST_F(MainWindow, FifoAtTheSettingsPathIsReportedAtOnceAndLeftAlone) {
  ASSERT_TRUE(QDir().mkpath(Folder()));
  // A named pipe where the file goes; opening a pipe to read blocks until a writer appears, so
  // loading must not open it like a file.
  ASSERT_EQ(mkfifo(QFile::encodeName(SettingsFile()).constData(), 0644), 0);

  QElapsedTimer timer;
  timer.start();
  testing::internal::CaptureStderr();
  Open();
  const std::string report = testing::internal::GetCapturedStderr();
  // The load returned promptly and reported what the path is.
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_NE(report.find("it is a FIFO, not a regular file"), std::string::npos) << report;
  // No copy of the pipe is made: the folder holds only its own entry.
  EXPECT_EQ(QDir(Folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("settings.xml")});
  EXPECT_EQ(Schedule->Events->Count(), 0);
  ASSERT_TRUE(QFile::remove(SettingsFile()));  // so that the window's end can save
}

TEST_F(MainWindow, DanglingLinkIsReportedNotKeptAndTheSaveCreatesItsTarget) {
  ASSERT_TRUE(QDir().mkpath(Folder() + QStringLiteral("/elsewhere")));
  // A link whose target does not exist yet.
  ASSERT_TRUE(QFile::link(Folder() + QStringLiteral("/elsewhere/settings.xml"), SettingsFile()));

  testing::internal::CaptureStderr();
  TfmMain& window = Open();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("does not exist"), std::string::npos) << report;
  // A missing target is not treated as damage: no copy is kept.
  EXPECT_EQ(
      QDir(Folder()).entryList({QStringLiteral("settings.xml.*")}, QDir::AllEntries | QDir::System),
      QStringList());

  EXPECT_TRUE(window.close());
  // The save writes through the link, making its target, and the link stays a link.
  EXPECT_TRUE(QFileInfo(SettingsFile()).isSymLink());
  EXPECT_TRUE(QFileInfo(Folder() + QStringLiteral("/elsewhere/settings.xml")).isFile());
}

TEST_F(MainWindow, CloseBeforeTheFirstShowingKeepsTheStoredPlacement) {
  // Started hidden in the notification area and ended (a signal) before ever being shown.
  WriteSettings(kThreeEvents);
  TfmMain& window = Create();

  // Never shown, so the stored placement is written back as it was read.
  EXPECT_TRUE(window.close());
  const pugi::xml_node bounds = WrittenSettings().child("Window");
  EXPECT_EQ(bounds.attribute("Top").as_int(), 50);
  EXPECT_EQ(bounds.attribute("Left").as_int(), 40);
  EXPECT_EQ(bounds.attribute("Height").as_int(), 420);
  EXPECT_EQ(bounds.attribute("Width").as_int(), 760);
}

TEST_F(MainWindow, ExitShortcutsCtrlQAndAltF4Close) {
  // Both keys are bound to the Exit item; each is tried in a fresh window.
  const QKeyCombination keys[] = {Qt::CTRL | Qt::Key_Q, Qt::ALT | Qt::Key_F4};
  for (const QKeyCombination key : keys) {
    TfmMain& window = Open();
    EXPECT_EQ(Find<QAction>("mnExit")->shortcuts(),
              (QList<QKeySequence>{QKeySequence(keys[0]), QKeySequence(keys[1])}));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Closing by key also saves the file.
    QTest::keyClick(&window, key.key(), key.keyboardModifiers());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(QFile::exists(SettingsFile()));
    DestroyWindows();
    // Removed so the next round starts with no file.
    QFile::remove(SettingsFile());
  }
}

TEST_F(MainWindow, AFailedSaveOnCloseKeepsTheWindowOpen) {
  TfmMain& window = Open();
  // A folder where the file goes makes the save on close fail.
  ASSERT_TRUE(QDir().mkpath(SettingsFile()));
  bool closed = false;
  QObject::connect(&window, &TfmMain::Closed, [&closed] { closed = true; });

  testing::internal::CaptureStderr();
  // The close is refused: the window stays, and Closed is not sent.
  EXPECT_FALSE(window.close());
  const std::string report = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(closed);
  EXPECT_NE(report.find("Error"), std::string::npos) << report;
}

TEST_F(MainWindow, DamagedFileIsKeptBesideAndReported) {
  // Cut off partway through, so it cannot be parsed.
  const char* damaged = "<Schedule><Settings><Window Top=\"1\"";
  WriteSettings(damaged);

  testing::internal::CaptureStderr();
  TfmMain& window = Open();
  const std::string report = testing::internal::GetCapturedStderr();

  const QStringList kept =
      QDir(Folder()).entryList({QStringLiteral("settings.xml.damaged-*")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << report;
  // The copy's name is the file's own name, ".damaged-", eight digits, a dash and six digits.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^settings\\.xml\\.damaged-\\d{8}-\\d{6}$"))
                  .match(kept[0])
                  .hasMatch())
      << kept[0].toStdString();
  QFile copy(Folder() + QLatin1Char('/') + kept[0]);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  // The copy holds the damaged bytes as they were.
  EXPECT_EQ(copy.readAll(), QByteArray(damaged));
  // The report names the copy.
  EXPECT_NE(report.find(kept[0].toStdString()), std::string::npos) << report;

  // The program goes on, empty, and the next write does not touch the kept file.
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(Schedule->Events->Count(), 0);
  EXPECT_TRUE(window.close());
  EXPECT_TRUE(QFile::exists(SettingsFile()));
  // The write on close goes to the settings file and leaves the copy alone.
  EXPECT_TRUE(QFile::exists(copy.fileName()));
}

TEST_F(MainWindow, StartMinimisedWithoutANotificationAreaIsAnOrdinaryMinimise) {
  // Only meaningful where no notification area exists.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    GTEST_SKIP() << "this desktop has a notification area";
  }
  // In the file "-1" is true, so both settings are on.
  WriteSettings(R"(<Schedule><Settings><MinimiseToTray>-1</MinimiseToTray>
      <StartMinimised>-1</StartMinimised></Settings></Schedule>)");
  TfmMain& window = Open();

  EXPECT_TRUE(window.isVisible());
  // Without an area the window is minimised as usual, and no icon shows.
  EXPECT_TRUE(window.isMinimized());
  EXPECT_FALSE(Find<QSystemTrayIcon>("TrayIcon")->isVisible());

  // Minimising later does not hide it either.
  window.showNormal();
  window.showMinimized();
  QTest::qWait(50);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindow, DoubleClickOnTheTrayIconBringsTheWindowBackWithItsFirstShowing) {
  WriteSettings(kThreeEvents);
  // As when started hidden in the notification area: created, never shown.
  TfmMain& window = Create();
  auto* tray = Find<QSystemTrayIcon>("TrayIcon");
  tray->show();
  // Before its first showing the grid holds only the hint row; loaded events appear on showing.
  EXPECT_EQ(Grid()->rowCount(), 1);

  // A context or middle click does nothing.
  emit tray->activated(QSystemTrayIcon::Context);
  emit tray->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(window.isVisible());
  emit tray->activated(QSystemTrayIcon::DoubleClick);

  // The first showing places the window at its stored bounds, not minimised, hides the icon and
  // fills the grid.
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_FALSE(tray->isVisible());
  EXPECT_EQ(Grid()->rowCount(), 3);
  EXPECT_EQ(Bounds(window), QRect(40, 50, 760, 420));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Sonarelle"));

  // A later showing does not place the window or rebuild the grid again.
  window.move(10, 20);
  Schedule->Events->GetItem(0)->SetStatus(csPlaying);
  window.hide();
  tray->show();
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(window.pos(), QPoint(10, 20));
  EXPECT_TRUE(Marker(0));
}

TEST_F(MainWindow, AnActivationOfTheTrayIconAlsoBringsTheWindowBack) {
  // Desktops with a D-Bus notification area report a click on the icon as an activation
  // only, never as a double-click: without this the window could not come back there.
  TfmMain& window = Create();
  auto* tray = Find<QSystemTrayIcon>("TrayIcon");
  tray->show();

  // A plain activation brings the window back just as a double-click does.
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(tray->isVisible());
}

TEST_F(MainWindow, DevicesAreReadyBeforeTheWindowIsShown) {
  // Three test devices, the second failing to start.
  fEngine.emplace(std::vector<testsupport::TestDeviceSpec>{{"Hall"}, {"Broken", true}, {"Foyer"}});
  testing::internal::CaptureStderr();
  TfmMain& window = Create();
  const std::string report = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(window.isVisible());
  // The list holds the devices that started, in order; the window is still hidden.
  EXPECT_EQ(window.AudioDevices(), (std::vector<std::string>{"Hall", "Foyer"}));
  // The failing device is reported by its number.
  EXPECT_NE(report.find("Error initializing audio device 2"), std::string::npos) << report;
}

TEST_F(MainWindow, ToolbarMenuAndClock) {
  Open();
  std::vector<QString> toolbar;
  for (QAction* action : Find<QToolBar>("ToolBar1")->actions()) {
    // Separators appear as "|"; the two trailing actions carry no icon text.
    toolbar.push_back(action->isSeparator() ? QStringLiteral("|") : action->iconText());
  }
  EXPECT_EQ(toolbar,
            (std::vector<QString>{"New Event", "Delete Event", "Edit Event", "|", "Pause Schedule",
                                  "Run Schedule", "Stop All", QString(), QString()}));
  // In the menus, what opens a dialog ends in "…", and each item has its key.
  for (const char* menu : {"mnFile", "mnEvent", "mnHelp"}) {
    SCOPED_TRACE(menu);
    QList<QChar> keys;
    for (QAction* action : Find<QMenu>(menu)->actions()) {
      if (action->isSeparator()) {
        continue;
      }
      const QString text = action->text();
      const qsizetype amp = text.indexOf(QLatin1Char('&'));
      ASSERT_GE(amp, 0) << text.toStdString();
      EXPECT_FALSE(keys.contains(text.at(amp + 1).toLower())) << text.toStdString();
      keys << text.at(amp + 1).toLower();
    }
  }
  for (const char* name : {"actNewEvent", "actEditEvent", "actDeleteEvent", "actDuplicateEvent",
                           "mnSettings", "mnEventDefaults", "mnAbout"}) {
    // Items that open a dialog end in "…" (U+2026).
    EXPECT_TRUE(Find<QAction>(name)->text().endsWith(QChar(0x2026))) << name;
  }
  for (const char* name :
       {"actNewEvent", "actDeleteEvent", "actEditEvent", "actPauseSchedule", "actRunSchedule",
        "actStopAll", "mnSettings", "mnEventDefaults", "mnExit", "mnAbout"}) {
    EXPECT_FALSE(Find<QAction>(name)->icon().isNull()) << name;
  }
  // A 12-hour clock with the hour padded to two digits.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^(0[1-9]|1[0-2]):[0-5]\\d:[0-5]\\d (AM|PM)$"))
                  .match(Find<QLabel>("JvClock1")->text())
                  .hasMatch())
      << Find<QLabel>("JvClock1")->text().toStdString();
}

TEST_F(MainWindow, TheClockStaysInSightAtAnyWidthTheCaptionsGiveWayFirst) {
  TfmMain& window = Open();
  auto* toolbar = Find<QToolBar>("ToolBar1");
  auto* clock = Find<QLabel>("JvClock1");
  // Qt's own overflow button on the toolbar, which may not exist; it must not show.
  auto* overflow = toolbar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
  for (const int width : {1400, 900, 700}) {
    window.resize(width, 300);
    QTest::qWait(20);
    SCOPED_TRACE(width);
    EXPECT_TRUE(clock->isVisible());
    EXPECT_TRUE(window.rect().contains(QRect(clock->mapTo(&window, QPoint(0, 0)), clock->size())));
    if (overflow != nullptr) {
      EXPECT_FALSE(overflow->isVisible());
    }
    // The captions stay while there is room for them.
    EXPECT_EQ(toolbar->toolButtonStyle() == Qt::ToolButtonTextBesideIcon, width >= 900);
  }
  // Widened again, the captions come back.
  window.resize(1400, 300);
  QTest::qWait(20);
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

TEST(LongTimeFormat, DropsTheTimeZoneOnly) {
  struct Case {
    QLocale::Language Language;
    QLocale::Territory Territory;
    const char* Expected;  // 13:05:09
  };
  for (const Case& c : {Case{QLocale::English, QLocale::UnitedStates, "1:05:09 PM"},
                        Case{QLocale::German, QLocale::Germany, "13:05:09"},
                        Case{QLocale::French, QLocale::France, "13:05:09"},
                        Case{QLocale::Japanese, QLocale::Japan, "13時05分09秒"}}) {
    const QLocale locale(c.Language, c.Territory);
    // The locale's long time format with only its time-zone part removed, checked by writing
    // 13:05:09.
    const QString format = LongTimeFormatWithoutZone(locale);
    SCOPED_TRACE(locale.name().toStdString() + " " + format.toStdString());
    EXPECT_EQ(locale.toString(QTime(13, 5, 9), format), QString::fromUtf8(c.Expected));
  }
}

TEST(FileNameOnly, TakesThePartAfterTheLastFolder) {
  // Either separator counts as a folder's end; a path ending in one gives an empty name.
  const std::vector<std::pair<std::string, QString>> cases{{"C:\\Sounds\\bell.mp3", "bell.mp3"},
                                                           {"/srv/a b/c.wav", "c.wav"},
                                                           {"plain.wav", "plain.wav"},
                                                           {"", ""},
                                                           {"/srv/folder/", ""},
                                                           {"mixed/dir\\x.ogg", "x.ogg"}};
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(FileNameOnly(path), name) << path;
  }
}

TEST(MessageDialog, OffscreenAnswersTheDefaultButtonAtOnce) {
  // Only the offscreen platform answers without waiting.
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  struct Case {
    TMsgDlgButtons Buttons;
    TMsgDlgBtn Default;
    TModalResult Expected;
  };
  // Each case gives the result of its default button, and the text is written to stderr.
  for (const Case& c :
       {Case{mbYes | mbNo, mbNo, mrNo}, Case{mbYes | mbNo, mbYes, mrYes},
        Case{MsgDlgButton(mbOK), mbOK, mrOk}, Case{mbOK | mbCancel, mbCancel, mrCancel},
        Case{mbAll | mbYesToAll, mbAll, mrAll}}) {
    testing::internal::CaptureStderr();
    const TModalResult result = ShowMessageDialog(nullptr, "Delete this event?", mtConfirmation,
                                                  poOwnerFormCenter, c.Buttons, c.Default);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.Expected);
    EXPECT_NE(written.find("Delete this event?"), std::string::npos) << written;
  }
}

}  // namespace

namespace {

TEST(ErrorReport, AnExceptionLeavingAHandlerIsShownAndGoesNoFurther) {
  // A std::exception is reported with its message, anything else as "unknown error"; neither
  // passes out of RunReported.
  for (const auto& [thrower, expected] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[] { throw std::runtime_error("Cannot write the file"); }, "Cannot write the file"},
           {[] { throw 42; }, "unknown error"}}) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(RunReported(thrower));
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find(expected), std::string::npos) << written;
  }
}

}  // namespace

TEST_F(MainWindow, ADueEventThatCannotSoundMarksItsRowAndIsToldOnce) {
  WriteSettings(kThreeEvents);
  int asked = 0;
  // Counts boxes shown; none may wait for a user here.
  AskUser = [&asked](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
    ++asked;
    return mrOk;
  };
  TfmMain& window = Open();
  // Loading lists every missing file in one warning, in the bar above the grid: no box waits.
  auto* bar = Find<QWidget>("WarningBar");
  ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->isVisible(); }, kWaitMs));
  const QString warning = Find<QLabel>("laWarning")->text();
  for (const char* file : {"closing.wav", "bell.mp3", "plain.wav"}) {
    EXPECT_TRUE(warning.contains(QLatin1String(file))) << warning.toStdString();
  }
  auto* message = Find<TElidingLabel>("laMessage");
  int told = 0;
  // Counts only texts that say something; clearing the message does not count.
  QObject::connect(message, &TElidingLabel::FullTextSet,
                   [&told](const QString& Text) { told += Text.isEmpty() ? 0 : 1; });

  // Row 1 ("Morning bell") is due and cannot sound, twice.
  TEvent& event = *Schedule->Events->GetItem(1);
  // The same failure twice is told once but marks the row.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(event.Play());
  }
  EXPECT_NE(event.LastFailure().find("does not exist"), std::string::npos) << event.LastFailure();
  const QModelIndex act = Grid()->index(1, TScheduleGridModel::colAct);
  EXPECT_FALSE(act.data(Qt::DecorationRole).isNull());
  // The mark's tooltip is the event's last failure.
  EXPECT_EQ(act.data(Qt::ToolTipRole).toString().toStdString(), event.LastFailure());
  EXPECT_TRUE(Grid()->index(0, TScheduleGridModel::colAct).data(Qt::DecorationRole).isNull());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(message->FullText().contains(QStringLiteral("Morning bell")));

  // Another reason is told again; the mark stays through a rebuild of the grid.
  event.AudioFile.clear();
  // An empty audio file is a different reason, so it is told again.
  EXPECT_FALSE(event.Play());
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(message->FullText().contains(QStringLiteral("No audio file")));
  window.RefreshGrid();
  EXPECT_EQ(act.data(Qt::ToolTipRole).toString(), QStringLiteral("No audio file is chosen."));

  // Run Schedule warns again, in the bar.
  Find<QPushButton>("btWarningClose")->click();
  EXPECT_FALSE(bar->isVisible());
  Find<QAction>("actPauseSchedule")->trigger();
  Find<QAction>("actRunSchedule")->trigger();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(asked, 0);
}

TEST_F(MainWindow, TheGridsColumnsResizeAndOnlyChangedWidthsAreKept) {
  WriteSettings(kThreeEvents);
  // Answers any box at once.
  AskUser = [](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons, TMsgDlgBtn) {
    return mrOk;
  };
  TfmMain& window = Open();
  auto* grid = Find<QTableView>("grSchedule");
  EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(TScheduleGridModel::colName),
            QHeaderView::Interactive);
  // The standard width of the name column.
  EXPECT_EQ(grid->columnWidth(TScheduleGridModel::colName), 128);
  // Untouched, the file gets no widths.
  ASSERT_TRUE(window.close());
  // No Columns element is written while every width is its standard one.
  EXPECT_FALSE(WrittenSettings().child("Columns"));

  DestroyWindows();
  Schedule->Events->Clear();
  Open();
  grid = Find<QTableView>("grSchedule");
  // One changed width is enough to have the whole list written.
  grid->horizontalHeader()->resizeSection(TScheduleGridModel::colName, 250);
  ASSERT_TRUE(fWindow->close());
  const std::string widths = WrittenSettings().child("Columns").attribute("Widths").value();
  // Widths in column order: Act at 32 first, and the name column at 250 followed by two day
  // columns at 32.
  EXPECT_EQ(widths.substr(0, 3), "32,") << widths;
  EXPECT_NE(widths.find(",250,32,32,"), std::string::npos) << widths;

  DestroyWindows();
  Schedule->Events->Clear();
  Open();
  // The reload applies the stored width.
  EXPECT_EQ(Find<QTableView>("grSchedule")->columnWidth(TScheduleGridModel::colName), 250);
}

TEST_F(MainWindow, TheGridShowsCutTextsWholeInTooltipsAndAnEmptyListHasNoSelection) {
  TfmMain& window = Open();
  auto* grid = Find<QTableView>("grSchedule");
  EXPECT_FALSE(grid->selectionModel()->hasSelection());
  EXPECT_FALSE(grid->currentIndex().isValid());
  // The hint row cannot be selected.
  EXPECT_FALSE(Grid()->flags(Grid()->index(0, 1)) & Qt::ItemIsSelectable);

  auto event = std::make_unique<TEvent>();
  const std::string name(200, 'n');
  event->SetName(name);
  event->AudioFile = "/a/very/long/folder/name/that/the/column/cuts/bell.wav";
  Schedule->Events->Add(std::move(event));
  window.RefreshGrid();
  // With an event in the list, its row is selected after the rebuild.
  EXPECT_TRUE(grid->selectionModel()->isRowSelected(0, {}));
  // Tooltips hold the texts whole, however narrow the columns.
  EXPECT_EQ(Grid()->index(0, TScheduleGridModel::colName).data(Qt::ToolTipRole).toString(),
            QString::fromStdString(name));
  EXPECT_EQ(Grid()->index(0, TScheduleGridModel::colFile).data(Qt::ToolTipRole).toString(),
            QStringLiteral("/a/very/long/folder/name/that/the/column/cuts/bell.wav"));
  // The days are drawn by a read-only delegate.
  EXPECT_NE(dynamic_cast<TDayDelegate*>(grid->itemDelegateForColumn(TScheduleGridModel::colMon)),
            nullptr);
}

namespace {

// The window's own close button: a close event that comes from the window system.
bool PressCloseButton(QWidget& Window) {
  // Marked spontaneous, as a close event from the window system is, so the window can tell it from
  // a call to close(). Sent straight to event(), so whether it was accepted can be read back.
  QCloseEvent event;
  QSpontaneKeyEvent::setSpontaneous(&event);
  static_cast<QObject&>(Window).event(&event);
  return event.isAccepted();
}

// Says whether a notification area is there, for one test.
class NotificationArea {
 public:
  // Replaces the global answer with a fixed one and restores the old one on destruction; copying
  // is deleted so that only one restore happens.
  explicit NotificationArea(bool Available) : fSaved(NotificationAreaAvailable) {
    NotificationAreaAvailable = [Available] { return Available; };
  }
  ~NotificationArea() { NotificationAreaAvailable = fSaved; }
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;

 private:
  std::function<bool()> fSaved;
};

}  // namespace

TEST_F(MainWindow, TheCloseButtonHidesInTheTrayOrAsksAndNeverEndsUnasked) {
  struct Case {
    bool ToTray;
    bool AreaThere;
    TModalResult Answer;
    bool Asked;
    bool Ends;
  };
  // Hiding in the area asks nothing; every other close asks and ends only on Yes, mrNone being a
  // box closed without an answer.
  const Case cases[] = {
      {true, true, mrYes, false, false},     // into the notification area, nothing asked
      {true, false, mrCancel, true, false},  // no area to hide in: asked, and kept
      {false, true, mrCancel, true, false},
      {false, true, mrNone, true, false},  // the box closed without an answer
      {false, true, mrYes, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "to tray " << c.ToTray << ", area " << c.AreaThere << ", answer " << c.Answer);
    const NotificationArea area(c.AreaThere);
    std::vector<std::string> questions;
    // The question is a confirmation with Yes and Cancel, Cancel the default, and Yes captioned
    // "E&xit".
    AskUser = [&](QWidget*, const std::string& Text, TMsgDlgType Kind, TPosition,
                  TMsgDlgButtons Buttons, TMsgDlgBtn Default) {
      EXPECT_EQ(Kind, mtConfirmation);
      EXPECT_EQ(Buttons, mbYes | mbCancel);
      EXPECT_EQ(Default, mbCancel);
      EXPECT_STREQ(TButtonVerbs::Of(mbYes), "E&xit");
      questions.push_back(Text);
      return c.Answer;
    };
    TfmMain& window = Open();
    // Set after Open, so it is what the close sees.
    Schedule->MinimiseToTray = c.ToTray;
    bool closed = false;
    QObject::connect(&window, &TfmMain::Closed, [&closed] { closed = true; });

    EXPECT_EQ(PressCloseButton(window), c.Ends);
    QTest::qWait(20);

    EXPECT_EQ(closed, c.Ends);
    EXPECT_EQ(questions, c.Asked ? std::vector<std::string>{"Closing Sonarelle stops the "
                                                            "schedule. Exit?"}
                                 : std::vector<std::string>{});
    const bool inTray = c.ToTray && c.AreaThere;
    EXPECT_EQ(Find<QSystemTrayIcon>("TrayIcon")->isVisible(), inTray);
    // An accepted close is hidden by the window system, not by the window.
    if (!c.Ends) {
      // A refused close leaves the window showing unless it went into the area.
      EXPECT_EQ(window.isVisible(), !inTray);
    }
    // The file is written only when the window ends.
    EXPECT_EQ(QFile::exists(SettingsFile()), c.Ends);
    // Each case ends with a clean slate: window, file and events.
    DestroyWindows();
    QFile::remove(SettingsFile());
    Schedule->Events->Clear();
  }
}

TEST_F(MainWindow, ExitAndTheTraysExitEndWithoutAskingAlsoWithMinimiseToTray) {
  const NotificationArea area(true);
  int asked = 0;
  AskUser = [&asked](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
    ++asked;
    return mrCancel;
  };
  // The menu's Exit and the area's Exit both end at once, even with MinimiseToTray on.
  for (const char* item : {"mnExit", "trExit"}) {
    SCOPED_TRACE(item);
    TfmMain& window = Open();
    Schedule->MinimiseToTray = true;
    bool closed = false;
    QObject::connect(&window, &TfmMain::Closed, [&closed] { closed = true; });
    Find<QAction>(item)->trigger();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(QFile::exists(SettingsFile()));
    DestroyWindows();
    QFile::remove(SettingsFile());
  }
  // No box was asked in either case.
  EXPECT_EQ(asked, 0);
}

TEST_F(MainWindow, TheTrayMenuShowsPausesRunsStopsTellsTheNextFiringAndExits) {
  WriteSettings(kThreeEvents);
  AskUser = [](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons, TMsgDlgBtn) {
    return mrOk;
  };
  TfmMain& window = Create();
  auto* tray = Find<QSystemTrayIcon>("TrayIcon");
  QMenu* menu = tray->contextMenu();
  ASSERT_NE(menu, nullptr);
  // The menu is never really shown here, so its refresh signal is sent by hand; the items are
  // updated then.
  emit menu->aboutToShow();
  const bool paused = Schedule->Paused();
  std::vector<QString> items;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) {
      items.push_back(action->text());
    }
  }
  const QString next = Find<QLabel>("laNextFiring")->text();
  ASSERT_TRUE(next.startsWith(QStringLiteral("Next: "))) << next.toStdString();
  // The fourth item is the next firing, the same text as the status field, and is only
  // informative.
  EXPECT_EQ(items, (std::vector<QString>{"&Show", paused ? "&Run Schedule" : "&Pause Schedule",
                                         "S&top All", next, "E&xit"}));
  EXPECT_FALSE(Find<QAction>("trNext")->isEnabled());
  EXPECT_EQ(Find<QAction>("trStopAll")->isEnabled(), Find<QAction>("actStopAll")->isEnabled());

  // Pause and run from the tray, as the toolbar does.
  auto* pauseRun = Find<QAction>("trPauseRun");
  // The item toggles the schedule and its text follows after each refresh.
  for (int i = 0; i < 2; ++i) {
    const bool before = Schedule->Paused();
    pauseRun->trigger();
    EXPECT_NE(Schedule->Paused(), before);
    emit menu->aboutToShow();
    EXPECT_EQ(pauseRun->text(), Schedule->Paused() ? QStringLiteral("&Run Schedule")
                                                   : QStringLiteral("&Pause Schedule"));
    EXPECT_TRUE(pauseRun->isEnabled());
  }

  // A sounding event makes Stop All live; it stops it.
  Schedule->Events->GetItem(0)->SetStatus(csPlaying);
  emit menu->aboutToShow();
  ASSERT_TRUE(Find<QAction>("trStopAll")->isEnabled());
  Find<QAction>("trStopAll")->trigger();
  EXPECT_TRUE(Schedule->Events->AllStopped());

  tray->show();
  Find<QAction>("trShow")->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(tray->isVisible());
}

TEST_F(MainWindow, AWarningWhileHiddenGoesToTheTrayAndWaitsInTheBarNotInABox) {
  WriteSettings(kThreeEvents);
  int asked = 0;
  AskUser = [&asked](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
    ++asked;
    return mrOk;
  };
  // As when started in the notification area.
  TfmMain& window = Create();
  auto* tray = Find<QSystemTrayIcon>("TrayIcon");
  tray->show();
  // Sent while the window is hidden: the bar waits, and the icon's tooltip gains a line with the
  // count.
  window.WarnOfUnplayableFiles();
  auto* bar = Find<QWidget>("WarningBar");
  EXPECT_FALSE(bar->isVisibleTo(&window));
  EXPECT_TRUE(tray->toolTip().endsWith(QStringLiteral("\n3 events cannot sound")))
      << tray->toolTip().toStdString();

  // Back in sight, the bar holds the list; closing it asks nothing either.
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  ASSERT_TRUE(window.isVisible());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(Find<QLabel>("laWarning")->text().contains(QStringLiteral("bell.mp3")));
  // The bar stands above the grid, which keeps the rest.
  auto* grid = Find<QTableView>("grSchedule");
  // The bar lies above the grid, not over it.
  EXPECT_LE(bar->geometry().bottom(), grid->geometry().top());
  Find<QPushButton>("btWarningClose")->click();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(asked, 0);
}

TEST_F(MainWindow, ALateOrMissedFiringMarksItsRowAndIsToldOnceAHolidayIsNot) {
  WriteSettings(kThreeEvents);
  AskUser = [](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons, TMsgDlgBtn) {
    return mrOk;
  };
  TfmMain& window = Open();
  auto* message = Find<TElidingLabel>("laMessage");
  int told = 0;
  // Counts every text set on the message field.
  QObject::connect(message, &TElidingLabel::FullTextSet, [&told](const QString&) { ++told; });
  struct Case {
    TPlayResult Result;
    const char* Reason;
    bool Marked;
    int Told;  // in all, so far
  };
  // A holiday skip is neither marked nor told; a plain play changes nothing; a miss is marked and
  // told, the same reason again only once, and a late firing is told anew.
  const Case cases[] = {
      {TPlayResult::Skipped, "holiday", false, 0},
      {TPlayResult::Played, "", false, 0},
      {TPlayResult::Skipped, "missed by 9 s", true, 1},
      {TPlayResult::Skipped, "missed by 9 s", true, 1},  // the same again is not told again
      {TPlayResult::Late, "late by 2 s", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Reason);
    TPlayReport report;
    report.Due = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
    report.Event = "Morning bell";
    report.File = "/srv/sounds/bell.mp3";
    report.Result = c.Result;
    report.Reason = c.Reason;
    // Reported as the session would after a firing; the row is found by the event's name.
    emit window.Session().FiringReported(report);
    const QModelIndex act = Grid()->index(1, TScheduleGridModel::colAct);
    EXPECT_EQ(!act.data(Qt::DecorationRole).isNull(), c.Marked);
    if (c.Marked) {
      EXPECT_TRUE(act.data(Qt::ToolTipRole).toString().contains(QLatin1String(c.Reason)));
      EXPECT_TRUE(message->FullText().contains(QStringLiteral("\"Morning bell\"")));
      // The message gives the due time in the window's time format.
      EXPECT_TRUE(message->FullText().contains(QStringLiteral("8:00:00 AM")))
          << message->FullText().toStdString();
    }
    EXPECT_EQ(told, c.Told);
    // No other row is marked.
    EXPECT_TRUE(Grid()->index(0, TScheduleGridModel::colAct).data(Qt::DecorationRole).isNull());
  }
}

TEST_F(MainWindow, StatusFieldsGiveWayWithAnEllipsisTheNextFiringStaysWhole) {
  WriteSettings(kThreeEvents);
  AskUser = [](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons, TMsgDlgBtn) {
    return mrOk;
  };
  TfmMain& window = Open();
  Find<QAction>("actRunSchedule")->trigger();  // the edit hint shows while it runs
  ASSERT_FALSE(Schedule->Paused());
  // A failure long enough that narrow widths must cut it.
  const QString failure = QStringLiteral("\"Morning bell\" cannot sound: ") + QString(300, 'x');
  window.ShowMessage(failure);
  const QString clock =
      QStringLiteral("Clock not synchronised: bells follow this computer's clock");
  window.ShowClockState(clock);
  auto* next = Find<QLabel>("laNextFiring");
  const QString nextText = next->text();
  ASSERT_TRUE(nextText.startsWith(QStringLiteral("Next: "))) << nextText.toStdString();

  for (const int width : {1400, 700}) {
    SCOPED_TRACE(width);
    window.resize(width, 400);
    QTest::qWait(30);
    // The next firing whole and in sight.
    EXPECT_EQ(next->text(), nextText);
    // The next firing always gets its full width.
    EXPECT_GE(next->width(), next->fontMetrics().horizontalAdvance(nextText));
    std::vector<QRect> shown{next->geometry()};
    for (const char* name : {"laMessage", "laEditHint", "laOutputState", "laClockState"}) {
      auto* field = Find<TElidingLabel>(name);
      SCOPED_TRACE(name);
      ASSERT_TRUE(field->isVisible());
      // Each cut field shows its whole text in its tooltip.
      EXPECT_EQ(field->toolTip(), field->FullText());
      // What shows is the whole text or its beginning and "…", and fits the field.
      const QString text = field->text();
      // A cut text is the full text's beginning plus "…", and fits the field's contents.
      if (text != field->FullText()) {
        EXPECT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
        EXPECT_TRUE(field->FullText().startsWith(text.chopped(1))) << text.toStdString();
      }
      EXPECT_LE(field->fontMetrics().horizontalAdvance(text), field->contentsRect().width());
      for (const QRect& other : shown) {
        // No two status fields overlap.
        EXPECT_FALSE(field->geometry().intersects(other));
      }
      shown.push_back(field->geometry());
    }
    EXPECT_EQ(Find<TElidingLabel>("laMessage")->FullText(), failure);
    EXPECT_EQ(Find<TElidingLabel>("laClockState")->FullText(), clock);
  }
  // At the narrowest the long failure gives way.
  EXPECT_TRUE(Find<TElidingLabel>("laMessage")->text().endsWith(QChar(0x2026)));
  // The clock's state also reaches the icon's tooltip.
  EXPECT_TRUE(Find<QSystemTrayIcon>("TrayIcon")->toolTip().contains(clock));
}
