/*
 * Runs the timetable's command-line export and import without a window, chosen by
 * RunTimetableCommand from the options. Export loads the settings file into a TSchedule, writes it
 * as JSON or CSV by the output's extension, and saves through QSaveFile, so a failed write leaves
 * any earlier file as it was. Import packs the format, "merge" or "replace" and the file's text
 * into a request for AskRunningProgram. A program running on the same settings file applies that
 * payload through its session in ImportTimetableFromPayload; otherwise ImportTimetableInto loads,
 * applies and saves the settings file here. Exit codes are 0 done, 1 a file failed, 2 an unknown
 * extension.
 */
#include "app/timetable_commands.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <iostream>
#include <stdexcept>

#include "app/command_line.h"
#include "app/schedule_session.h"
#include "model/project_classes.h"
#include "model/timetable_io.h"

namespace {

// Reads the file's bytes whole; on failure tells Qt's reason and gives nullopt, so the caller
// returns 1 before anything is loaded.
std::optional<std::string> ReadWhole(const std::string& FileName, std::ostream& Err) {
  QFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::ReadOnly)) {
    Err << "Cannot read \"" << FileName << "\": " << file.errorString().toStdString()
        << ". Nothing was imported.\n";
    return std::nullopt;
  }
  return file.readAll().toStdString();
}

// Every format other than "json" goes to the CSV parser, which is also handed the loaded document.
TTimetable Parse(const std::string& Format, const std::string& Text, const TSchedule& Document) {
  return Format == "json" ? ParseTimetableJson(Text) : ParseTimetableCsv(Text, Document);
}

// A merge counts only the events added ("1 event added."); a replace counts the whole timetable
// after applying, not the file's events.
std::string Done(const TSchedule& Document, int32_t Added, bool Merge) {
  if (Merge) {
    return std::to_string(Added) + (Added == 1 ? " event" : " events") + " added.\n";
  }
  return "The timetable was replaced: " + std::to_string(Document.Events->Count()) +
         (Document.Events->Count() == 1 ? " event" : " events") + ".\n";
}

// An empty format means the extension is neither .json nor .csv; checked before any file is
// touched, so the caller returns 2.
bool KnownFormat(const std::string& FileName, const char* Option, std::ostream& Err) {
  if (TimetableFormatOf(FileName).empty()) {
    Err << Option << " takes a file ending in .json or .csv, not \"" << FileName << "\"\n";
    return false;
  }
  return true;
}

}  // namespace

int ExportTimetable(const std::string& SettingsFile, const std::string& OutFile, std::ostream& Out,
                    std::ostream& Err) {
  if (!KnownFormat(OutFile, "--export", Err)) {
    return 2;
  }
  TSchedule document;
  document.FileName = SettingsFile;
  std::string text;
  try {
    // Loading and serialising share one try: an exception from either returns 1 before the output
    // file is opened.
    document.LoadFromFile();
    text = TimetableFormatOf(OutFile) == "json" ? ExportTimetableJson(document)
                                                : ExportTimetableCsv(document);
  } catch (const std::exception& error) {
    Err << error.what() << ". Nothing was exported.\n";
    return 1;
  }
  QSaveFile file(QString::fromStdString(OutFile));
  // A short write counts as failure as much as a failed commit; an uncommitted QSaveFile leaves
  // the target untouched.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit()) {
    Err << "Cannot write \"" << OutFile << "\": " << file.errorString().toStdString() << '\n';
    return 1;
  }
  Out << document.Events->Count() << (document.Events->Count() == 1 ? " event" : " events")
      << " exported to " << OutFile << ".\n";
  return 0;
}

