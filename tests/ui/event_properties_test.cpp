/*
 * Tests the event properties dialog `TfmEventProperties`: its layout and captions, loading an
 * event into the fields and storing them on OK, and Cancel and Escape leaving the event untouched.
 * It also covers choosing, typing, pasting and clearing an audio file, with the length label and
 * stop position that follow. Further tests cover the start and stop position checks that step a
 * field back once by the caret, and the warnings OK gives when an event can never sound. Each test
 * fills `item`, calls `Open()`, drives the widgets by object name and reads back both the fields
 * and the event. The last test swaps in a slow length measurer to show that measuring runs without
 * blocking the dialog and is cached per file until the file changes.
 */
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QMenu>
#include <QTimeEdit>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "testsupport/audio_fixtures.h"
#include "ui/event_properties_fixture.h"

namespace {

// The data directory comes from the `SONARELLE_TEST_DATA_DIR` macro, as in the preview tests.
const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// 3 min 25.12 s, exactly 205120 ms.
std::string LongFile() {
  // A 440 Hz tone; 205.12 s splits into 3 min, 25 s and 120 ms, which the label shows as 3:25.120
  // and the fields as 3:25:120.
  return fixtures::MakeToneFile(kDataDir, "editor_205_12s.flac", 205.12, 440);
}
std::string TwoMinuteFile() {
  // Its length of exactly 120000 ms is asserted before the position-check cases rely on it.
  return fixtures::MakeToneFile(kDataDir, "editor_120s.flac", 120.0, 440);
}

TEST_F(EventPropertiesTest, HasTheControlsLayoutAndCaptions) {
  Open();
  // The dialog has a fixed size of 358 x 325. Because the minimum and maximum sizes are equal, it
  // cannot be resized.
  EXPECT_EQ(dialog->size(), QSize(358, 325));
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  EXPECT_TRUE(dialog->windowFlags() & Qt::Tool);
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);

  struct Caption {
    const char* name;
    QString text;
  };
  for (const Caption& c : {Caption{"laTime", "Event Time"}, Caption{"laName", "Event Name"},
                           Caption{"laAudioFile", "Filename"}, Caption{"laVolume", "Volume dB"},
                           Caption{"laFadeIn", "Fade-In s"}, Caption{"laFadeOut", "Fade-Out s"},
                           Caption{"laAudioStartMin", "min"}, Caption{"laAudioStartSec", "s"},
                           Caption{"laAudioStartMs", "ms"}, Caption{"laAudioEndMin", "min"},
                           Caption{"laAudioEndSec", "s"}, Caption{"laAudioEndMs", "ms"}}) {
    // Streaming the name after each check says which caption failed.
    EXPECT_EQ(Find<QLabel>(c.name)->text(), c.text) << c.name;
  }
  for (const Caption& c :
       {Caption{"edDaysOfWeek", "Event Days"}, Caption{"gbStartPosition", "Start Position"},
        Caption{"gbStopPosition", "Stop Position"}, Caption{"gbAudio", "Audio"}}) {
    EXPECT_EQ(Find<QGroupBox>(c.name)->title(), c.text) << c.name;
  }
  for (const Caption& c :
       {Caption{"btAudioSetStart", "SET"}, Caption{"btAudioClearStart", "CLR"},
        Caption{"btAudioSetEnd", "SET"}, Caption{"btAudioClearEnd", "CLR"},
        Caption{"btPreview", "Preview"}, Caption{"btOK", "OK"}, Caption{"btCancel", "Cancel"}}) {
    EXPECT_EQ(Find<QPushButton>(c.name)->text(), c.text) << c.name;
  }
  // Because OK is the default button, Return in a line edit accepts the dialog (see
  // `OkStoresWhatWasTyped`).
  EXPECT_TRUE(Find<QPushButton>("btOK")->isDefault());
  // A path can be typed or pasted into the file field.
  EXPECT_FALSE(Find<QLineEdit>("edAudioFile")->isReadOnly());
  EXPECT_NE(Find<QLineEdit>("edAudioFile")->focusPolicy() & Qt::TabFocus, 0);
  // The select button takes no focus, so tabbing moves from the path field straight past it.
  EXPECT_EQ(Find<QToolButton>("btAudioFileSelect")->focusPolicy(), Qt::NoFocus);

