/*
 * Drives the main window's editing commands as a user would, through its actions, keys and mouse.
 * EditingCommands builds on ProgramWindows, answers one editor warning itself and opens the
 * windows. Each dialog a command opens is worked from inside its exec() loop by
 * dialog_test::OnNextModal. Results are read back from the schedule's event list, the grid model,
 * the window title, the saved settings file, and the samples pulled from the two test outputs.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine/engine.h"
#include "audio/preparer.h"
#include "dialog_test_helpers.h"
#include "model/project_classes.h"
#include "program_windows_fixture.h"
#include "testsupport/audio_fixtures.h"
#include "ui/about_dialog.h"
#include "ui/editing_commands.h"
#include "ui/eliding_label.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/schedule_grid.h"
#include "ui/settings_dialog.h"

// gtest looks this overload up to print QString values, so failed comparisons show the text in
// quotes rather than raw bytes.
static void PrintTo(const QString& Text, std::ostream* Out) {
  *Out << '"' << Text.toStdString() << '"';
}

namespace {

// Upper bound for the QTRY waits on the schedule's save, which happens later and on its own.
constexpr int kWaitMs = 5000;

// The program's four windows over a fresh schedule and settings folder, two test outputs.
class EditingCommands : public ProgramWindows {
 protected:
  void SetUp() override {
    ProgramWindows::SetUp();
    // Events made here to test the commands need no file: the editor's warning is answered
    // with "keep it as it is".
    AskUser = [](QWidget* Parent, const std::string& Text, TMsgDlgType Kind, TPosition Position,
                 TMsgDlgButtons Buttons, TMsgDlgBtn Default) {
      // rfind with position 0 is a prefix test. Only that warning is answered mrNo; every other
      // question still goes to the real message dialog.
      if (Text.rfind("This event can never sound", 0) == 0) {
        return mrNo;
      }
      return ShowMessageDialog(Parent, Text, Kind, Position, Buttons, Default);
    };
    // After a fatal failure in the base setup, the windows are not opened.
    if (!HasFatalFailure()) {
      OpenWindows();
    }
  }

  // Two outputs. Index 0 of the device list is Hall and index 1 is Foyer; the tests pull schedule
  // device 1 as test device 2.
  std::vector<testsupport::TestDeviceSpec> TestDevices() const override {
    return {{"Hall"}, {"Foyer"}};
  }

  template <typename T>
  static T* In(QWidget* Window, const char* Name) {
    T* Found = Window->findChild<T*>(QLatin1String(Name));
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
    // A missing child is recorded and null is returned.
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
  }
  QAction* Action(const char* Name) const { return In<QAction>(fWindow.get(), Name); }
  QTableView* Grid() const { return In<QTableView>(fWindow.get(), "grSchedule"); }
  QString Cell(int Row, int Column) const {
    return Grid()->model()->index(Row, Column).data().toString();
  }
  // The row counts as marked when the act column has any DecorationRole data.
  bool Marker(int Row) const {
    return !Grid()
                ->model()
                ->index(Row, TScheduleGridModel::colAct)
                .data(Qt::DecorationRole)
                .isNull();
  }
  // Only the current row matters to the commands; column 1 is just a cell that exists in every
  // row.
  void SelectRow(int Row) const { Grid()->setCurrentIndex(Grid()->model()->index(Row, 1)); }

  // Runs the command with Action working the modal dialog it opens; false when none opened.
  bool RunCommand(const char* Name, std::function<void(QWidget*)> Work) {
    bool Opened = false;
    // trigger() runs the command synchronously. A dialog it opens runs exec(), whose event loop
    // fires the poll timer, so Work runs and the dialog closes before trigger() returns.
    QPointer<QTimer> Watch = dialog_test::OnNextModal([&](QWidget* Dialog) {
      Opened = true;
      Work(Dialog);
    });
    Action(Name)->trigger();
    // If no dialog opened, the timer is still polling, and deleting it keeps it from acting on a
    // later modal. The QPointer is null if the timer already removed itself, and deleting null
    // does nothing.
    delete Watch.data();
    return Opened;
  }

  // Presses Key on the grid as the user would; Work runs on a dialog it opens.
  bool PressKey(QKeyCombination Key, std::function<void(QWidget*)> Work = {}) {
    bool Opened = false;
    QPointer<QTimer> Watch = dialog_test::OnNextModal([&](QWidget* Dialog) {
      Opened = true;
      if (Work) {
        Work(Dialog);
      } else {
        // Without Work, any dialog the key opens is cancelled so the test does not wait on it.
        QTest::mouseClick(In<QPushButton>(Dialog, "btCancel"), Qt::LeftButton);
      }
    });
    // The actions' shortcuts reach only the active window, so the window is activated and the grid
    // focused before the key is sent.
    fWindow->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
    Grid()->setFocus();
    QTest::keyClick(Grid(), Key.key(), Key.keyboardModifiers());
    delete Watch.data();
    return Opened;
  }

  // Fills the editor's time and name and presses OK.
  static void EnterEvent(QWidget* Editor, QTime Time, const QString& Name) {
    In<QTimeEdit>(Editor, "edTime")->setTime(Time);
    In<QLineEdit>(Editor, "edName")->setText(Name);
    QTest::mouseClick(In<QPushButton>(Editor, "btOK"), Qt::LeftButton);
  }

  // Adds an event behind the commands' back, as loading the file would.
  TEvent& AddEvent(uint32_t TimeSeconds, const std::string& Name, const std::string& File = {}) {
    auto Event = std::make_unique<TEvent>();
    Event->TimeSeconds = TimeSeconds;
    Event->SetName(Name);
    Event->AudioFile = File;
    Event->Mon = true;
    // The event is hooked to the window before it joins the list. It is then sorted and the grid
    // refreshed so the rows match list order. The returned reference stays valid while the event
    // remains in the list, which is why loops that Clear() take a fresh one each time.
    fWindow->HookEvent(*Event);
    TEvent& Added = *Event;
    Schedule->Events->Add(std::move(Event));
    Schedule->Events->SortByTime();
    fWindow->RefreshGrid();
    return Added;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> Result;
    for (int32_t i = 0; i < Schedule->Events->Count(); ++i) {
      Result.push_back(Schedule->Events->GetItem(i)->Name());
    }
    return Result;
  }
  std::vector<int32_t> UIDs() const {
    std::vector<int32_t> Result;
    for (int32_t i = 0; i < Schedule->Events->Count(); ++i) {
      Result.push_back(Schedule->Events->GetItem(i)->UID());
    }
    return Result;
  }

  // The loudest sample output 1 mixes over the next tenth of a second.
  // A stop ends with a 10 ms ramp to silence: mixed and dropped before silence is checked.
  static void PastStopRamp(int Device = 1) {
    // The buffer holds two floats per frame. The 441 frames are 10 ms at the 44100 frames per
    // second implied by 4410 frames being a tenth of a second.
    std::vector<float> Ramp(2 * 441);
    testsupport::PullTestDevice(Device, Ramp.data(), 441);
  }

  static float Loudness(int Device = 1) {
    // Starts are readied on the preparing thread; the sound card asks once they are.
    WaitForPreparer();
    std::vector<float> Mix(2 * 4410);
    testsupport::PullTestDevice(Device, Mix.data(), 4410);
    // The peak absolute sample, so 0 means exact silence on that output.
    float Peak = 0;
    for (float Sample : Mix) {
      Peak = std::max(Peak, std::fabs(Sample));
    }
    return Peak;
  }

  static std::string Tone() {
    // A 5 second 440 Hz file in the test data folder; the tests treat an empty path as failure to
    // make it.
    return fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "commands_tone_5s.wav", 5.0, 440.0);
  }
};

TEST_F(EditingCommands, NewEventsAreAddedSortedAndSavedWhileTheScheduleStaysPaused) {
  Schedule->Defaults->SetName("From defaults");
  Schedule->Defaults->SetVolume(-12);
  Schedule->SetAudioDevice(1);
  // The editing commands need a paused schedule, and an empty one already is.
  ASSERT_TRUE(Schedule->Paused()) << "an empty schedule pauses itself";

  // Cancel adds nothing and changes nothing.
  QString Caption;
  QString ShownName;
  bool PreviewShown = false;
  // The editor is gone once RunCommand returns, so its caption, name and Preview visibility are
  // captured from inside it.
  ASSERT_TRUE(RunCommand("actNewEvent", [&](QWidget* Editor) {
    Caption = Editor->windowTitle();
    ShownName = In<QLineEdit>(Editor, "edName")->text();
    PreviewShown = In<QPushButton>(Editor, "btPreview")->isVisible();
    QTest::mouseClick(In<QPushButton>(Editor, "btCancel"), Qt::LeftButton);
  }));
  EXPECT_EQ(Caption, "Event Properties");
  EXPECT_EQ(ShownName, "From defaults");
  EXPECT_TRUE(PreviewShown);
  EXPECT_EQ(Schedule->Events->Count(), 0);
  EXPECT_FALSE(Schedule->Modified());

  // Added 9:00 before 8:00, so the check below shows the list is sorted by time, not by order of
  // adding.
  ASSERT_TRUE(RunCommand("actNewEvent",
                         [](QWidget* Editor) { EnterEvent(Editor, QTime(9, 0, 0), "Second"); }));
  ASSERT_TRUE(RunCommand("actNewEvent",
                         [](QWidget* Editor) { EnterEvent(Editor, QTime(8, 0, 0), "First"); }));

  EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Second"}));
  // UIDs read in list order are 0 and 1 even though "First" was added second.
  EXPECT_EQ(UIDs(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Cell(0, TScheduleGridModel::colName), "First");
  EXPECT_EQ(Cell(1, TScheduleGridModel::colName), "Second");
  EXPECT_EQ(Grid()->currentIndex().row(), 0) << "the new event's row is selected";
  const TEvent& First = *Schedule->Events->GetItem(0);
  // 8 hours is 28800 seconds; the volume and output come from the defaults and the schedule.
  EXPECT_EQ(First.TimeSeconds, 8u * 3600);
  EXPECT_EQ(First.Volume(), -12);
  EXPECT_EQ(First.AudioDevice, 1);
  EXPECT_TRUE(Schedule->Paused());
  EXPECT_TRUE(Schedule->Modified());
  // The trailing " *" marks unsaved changes; it goes once the save has happened.
  EXPECT_EQ(fWindow->windowTitle(), "Sonarelle ( Paused ) *");
  EXPECT_TRUE(Action("actRunSchedule")->isEnabled());

  // Waits for the save to clear Modified, then checks both names reached the file and the mark
  // left the title.
  QTRY_VERIFY_WITH_TIMEOUT(!Schedule->Modified(), kWaitMs);
  QFile Written(SettingsFile());
  ASSERT_TRUE(Written.open(QIODevice::ReadOnly));
  const QByteArray Text = Written.readAll();
  EXPECT_TRUE(Text.contains("Name=\"First\"") && Text.contains("Name=\"Second\"")) << Text.data();
  EXPECT_EQ(fWindow->windowTitle(), "Sonarelle ( Paused )");
}

TEST_F(EditingCommands, DoubleClickEditsTheSelectedEventOnlyWhilePaused) {
  AddEvent(8 * 3600, "Early");
  AddEvent(10 * 3600, "Late");
  const auto DoubleClick = [this](int Row, int Column) {
    const QModelIndex Cell = Grid()->model()->index(Row, Column);
    const QPoint At = Grid()->visualRect(Cell).center();
    // A single click first makes the row current, then the double click opens it.
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, At);
    QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, At);
  };
  const auto Opened = [this, &DoubleClick](int Row, int Column, QString* ShownName) {
    bool Result = false;
    QPointer<QTimer> Watch = dialog_test::OnNextModal([&](QWidget* Editor) {
      Result = true;
      *ShownName = In<QLineEdit>(Editor, "edName")->text();
      // Moves the event past the other one.
      EnterEvent(Editor, QTime(11, 0, 0), "Early, moved");
    });
    DoubleClick(Row, Column);
    // A short wait so a dialog that follows the click is still caught before the watcher is
    // deleted.
    QTest::qWait(100);
    delete Watch.data();
    return Result;
  };

  Action("actRunSchedule")->trigger();
  ASSERT_FALSE(Schedule->Paused());
  QString ShownName;
  EXPECT_FALSE(Opened(0, TScheduleGridModel::colName, &ShownName)) << "running: no editing";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"}));

  Action("actPauseSchedule")->trigger();
  // Cleared so that Modified afterwards proves the edit set it.
  Schedule->SetModified(false);
  EXPECT_TRUE(Opened(0, TScheduleGridModel::colFile, &ShownName)) << "any cell of the row";
  EXPECT_EQ(ShownName, "Early");
  // 11:00 is after Late's 10:00, so the edited event moves to row 1, and the UIDs again follow
  // position.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Late", "Early, moved"}));
  EXPECT_EQ(UIDs(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Cell(1, TScheduleGridModel::colName), "Early, moved");
  EXPECT_EQ(Schedule->Events->GetItem(1)->TimeSeconds, 11u * 3600);
  EXPECT_TRUE(Schedule->Modified());
  EXPECT_TRUE(Schedule->Paused());
}

TEST_F(EditingCommands, DeleteAsksAndRemovesOnlyOnYes) {
  struct Case {
    TModalResult Answer;
    std::vector<std::string> Left;
  };
  // mrNone, a box closed without a choice, must keep the event just like No.
  const Case Cases[] = {{mrNo, {"A", "B", "C"}}, {mrNone, {"A", "B", "C"}}, {mrYes, {"A", "C"}}};
  for (const Case& C : Cases) {
    Schedule->Events->Clear();
    AddEvent(100, "A");
    AddEvent(200, "B");
    AddEvent(300, "C");
    Schedule->SetModified(false);
    // Row 1 is "B", at 200 seconds.
    SelectRow(1);
    std::vector<std::string> Asked;
    AskUser = [&](QWidget* Parent, const std::string& Text, TMsgDlgType Kind, TPosition,
                  TMsgDlgButtons Buttons, TMsgDlgBtn Default) {
      EXPECT_EQ(Parent, fWindow.get()) << "the box goes over the window that asks";
      EXPECT_EQ(Kind, mtConfirmation);
      EXPECT_EQ(Buttons, mbYes | mbNo);
      EXPECT_EQ(Default, mbNo);
      // A question answered with verbs, not Yes and No.
      EXPECT_STREQ(TButtonVerbs::Of(mbYes), "&Delete");
      EXPECT_STREQ(TButtonVerbs::Of(mbNo), "&Keep It");
      Asked.push_back(Text);
      return C.Answer;
    };
    Action("actDeleteEvent")->trigger();
    EXPECT_EQ(Asked, (std::vector<std::string>{"Delete the event \"B\"?"}));
    // The verbs are set only while the question is asked and are cleared afterwards.
    EXPECT_EQ(TButtonVerbs::Of(mbYes), nullptr) << "the verbs end with the question";
    EXPECT_EQ(Names(), C.Left) << "answer " << C.Answer;
    EXPECT_EQ(Schedule->Modified(), C.Answer == mrYes) << "answer " << C.Answer;
    EXPECT_EQ(Grid()->model()->rowCount(), static_cast<int>(C.Left.size()));
  }
  // After the last case, Yes, the remaining A and C read UIDs 0 and 1.
  EXPECT_EQ(UIDs(), (std::vector<int32_t>{0, 1}));
}

TEST_F(EditingCommands, EventDefaultsChangeOnlyTheTemplate) {
  AddEvent(3600, "Listed");
  Schedule->SetAudioDevice(1);
  QString Caption;
  bool PreviewShown = true;
  ASSERT_TRUE(RunCommand("mnEventDefaults", [&](QWidget* Editor) {
    Caption = Editor->windowTitle();
    PreviewShown = In<QPushButton>(Editor, "btPreview")->isVisible();
    EnterEvent(Editor, QTime(7, 30, 0), "Template");
  }));
  EXPECT_EQ(Caption, "Default Event Properties");
  // The defaults editor hides Preview.
  EXPECT_FALSE(PreviewShown);
  EXPECT_EQ(Schedule->Defaults->Name(), "Template");
  // 7:30 is 7*3600 + 30*60 = 27000 seconds.
  EXPECT_EQ(Schedule->Defaults->TimeSeconds, 7u * 3600 + 30 * 60);
  EXPECT_EQ(Schedule->Defaults->AudioDevice, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Listed"}));
  // The listed event keeps its 3600 seconds: only the template changed.
  EXPECT_EQ(Schedule->Events->GetItem(0)->TimeSeconds, 3600u);
  EXPECT_TRUE(Schedule->Modified());

  // The next new event starts from the template, with its Preview back.
  ASSERT_TRUE(RunCommand("actNewEvent", [&](QWidget* Editor) {
    Caption = Editor->windowTitle();
    PreviewShown = In<QPushButton>(Editor, "btPreview")->isVisible();
    EXPECT_EQ(In<QLineEdit>(Editor, "edName")->text(), "Template");
    // Escape closes the editor as Cancel would.
    QTest::keyClick(Editor, Qt::Key_Escape);
  }));
  EXPECT_EQ(Caption, "Event Properties");
  EXPECT_TRUE(PreviewShown);
}

TEST_F(EditingCommands, SettingsOkStoresDeviceAndFlagsForEveryEvent) {
  AddEvent(100, "A");
  AddEvent(200, "B");
  Schedule->SetModified(false);
  QStringList Devices;
  ASSERT_TRUE(RunCommand("mnSettings", [&](QWidget* Dialog) {
    auto* Output = In<QComboBox>(Dialog, "edAudioOutput");
    for (int i = 0; i < Output->count(); ++i) {
      Devices << Output->itemText(i);
    }
    // Index 1 is Foyer.
    Output->setCurrentIndex(1);
    In<QCheckBox>(Dialog, "cbMinimiseToTray")->setChecked(true);
    In<QCheckBox>(Dialog, "cbStartMinimised")->setChecked(true);
    QTest::mouseClick(In<QPushButton>(Dialog, "btOK"), Qt::LeftButton);
  }));
  EXPECT_EQ(Devices, (QStringList{"Hall", "Foyer"})) << "the main window's device list";
  EXPECT_EQ(Schedule->AudioDevice(), 1);
  // The chosen output is written into every listed event as well as the schedule.
  EXPECT_EQ(Schedule->Events->GetItem(0)->AudioDevice, 1);
  EXPECT_EQ(Schedule->Events->GetItem(1)->AudioDevice, 1);
  EXPECT_TRUE(Schedule->MinimiseToTray);
  EXPECT_TRUE(Schedule->StartMinimised);
  EXPECT_TRUE(Schedule->Modified());
  // No UpdateControls after Settings: the mark does not show, the save still comes.
  EXPECT_EQ(fWindow->windowTitle(), "Sonarelle ( Paused )");
  // The save still comes although the title shows no mark.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SettingsFile()) && !Schedule->Modified(), kWaitMs);
}

TEST_F(EditingCommands, SettingsCancelAndEscChangeNothing) {
  AddEvent(100, "A");
  Schedule->SetModified(false);
  const std::function<void(QWidget*)> Closes[] = {
      [](QWidget* Dialog) {
        QTest::mouseClick(In<QPushButton>(Dialog, "btCancel"), Qt::LeftButton);
      },
      [](QWidget* Dialog) { QTest::keyClick(dialog_test::KeyTarget(Dialog), Qt::Key_Escape); },
  };
  for (const auto& Close : Closes) {
    ASSERT_TRUE(RunCommand("mnSettings", [&](QWidget* Dialog) {
      In<QComboBox>(Dialog, "edAudioOutput")->setCurrentIndex(1);
      In<QCheckBox>(Dialog, "cbMinimiseToTray")->setChecked(true);
      Close(Dialog);
    }));
    // 0 is the output everything had before the dialog opened.
    EXPECT_EQ(Schedule->AudioDevice(), 0);
    EXPECT_EQ(Schedule->Events->GetItem(0)->AudioDevice, 0);
    EXPECT_FALSE(Schedule->MinimiseToTray);
    EXPECT_FALSE(Schedule->Modified());
  }
}

TEST_F(EditingCommands, AboutShowsTheFileVersion) {
  QString Version;
  ASSERT_TRUE(RunCommand("mnAbout", [&](QWidget* Dialog) {
    Version = In<QLabel>(Dialog, "laProgramVersion")->text();
    // Return on the focused control closes the box.
    QTest::keyClick(dialog_test::KeyTarget(Dialog), Qt::Key_Return);
  }));
  EXPECT_EQ(Version, "Version 1.3.0.0");
}

TEST_F(EditingCommands, EditedAndNewEventsPutTheirMarkerInTheGridWhenPlayed) {
  const std::string File = Tone();
  ASSERT_FALSE(File.empty());
  struct Case {
    const char* Command;
    bool Preview;
  };
  // Edit without a preview, edit after a preview, and a new event after a preview.
  const Case Cases[] = {{"actEditEvent", false}, {"actEditEvent", true}, {"actNewEvent", true}};
  for (const Case& C : Cases) {
    Schedule->Events->Clear();
    AddEvent(500, "Listed", File);
    // The defaults also get the file, so a new event can be played.
    Schedule->Defaults->AudioFile = File;
    SelectRow(0);
    bool PreviewPlayed = false;
    ASSERT_TRUE(RunCommand(C.Command, [&](QWidget* Editor) {
      if (C.Preview) {
        QTest::mouseClick(In<QPushButton>(Editor, "btPreview"), Qt::LeftButton);
        // Item is the editor's working copy; it must be playing right after the click.
        PreviewPlayed = fmEventProperties->Item->Status() == csPlaying;
      }
      // Later than the listed event, so a new one lands in row 1.
      EnterEvent(Editor, QTime(1, 0, 0), "Edited");
    }));
    EXPECT_EQ(PreviewPlayed, C.Preview) << C.Command;
    // The edited event stays alone in row 0, and a new one lands in row 1: the last row either
    // way.
    const int Row = Schedule->Events->Count() - 1;
    TEvent& Event = *Schedule->Events->GetItem(Row);
    ASSERT_EQ(Event.Name(), "Edited");
    // The listed event itself is played and stopped. Its row marker and Stop All must follow it
    // even after the editor's copy played a preview.
    ASSERT_TRUE(Event.Play()) << C.Command;
    EXPECT_TRUE(Marker(Row)) << C.Command << (C.Preview ? " after a preview" : "");
    EXPECT_TRUE(Action("actStopAll")->isEnabled()) << C.Command;
    Event.Stop();
    EXPECT_FALSE(Marker(Row)) << C.Command;
  }
}

TEST_F(EditingCommands, CancelAfterAPreviewLeavesTheEventAsItWas) {
  const std::string File = Tone();
  ASSERT_FALSE(File.empty());
  TEvent& Event = AddEvent(500, "Kept", File);
  Event.SetVolume(-20);
  Schedule->SetModified(false);
  SelectRow(0);
  float PreviewLoudness = 0;
  ASSERT_TRUE(RunCommand("actEditEvent", [&](QWidget* Editor) {
    In<QLineEdit>(Editor, "edName")->setText("Changed");
    In<QTimeEdit>(Editor, "edTime")->setTime(QTime(3, 0, 0));
    QTest::mouseClick(In<QPushButton>(Editor, "btPreview"), Qt::LeftButton);
    // Measured while the dialog is still open and the preview sounds on output 1.
    PreviewLoudness = Loudness();
    QTest::mouseClick(In<QPushButton>(Editor, "btCancel"), Qt::LeftButton);
  }));
  EXPECT_GT(PreviewLoudness, 0.0f) << "the preview did not sound";
  // The stop ramp is drained first, so silence here means the preview really ended.
  PastStopRamp();
  EXPECT_EQ(Loudness(), 0.0f) << "the preview outlived the dialog";
  EXPECT_EQ(Event.Name(), "Kept");
  EXPECT_EQ(Event.TimeSeconds, 500u);
  EXPECT_EQ(Event.Volume(), -20);
  EXPECT_EQ(Event.Status(), csStopped);
  EXPECT_FALSE(Schedule->Modified());
}

TEST_F(EditingCommands, EditingOrDeletingASoundingEventEndsItsSound) {
  const std::string File = Tone();
  ASSERT_FALSE(File.empty());
  const char* const Commands[] = {"actEditEvent", "actDeleteEvent"};
  // Yes lets Delete go through.
  AskUser = [](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons, TMsgDlgBtn) {
    return mrYes;
  };
  for (const char* Command : Commands) {
    Schedule->Events->Clear();
    TEvent& Event = AddEvent(500, "Sounding", File);
    ASSERT_TRUE(Event.Play());
    // The tone must be audible before the command runs.
    ASSERT_GT(Loudness(), 0.1f) << Command;
    SelectRow(0);

    // Delete asks through AskUser: no dialog opens for it.
    QPointer<QTimer> Watch = dialog_test::OnNextModal(
        [](QWidget* Editor) { EnterEvent(Editor, QTime(2, 0, 0), "Edited"); });
    Action(Command)->trigger();
    delete Watch.data();

    PastStopRamp();
    // Whether edited or deleted, nothing may keep sounding; the list is all stopped, Stop All is
    // off and row 0 has no marker.
    EXPECT_EQ(Loudness(), 0.0f) << Command << ": a sound is left that nothing can stop";
    EXPECT_TRUE(Schedule->Events->AllStopped()) << Command;
    EXPECT_FALSE(Action("actStopAll")->isEnabled()) << Command;
    EXPECT_FALSE(Marker(0)) << Command;
  }
}

TEST_F(EditingCommands, KeysOpenTheEditorOnTheSelectedEvent) {
  AddEvent(600, "First");
  AddEvent(700, "Second");
  ASSERT_TRUE(Schedule->Paused());
  struct Case {
    QKeyCombination Key;
    const char* Caption;
    const char* Name;  // shown in the editor
  };
  // Insert and Ctrl+N open a new event from the defaults, whose name is empty here. Return, Enter
  // and F2 edit the selected "Second", and Ctrl+D opens it as a duplicate.
  const Case Cases[] = {
      {Qt::Key_Insert, "Event Properties", ""},
      {Qt::CTRL | Qt::Key_N, "Event Properties", ""},
      {Qt::Key_Return, "Event Properties", "Second"},
      {Qt::Key_Enter, "Event Properties", "Second"},
      {Qt::Key_F2, "Event Properties", "Second"},
      {Qt::CTRL | Qt::Key_D, "Duplicate Event", "Second"},
  };
  for (const Case& C : Cases) {
    SelectRow(1);
    QString Caption;
    QString Name;
    EXPECT_TRUE(PressKey(C.Key, [&](QWidget* Editor) {
      Caption = Editor->windowTitle();
      Name = In<QLineEdit>(Editor, "edName")->text();
      QTest::mouseClick(In<QPushButton>(Editor, "btCancel"), Qt::LeftButton);
    })) << C.Caption;
    EXPECT_EQ(Caption, C.Caption);
    EXPECT_EQ(Name, C.Name) << C.Caption;
  }
  // Every editor was cancelled, so the list is unchanged.
  EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Second"}));

  // A duplicate is a new event beside the first, its own copy.
  SelectRow(0);
  // 0:12 is 720 seconds, after Second's 700, so the copy sorts to index 2.
  EXPECT_TRUE(PressKey(Qt::CTRL | Qt::Key_D,
                       [](QWidget* Editor) { EnterEvent(Editor, QTime(0, 12, 0), "Copy"); }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Second", "Copy"}));
  // The copy carries First's Mon flag.
  EXPECT_TRUE(Schedule->Events->GetItem(2)->Mon);

  // Delete asks first.
  int Asked = 0;
  AskUser = [&Asked](QWidget*, const std::string&, TMsgDlgType, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
    ++Asked;
    return mrYes;
  };
  SelectRow(0);
  // Delete asks through AskUser, not a dialog, so PressKey sees none. One question, and First is
  // removed.
  EXPECT_FALSE(PressKey(Qt::Key_Delete));
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Second", "Copy"}));
}

TEST_F(EditingCommands, MenusShowTheKeysAndARunningScheduleSaysWhyEditingIsOff) {
  const std::pair<const char*, const char*> Keys[] = {
      {"actNewEvent", "Ins"},    {"actEditEvent", "Enter"},
      {"actDeleteEvent", "Del"}, {"actDuplicateEvent", "Ctrl+D"},
      {"actPlayNow", "Space"},   {"actStopPlayNow", "Esc"},
      {"mnExit", "Ctrl+Q"}};
  for (const auto& [Name, Key] : Keys) {
    EXPECT_EQ(Action(Name)->shortcut().toString(), QString::fromLatin1(Key)) << Name;
  }
  auto* Menu = fWindow->findChild<QMenu*>("mnEvent");
  ASSERT_NE(Menu, nullptr);
  for (const char* Name :
       {"actNewEvent", "actEditEvent", "actDeleteEvent", "actDuplicateEvent", "actPlayNow"}) {
    EXPECT_TRUE(Menu->actions().contains(Action(Name))) << Name;
  }
  // Alt+F4 is an extra shortcut for Exit besides Ctrl+Q.
  EXPECT_TRUE(Action("mnExit")->shortcuts().contains(QKeySequence(Qt::ALT | Qt::Key_F4)));

  AddEvent(600, "First");
  Action("actRunSchedule")->trigger();
  ASSERT_FALSE(Schedule->Paused());
  // The hint is the laEditHint label inside the status bar.
  auto* Hint = In<QStatusBar>(fWindow.get(), "StatusBar")->findChild<QLabel*>("laEditHint");
  ASSERT_NE(Hint, nullptr);
  EXPECT_TRUE(Hint->isVisible());
  EXPECT_EQ(Hint->text(), "Pause the schedule to edit events");
  for (const char* Name : {"actNewEvent", "actEditEvent", "actDeleteEvent", "actDuplicateEvent"}) {
    EXPECT_FALSE(Action(Name)->isEnabled()) << Name;
    // Each disabled command's tooltip ends with the reason.
    EXPECT_TRUE(Action(Name)->toolTip().endsWith("Pause the schedule to edit events")) << Name;
  }
  // The keys do nothing then.
  EXPECT_FALSE(PressKey(Qt::Key_Insert));
  EXPECT_FALSE(PressKey(Qt::Key_F2));
  EXPECT_EQ(Names(), (std::vector<std::string>{"First"}));

  Action("actPauseSchedule")->trigger();
  EXPECT_FALSE(Hint->isVisible());
  // Once paused, the hint hides and the tooltip is back to the command name and its key.
  EXPECT_EQ(Action("actNewEvent")->toolTip(), "New Event (Ins)");
}

TEST_F(EditingCommands, SpacePlaysTheSelectedEventOnTheChosenOutputAndSpaceOrEscStopsIt) {
  const std::string File = Tone();
  ASSERT_FALSE(File.empty());
  TEvent& Event = AddEvent(600, "Bell", File);
  Schedule->SetAudioDevice(1);  // Foyer, device 2
  SelectRow(0);
  for (const QKeyCombination StopKey :
       {QKeyCombination(Qt::Key_Space), QKeyCombination(Qt::Key_Escape)}) {
    // Space opens no dialog, and the sound goes only to device 2.
    EXPECT_FALSE(PressKey(Qt::Key_Space));
    EXPECT_GT(Loudness(2), 0.1f);
    EXPECT_EQ(Loudness(1), 0.0f) << "played on an output not chosen";
    // The test plays a copy: the event's own row and status stay as they are.
    EXPECT_EQ(Event.Status(), csStopped);
    EXPECT_TRUE(Action("actStopAll")->isEnabled());
    // Both Space and Escape stop it; afterwards Stop Play Now is off.
    EXPECT_FALSE(PressKey(StopKey));
    PastStopRamp(2);
    EXPECT_EQ(Loudness(2), 0.0f);
    EXPECT_FALSE(Action("actStopPlayNow")->isEnabled());
  }
  // Stop All ends it too.
  EXPECT_FALSE(PressKey(Qt::Key_Space));
  Action("actStopAll")->trigger();
  PastStopRamp(2);
  EXPECT_EQ(Loudness(2), 0.0f);

  // An event that cannot sound says why.
  Event.AudioFile.clear();
  fWindow->RefreshGrid();
  SelectRow(0);
  EXPECT_FALSE(PressKey(Qt::Key_Space));
  EXPECT_EQ(In<QStatusBar>(fWindow.get(), "StatusBar")
                ->findChild<TElidingLabel*>(QStringLiteral("laMessage"))
                ->FullText(),
            "Play Now: No audio file is chosen.");
}

}  // namespace