int ImportTimetableInto(const std::string& SettingsFile, const std::string& InFile, bool Merge,
                        std::ostream& Out, std::ostream& Err) {
  // The input is read before the settings file is loaded, so an unreadable input costs no load.
  const std::optional<std::string> text = ReadWhole(InFile, Err);
  if (!text) {
    return 1;
  }
  TSchedule document;
  document.FileName = SettingsFile;
  try {
    document.LoadFromFile();
  } catch (const std::exception& error) {
    Err << error.what() << '\n';
    return 1;
  }
  TTimetable timetable;
  try {
    timetable = Parse(TimetableFormatOf(InFile), *text, document);
  } catch (const std::exception& error) {
    Err << InFile << ": " << error.what() << ". Nothing was imported.\n";
    return 1;
  }
  const int32_t added = ApplyTimetable(document, std::move(timetable), Merge);
  try {
    // Makes the settings file's folder first: section(0, -2) keeps what stands before the last
    // slash, so "a/b/settings.json" gives "a/b".
    QDir().mkpath(QString::fromStdString(SettingsFile).section(QLatin1Char('/'), 0, -2));
    document.SaveToFile();
  } catch (const std::exception& error) {
    Err << error.what() << '\n';
    return 1;
  }
  Out << Done(document, added, Merge);
  return 0;
}

TInstanceReply ImportTimetableFromPayload(TScheduleSession& Session, const std::string& Payload) {
  // The payload is "format\nmode\ntext". For "csv\nmerge\nA,B", first is 3 and second is 9, giving
  // format "csv", a merge, and text "A,B"; with either break missing, second is npos.
  const size_t first = Payload.find('\n');
  const size_t second = first == std::string::npos ? first : Payload.find('\n', first + 1);
  if (second == std::string::npos) {
    return {1, "The import could not be read. Nothing was imported.\n"};
  }
  const std::string format = Payload.substr(0, first);
  // Any second line other than exactly "merge" replaces the timetable.
  const bool merge = Payload.substr(first + 1, second - first - 1) == "merge";
  const TSessionOutcome outcome = Session.ImportTimetable(
      format, Payload.substr(second + 1), merge, TScheduleSession::TTimetableSource::OtherStart);
  if (!outcome) {
    return {1, outcome.Reason + "\n"};
  }
  std::string text;
  // Each note becomes one line of the reply, which carries exit code 0.
  for (const std::string& note : outcome.Notes) {
    text += note + '\n';
  }
  return {0, text};
}

int ImportTimetable(const QString& SettingsFile, const std::string& InFile, bool Merge,
                    std::ostream& Out, std::ostream& Err) {
  if (!KnownFormat(InFile, "--import", Err)) {
    return 2;
  }
  TRunningProgramRequest request;
  request.Command = kImportTimetableCommand;
  // Captures InFile, Merge and Err by reference, so these callbacks hold only while
  // ImportTimetable is running.
  request.Payload = [&]() -> std::optional<QByteArray> {
    const std::optional<std::string> text = ReadWhole(InFile, Err);
    if (!text) {
      return std::nullopt;
    }
    return QByteArray::fromStdString(TimetableFormatOf(InFile) + '\n' +
                                     (Merge ? "merge" : "replace") + '\n' + *text);
  };
  // The fallback that changes the settings file in this process.
  request.Here = [&] {
    return ImportTimetableInto(SettingsFile.toStdString(), InFile, Merge, Out, Err);
  };
  request.What = "the timetable";
  request.Undone = "Nothing was imported.";
  return AskRunningProgram(SettingsFile, request, Out, Err);
}

// nullopt when neither option was given; when both are, the import runs and the export is not
// done.
std::optional<int> RunTimetableCommand(const TCommandLineOptions& Options) {
  if (!Options.ExportFile && !Options.ImportFile) {
    return std::nullopt;
  }
  const QString settings = SettingsFileOf(Options);
  if (Options.ImportFile) {
    return ImportTimetable(settings, Options.ImportFile->toStdString(), Options.Merge, std::cout,
                           std::cerr);
  }
  return ExportTimetable(settings.toStdString(), Options.ExportFile->toStdString(), std::cout,
                         std::cerr);
}
