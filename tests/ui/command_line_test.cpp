/*
 * Tests the two readings of the command line. AnswerHelpOrVersion takes the raw argc and argv
 * before Qt has removed its own options. It prints help or the version to stdout and returns
 * status 0; for any other line it returns no status and prints nothing. ReadCommandLine then takes
 * the remaining arguments as a QStringList and fills TCommandLineOptions. A line it refuses gets
 * status 2 and a message on stderr.
 */
#include "ui/command_line.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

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
    // argv[0] is a program path as the system would pass it. Storage owns the strings, and it is
    // not resized after the insert, so the char pointers taken into Argv stay valid for the call.
    std::vector<std::string> Storage{"/opt/build/sonarelle"};
    Storage.insert(Storage.end(), C.Arguments.begin(), C.Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Argument : Storage) {
      Argv.push_back(Argument.data());
    }
    // Failures are labelled with the first real argument, or "(none)" for the empty line.
    const std::string Name = Storage.size() > 1 ? Storage[1] : "(none)";
    testing::internal::CaptureStdout();
    const std::optional<int> Status =
        AnswerHelpOrVersion(static_cast<int>(Argv.size()), Argv.data());
    const std::string Printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Status, C.Status) << Name;
    // An empty expected text means nothing at all may be printed. Otherwise only a substring must
    // appear, so the "-h" case passes when the help text mentions --minimized.
    if (*C.Printed == '\0') {
      EXPECT_EQ(Printed, "") << Name;
    } else {
      EXPECT_NE(Printed.find(C.Printed), std::string::npos) << Name << ": " << Printed;
    }
  }
}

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
    // Presetting true tells the outcomes apart. The empty line expects false, so a good reading
    // sets the field itself. Each refused line expects true, so it was left untouched.
    Options.StartMinimised = true;
    testing::internal::CaptureStderr();
    const std::optional<int> Status =
        ReadCommandLine(QStringList{"sonarelle"} + C.Arguments, Options);
    const std::string Printed = testing::internal::GetCapturedStderr();
    const std::string Name = C.Arguments.join(' ').toStdString();
    EXPECT_EQ(Status, C.Status) << Name;
    EXPECT_EQ(Options.StartMinimised, C.StartMinimised) << Name;
    // Something reaches stderr exactly when a status comes back, and never otherwise.
    EXPECT_EQ(Printed.empty(), !C.Status.has_value()) << Name << ": " << Printed;
  }
}

}  // namespace
