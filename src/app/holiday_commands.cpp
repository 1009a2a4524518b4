#include "ui/holiday_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <iostream>
#include <stdexcept>
#include <string_view>

#include "model/clock.h"
#include "model/day_plan.h"
#include "model/holiday_import.h"
#include "model/project_classes.h"
#include "model/settings_location.h"
#include "support/product_info.h"
#include "ui/command_line.h"

namespace {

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

}  // namespace

int PrintWhatPlaysOn(const std::string& SettingsFile, const std::string& DayText,
                     const QTimeZone& Zone, std::ostream& Out, std::ostream& Err) {
  const QString text = QString::fromStdString(DayText);
  const QDate day = QDate::fromString(text, Qt::ISODate);
  if (!day.isValid() ||
      !QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(text).hasMatch()) {
    Err << "--on takes a date as YYYY-MM-DD, not \"" << DayText << "\"\n";
    return 2;
  }
  TSchedule document;
  if (!LoadSchedule(document, SettingsFile, Err)) {
    return 1;
  }
  for (const std::string& line : DescribeDayPlan(PlanDay(document, day, Zone))) {
    Out << line << '\n';
  }
  return 0;
}

int ImportHolidaysInto(const std::string& SettingsFile, const std::string& CalendarFile,
                       QDate Today, const QTimeZone& Zone, std::ostream& Out, std::ostream& Err) {
  THolidayImport import;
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
  const int32_t added = AddImported(document.Holidays, import);
  if (added > 0) {
    try {
      QDir().mkpath(QString::fromStdString(SettingsFile).section(QLatin1Char('/'), 0, -2));
      document.SaveToFile();
    } catch (const std::exception& error) {
      Err << error.what() << '\n';
      return 1;
    }
  }
  for (const std::string& line : DescribeImport(import, added)) {
    Out << line << '\n';
  }
  return 0;
}

std::string DefaultSettingsFile() {
  return (SettingsFolder() + QStringLiteral("settings.xml")).toStdString();
}

std::optional<int> RunHolidayCommand(int Argc, char** Argv) {
  std::optional<std::string> on;
  std::optional<std::string> import;
  if (const std::optional<QString> value = EarlyOptionValue(Argc, Argv, QStringLiteral("on"))) {
    on = value->toStdString();
  }
  if (const std::optional<QString> value =
          EarlyOptionValue(Argc, Argv, QStringLiteral("import-holidays"))) {
    import = value->toStdString();
  }
  if (!on && !import) {
    return std::nullopt;
  }
  // The schedule's ticker is a Qt timer; no window, so no display is needed.
  QCoreApplication app(Argc, Argv);
  const std::optional<QString> chosen = EarlyOptionValue(Argc, Argv, QStringLiteral("settings"));
  const std::string settings =
      chosen ? QFileInfo(*chosen).absoluteFilePath().toStdString() : DefaultSettingsFile();
  const QTimeZone zone = QTimeZone::systemTimeZone();
  if (import) {
    if (const int result = ImportHolidaysInto(settings, *import, WallClockNow().date(), zone,
                                              std::cout, std::cerr);
        result != 0 || !on) {
      return result;
    }
  }
  return PrintWhatPlaysOn(settings, *on, zone, std::cout, std::cerr);
}
