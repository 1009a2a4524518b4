#include "model/settings_location.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "model/clock.h"
#include "support/product_info.h"

QString SettingsFolder() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString folder = QDir::cleanPath(
      QDir(config).filePath(QString::fromUtf8(product_info::CompanyName) + QLatin1Char('/') +
                            QString::fromUtf8(product_info::ProductName)));
  QDir().mkpath(folder);
  return folder + QLatin1Char('/');
}

QString KeepDamagedFile(const QString& Path) {
  const QString stamp = WallClockNow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString kept = Path + QStringLiteral(".damaged-") + stamp;
  for (int n = 2; QFile::exists(kept); ++n) {
    kept = Path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
  }
  if (QFile::rename(Path, kept) || QFile::copy(Path, kept)) {
    return kept;
  }
  return {};
}