  // Rows top to bottom; the audio group spans the start and stop rows on the right.
  auto top = [this](const char* name) { return Find<QWidget>(name)->geometry().top(); };
  EXPECT_LT(top("edTime"), top("edDaysOfWeek"));
  EXPECT_LT(top("edDaysOfWeek"), top("edAudioFile"));
  EXPECT_LT(top("edAudioFile"), top("gbStartPosition"));
  EXPECT_LT(top("gbStartPosition"), top("gbStopPosition"));
  EXPECT_LT(top("gbStopPosition"), top("btOK"));
  // Each position field under its unit, inside its group.
  for (const char* field : {"edAudioStartMin", "edAudioStartSec", "edAudioStartMs", "edAudioEndMin",
                            "edAudioEndSec", "edAudioEndMs"}) {
    // `field + 2` drops the "ed" prefix, so "edAudioStartMin" pairs with the label
    // "laAudioStartMin".
    const QWidget* label = Find<QWidget>((std::string("la") + (field + 2)).c_str());
    const QWidget* box = Find<QWidget>(field);
    EXPECT_EQ(label->parentWidget(), box->parentWidget()) << field;
    EXPECT_LE(label->geometry().bottom(), box->geometry().top()) << field;
    EXPECT_EQ(label->x(), box->x()) << field;
    // The field's bottom edge must fit inside its group box.
    EXPECT_LE(box->geometry().bottom(), box->parentWidget()->height()) << field;
  }
  EXPECT_EQ(top("gbAudio"), top("gbStartPosition"));
  // The audio group starts level with the start group and reaches down at least to the top of the
  // stop group.
  EXPECT_GE(Find<QWidget>("gbAudio")->geometry().bottom(),
            Find<QWidget>("gbStopPosition")->geometry().top());
  // Every visible direct child must lie wholly inside the dialog.
  for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) {
      EXPECT_TRUE(dialog->rect().contains(child->geometry())) << child->objectName().toStdString();
    }
  }

  const QStringList days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  QStringList shown;
  for (QCheckBox* box : Find<QGroupBox>("edDaysOfWeek")->findChildren<QCheckBox*>()) {
    shown << box->text();
  }
  // The day boxes are found in Mon to Sun order.
  EXPECT_EQ(shown, days);
}

TEST_F(EventPropertiesTest, IsCentredOverTheMainWindowAtEveryShowing) {
  QWidget mainWindow;
  mainWindow.setGeometry(100, 80, 800, 600);
  mainWindow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
  // Created with the main window as its parent, so it is centred over that window.
  TfmEventProperties owned(&mainWindow);
  for (int showing = 0; showing < 2; ++showing) {
    owned.show();
    const QPoint offset = owned.frameGeometry().center() - mainWindow.frameGeometry().center();
    // A Manhattan distance of up to 2 px allows for rounding when the centres are compared.
    EXPECT_LE(offset.manhattanLength(), 2) << showing;
    owned.reject();
    // Moving the dialog away after closing it means the second showing has to centre it again.
    owned.move(0, 0);
  }
}

TEST_F(EventPropertiesTest, FileDialogAsksForAudioFiles) {
  const auto fileDialog = TfmEventProperties::CreateAudioFileDialog(dialog.get());
  EXPECT_EQ(fileDialog->windowTitle(), "Select audio file for this event");
  ASSERT_EQ(fileDialog->nameFilters().size(), 2);
  EXPECT_TRUE(fileDialog->nameFilters()[0].startsWith("Audio Files ("));
  for (const char* kind :
       {"*.wav", "*.mp3", "*.wma", "*.ogg", "*.aiff", "*.flac", "*.m4a", "*.mp4"}) {
    // Every listed extension must appear in the first filter.
    EXPECT_TRUE(fileDialog->nameFilters()[0].contains(kind)) << kind;
  }
  EXPECT_TRUE(fileDialog->nameFilters()[1].startsWith("All Files ("));
  // The audio filter is the one selected when the dialog opens.
  EXPECT_EQ(fileDialog->selectedNameFilter(), fileDialog->nameFilters()[0]);
  // Only a file that is there can be chosen; a new path is typed into the field.
  EXPECT_EQ(fileDialog->fileMode(), QFileDialog::ExistingFile);
}

