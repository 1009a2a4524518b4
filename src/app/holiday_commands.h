#pragma once

// The holiday actions of the command line; they run without a window or a display.
//   --on YYYY-MM-DD            prints what plays that day, one firing a line
//   --import-holidays FILE.ics adds the file's holidays to the settings file

#include <QDate>
#include <QTimeZone>

#include <optional>
#include <ostream>
#include <string>

// Exit codes: 0 done, 1 a file could not be read or written, 2 a bad argument.
int PrintWhatPlaysOn(const std::string& SettingsFile, const std::string& DayText,
                     const QTimeZone& Zone, std::ostream& Out, std::ostream& Err);
int ImportHolidaysInto(const std::string& SettingsFile, const std::string& CalendarFile,
                       QDate Today, const QTimeZone& Zone, std::ostream& Out, std::ostream& Err);

// The settings file the program reads: settings.xml in the maker's folder of the XDG config
// folder, as the main window finds it.
std::string DefaultSettingsFile();

// Runs --on or --import-holidays when the arguments hold one, before any window exists;
// nothing when they hold neither.
std::optional<int> RunHolidayCommand(int Argc, char** Argv);
