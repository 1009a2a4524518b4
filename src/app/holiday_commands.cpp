/*
 * The --on and --import-holidays actions, each loading the schedule from the settings file through
 * LoadSchedule. --on builds the plan of one day and prints it line by line. The import reads an
 * iCalendar file, places its holidays and day types, and saves only when something was added.
 * ImportHolidays hands the calendar's text to a running program on the same file, which adds it
 * with AddHolidaysFromText and leaves the writing to its auto-save; otherwise it imports here.
 * RunHolidayCommand runs the import before the plan, so the day printed already has the new
 * holidays.
 */
#include "app/holiday_commands.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/command_line.h"
#include "model/clock.h"
#include "model/day_plan.h"
#include "model/holiday_import.h"
#include "model/project_classes.h"
#include "model/settings_location.h"

namespace {

// FileName is set first because LoadFromFile reads whichever file the document names; the error's
// text goes to Err, and the callers turn false into status 1.
bool LoadSchedule(TSchedule& Document, const std::string& SettingsFile, std::ostream& Err) {
  Document.FileName = SettingsFile;
  try {
    Document.LoadFromFile();
  } catch (const std::exception& error) {
    Err << error.what() << '\n';
    return false;
  }
  return true;
}

// True when any holiday or any day of any day type was added; only then is the schedule saved or
// marked modified.
bool Changed(const TCalendarPlacement& Placement) {
  return Placement.HolidaysAdded > 0 ||
         std::any_of(Placement.DayTypes.begin(), Placement.DayTypes.end(),
                     [](const TCalendarPlacement::TToType& T) { return T.Added > 0; });
}

}  // namespace

int PrintWhatPlaysOn(const std::string& SettingsFile, const std::string& DayText,
                     const QTimeZone& Zone, std::ostream& Out, std::ostream& Err) {
  const QString text = QString::fromStdString(DayText);
  const QDate day = QDate::fromString(text, Qt::ISODate);
  // The pattern holds the text to exactly YYYY-MM-DD, and validity rules out impossible days:
  // 2024-02-30 matches the pattern but is no valid date, so it gets status 2.
  if (!day.isValid() ||
      !QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(text).hasMatch()) {
    Err << "--on takes a date as YYYY-MM-DD, not \"" << DayText << "\"\n";
    return 2;
  }
  TSchedule document;
  if (!LoadSchedule(document, SettingsFile, Err)) {
    return 1;
  }
  // The plan of that day in Zone, one printed line for each line DescribeDayPlan gives.
  for (const std::string& line : DescribeDayPlan(PlanDay(document, day, Zone))) {
    Out << line << '\n';
  }
  return 0;
}

int ImportHolidaysInto(const std::string& SettingsFile, const std::string& CalendarFile,
                       QDate Today, const QTimeZone& Zone, std::ostream& Out, std::ostream& Err) {
  THolidayImport import;
  // The calendar is read before the settings file, so a bad calendar ends with status 1 and the
  // schedule is never loaded.
  try {
    import = ReadICalendarFile(CalendarFile, Today, Zone);
  } catch (const std::exception& error) {
    Err << error.what() << ". Nothing was imported.\n";
    return 1;
  }
  TSchedule document;
  if (!LoadSchedule(document, SettingsFile, Err)) {
    return 1;
  }
  const TCalendarPlacement placement =
      AddImportedCalendar(document.Holidays, document.DayTypes, import);
  // When nothing was added, the file is not written, but the summary is still printed.
  if (Changed(placement)) {
    try {
      // The settings file's folder (everything before its last slash) is made first, so an import
      // can write a settings file that did not exist yet; a folder that cannot be made shows up as
      // SaveToFile's error.
      QDir().mkpath(QString::fromStdString(SettingsFile).section(QLatin1Char('/'), 0, -2));
      document.SaveToFile();
    } catch (const std::exception& error) {
      Err << error.what() << '\n';
      return 1;
    }
  }
  for (const std::string& line : DescribeImport(import, placement)) {
    Out << line << '\n';
  }
  return 0;
}

TInstanceReply AddHolidaysFromText(TSchedule& Document, const std::string& Calendar, QDate Today,
                                   const QTimeZone& Zone) {
  THolidayImport import;
  try {
    import = ReadICalendar(Calendar, Today, Zone);
  } catch (const std::exception& error) {
    // A calendar that cannot be read leaves Document untouched; the reply carries status 1 and the
    // text to print.
    return {1, std::string(error.what()) + ". Nothing was imported.\n"};
  }
  const TCalendarPlacement placement =
      AddImportedCalendar(Document.Holidays, Document.DayTypes, import);
  if (Changed(placement)) {
    // Only marked modified, not saved: the running program's auto-save writes the file.
    Document.SetModified(true);
  }
  TInstanceReply reply;
  for (const std::string& line : DescribeImport(import, placement)) {
    reply.Text += line + '\n';
  }
  return reply;
}

int ImportHolidays(const QString& SettingsFile, const std::string& CalendarFile, QDate Today,
                   const QTimeZone& Zone, std::ostream& Out, std::ostream& Err) {
  const std::string settings = SettingsFile.toStdString();
  TRunningProgramRequest request;
  request.Command = "import-holidays";
  // The running program owns the schedule: it reads the calendar's text this side sends, so
  // a file only this side can read still imports.
  request.Payload = [&]() -> std::optional<QByteArray> {
    try {
      ReadICalendarFile(CalendarFile, Today, Zone);
    } catch (const std::exception& error) {
      Err << error.what() << ". Nothing was imported.\n";
      return std::nullopt;
    }
    std::ifstream file(CalendarFile, std::ios::binary);
    std::ostringstream calendar;
    calendar << file.rdbuf();
    return QByteArray::fromStdString(calendar.str());
  };
  // The fallback when no program holds the settings file: the import straight into the file.
  request.Here = [&] { return ImportHolidaysInto(settings, CalendarFile, Today, Zone, Out, Err); };
  request.What = "the holidays";
  request.Undone = "Nothing was imported.";
  return AskRunningProgram(SettingsFile, request, Out, Err);
}

std::optional<int> RunHolidayCommand(const TCommandLineOptions& Options) {
  // Neither option was given: nullopt tells the caller this command had nothing to do.
  if (!Options.PlanDay && !Options.ImportCalendar) {
    return std::nullopt;
  }
  const QString settings = SettingsFileOf(Options);
  const QTimeZone zone = QTimeZone::systemTimeZone();
  if (Options.ImportCalendar) {
    // With both options the import runs first, and a failed import returns its status without
    // printing the plan. With --import-holidays alone, the import's status is the result.
    if (const int result = ImportHolidays(settings, Options.ImportCalendar->toStdString(),
                                          WallClockNow().date(), zone, std::cout, std::cerr);
        result != 0 || !Options.PlanDay) {
      return result;
    }
  }
  // Reached only with PlanDay set: either --on alone, or both options with an import that gave 0.
  return PrintWhatPlaysOn(settings.toStdString(), Options.PlanDay->toStdString(), zone, std::cout,
                          std::cerr);
}