TEST_F(EventPropertiesTest, LoadsTheEventAndOkStoresTheFields) {
  // 45296 s is 12*3600 + 34*60 + 56, so the time field shows 12:34:56.
  item->TimeSeconds = 45296;
  item->SetName("Bell");
  item->Tue = true;
  item->Sat = true;
  // A file that does not exist leaves the label as plain "Filename".
  item->AudioFile = kDataDir + "/no_such_file.wav";
  item->AudioDevice = 3;
  item->SetVolume(-12);
  item->RangeStart = 10995;
  item->RangeEnd = 20000;
  item->FadeInTime = 1240;
  item->FadeOutTime = 2500;
  Open();

  EXPECT_EQ(Find<QTimeEdit>("edTime")->time(), QTime(12, 34, 56));
  EXPECT_EQ(Find<QLineEdit>("edName")->text(), "Bell");
  // Day index 0 is Monday, so Tuesday is index 1 and Saturday index 5.
  const bool days[7] = {false, true, false, false, false, true, false};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(dialog->Day(i), days[i]) << i;
  }
  EXPECT_EQ(Find<QLineEdit>("edAudioFile")->text(), QString::fromStdString(item->AudioFile));
  EXPECT_EQ(Label(), "Filename");
  EXPECT_EQ(Text("edVolume"), "-12");
  EXPECT_EQ(Position("edAudioStart"), "0:10:990");  // 995 ms shown as 990
  EXPECT_EQ(Position("edAudioEnd"), "0:20:000");
  // 1240 ms is shown to one decimal as 1.2, so OK stores 1200 rather than 1240.
  EXPECT_EQ(Text("edAudioFadeInTime"), "1.2");
  EXPECT_EQ(Text("edAudioFadeOutTime"), "2.5");

  TypeInto("edAudioFadeOutTime", "3.5");
  Click("btOK");
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(item->TimeSeconds, 45296u);
  EXPECT_EQ(item->Name(), "Bell");
  EXPECT_TRUE(item->Tue && item->Sat && !item->Mon && !item->Sun);
  EXPECT_EQ(item->Volume(), -12);
  // OK stores the start from the field, 10990, not the loaded 10995.
  EXPECT_EQ(item->RangeStart, 10990);
  EXPECT_EQ(item->RangeEnd, 20000);
  EXPECT_EQ(item->FadeInTime, 1200);
  EXPECT_EQ(item->FadeOutTime, 3500);
  EXPECT_EQ(item->AudioDevice, 3);
}

TEST_F(EventPropertiesTest, OkStoresWhatWasTyped) {
  Open();
  Find<QTimeEdit>("edTime")->setTime(QTime(7, 5, 9));
  // Leading and trailing spaces and the tab are dropped from the stored name.
  QTest::keyClicks(Find<QLineEdit>("edName"), "  Morning bell \t");
  TypeInto("edAudioFadeInTime", "2.5");
  TypeInto("edVolume", "-75");
  EXPECT_EQ(Text("edVolume"), "-75");
  Find<QLineEdit>("edName")->setFocus();  // leaving the volume clamps it
  // Moving focus away clamps the typed -75 to -60, the lowest volume the field allows.
  EXPECT_EQ(Text("edVolume"), "-60");
  QTest::keyClick(Find<QLineEdit>("edName"), Qt::Key_Return);  // OK is the default button
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // 07:05:09 is 7*3600 + 5*60 + 9 = 25509 seconds.
  EXPECT_EQ(item->TimeSeconds, 7u * 3600 + 5 * 60 + 9);
  EXPECT_EQ(item->Name(), "Morning bell");
  EXPECT_EQ(item->FadeInTime, 2500);
  EXPECT_EQ(item->Volume(), -60);
}

