/*
 * Drives the main window's timetable Import and Export menu items with the file dialog and message
 * boxes replaced by recorders. SetUp makes TTimetableFileChoice::Ask record whether a save was
 * requested and return chosen. It makes AskUser record each message text and answer confirmations
 * with answer. TearDown puts the saved Ask back. The single test exports to JSON and CSV and
 * compares the files with ExportTimetableJson and ExportTimetableCsv. It then imports while
 * running, from a bad file, and with cancel, merge and replace.
 */
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/schedule_session.h"
#include "model/timetable_io.h"
#include "program_windows_fixture.h"
#include "ui/schedule_grid.h"
#include "ui/timetable_menu.h"

namespace {

class TimetableMenu : public ProgramWindows {
 protected:
  void SetUp() override {
    ProgramWindows::SetUp();
    fSavedChoice = TTimetableFileChoice::Ask;
    // chosen is read when the dialog is asked, so assigning it before each Trigger picks the file.
    TTimetableFileChoice::Ask = [this](QWidget*, bool Save) {
      saving.push_back(Save);
      return chosen;
    };
    AskUser = [this](QWidget*, const std::string& Text, TMsgDlgType Kind, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
      told.push_back(Text);
      // Only confirmations return answer; every other message gets mrOk.
      return Kind == mtConfirmation ? answer : mrOk;
    };
  }
  void TearDown() override {
    TTimetableFileChoice::Ask = fSavedChoice;
    ProgramWindows::TearDown();
  }

  // Clears told first so each check sees only the messages from this one menu item.
  void Trigger(const char* Name) {
    QAction* item = fWindow->findChild<QAction*>(QLatin1String(Name));
    ASSERT_NE(item, nullptr) << Name;
    told.clear();
    item->trigger();
  }
  std::string Read(const QString& File) {
    QFile file(File);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << File.toStdString();
    return file.readAll().toStdString();
  }
  void Write(const QString& File, const std::string& Text) {
    QFile file(File);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Text.data(), static_cast<qint64>(Text.size()));
  }
  // Reads the Name column for as many rows as the schedule has events.
  std::vector<QString> GridNames() {
    auto* grid = fWindow->findChild<QTableView*>(QStringLiteral("grSchedule"));
    std::vector<QString> names;
    for (int row = 0; row < Schedule->Events->Count(); ++row) {
      names.push_back(grid->model()->index(row, TScheduleGridModel::colName).data().toString());
    }
    return names;
  }

  QString chosen;
  std::vector<bool> saving;
  std::vector<std::string> told;
  TModalResult answer = mrYes;

 private:
  TTimetableFileChoice::TAsk fSavedChoice;
};

TEST_F(TimetableMenu, ExportAndImportThroughTheSessionWithTheCommandLinesWords) {
  TfmMain& window = OpenWindows();
  TScheduleSession& session = window.Session();
  // The names hold a comma, quotes, a newline and accented characters, so both export formats must
  // quote and encode them.
  for (const auto& [seconds, name] : std::vector<std::pair<uint32_t, std::string>>{
           {8 * 3600, "Bell, \"first\"\nline two"}, {10 * 3600, "Pause \u00e9t\u00e9"}}) {
    TEvent event;
    event.TimeSeconds = seconds;
    event.SetName(name);
    event.AudioFile = "/sounds/bell.wav";
    event.Mon = true;
    ASSERT_TRUE(session.Add(event).Done);
  }
  auto* file = window.findChild<QMenu*>(QStringLiteral("mnFile"));
  ASSERT_NE(file, nullptr);
  QStringList captions;
  for (const QAction* action : file->actions()) {
    captions << action->text();
  }
  EXPECT_TRUE(captions.contains(QStringLiteral("&Import\u2026")) &&
              captions.contains(QStringLiteral("&Export\u2026")))
      << captions.join(',').toStdString();

  // Out, by the file's extension: the same bytes the command line writes.
  const QString json = fConfig.filePath(QStringLiteral("timetable.json"));
  // The upper-case ".CSV" extension is still expected to produce the CSV export.
  const QString csv = fConfig.filePath(QStringLiteral("events.CSV"));
  chosen = json;
  Trigger("mnExportTimetable");
  EXPECT_EQ(saving, std::vector<bool>{true});
  EXPECT_EQ(told, std::vector<std::string>{"2 events exported to " + json.toStdString() + "."});
  EXPECT_EQ(Read(json), ExportTimetableJson(*Schedule));
  chosen = csv;
  Trigger("mnExportTimetable");
  EXPECT_EQ(Read(csv), ExportTimetableCsv(*Schedule));
  // An unknown extension only produces a message and writes no file.
  chosen = fConfig.filePath(QStringLiteral("timetable.txt"));
  Trigger("mnExportTimetable");
  EXPECT_EQ(told, std::vector<std::string>{"Choose a file ending in .json or .csv, not \"" +
                                           chosen.toStdString() + "\"."});
  EXPECT_FALSE(QFile::exists(chosen));

  // In: refused while the schedule runs, then a bad field named as --import names it, and
  // nothing changes.
  ASSERT_TRUE(session.Run().Done);
  chosen = json;
  Trigger("mnImportTimetable");
  EXPECT_EQ(told.back(), TScheduleSession::kPauseToEdit);
  ASSERT_TRUE(session.Pause().Done);
  std::string bad = Read(csv);
  // Turns the second event's time into an invalid minute. The import is then expected to give two
  // messages, the second naming record 2 and the "time" column, and the event count stays 2.
  bad.replace(bad.find("10:00:00"), 8, "10:61:00");
  const QString badFile = fConfig.filePath(QStringLiteral("bad.csv"));
  Write(badFile, bad);
  chosen = badFile;
  Trigger("mnImportTimetable");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[1].starts_with(badFile.toStdString() + ": Record 2, column \"time\": "))
      << told[1];
  EXPECT_TRUE(told[1].ends_with(". Nothing was imported.")) << told[1];
  EXPECT_EQ(Schedule->Events->Count(), 2);

  // Cancel at the question reads nothing in.
  ASSERT_TRUE(session.Delete(1).Done);
  chosen = json;
  // Cancel at the replace-or-merge question ends after that one message, and the count stays 1.
  answer = mrCancel;
  Trigger("mnImportTimetable");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "Replace the timetable with the one in \"" + json.toStdString() +
                         "\", or merge its events into it?");
  EXPECT_EQ(Schedule->Events->Count(), 1);

  // Merge adds what is missing; the grid shows it at once.
  answer = mrNo;
  Trigger("mnImportTimetable");
  EXPECT_EQ(told.back(), "1 event added.");
  EXPECT_EQ(GridNames(), (std::vector<QString>{QString::fromUtf8("Bell, \"first\"\nline two"),
                                               QString::fromUtf8("Pause \u00e9t\u00e9")}));
  // Replace from the CSV gives the same timetable, byte for byte.
  answer = mrYes;
  chosen = csv;
  Trigger("mnImportTimetable");
  EXPECT_EQ(told.back(), "The timetable was replaced: 2 events.");
  EXPECT_EQ(ExportTimetableJson(*Schedule), Read(json));
  EXPECT_EQ(GridNames().size(), 2u);
}

}  // namespace
