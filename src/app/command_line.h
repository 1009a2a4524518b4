#pragma once

// The program's command line, read whole before any application object exists, so a wrong
// option is told and every run without a window starts without a display. Qt's own options
// (-platform, -style, ...) are left for the windows' toolkit.

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

// What the command line asks of this run; none of it is stored in the settings file.
struct TCommandLineOptions {
  // Starts as the Start Minimised setting does, for this run only.
  bool StartMinimised = false;
  // Runs the schedule with no window and no display, until SIGTERM, SIGINT or SIGHUP.
  bool NoWindow = false;
  // Print and end, without a window.
  bool ListDevices = false;
  bool Check = false;
  bool TestAlert = false;
  int NextFirings = 0;
  // Another settings file than the default one; empty: the default.
  QString SettingsFile;
  // --on: the day to print the plan of; --import-holidays: the calendar file to add.
  std::optional<QString> PlanDay;
  std::optional<QString> ImportCalendar;
  // --export, --import: the timetable's file (.json or .csv); --merge adds rather than replaces.
  std::optional<QString> ExportFile;
  std::optional<QString> ImportFile;
  bool Merge = false;
  // --set-password: reads the remote access password from standard input, stores its hash
  // and ends.
  bool SetPassword = false;
  // --listen: remote access on this address and port for this run.
  std::optional<std::string> ListenAddress;
  uint16_t ListenPort = 0;
  // --certificate and --key: HTTPS only.
  QString Certificate;
  QString Key;
  // --mqtt URL, --building NAME, --role leader|follower, --mqtt-ca FILE: this run's site,
  // taking the place of what the settings file says. --mqtt-password reads the broker's
  // password from standard input, keeps it in mqtt-password beside the settings file and ends.
  std::optional<QString> MqttUrl;
  std::optional<QString> Building;
  std::optional<QString> Role;
  QString MqttCa;
  bool MqttPassword = false;
  // --audit FROM [TO]: the days to compare the as-played log with the timetable over.
  std::optional<QString> AuditFrom;
  std::optional<QString> AuditTo;
  // --play: the event the running program is asked to play now.
  std::optional<QString> PlayEvent;
  // A test hook, hidden from --help: with --no-window, the ticker's thread sleeps this long
  // once, soon after the start, so a test sees the watchdog's pings stop and come back.
  int TestHookBlockTickerMs = 0;

  // True when no window is wanted at all.
  bool WithoutWindow() const {
    return NoWindow || ListDevices || Check || TestAlert || NextFirings > 0 || PlanDay ||
           ImportCalendar || AuditFrom || ExportFile || ImportFile || SetPassword || PlayEvent ||
           MqttPassword;
  }
};

extern TCommandLineOptions CommandLineOptions;

// Answers --help and --version on standard output, giving the exit status to end with;
// nothing otherwise. Run before the application object.
std::optional<int> AnswerHelpOrVersion(int Argc, char** Argv);

// The port remote access listens on when --listen names none.
constexpr uint16_t kDefaultRemotePort = 8380;

// "ADDR:PORT", "ADDR" (the default port), "[IPv6]:PORT"; false with Error when it is not one.
bool ReadListenAddress(const QString& Text, std::string& Address, uint16_t& Port,
                       std::string& Error);

// Fills Options from Arguments (the program's name first); a wrong option is written to
// standard error and gives the exit status to end with.
std::optional<int> ReadCommandLine(const QStringList& Arguments,
                                   TCommandLineOptions& Options = CommandLineOptions);

// The arguments as Qt would read them.
QStringList ArgumentList(int Argc, char** Argv);

// Arguments without the options the windows' toolkit takes for itself (-platform NAME,
// -style=NAME, -reverse, ...), with one dash or two.
QStringList WithoutToolkitOptions(const QStringList& Arguments);

// True when a window could be shown: a display or a Qt platform is named, in the environment
// or in Arguments (-platform).
bool DisplayNamed(const QStringList& Arguments);

// The settings file of this run, as an absolute path: --settings, or settings.xml in the
// maker's folder of the XDG config folder.
QString SettingsFileOf(const TCommandLineOptions& Options);

// The texts that --help and --version print.
QString HelpText();
QString VersionText();