TEST_F(EventPropertiesTest, ATypedOrPastedPathIsMeasuredAndCheckedAtOk) {
  const std::string file = LongFile();
  ASSERT_FALSE(file.empty());
  // With the preview button shown, OK checks whether the event can sound; Monday is ticked so no
  // day warning is raised.
  dialog->ShowPreviewButton(true);
  item->Mon = true;
  Open();
  auto* field = Find<QLineEdit>("edAudioFile");
  field->setFocus();
  // Typing the path is enough to measure the file: the label shows the length and the stop fields
  // take it.
  QTest::keyClicks(field, QString::fromStdString(file));
  EXPECT_EQ(Label(), "Filename [Length: 3:25.120]");
  EXPECT_EQ(Position("edAudioEnd"), "3:25:120");
  EXPECT_TRUE(Find<QToolButton>("btAudioFileClear")->isEnabled());
  Click("btOK");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(item->AudioFile, file);

  // A pasted path that names no file is checked at OK, as a chosen one is.
  const QString missing = QString::fromStdString(kDataDir + "/not_there.wav");
  Open();
  field->setFocus();
  // Select-all followed by Ctrl+V replaces the whole path with the pasted one.
  field->selectAll();
  QGuiApplication::clipboard()->setText(missing);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), missing);
  EXPECT_EQ(Label(), "Filename");
  // The "yes" answer means "go back", so the dialog stays open after the warning.
  warningAnswer = mrYes;  // go back
  Click("btOK");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("The audio file does not exist."), std::string::npos) << warnings[0];
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(EventPropertiesTest, AWholeTimeTypedOrPastedOverTheFieldReplacesIt) {
  struct Case {
    const char* What;
    bool Paste;
    QString Input;
    QTime Expected;
  };
  const Case cases[] = {
      {"typed", false, "19:47:00", QTime(19, 47, 0)},
      {"typed with leading zeros", false, "07:05:09", QTime(7, 5, 9)},
      {"pasted", true, "19:47:00", QTime(19, 47, 0)},
      {"pasted without seconds", true, "8:30", QTime(8, 30, 0)},
      {"pasted with spaces", true, " 23:59:59 ", QTime(23, 59, 59)},
      {"pasted, not a time", true, "soon", QTime(12, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The stored time of 12:00:00 is what remains when the pasted text is not a time.
    item->TimeSeconds = 12 * 3600;
    Open();
    auto* time = Find<QTimeEdit>("edTime");
    time->setFocus();
    // Ctrl+A selects the whole time so the input replaces it rather than one section.
    QTest::keyClick(time, Qt::Key_A, Qt::ControlModifier);
    if (c.Paste) {
      QGuiApplication::clipboard()->setText(c.Input);
      QTest::keyClick(time, Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(time, c.Input);
    }
    EXPECT_EQ(time->time(), c.Expected) << time->text().toStdString();
    Click("btCancel");
  }
}

TEST_F(EventPropertiesTest, CancelAndEscapeLeaveTheEventAlone) {
  for (const bool escape : {false, true}) {
    item->SetName("Keep");
    item->Mon = true;
    item->SetVolume(-3);
    item->RangeEnd = 5000;
    Open();
    Find<QLineEdit>("edName")->setText("Changed");
    // The weekend preset clears Monday and ticks Saturday and Sunday in the fields only.
    dialog->mnWeekendClick();
    Field("edVolume")->SetValue(-40);
    Field("edAudioEndSec")->SetValue(9);
    if (escape) {
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    } else {
      Click("btCancel");
    }
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(item->Name(), "Keep");
    // Monday is still ticked and Saturday is not, so the preset never reached the event.
    EXPECT_TRUE(item->Mon && !item->Sat);
    EXPECT_EQ(item->Volume(), -3);
    EXPECT_EQ(item->RangeEnd, 5000);
  }
}

TEST_F(EventPropertiesTest, ATimePastTheDayIsKeptUnlessTheUserSetsOne) {
  struct Case {
    uint32_t stored;
    bool edit;
    uint32_t saved;
  };
  // 86400 and the largest uint32 are past the day and show as 00:00. They are stored unchanged
  // unless the user sets a time; an edited 90000 becomes the 3600 typed.
  for (const Case& c : {Case{86400, false, 86400}, Case{4294967295u, false, 4294967295u},
                        Case{90000, true, 3600}}) {
    item->TimeSeconds = c.stored;
    Open();
    EXPECT_EQ(Find<QTimeEdit>("edTime")->time(), QTime(0, 0));
    if (c.edit) {
      Find<QTimeEdit>("edTime")->setTime(QTime(1, 0));
    }
    Click("btOK");
    EXPECT_EQ(item->TimeSeconds, c.saved) << c.stored;
  }
  // The next event of a real time of day is stored from the field again.
  item->TimeSeconds = 0;
  Open();
  Find<QTimeEdit>("edTime")->setTime(QTime(0, 0, 30));
  Click("btOK");
  EXPECT_EQ(item->TimeSeconds, 30u);
}

TEST_F(EventPropertiesTest, LoadingPutsTheValuesInUnchanged) {
  // The previous showing leaves a short stop position and no fades behind.
  item->RangeEnd = 1000;
  Open();
  Click("btCancel");

  // A start past stop minus the fades would be stepped down by the start check.
  item->RangeStart = 50995;
  item->RangeEnd = 20000;
  item->FadeInTime = 3000;
  item->FadeOutTime = 3000;
  Open();
  // The milliseconds field holds tens, so 995 is shown as 990 and OK stores 50990.
  EXPECT_EQ(Position("edAudioStart"), "0:50:990");
  EXPECT_EQ(Position("edAudioEnd"), "0:20:000");
  Click("btOK");
  EXPECT_EQ(item->RangeStart, 50990);
  EXPECT_EQ(item->RangeEnd, 20000);
  EXPECT_EQ(item->FadeInTime, 3000);
}

TEST_F(EventPropertiesTest, DayPresetsSetAllSevenDays) {
  struct Case {
    std::vector<const char*> items;
    std::vector<bool> days;
  };
  const Case cases[] = {
      {{"mnEveryDay"}, {true, true, true, true, true, true, true}},
      {{"mnEveryDay", "mnClear"}, {false, false, false, false, false, false, false}},
      {{"mnWeekend", "mnWeekDays"}, {true, true, true, true, true, false, false}},
      {{"mnWeekDays", "mnWeekend"}, {false, false, false, false, false, true, true}},
  };
  Open();
  for (const Case& c : cases) {
    // Before each case, Wednesday (index 2) is ticked and Sunday (index 6) cleared, so a preset
    // has to set all seven days to pass.
    dialog->SetDay(2, true);
    dialog->SetDay(6, false);
    for (const char* name : c.items) {
      Find<QAction>(name)->trigger();
    }
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(dialog->Day(i), c.days[i]) << c.items.back() << " day " << i;
    }
  }

  auto* menu = Find<QMenu>("pmDaysOfWeek");
  QStringList texts;
  for (QAction* action : menu->actions()) {
    texts << action->text();
  }
  // The menu's actions are expected in this order.
  EXPECT_EQ(texts, QStringList({"Clear", "Every Day", "Week Days", "Weekend"}));

  // A right-click on the group or on one of its boxes opens the menu.
  for (QWidget* target : {static_cast<QWidget*>(Find<QGroupBox>("edDaysOfWeek")),
                          static_cast<QWidget*>(Find<QCheckBox>("Wed"))}) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    EXPECT_TRUE(menu->isVisible()) << target->objectName().toStdString();
    menu->hide();
  }
}

TEST_F(EventPropertiesTest, ChoosingAndClearingTheFileSetsLabelPositionsAndClearButton) {
  const std::string file = LongFile();
  ASSERT_FALSE(file.empty());
  Open();
  auto* clear = Find<QToolButton>("btAudioFileClear");
  EXPECT_FALSE(clear->isEnabled());
  // A start of 3 s is set so that choosing a file can be seen resetting it to 0.
  Field("edAudioStartSec")->SetValue(3);

  ChooseFile(file);
  EXPECT_EQ(Find<QLineEdit>("edAudioFile")->text(), QString::fromStdString(file));
  EXPECT_EQ(Label(), "Filename [Length: 3:25.120]");
  // Choosing a file puts the start at 0 and the stop at the file's full length.
  EXPECT_EQ(Position("edAudioStart"), "0:0:000");
  EXPECT_EQ(Position("edAudioEnd"), "3:25:120");
  EXPECT_TRUE(clear->isEnabled());

  // The same file again, and a cancelled dialog, change nothing.
  Field("edAudioEndMin")->SetValue(1);
  ChooseFile(file);
  ChooseFile("");
  // All three choices opened the file dialog, including the cancelled one.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Position("edAudioEnd"), "1:25:120");

  Click("btAudioFileClear");
  EXPECT_EQ(Find<QLineEdit>("edAudioFile")->text(), "");
  EXPECT_EQ(Label(), "Filename");
  // Clearing the file resets both positions to zero and disables the clear button.
  EXPECT_EQ(Position("edAudioStart"), "0:0:000");
  EXPECT_EQ(Position("edAudioEnd"), "0:0:000");
  EXPECT_FALSE(clear->isEnabled());

  Click("btOK");
  EXPECT_EQ(item->AudioFile, "");
}

TEST_F(EventPropertiesTest, FileLabelTellsMissingUnmeasurableAndMeasuredFiles) {
  const std::string odd = fixtures::MakeToneFile(kDataDir, "editor_1998ms.wav", 1.998, 440);
  const int32_t oddLength = GetAudioFileLength(odd);
  // The 1.998 s tone measures with more than 990 ms in its millisecond part, which the
  // ten-millisecond field cannot hold.
  ASSERT_GT(oddLength % 1000, 990);  // a millisecond part the field cannot hold
  struct Case {
    std::string file;
    QString label;
    QString stop;
  };
  // A missing file shows no length; an unreadable one shows "--". Under a minute, the length is
  // shown as seconds.milliseconds, and the stop is cut down to 0:1:990.
  const Case cases[] = {
      {kDataDir + "/missing.mp3", "Filename", "0:0:000"},
      {fixtures::MakeNonAudioFile(kDataDir, "editor_text.mp3"), "Filename [Length: --]", "0:0:000"},
      {odd, QString("Filename [Length: 1.%1]").arg(oddLength % 1000), "0:1:990"},
  };
  Open();
  for (const Case& c : cases) {
    // The stop is set to 30 s before each choice, so every case has to overwrite it.
    Field("edAudioEndSec")->SetValue(30);
    ChooseFile(c.file);
    EXPECT_EQ(Label(), c.label) << c.file;
    EXPECT_EQ(Position("edAudioEnd"), c.stop) << c.file;
  }
}

TEST_F(EventPropertiesTest, LoadingShowsTheLoadedFileInLabelAndClearButton) {
  const std::string file = LongFile();
  auto* clear = Find<QToolButton>("btAudioFileClear");
  // The empty path between the loads shows that the label and clear button follow each load rather
  // than the previous one.
  for (const std::string& loaded : {file, std::string(), file, file}) {
    item->AudioFile = loaded;
    item->RangeEnd = 7000;
    Open();
    EXPECT_EQ(Label(), loaded.empty() ? "Filename" : "Filename [Length: 3:25.120]");
    EXPECT_EQ(clear->isEnabled(), !loaded.empty());
    // Loading shows the length in the label but keeps the stored stop of 7000 ms.
    EXPECT_EQ(Position("edAudioEnd"), "0:7:000");  // the file's length is not put in
    Click("btCancel");
  }
}

TEST_F(EventPropertiesTest, ClearButtonsResetThePositions) {
  const std::string file = LongFile();
  item->AudioFile = file;
  item->RangeStart = 12000;
  item->RangeEnd = 30000;
  item->FadeOutTime = 5000;
  Open();
  Click("btAudioClearStart");
  EXPECT_EQ(Position("edAudioStart"), "0:0:000");
  Click("btAudioClearEnd");
  // Clearing the stop gives 205120 ms even with a 5000 ms fade-out.
  EXPECT_EQ(Position("edAudioEnd"), "3:25:120");  // the full length whatever the fade-out
  EXPECT_FALSE(dialog->Loading());
}

// The start check after every change of a start field and the stop check after a paste,
// each taking one smart step by the caret.
TEST_F(EventPropertiesTest, PositionChecksStepOnceByTheCaret) {
  // Each case loads a range and fades, acts on one field and checks what that field shows
  // afterwards.
  struct Case {
    const char* what;
    bool twoMinuteFile;
    int32_t start;
    int32_t stop;
    int32_t fadeIn;
    int32_t fadeOut;
    std::function<void(EventPropertiesTest&)> act;
    const char* field;
    QString shown;
  };
  // The first case allows start + fade-in up to stop - fade-out: 56 + 2 = 58 fits, but 57 + 2 = 59
  // does not, so the 57th step is taken back to 56.
  const Case cases[] = {
      {"spin clicks stop at 56 with 2 s fades against a 1:00 stop", false, 0, 60000, 2000, 2000,
       [](EventPropertiesTest& t) {
         for (int i = 0; i < 57; ++i) {
           t.Field("edAudioStartSec")->stepUp();
           // Only the first 56 steps are expected to show their new value; the 57th is stepped
           // back.
           if (i < 56) {
             EXPECT_EQ(t.Text("edAudioStartSec"), QString::number(i + 1));
           }
         }
       },
       "edAudioStartSec", "56"},
      {"arrow key up against a stop of 0", false, 0, 0, 0, 0,
       [](EventPropertiesTest& t) { QTest::keyClick(t.Field("edAudioStartSec"), Qt::Key_Up); },
       "edAudioStartSec", "0"},
      {"typing 40 against a 30 s stop", false, 0, 30000, 0, 0,
       [](EventPropertiesTest& t) {
         t.TypeInto("edAudioStartSec", "4");
         // A lone 4 is within the 30 s stop, so no step happens yet.
         EXPECT_EQ(t.Text("edAudioStartSec"), "4");
         // Typing the 0 makes 40 s, past 30 s; the caret is at the end, so one unit comes off,
         // giving 39.
         QTest::keyClicks(t.Field("edAudioStartSec"), "0");
       },
       "edAudioStartSec", "39"},
      {"typing 600 ms against a 1.5 s stop", false, 0, 1500, 0, 0,
       [](EventPropertiesTest& t) {
         t.Field("edAudioStartSec")->SetValue(1);
         // With the caret at the end of "600" the step is one unit, not the field's own step of
         // ten.
         t.TypeInto("edAudioStartMs", "600");
         // 1.600 > 1.500: one step by the caret at the end, not back into range
       },
       "edAudioStartMs", "599"},
      {"pasting 9 over the minutes of a 2:00 file", true, 0, 120000, 0, 0,
       [](EventPropertiesTest& t) { t.PasteInto("edAudioEndMin", "9"); }, "edAudioEndMin", "8"},
      {"pasting a stop before the start steps it up once", true, 50000, 120000, 0, 0,
       [](EventPropertiesTest& t) {
         t.Field("edAudioEndMin")->SetValue(0);
         // A stop of 0:04 is before the 50 s start, so one unit up gives 5.
         t.PasteInto("edAudioEndSec", "4");
       },
       "edAudioEndSec", "5"},
      {"typing into a stop field runs no check", true, 0, 120000, 0, 0,
       [](EventPropertiesTest& t) { t.TypeInto("edAudioEndMin", "9"); }, "edAudioEndMin", "9"},
      {"pasting with no file resets both positions", false, 5000, 20000, 0, 0,
       [](EventPropertiesTest& t) {
         t.PasteInto("edAudioEndSec", "30");
         // Without a file there is no length to hold a pasted stop to, so both positions go back
         // to zero.
         EXPECT_EQ(t.Position("edAudioStart"), "0:0:000");
       },
       "edAudioEndSec", "0"},
  };
  const std::string twoMinutes = TwoMinuteFile();
  // The cases depend on this file being exactly 2:00 long.
  ASSERT_EQ(GetAudioFileLength(twoMinutes), 120000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is used only by the cases that need a length; the others run with none.
    item->AudioFile = c.twoMinuteFile ? twoMinutes : "";
    item->RangeStart = c.start;
    item->RangeEnd = c.stop;
    item->FadeInTime = c.fadeIn;
    item->FadeOutTime = c.fadeOut;
    Open();
    c.act(*this);
    EXPECT_EQ(Text(c.field), c.shown);
    Click("btCancel");
  }
}

}  // namespace

