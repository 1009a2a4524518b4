#pragma once

// The program's command line. --help and --version are answered before the application
// object exists, so they work without a display; the other options are read after it, from
// the arguments Qt's own options (-platform, -style, ...) have been taken out of.

#include <QStringList>

#include <optional>

// What the command line asks of this run; none of it is stored in the settings file.
struct TCommandLineOptions {
  // Starts as the Start Minimised setting does, for this run only.
  bool StartMinimised = false;
  // Runs the schedule with no window and no display, until SIGTERM or SIGINT.
  bool NoWindow = false;
  // Print and end, without a window.
  bool ListDevices = false;
  bool Check = false;
  int NextFirings = 0;
  // Another settings file than the default one; empty: the default.
  QString SettingsFile;

  // True when no window is wanted at all.
  bool WithoutWindow() const { return NoWindow || ListDevices || Check || NextFirings > 0; }
};

extern TCommandLineOptions CommandLineOptions;

// Answers --help and --version on standard output, giving the exit status to end with;
// nothing otherwise. Run before the application object.
std::optional<int> AnswerHelpOrVersion(int Argc, char** Argv);

// Fills Options from Arguments (the program's name first); a wrong option is written to
// standard error and gives the exit status to end with.
std::optional<int> ReadCommandLine(const QStringList& Arguments,
                                   TCommandLineOptions& Options = CommandLineOptions);

// The value of an option read before the application object (--on, --import-holidays,
// --settings); nothing when it is not given.
std::optional<QString> EarlyOptionValue(int Argc, char** Argv, const QString& Name);

// True when Arguments ask for a run without any window (--no-window, --list-devices, --next,
// --check): the program then makes no QApplication.
bool WantsNoWindow(int Argc, char** Argv);

// The settings file of this run, as an absolute path: --settings, or settings.xml in the
// maker's folder of the XDG config folder.
QString SettingsFileOf(const TCommandLineOptions& Options);

// The texts that --help and --version print.
QString HelpText();
QString VersionText();
