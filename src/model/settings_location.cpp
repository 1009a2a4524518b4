/*
 * Finds the user's settings folder and sets aside what could not be loaded or saved, each under a
 * new name stamped with the wall clock so nothing existing is overwritten.
 * LoadScheduleOrKeepDamaged loads the schedule and, when loading throws anything but
 * TSettingsNotAFile, moves the file aside through KeepDamagedFile. KeepUnsavedText writes the text
 * beside the settings file first and falls back to the state folder; both attempts go through
 * WriteNewFile.
 */
#include "model/settings_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "model/clock.h"
#include "model/project_classes.h"
#include "model/settings_file.h"
#include "support/product_info.h"

namespace {

QString ProductSubfolder() {
  return QString::fromUtf8(product_info::CompanyName) + QLatin1Char('/') +
         QString::fromUtf8(product_info::ProductName);
}

// Qt 6.4 has no standard path for it yet.
QString StateFolderPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require, and the default
  // under the home folder is used instead.
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
    state = QDir::homePath() + QStringLiteral("/.local/state");
  }
  return QDir::cleanPath(QDir(state).filePath(ProductSubfolder()));
}

// Text under Base.unsaved-Stamp (-2, -3, ...), never over an existing file.
QString WriteNewFile(const QString& Base, const QString& Stamp, const std::string& Text) {
  // NewOnly makes open fail on a name that exists, so a taken name moves on to the next number.
  // Any other open failure gives up at once, and so does running out after 99 names.
  for (int n = 1; n < 100; ++n) {
    QString name = Base + QStringLiteral(".unsaved-") + Stamp;
    if (n > 1) {
      name += QLatin1Char('-') + QString::number(n);
    }
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (file.exists()) {
        continue;
      }
      return {};
    }
    const auto size = static_cast<qint64>(Text.size());
    if (file.write(Text.data(), size) == size && file.flush()) {
      return name;
    }
    // A short write or a failed flush removes the partial file, so no truncated copy is reported
    // as kept.
    file.remove();
    return {};
  }
  return {};
}

}  // namespace

QString SettingsFolder() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString folder = QDir::cleanPath(QDir(config).filePath(ProductSubfolder()));
  QDir().mkpath(folder);
  return folder + QLatin1Char('/');
}

QString KeepDamagedFile(const QString& Path) {
  const QString stamp = WallClockNow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString kept = Path + QStringLiteral(".damaged-") + stamp;
  // Free names are probed first: .damaged-STAMP, then -2, -3 and so on, until one is unused.
  for (int n = 2; QFile::exists(kept); ++n) {
    kept = Path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
  }
  // Renaming moves the file out of the way. A copy is tried only when renaming fails, and it
  // leaves the original in place.
  if (QFile::rename(Path, kept) || QFile::copy(Path, kept)) {
    return kept;
  }
  return {};
}

QString KeepUnsavedText(const QString& Path, const std::string& Text) {
  const QString stamp = WallClockNow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString kept = WriteNewFile(Path, stamp, Text);
  if (kept.isEmpty()) {
    const QString folder = StateFolderPath();
    if (QDir().mkpath(folder)) {
      kept = WriteNewFile(folder + QLatin1Char('/') + QFileInfo(Path).fileName(), stamp, Text);
    }
  }
  return kept;
}

std::string LoadScheduleOrKeepDamaged(TSchedule& Document) {
  // TSettingsNotAFile derives from std::runtime_error, so it must be caught before the general
  // handler takes it.
  try {
    Document.LoadFromFile();
  } catch (const TSettingsNotAFile& e) {
    // Nothing to keep aside (and a copy of a FIFO would block): what is there stays.
    return std::string(e.what()) + " The program starts with an empty schedule.";
  } catch (const std::exception& e) {
    const QString kept = KeepDamagedFile(QString::fromStdString(Document.FileName));
    std::string text = e.what();
    if (kept.isEmpty()) {
      text += "\n\nThe file could not be kept under another name; the next save replaces it.";
    } else {
      text += "\n\nThe file has been kept as " + kept.toStdString() + ".";
    }
    return text + " The program starts with an empty schedule.";
  }
  return {};
}