namespace {

TEST_F(EventPropertiesTest, OkListsWhyTheEventCanNeverSoundAndOffersToGoBack) {
  const std::string tone =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "editor_check_tone_2s.wav", 2.0, 440.0);
  ASSERT_FALSE(tone.empty());
  // With the preview button shown, OK judges whether the event can sound.
  dialog->ShowPreviewButton(true);

  // Nothing chosen: both reasons in one message; "go back" leaves the dialog open.
  Open();
  // "Go back" keeps the dialog open and leaves the result not accepted.
  warningAnswer = mrYes;
  Click("btOK");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No audio file is chosen."), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("No day of the week is ticked."), std::string::npos) << warnings[0];
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(dialog->result(), QDialog::Accepted);

  // "Keep it as it is" takes it.
  warningAnswer = mrNo;
  Click("btOK");
  // A second OK shows the warning again, and "keep it" accepts despite it.
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // A start past the file's end with a good file and a day.
  item->AudioFile = tone;
  item->Mon = true;
  // A 5000 ms start is past the end of the 2 s tone.
  item->RangeStart = 5000;
  warnings.clear();
  Open();
  Click("btOK");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("past the end of the file"), std::string::npos) << warnings[0];
  // Monday is ticked, so only the start is reported.
  EXPECT_EQ(warnings[0].find("No day"), std::string::npos) << warnings[0];

  // One that can sound is taken without a word.
  item->RangeStart = 0;
  warnings.clear();
  Open();
  Click("btOK");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // The defaults editor has no event of its own to judge.
  dialog->ShowPreviewButton(false);
  item->AudioFile.clear();
  Open();
  Click("btOK");
  EXPECT_TRUE(warnings.empty());
}

}  // namespace

