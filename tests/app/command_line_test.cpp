/*
 * Checks the command-line reading in its stages. A first pass over raw argc/argv answers help and
 * version on its own. A filter strips the toolkit's options. A second pass over a string list
 * fills TCommandLineOptions or refuses with status 2, and a parser reads listen addresses. Each
 * test is table-driven: every case puts its arguments after a program name, then compares the
 * status, what was printed and, on success, the options filled in.
 */
#include "app/command_line.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The first pass returns 0 and prints for help or version, even after an unknown option. Otherwise
// it returns no status and prints nothing, leaving unknown and toolkit options for the second
// pass.
TEST(CommandLine, HelpAndVersionAnswerAloneAndLeaveTheRestForLater) {
  struct Case {
    std::vector<std::string> Arguments;
    std::optional<int> Status;
    const char* Printed;
  };
  // Qt's own options (-platform offscreen) are still there at the first reading.
  const Case Cases[] = {
      {{"--help"}, 0, "Usage: sonarelle [options]\n"},
      {{"-h"}, 0, "--minimized"},
      {{"--version"}, 0, "Sonarelle 1.3.0.0\n"},
      {{"-v"}, 0, "Sonarelle 1.3.0.0\n"},
      {{"-platform", "offscreen", "--version"}, 0, "Sonarelle 1.3.0.0\n"},
      {{"--bogus", "--help"}, 0, "Usage: sonarelle [options]\n"},
      {{}, std::nullopt, ""},
      {{"--minimized"}, std::nullopt, ""},
      {{"--bogus"}, std::nullopt, ""},
      {{"-platform", "offscreen"}, std::nullopt, ""},
  };
  for (const Case& C : Cases) {
    // Storage owns the strings and is complete before any pointer is taken; inserting after that
    // could move the strings and leave Argv pointing at freed memory.
    std::vector<std::string> Storage{"/opt/build/sonarelle"};
    Storage.insert(Storage.end(), C.Arguments.begin(), C.Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Argument : Storage) {
      Argv.push_back(Argument.data());
    }
    const std::string Name = Storage.size() > 1 ? Storage[1] : "(none)";
    testing::internal::CaptureStdout();
    const std::optional<int> Status =
        AnswerHelpOrVersion(static_cast<int>(Argv.size()), Argv.data());
    const std::string Printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Status, C.Status) << Name;
    // An empty expected text means nothing may be printed at all; otherwise only that part of the
    // output is looked for.
    if (*C.Printed == '\0') {
      EXPECT_EQ(Printed, "") << Name;
    } else {
      EXPECT_NE(Printed.find(C.Printed), std::string::npos) << Name << ": " << Printed;
    }
  }
}

// StartMinimised starts true, so each refused case shows the options untouched, while the accepted
// empty line sets it back to false.
TEST(CommandLine, TheSecondReadingFillsTheOptionsOrRefusesAWrongOne) {
  struct Case {
    QStringList Arguments;
    std::optional<int> Status;
    bool StartMinimised;
  };
  const Case Cases[] = {
      {{}, std::nullopt, false},      {{"--minimized"}, std::nullopt, true}, {{"--bogus"}, 2, true},
      {{"--minimized=yes"}, 2, true}, {{"settings.xml"}, 2, true},
  };
  for (const Case& C : Cases) {
    // A refused line leaves the options as they were.
    TCommandLineOptions Options;
    Options.StartMinimised = true;
    testing::internal::CaptureStderr();
    const std::optional<int> Status =
        ReadCommandLine(QStringList{"sonarelle"} + C.Arguments, Options);
    const std::string Printed = testing::internal::GetCapturedStderr();
    const std::string Name = C.Arguments.join(' ').toStdString();
    EXPECT_EQ(Status, C.Status) << Name;
    EXPECT_EQ(Options.StartMinimised, C.StartMinimised) << Name;
    // Something is written to standard error exactly when a status is returned, that is, only on
    // refusal.
    EXPECT_EQ(Printed.empty(), !C.Status.has_value()) << Name << ": " << Printed;
  }
}

// Options that need a value are refused without one. --next takes only a positive whole number, so
// zero, a negative number and a word are refused. --settings is read both as a separate value and
// after an equals sign.
TEST(CommandLine, RunsWithoutAWindowAreToldApartBeforeTheApplicationObject) {
  struct Case {
    std::vector<std::string> Arguments;
    bool WithoutWindow;
    std::optional<int> Status;  // of the second reading
    int Next;
    const char* Settings;
  };
  const Case Cases[] = {
      {{}, false, std::nullopt, 0, ""},
      {{"--minimized", "--settings", "/srv/bells.xml"}, false, std::nullopt, 0, "/srv/bells.xml"},
      {{"--no-window"}, true, std::nullopt, 0, ""},
      {{"--check", "--settings=other.xml"}, true, std::nullopt, 0, "other.xml"},
      {{"--list-devices"}, true, std::nullopt, 0, ""},
      {{"--next", "5"}, true, std::nullopt, 5, ""},
      {{"--next", "0"}, true, 2, 0, ""},
      {{"--next", "-3"}, true, 2, 0, ""},
      {{"--next", "many"}, true, 2, 0, ""},
      // Its error is told without a display too.
      {{"--next"}, true, 2, 0, ""},
      {{"--no-window", "--bogus"}, true, 2, 0, ""},
      {{"--on", "2026-12-14"}, true, std::nullopt, 0, ""},
      {{"--import-holidays", "term.ics", "--settings", "b.xml"}, true, std::nullopt, 0, "b.xml"},
      {{"--import-holidays"}, true, 2, 0, ""},
      {{"--export", "t.json"}, true, std::nullopt, 0, ""},
      {{"--import", "t.csv", "--merge", "--settings", "c.xml"}, true, std::nullopt, 0, "c.xml"},
      {{"--import"}, true, 2, 0, ""},
      // Asks the running program and ends: never a window of its own.
      {{"--play", "Fire drill", "--settings", "b.xml"}, true, std::nullopt, 0, "b.xml"},
      {{"--play"}, true, 2, 0, ""},
  };
  for (const Case& C : Cases) {
    QStringList Arguments{"sonarelle"};
    for (const std::string& Argument : C.Arguments) {
      Arguments << QString::fromStdString(Argument);
    }
    const std::string Name = Arguments.join(' ').toStdString();
    TCommandLineOptions Options;
    testing::internal::CaptureStderr();
    const std::optional<int> Status = ReadCommandLine(Arguments, Options);
    const std::string Printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Status, C.Status) << Name << ": " << Printed;
    // Options are compared only on success, since a refused line is not expected to fill them.
    if (!Status) {
      EXPECT_EQ(Options.WithoutWindow(), C.WithoutWindow) << Name;
      EXPECT_EQ(Options.NextFirings, C.Next) << Name;
      EXPECT_EQ(Options.SettingsFile.toStdString(), C.Settings) << Name;
    }
  }
}

