/*
 * Checks three helpers that place settings files on disk: the settings folder made under the
 * configuration home, a damaged file renamed aside under a time stamp, and unsaved text written
 * beside its file or else into the state home. The fixture pins the wall clock to one fixed
 * reading, so every stamp is known in advance, and saves the two environment variables the tests
 * change and puts them back afterwards. Names that meet an existing file in the same second get
 * "-2", "-3" and so on.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "model/clock.h"
#include "model/settings_location.h"

namespace {

class SettingsLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    fSavedConfig = qgetenv("XDG_CONFIG_HOME");
    fSavedState = qgetenv("XDG_STATE_HOME");
    SetWallClock([] { return QDateTime(QDate(2026, 3, 9), QTime(7, 5, 4)); });
  }
  void TearDown() override {
    // The clock is released first so later tests read real time again.
    SetWallClock(nullptr);
    qputenv("XDG_CONFIG_HOME", fSavedConfig);
    qputenv("XDG_STATE_HOME", fSavedState);
  }

  // Creates or truncates the named file in the temporary folder; a failed open is recorded as a
  // test failure but the path is still returned.
  QString Write(const QString& Name, const QByteArray& Text) const {
    const QString path = fDir.filePath(Name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(Text);
    return path;
  }
  static QByteArray Read(const QString& Path) {
    QFile file(Path);
    // A missing file reads as a marker text, so it can never equal the expected content, even an
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir fDir;

 private:
  QByteArray fSavedConfig;
  QByteArray fSavedState;
};

TEST_F(SettingsLocation, FolderIsMadeOnFirstUseUnderTheUsersConfiguration) {
  // A relative or untidy configuration path comes out clean, with one separator at the end.
  for (const QString& config : {fDir.path(), fDir.path() + QStringLiteral("/./sub/../")}) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString expected = fDir.path() + QStringLiteral("/Veltrano/Sonarelle/");
    EXPECT_EQ(SettingsFolder(), expected) << config.toStdString();
    EXPECT_TRUE(QFileInfo(expected).isDir());
    // Made already: asked again, the same folder and nothing else.
    EXPECT_EQ(SettingsFolder(), expected);
  }
}

TEST_F(SettingsLocation, DamagedFileIsKeptUnderTheClocksStampWithoutOverwritingEarlierOnes) {
  const QString path = fDir.filePath(QStringLiteral("settings.xml"));
  const QString stamped = path + QStringLiteral(".damaged-20260309-070504");
  const QByteArray texts[] = {"<Schedule", "<Sched", "garbage"};
  const QString expected[] = {stamped, stamped + QStringLiteral("-2"),
                              stamped + QStringLiteral("-3")};
  // All three files are kept in the same clock second, so the first name is plain and the later
  // ones get "-2" and "-3".
  for (int i = 0; i < 3; ++i) {
    Write(QStringLiteral("settings.xml"), texts[i]);
    EXPECT_EQ(KeepDamagedFile(path), expected[i]);
    EXPECT_FALSE(QFile::exists(path)) << "renamed, not copied";
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(expected[i]), texts[i]) << i;
  }
}

TEST_F(SettingsLocation, AFileThatCannotBeKeptGivesAnEmptyName) {
  const QString missing = fDir.filePath(QStringLiteral("settings.xml"));
  EXPECT_TRUE(KeepDamagedFile(missing).isEmpty());
  // Nothing was made in the folder: no stamped copy of a file that was never there.
  EXPECT_TRUE(QDir(fDir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SettingsLocation, UnsavedTextGoesBesideTheFileOrElseIntoTheStateFolder) {
  const QString state = fDir.filePath(QStringLiteral("state"));
  qputenv("XDG_STATE_HOME", QFile::encodeName(state));
  const QString stamp = QStringLiteral(".unsaved-20260309-070504");
  const QString inState = state + QStringLiteral("/Veltrano/Sonarelle/settings.xml") + stamp;
  // A regular file where the settings folder should be: nothing can be written beside it.
  const QString blocked =
      Write(QStringLiteral("blocked"), "a file") + QStringLiteral("/settings.xml");
  const QString beside = fDir.filePath(QStringLiteral("settings.xml"));
  const struct {
    QString path;
    std::string text;
    QString kept;
  } cases[] = {
      {beside, "<Schedule>1</Schedule>", beside + stamp},
      // The same second again: a name of its own, the first copy stays.
      {beside, "<Schedule>2</Schedule>", beside + stamp + QStringLiteral("-2")},
      {blocked, "<Schedule>3</Schedule>", inState},
      {blocked, "<Schedule>4</Schedule>", inState + QStringLiteral("-2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepUnsavedText(c.path, c.text), c.kept) << c.text;
  }
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.kept), QByteArray::fromStdString(c.text)) << c.text;
  }

  // Nowhere to go: an empty name, and nothing half written is left.
  qputenv("XDG_STATE_HOME", QFile::encodeName(fDir.filePath(QStringLiteral("blocked"))));
  EXPECT_TRUE(KeepUnsavedText(blocked, "<Schedule/>").isEmpty());
}

}  // namespace
