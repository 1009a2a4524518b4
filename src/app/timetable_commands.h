#pragma once

// The timetable in and out on the command line, without a window:
//   --export FILE            writes the timetable as JSON or CSV (by the extension)
//   --import FILE [--merge]  replaces the timetable with the file's, or adds to it; through the
//                            running program when one runs on the settings file

#include <QString>

#include <optional>
#include <ostream>
#include <string>

#include "app/single_instance.h"

struct TCommandLineOptions;
class TSchedule;
class TScheduleSession;

// Exit codes: 0 done, 1 a file could not be read, written or imported, 2 a bad argument.
int ExportTimetable(const std::string& SettingsFile, const std::string& OutFile, std::ostream& Out,
                    std::ostream& Err);
// Changes the settings file itself (creating it when missing); the caller holds the claim.
int ImportTimetableInto(const std::string& SettingsFile, const std::string& InFile, bool Merge,
                        std::ostream& Out, std::ostream& Err);

// The running program's side: the command's payload is the format ("json" or "csv"), "merge"
// or "replace", and the file's text, each of the first two ended by a line break. It goes
// through the session, so every surface is told and the auto-save writes it.
TInstanceReply ImportTimetableFromPayload(TScheduleSession& Session, const std::string& Payload);
inline constexpr const char* kImportTimetableCommand = "import-timetable";

// --import: a program running SettingsFile is sent the file and imports it; with none, the
// file is changed here under the claim on it.
int ImportTimetable(const QString& SettingsFile, const std::string& InFile, bool Merge,
                    std::ostream& Out, std::ostream& Err);

// Runs --export or --import when Options hold one; nothing otherwise.
std::optional<int> RunTimetableCommand(const TCommandLineOptions& Options);
