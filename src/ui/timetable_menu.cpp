/*
 * Adds the File menu commands that export the timetable to a file and import it from one. The file
 * is chosen through the replaceable TTimetableFileChoice::Ask, which by default shows a
 * QFileDialog. The format comes from the file's extension, and the schedule's session does the
 * conversion. Export writes through QSaveFile and reports the event count. Import reads the whole
 * file, asks whether to replace or merge, and reports the session's notes. Every message goes
 * through AskUser over Owner.
 */
#include "ui/timetable_menu.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>

#include <string>

#include "app/schedule_session.h"
#include "model/project_classes.h"
#include "model/timetable_io.h"
#include "ui/application.h"
#include "ui/editing_commands.h"

namespace {

// Split at ";;" into the dialog's filter list; the first entry decides the starting suffix.
const QString kFilters =
    QStringLiteral("Timetable (*.json);;Events for spreadsheets (*.csv);;All Files (*)");

QString DefaultAsk(QWidget* Owner, bool Save) {
  QFileDialog dialog(
      Owner, Save ? QStringLiteral("Export the timetable") : QStringLiteral("Import a timetable"));
  dialog.setNameFilters(kFilters.split(QStringLiteral(";;")));
  if (Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Appended when the typed name has none, so "bells" is saved as "bells.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    // The default suffix follows the file type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& Filter) {
                       dialog.setDefaultSuffix(Filter.contains(QStringLiteral("*.csv"))
                                                   ? QStringLiteral("csv")
                                                   : QStringLiteral("json"));
                     });
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted) {
    // An empty name is what the callers treat as cancelled.
    return {};
  }
  // value(0) gives an empty string when nothing was selected.
  return dialog.selectedFiles().value(0);
}

void Tell(QWidget* Owner, const std::string& Text, TMsgDlgType Kind) {
  AskUser(Owner, Text, Kind, poOwnerFormCenter, MsgDlgButton(mbOK), mbOK);
}

// The file's format, or empty after saying why there is none.
std::string FormatOf(QWidget* Owner, const QString& File) {
  const std::string format = TimetableFormatOf(File.toStdString());
  if (format.empty()) {
    Tell(Owner, "Choose a file ending in .json or .csv, not \"" + File.toStdString() + "\".",
         mtError);
  }
  return format;
}

TScheduleSession* SessionOrSay(QWidget* Owner) {
  // With no Schedule, or no session for it, the null return makes the commands stop after this
  // message.
  TScheduleSession* session = Schedule != nullptr ? TScheduleSession::Of(*Schedule) : nullptr;
  if (session == nullptr) {
    Tell(Owner, "There is no schedule to work on.", mtError);
  }
  return session;
}

}  // namespace

TTimetableFileChoice::TAsk TTimetableFileChoice::Ask = DefaultAsk;

void ExportTimetableFromWindow(QWidget* Owner) {
  TScheduleSession* session = SessionOrSay(Owner);
  // Without a session, or with Ask unset, no file is asked for and the command ends at the empty
  // check.
  const QString file = session != nullptr && TTimetableFileChoice::Ask
                           ? TTimetableFileChoice::Ask(Owner, true)
                           : QString();
  if (file.isEmpty()) {
    return;
  }
  const std::string format = FormatOf(Owner, file);
  if (format.empty()) {
    return;
  }
  std::string text;
  // The session renders the whole timetable into text before any file is touched.
  if (const TSessionOutcome outcome = session->ExportTimetable(format, text); !outcome) {
    Tell(Owner, outcome.Reason, mtError);
    return;
  }
  // QSaveFile replaces the target only on commit, so a failed or short write leaves an existing
  // file as it was.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !out.commit()) {
    Tell(Owner,
         "Cannot write \"" + file.toStdString() + "\": " + out.errorString().toStdString() + ".",
         mtError);
    return;
  }
  // Counted after writing; 1 gives "1 event", 3 gives "3 events".
  const int32_t count = Schedule->Events->Count();
  Tell(Owner,
       std::to_string(count) + (count == 1 ? " event" : " events") + " exported to " +
           file.toStdString() + ".",
       mtInformation);
}

void ImportTimetableFromWindow(QWidget* Owner) {
  TScheduleSession* session = SessionOrSay(Owner);
  const QString file = session != nullptr && TTimetableFileChoice::Ask
                           ? TTimetableFileChoice::Ask(Owner, false)
                           : QString();
  if (file.isEmpty()) {
    return;
  }
  const std::string format = FormatOf(Owner, file);
  if (format.empty()) {
    return;
  }
  QFile in(file);
  // The file is read before the question, so an unreadable file is reported without asking
  // anything.
  if (!in.open(QIODevice::ReadOnly)) {
    Tell(Owner,
         "Cannot read \"" + file.toStdString() + "\": " + in.errorString().toStdString() +
             ". Nothing was imported.",
         mtError);
    return;
  }
  const std::string text = in.readAll().toStdString();
  TModalResult answer = mrCancel;
  {
    const TButtonVerbs verbs{{mbYes, "&Replace"}, {mbNo, "&Merge"}, {mbCancel, "Cancel"}};
    // Yes stands for replace and No for merge; Cancel is the default.
    answer = AskUser(Owner,
                     "Replace the timetable with the one in \"" + file.toStdString() +
                         "\", or merge its events into it?",
                     mtConfirmation, poOwnerFormCenter, mbYes | mbNo | mbCancel, mbCancel);
  }
  // Cancel, or any other answer, imports nothing.
  if (answer != mrYes && answer != mrNo) {
    return;
  }
  // The third argument is true for a merge.
  const TSessionOutcome outcome = session->ImportTimetable(format, text, answer == mrNo);
  if (!outcome) {
    // As the command line says it: the file, then the record and column or the JSON pointer.
    const bool pause = outcome.Reason == TScheduleSession::kPauseToEdit;
    Tell(Owner, pause ? outcome.Reason : file.toStdString() + ": " + outcome.Reason, mtError);
    return;
  }
  std::string notes;
  // Notes are shown one per line.
  for (const std::string& note : outcome.Notes) {
    notes += (notes.empty() ? "" : "\n") + note;
  }
  Tell(Owner, notes, mtInformation);
}

void AddTimetableMenuItems(QMenu* FileMenu, QWidget* Owner) {
  auto add = [FileMenu, Owner](const char* Name, const char* Caption, void (*Command)(QWidget*)) {
    // Owned by Owner; the object name lets tests find the action.
    auto* item = new QAction(QString::fromUtf8(Caption), Owner);
    item->setObjectName(QLatin1String(Name));
    FileMenu->addAction(item);
    // Each trigger runs the command inside RunReported.
    QObject::connect(item, &QAction::triggered, Owner,
                     [Owner, Command] { RunReported([Owner, Command] { Command(Owner); }); });
  };
  add("mnImportTimetable", "&Import\u2026", &ImportTimetableFromWindow);
  add("mnExportTimetable", "&Export\u2026", &ExportTimetableFromWindow);
}
