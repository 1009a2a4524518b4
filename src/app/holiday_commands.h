#pragma once

// The holiday actions of the command line; they run without a window or a display.
//   --on YYYY-MM-DD            prints what plays that day, one firing a line
//   --import-holidays FILE.ics adds the file's holidays to the settings file, through the
//                              running program when one runs on that file

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <ostream>
#include <string>

#include "app/single_instance.h"

struct TCommandLineOptions;
class TSchedule;

// Exit codes: 0 done, 1 a file could not be read or written, 2 a bad argument.
int PrintWhatPlaysOn(const std::string& SettingsFile, const std::string& DayText,
                     const QTimeZone& Zone, std::ostream& Out, std::ostream& Err);
int ImportHolidaysInto(const std::string& SettingsFile, const std::string& CalendarFile,
                       QDate Today, const QTimeZone& Zone, std::ostream& Out, std::ostream& Err);

// Adds the holidays of a calendar's text to a schedule that runs; Document is marked modified
// when any was added, so its auto-save writes them. The reply is what the import prints.
TInstanceReply AddHolidaysFromText(TSchedule& Document, const std::string& Calendar, QDate Today,
                                   const QTimeZone& Zone);

// --import-holidays: a program running SettingsFile is sent the calendar and adds it; with
// none, the file is changed here, under the claim on it so none starts meanwhile. Refuses
// (1) when neither can be done.
int ImportHolidays(const QString& SettingsFile, const std::string& CalendarFile, QDate Today,
                   const QTimeZone& Zone, std::ostream& Out, std::ostream& Err);

// Runs --on or --import-holidays when Options hold one; nothing when they hold neither. Needs
// the application object (a QCoreApplication does).
std::optional<int> RunHolidayCommand(const TCommandLineOptions& Options);
