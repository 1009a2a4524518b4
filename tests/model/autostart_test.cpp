/*
 * Tests the autostart helpers. AutostartFolder is picked from XDG_CONFIG_HOME. SetStartAtLogin
 * writes or removes the entry named kEntryName and throws std::runtime_error naming the folder
 * when it fails. StartsAtLogin tells whether an entry is there and not switched off.
 * AutostartEntryText quotes the program path for the Exec key. Every case runs inside its own
 * QTemporaryDir, so no case sees the files of another.
 */
#include "support/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

const char* const kEntryName = "example.veltrano.Sonarelle.desktop";

// Makes the parent folders first, so an entry can be planted where no folder existed; a failed
// ASSERT here ends only this helper, not the calling test.
void WriteFile(const QString& Path, const QByteArray& Text) {
  QDir().mkpath(QFileInfo(Path).path());
  QFile File(Path);
  ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
  File.write(Text);
}

// Gives an empty string for a missing or unreadable file, which never matches an entry's text.
QString ReadFile(const QString& Path) {
  QFile File(Path);
  return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

TEST(Autostart, FolderFollowsXdgConfigHome) {
  // Saved is put back at the end, so tests run later see the caller's setting.
  const QByteArray Saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/elsewhere");
  EXPECT_EQ(AutostartFolder(), "/tmp/elsewhere/autostart");
  qunsetenv("XDG_CONFIG_HOME");
  // With the variable unset, the folder falls back to .config/autostart under the home folder.
  EXPECT_EQ(AutostartFolder(), QDir::homePath() + "/.config/autostart");
  qputenv("XDG_CONFIG_HOME", Saved);
  EXPECT_EQ(AutostartEntryPath("/x/autostart"), QString("/x/autostart/") + kEntryName);
}

TEST(Autostart, WrittenRemovedOrReported) {
  struct Case {
    const char* Name;
    // Prepares the folder below a fresh temporary one and gives the autostart folder.
    std::function<QString(const QString& Root)> Prepare;
    bool Enabled;
    bool Throws;
    bool EntryAfter;
  };
  const auto Plain = [](const QString& Root) {
    QDir().mkpath(Root + "/autostart");
    return Root + "/autostart";
  };
  const auto WithOldEntry = [](const QString& Root) {
    WriteFile(Root + "/autostart/" + kEntryName, "[Desktop Entry]\nExec=/old/sonarelle\n");
    return Root + "/autostart";
  };
  // Creates nothing two levels down, so enabling must create the folders, and disabling must treat
  // a missing folder as nothing to remove.
  const auto Missing = [](const QString& Root) { return Root + "/config/autostart"; };
  // Root-proof ways to fail: a file where the folder should be, a folder where the entry is.
  const auto FileInTheWay = [](const QString& Root) {
    WriteFile(Root + "/autostart", "not a folder");
    return Root + "/autostart";
  };
  const auto FolderInTheWay = [](const QString& Root) {
    // The entry path is a folder that is not empty, so removal fails while something still exists
    // at that path; this is the case with EntryAfter true and Throws true.
    WriteFile(Root + "/autostart/" + kEntryName + "/inside", "x");
    return Root + "/autostart";
  };
  // Fields in order: Name, Prepare, Enabled, Throws, EntryAfter.
  const Case Cases[] = {
      {"written", Plain, true, false, true},
      {"written over an older entry", WithOldEntry, true, false, true},
      {"written, folder missing", Missing, true, false, true},
      {"removed", WithOldEntry, false, false, false},
      {"removed, none there", Plain, false, false, false},
      {"removed, folder missing", Missing, false, false, false},
      {"folder is a file", FileInTheWay, true, true, false},
      {"entry is a folder", FolderInTheWay, false, true, true},
  };
  for (const Case& C : Cases) {
    QTemporaryDir Root;
    ASSERT_TRUE(Root.isValid());
    const QString Folder = C.Prepare(Root.path());
    const QString Entry = AutostartEntryPath(Folder);
    std::string Error;
    try {
      SetStartAtLogin(Folder, C.Enabled, "/usr/bin/sonarelle");
    } catch (const std::runtime_error& e) {
      Error = e.what();
    }
    // A throw counts only by its message, so an exception with an empty what() would pass as no
    // throw.
    EXPECT_EQ(!Error.empty(), C.Throws) << C.Name << ": " << Error;
    if (C.Throws) {
      EXPECT_NE(Error.find(Folder.toStdString()), std::string::npos) << C.Name << ": " << Error;
    }
    EXPECT_EQ(QFileInfo(Entry).exists(), C.EntryAfter) << C.Name;
    // A call that threw never reports starting at login, even when something still sits at the
    // entry path.
    EXPECT_EQ(StartsAtLogin(Folder), C.EntryAfter && !C.Throws) << C.Name;
    if (C.EntryAfter && !C.Throws) {
      EXPECT_EQ(ReadFile(Entry), AutostartEntryText("/usr/bin/sonarelle")) << C.Name;
    }
  }
}

TEST(Autostart, ReadOnlyFolderIsReported) {
  // Root ignores the owner's permission bits, so the write would succeed and the test would fail.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into a read-only folder; the root-proof cases cover this";
  }
  QTemporaryDir Root;
  ASSERT_TRUE(Root.isValid());
  const QString Folder = Root.filePath("autostart");
  QDir().mkpath(Folder);
  // Read and execute only: the folder can be listed but nothing can be created in it.
  QFile::setPermissions(Folder, QFile::ReadOwner | QFile::ExeOwner);
  EXPECT_THROW(SetStartAtLogin(Folder, true, "/usr/bin/sonarelle"), std::runtime_error);
  EXPECT_FALSE(StartsAtLogin(Folder));
  // Puts the write bit back before the temporary folder is removed; this runs even after a failed
  // EXPECT.
  QFile::setPermissions(Folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Autostart, AnEntrySwitchedOffByTheDesktopDoesNotCount) {
  struct Case {
    const char* Text;
    bool Starts;
  };
  // Hidden=true or X-GNOME-Autostart-enabled=false switches an entry off; either key set to true
  // leaves it on.
  const Case Cases[] = {
      {"[Desktop Entry]\nExec=sonarelle\n", true},
      {"[Desktop Entry]\nExec=sonarelle\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=sonarelle\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=sonarelle\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=sonarelle\nX-GNOME-Autostart-enabled=true\n", true},
  };
  for (const Case& C : Cases) {
    QTemporaryDir Root;
    ASSERT_TRUE(Root.isValid());
    WriteFile(AutostartEntryPath(Root.path()), C.Text);
    EXPECT_EQ(StartsAtLogin(Root.path()), C.Starts) << C.Text;
  }
}

TEST(Autostart, ProgramPathIsQuotedForTheExecKeyAndTheEntryValidates) {
  struct Case {
    const char* Program;
    const char* Exec;
  };
  // A plain path stays unquoted, a space brings double quotes, and % is doubled. Inside quotes, $,
  // backslash and " each get an escaping backslash, and that backslash is itself doubled because
  // the file's string values unescape once more. For example, a$b is written as "a\\$b". Every
  // Exec line ends with --minimized.
  const Case Cases[] = {
      {"/usr/bin/sonarelle", "Exec=/usr/bin/sonarelle --minimized\n"},
      {"/home/ann/My Programs/sonarelle", "Exec=\"/home/ann/My Programs/sonarelle\" --minimized\n"},
      {"/opt/100%/sonarelle", "Exec=/opt/100%%/sonarelle --minimized\n"},
      {"/opt/a$b/sonarelle", "Exec=\"/opt/a\\\\$b/sonarelle\" --minimized\n"},
      {"/opt/back\\slash/sonarelle", "Exec=\"/opt/back\\\\\\\\slash/sonarelle\" --minimized\n"},
      {"/opt/say \"hi\"/sonarelle", "Exec=\"/opt/say \\\\\"hi\\\\\"/sonarelle\" --minimized\n"},
  };
  for (const Case& C : Cases) {
    QTemporaryDir Root;
    ASSERT_TRUE(Root.isValid());
    SetStartAtLogin(Root.path(), true, QString::fromUtf8(C.Program));
    const QString Text = ReadFile(AutostartEntryPath(Root.path()));
    EXPECT_TRUE(Text.contains(QString::fromUtf8(C.Exec))) << Text.toStdString();
    QProcess Validate;
    Validate.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the validator the macro names on the written entry; it must exit with 0 and print
    // nothing, so a warning fails the case as well.
    Validate.start(SONARELLE_DESKTOP_FILE_VALIDATE, {AutostartEntryPath(Root.path())});
    // A validator that hangs past 30 s ends the whole test, not just this case.
    ASSERT_TRUE(Validate.waitForFinished(30000)) << C.Program;
    const QByteArray Output = Validate.readAll();
    EXPECT_EQ(Validate.exitCode(), 0) << C.Program << ": " << Output.toStdString();
    EXPECT_EQ(Output, "") << C.Program;
  }
}

}  // namespace
