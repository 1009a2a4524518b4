/*
 * Writes, reads and removes the XDG autostart desktop entry named after the application id.
 * SetStartAtLogin builds the text with AutostartEntryText, whose Exec line passes the program path
 * through ExecArgument, and saves it with QSaveFile. StartsAtLogin reads the same file back and
 * takes a line that switches the entry off as no entry. Failures leave as std::runtime_error
 * through Fail.
 */
#include "support/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>
#include <string>

#include "support/product_info.h"

namespace {

// One argument of an Exec key: quoted when it holds a reserved character, then escaped as a
// desktop entry string, so a path with spaces or backslashes comes back unchanged.
QString ExecArgument(QString Argument) {
  // '%' starts a field code in an Exec key, so it is doubled whether or not the argument ends up
  // quoted.
  Argument.replace(QLatin1Char('%'), QLatin1String("%%"));
  static const QString Reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
  bool NeedsQuotes = false;
  for (const QChar Char : Argument) {
    NeedsQuotes = NeedsQuotes || Reserved.contains(Char);
  }
  if (!NeedsQuotes) {
    return Argument;
  }
  QString Quoted = QStringLiteral("\"");
  for (const QChar Char : Argument) {
    // Inside double quotes only these four characters need a backslash: /home/a b becomes "/home/a
    // b" with nothing escaped.
    if (QStringLiteral("\"`$\\").contains(Char)) {
      Quoted += QLatin1Char('\\');
    }
    Quoted += Char;
  }
  Quoted += QLatin1Char('"');
  // The quoted argument is then escaped again as a desktop entry string, where each backslash is
  // doubled: a\b becomes "a\\b" once quoted, then "a\\\\b" in the file.
  return Quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

[[noreturn]] void Fail(const QString& Text) {
  throw std::runtime_error(Text.toStdString());
}

}  // namespace

QString AutostartFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("autostart"));
}

QString AutostartEntryPath(const QString& Folder) {
  return QDir(Folder).filePath(QString::fromUtf8(product_info::AppId) + QLatin1String(".desktop"));
}

bool StartsAtLogin(const QString& Folder) {
  QFile Entry(AutostartEntryPath(Folder));
  // A missing or unreadable entry counts as not starting at login.
  if (!Entry.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return false;
  }
  while (!Entry.atEnd()) {
    const QString Line = QString::fromUtf8(Entry.readLine()).trimmed();
    if (Line == QLatin1String("Hidden=true") ||
        Line == QLatin1String("X-GNOME-Autostart-enabled=false")) {
      return false;
    }
  }
  return true;
}

QString AutostartEntryText(const QString& Program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=%1\n"
             "Comment=Plays audio files on a weekly timetable\n"
             "Exec=%2 --minimized\n"
             "Icon=%3\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(QString::fromUtf8(product_info::ProductName), ExecArgument(Program),
           QString::fromUtf8(product_info::AppId));
}

void SetStartAtLogin(const QString& Folder, bool Enabled, const QString& Program) {
  const QString Path = AutostartEntryPath(Folder);
  if (!Enabled) {
    QFile Entry(Path);
    // Asking to remove an entry that is not there succeeds without doing anything.
    if (QFileInfo::exists(Path) && !Entry.remove()) {
      Fail(QStringLiteral("The autostart entry %1 could not be removed: %2")
               .arg(Path, Entry.errorString()));
    }
    return;
  }
  if (!QDir().mkpath(Folder)) {
    Fail(QStringLiteral("The autostart folder %1 could not be made.").arg(Folder));
  }
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed write
  // leaves the old entry whole.
  QSaveFile Entry(Path);
  if (!Entry.open(QIODevice::WriteOnly) || Entry.write(AutostartEntryText(Program).toUtf8()) < 0 ||
      !Entry.commit()) {
    Fail(QStringLiteral("The autostart entry %1 could not be written: %2")
             .arg(Path, Entry.errorString()));
  }
}
