/*
 * Tests that the main window is one client of the TScheduleSession tied to the schedule: an event
 * added through the session by other code shows in the window's grid, playing and stopping are
 * heard by another listener as well as the window, the Holidays dialog changes the schedule
 * through that same session, and a refused command puts its reason in the status bar. The fixture
 * opens the windows in SetUp, after the base fixture has pointed the schedule and the
 * configuration folder at the test's own.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/schedule_session.h"
#include "dialog_test_helpers.h"
#include "model/project_classes.h"
#include "program_windows_fixture.h"
#include "testsupport/audio_fixtures.h"
#include "ui/eliding_label.h"
#include "ui/main_window.h"
#include "ui/schedule_grid.h"

namespace {

// The main window as one client of the schedule's session among others.
class SessionClient : public ProgramWindows {
 protected:
  void SetUp() override {
    ProgramWindows::SetUp();
    // An ASSERT in the base SetUp only returns from that function, so the windows are opened only
    // if it got through.
    if (!HasFatalFailure()) {
      OpenWindows();
    }
  }
};

TEST_F(SessionClient, AnotherListenerHearsWhatTheWindowShows) {
  // A two-second tone written for the test; an empty path means it could not be written.
  const std::string file =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "session_client_tone.wav", 2.0, 440.0);
  ASSERT_FALSE(file.empty());
  TScheduleSession& session = fWindow->Session();
  // Of finds the session from the schedule, and it must be the one the window holds.
  ASSERT_EQ(TScheduleSession::Of(*Schedule), &session);
  std::vector<std::string> heard;
  // Used as the context of both connections, so they end when it goes out of scope, before heard
  // does.
  QObject listener;
  QObject::connect(&session, &TScheduleSession::EventStatusChanged, &listener,
                   [&heard](int32_t UID, TCueStatus Status) {
                     heard.push_back(std::to_string(UID) + (Status == csPlaying ? " on" : " off"));
                   });
  QObject::connect(&session, &TScheduleSession::EventAdded, &listener,
                   [&heard](int32_t Index) { heard.push_back("added " + std::to_string(Index)); });

  // Added through the session by another surface: the window's grid shows it as well.
  TEvent source;
  source.TimeSeconds = 3600;
  source.SetName("From elsewhere");
  source.AudioFile = file;
  ASSERT_TRUE(session.Add(source).Done);
  auto* grid = fWindow->findChild<QAbstractItemView*>("grSchedule");
  ASSERT_NE(grid, nullptr);
  // One row in the grid means the window heard EventAdded from a change it did not make.
  EXPECT_EQ(grid->model()->rowCount(), 1);
  EXPECT_EQ(grid->model()->index(0, TScheduleGridModel::colName).data().toString(),
            "From elsewhere");

  TEvent& event = *Schedule->Events->GetItem(0);
  ASSERT_TRUE(event.Play());
  // Stop All is enabled only if the window heard the play as well as the test's listener.
  EXPECT_TRUE(fWindow->findChild<QAction*>("actStopAll")->isEnabled()) << "the window heard it";
  event.Stop();
  // The added event has UID 0 here, so the listener heard the add, then the start and the stop, in
  // that order.
  EXPECT_EQ(heard, (std::vector<std::string>{"added 0", "0 on", "0 off"}));
}

TEST_F(SessionClient, TheHolidaysWindowChangesTheScheduleThroughTheWindowsSession) {
  int told = 0;
  QObject listener;
  QObject::connect(&fWindow->Session(), &TScheduleSession::HolidaysChanged, &listener,
                   [&told] { ++told; });
  auto* item = fWindow->findChild<QAction*>("mnHolidays");
  ASSERT_NE(item, nullptr);
  bool opened = false;
  // The returned timer is deleted after trigger() so it cannot act on a later modal window; if it
  // has already gone, the QPointer gives null and the delete does nothing.
  QPointer<QTimer> watch = dialog_test::OnNextModal([&opened](QWidget* Dialog) {
    opened = true;
    Dialog->findChild<QLineEdit*>("edHolidayName")->setText("Staff day");
    Dialog->findChild<QDateEdit*>("edFrom")->setDate(QDate(2027, 1, 8));
    Dialog->findChild<QDateEdit*>("edTo")->setDate(QDate(2027, 1, 8));
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btAdd"), Qt::LeftButton);
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btClose"), Qt::LeftButton);
  });
  item->trigger();
  delete watch.data();
  ASSERT_TRUE(opened);
  // Exactly one HolidaysChanged signal for the one holiday added.
  EXPECT_EQ(told, 1);
  ASSERT_EQ(Schedule->Holidays.Count(), 1);
  EXPECT_EQ(Schedule->Holidays.Item(0).Name, "Staff day");
  EXPECT_TRUE(Schedule->Modified());
  EXPECT_EQ(TScheduleSession::Of(*Schedule), &fWindow->Session()) << "still the one session";
}

TEST_F(SessionClient, ARefusedCommandSaysWhyInTheStatusBar) {
  ASSERT_EQ(Schedule->Events->Count(), 0);
  // Run is asked for with no events in the schedule, so the command is refused.
  fWindow->actRunScheduleExecute();
  EXPECT_EQ(
      fWindow->statusBar()->findChild<TElidingLabel*>(QStringLiteral("laMessage"))->FullText(),
      "Add an event to run the schedule");
  // The refused run leaves the schedule paused.
  EXPECT_TRUE(Schedule->Paused());
}

}  // namespace