namespace {

// A length that takes long to measure (a WMA is decoded whole): the dialog stays live, OK
// waits for it, and the file is measured once until it changes.
TEST_F(EventPropertiesTest, ALongMeasureKeepsTheDialogLiveAndAFileIsMeasuredOnceUntilItChanges) {
  const std::string file =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "editor_slow_measure.wav", 0.5, 440.0);
  ASSERT_FALSE(file.empty());
  std::atomic<int> measured{0};
  std::atomic<bool> release{false};
  // The measurer counts its calls and blocks until `release` is set, then reports 123456 ms.
  dialog->SetLengthMeasurer([&](const std::string& Path) {
    EXPECT_EQ(Path, file);
    ++measured;
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return int32_t{123456};
  });
  // The measurer must not outlive the test's variables, whatever fails.
  struct TRelease {
    std::atomic<bool>& Flag;
    // Declared after `release`, this guard is destroyed first and frees a blocked measurer on any
    // exit from the test.
    ~TRelease() { Flag = true; }
  } releaseAtEnd{release};
  dialog->ShowPreviewButton(true);
  item->Mon = true;
  Open();

  auto* path = Find<QLineEdit>("edAudioFile");
  auto* label = Find<QLabel>("laAudioFile");
  // Setting the path starts a measure without blocking the calling thread.
  path->setText(QString::fromStdString(file));
  QElapsedTimer waited;
  waited.start();
  // Waits up to 5 s for the measurer to be entered, pumping events so the dialog keeps running.
  while (measured == 0 && waited.elapsed() < 5000) {
    QTest::qWait(5);
  }
  ASSERT_EQ(measured, 1);
  // The measure is under way and the dialog answers: typing shows, OK is taken but waits.
  auto* name = Find<QLineEdit>("edName");
  name->setFocus();
  QTest::keyClicks(name, "Bell");
  EXPECT_EQ(name->text(), "Bell");
  QTest::mouseClick(Find<QAbstractButton>("btOK"), Qt::LeftButton);
  // The short wait lets the OK click be processed while the measure is still blocked.
  QTest::qWait(50);
  EXPECT_TRUE(dialog->MeasuringFile());
  // While measuring, the label shows "..." in place of a length.
  EXPECT_EQ(label->text(), "Filename [Length: ...]");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(dialog->result(), QDialog::Accepted);

  release = true;
  // Once released, the pending OK finishes with the measured length.
  Settle();
  // 123456 ms splits into 2 min, 3 s and 456 ms.
  EXPECT_EQ(label->text(), "Filename [Length: 2:03.456]");
  EXPECT_EQ(Position("edAudioEnd"), "2:3:456");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(item->AudioFile, file);
  // The stop that OK stores is the measured length.
  EXPECT_EQ(item->RangeEnd, 123456);

  // Opened again, and typed again: the cache answers.
  Open();
  EXPECT_EQ(Label(), "Filename [Length: 2:03.456]");
  // Moving away to another path and back does not measure the same file again; the count stays at
  // 1.
  path->setText(QString::fromStdString(file) + "x");
  path->setText(QString::fromStdString(file));
  EXPECT_EQ(Label(), "Filename [Length: 2:03.456]");
  EXPECT_EQ(measured, 1);

  // A file changed since (size and time) is measured again.
  { std::ofstream(file, std::ios::app) << "more"; }
  path->setText(QString());
  path->setText(QString::fromStdString(file));
  EXPECT_EQ(Label(), "Filename [Length: 2:03.456]");
  EXPECT_EQ(measured, 2);
  Click("btCancel");
}

}  // namespace