// The program name and our options stay in order. A toolkit option goes, together with its value.
// A value following one of our options stays even when it starts with a dash. Everything after --
// stays, and -reverse with a value attached is not taken as the toolkit's.
TEST(CommandLine, TheToolkitsOwnOptionsAreLeftToItAndOursKept) {
  struct Case {
    QStringList Arguments;
    QStringList Kept;
  };
  const Case Cases[] = {
      {{"-platform", "offscreen", "--minimized"}, {"--minimized"}},
      {{"--platform=offscreen", "-style", "fusion", "-reverse"}, {}},
      {{"-stylesheet=a.qss", "--settings", "-style.xml"}, {"--settings", "-style.xml"}},
      // A value that looks like a toolkit option belongs to ours.
      {{"--settings", "-display", "--next", "2"}, {"--settings", "-display", "--next", "2"}},
      {{"-qwindowgeometry", "10x10", "--bogus"}, {"--bogus"}},
      {{"--", "-platform", "x"}, {"--", "-platform", "x"}},
      {{"-reverse=yes"}, {"-reverse=yes"}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(WithoutToolkitOptions(QStringList{"sonarelle"} + C.Arguments),
              QStringList{"sonarelle"} + C.Kept)
        << C.Arguments.join(' ').toStdString();
  }
}

}  // namespace

namespace {

// Accepted: host with port, host alone taking kDefaultRemotePort, a bracketed IPv6 host with or
// without a port, a bare IPv6 host taken whole, and port 0. Refused, each with an error text: an
// empty host, an empty port, a port above 65535, a named port, an unclosed bracket, and a bracket
// not followed by a colon.
TEST(CommandLine, ListenTakesAnAddressWithOrWithoutAPortAndRefusesWhatIsNeither) {
  struct Case {
    const char* Text;
    bool Read;
    const char* Address;
    uint16_t Port;
  };
  const Case Cases[] = {
      {"127.0.0.1:9000", true, "127.0.0.1", 9000},
      {"0.0.0.0", true, "0.0.0.0", kDefaultRemotePort},
      {"[::1]:8443", true, "::1", 8443},
      {"[::]", true, "::", kDefaultRemotePort},
      {"::1", true, "::1", kDefaultRemotePort},
      {"localhost:0", true, "localhost", 0},
      {":8380", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:http", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]8380", false, "", 0},
  };
  for (const Case& C : Cases) {
    // The outputs start from marker values, so a case read correctly must overwrite both of them.
    std::string address = "unchanged";
    uint16_t port = 1;
    std::string error;
    EXPECT_EQ(ReadListenAddress(QString::fromLatin1(C.Text), address, port, error), C.Read)
        << C.Text << ": " << error;
    if (C.Read) {
      EXPECT_EQ(address, C.Address) << C.Text;
      EXPECT_EQ(port, C.Port) << C.Text;
    } else {
      EXPECT_FALSE(error.empty()) << C.Text;
    }
  }
}

TEST(CommandLine, RemoteAccessOptionsAreReadAndACertificateNeedsItsKey) {
  TCommandLineOptions options;
  EXPECT_EQ(ReadCommandLine({"sonarelle", "--no-window", "--listen", "[::1]:8443", "--certificate",
                             "/etc/ssl/bell.pem", "--key", "/etc/ssl/bell.key"},
                            options),
            std::nullopt);
  EXPECT_EQ(options.ListenAddress, "::1");
  EXPECT_EQ(options.ListenPort, 8443);
  EXPECT_EQ(options.Certificate, QStringLiteral("/etc/ssl/bell.pem"));

  TCommandLineOptions password;
  // --set-password needs no other option, and it counts as a run without a window.
  EXPECT_EQ(ReadCommandLine({"sonarelle", "--set-password"}, password), std::nullopt);
  EXPECT_TRUE(password.SetPassword);
  EXPECT_TRUE(password.WithoutWindow());

  // A port past 65535 and a certificate given without its key are each refused with status 2 and a
  // message.
  for (const QStringList& wrong :
       {QStringList{"sonarelle", "--listen", "127.0.0.1:99999"},
        QStringList{"sonarelle", "--listen", "127.0.0.1", "--certificate", "/etc/ssl/bell.pem"}}) {
    TCommandLineOptions refused;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadCommandLine(wrong, refused), 2) << wrong.join(' ').toStdString();
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  }
}

}  // namespace
