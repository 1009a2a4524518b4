/*
 * Reads the program's command line with QCommandLineParser into the global CommandLineOptions. Two
 * tables, switches bound to bool members and options with a value, feed the parser and its help
 * text alike, so one row adds an option everywhere. AnswerHelpOrVersion reads the raw arguments
 * and needs no application object; WithoutToolkitOptions takes Qt's own options out;
 * ReadCommandLine then checks each value and fills the options, returning an exit status on error
 * or nothing to go on. ReadListenAddress and SettingsFileOf turn two of the values into what the
 * program uses.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QString>

#include <cstdio>

#include "model/settings_location.h"
#include "support/product_info.h"

// Filled by ReadCommandLine.
TCommandLineOptions CommandLineOptions;

namespace {

// Field points at a bool member of TCommandLineOptions; ReadCommandLine sets each through it.
struct TSwitch {
  const char* Name;
  const char* Description;
  bool TCommandLineOptions::*Field;
};

// One entry per option.
const TSwitch Switches[] = {
    {"minimized",
     "Start minimised (hidden in the notification area when Minimise To Tray is on), as the "
     "Start Minimised setting does, for this run only.",
     &TCommandLineOptions::StartMinimised},
    {"no-window",
     "Runs the schedule of the settings file with no window and no display, writing errors "
     "and what plays to standard error, until SIGTERM, SIGINT (Ctrl+C) or SIGHUP ends it; the "
     "settings file is saved then.",
     &TCommandLineOptions::NoWindow},
    {"list-devices",
     "Prints the audio outputs, one a line, the one the schedule plays on marked with *, and "
     "exits.",
     &TCommandLineOptions::ListDevices},
    {"check",
     "Checks the settings file and prints what is wrong: a file that cannot be read, audio "
     "files missing or of a kind that cannot play, an output that is not present, events that "
     "can never play, holidays and day-type dates that cannot be used. Exits with 0 only when "
     "nothing is wrong.",
     &TCommandLineOptions::Check},
    {"merge",
     "With --import: adds the file's events, holidays and day types to the timetable rather "
     "than replacing it; an event equal to one there is not added twice.",
     &TCommandLineOptions::Merge},
    {"set-password",
     "Reads the remote access password from standard input (without echo on a terminal), "
     "keeps only its Argon2id hash in remote-password beside the settings file, and exits.",
     &TCommandLineOptions::SetPassword},
    {"mqtt-password",
     "Reads the MQTT broker's password from standard input (without echo on a terminal), keeps "
     "it in mqtt-password (readable by this user only) beside the settings file, and exits.",
     &TCommandLineOptions::MqttPassword},
    {"test-alert",
     "Sends one test alert to the webhook and the command the settings file names, says what "
     "happened and exits with 0 only when every one took it.",
     &TCommandLineOptions::TestAlert},
};

// ValueName is what the help shows for the option's value.
struct TValueOption {
  const char* Name;
  const char* ValueName;
  const char* Description;
};

// Options with a value; --on and --import-holidays print or change the settings file and end,
// without a window.
const TValueOption ValueOptions[] = {
    {"settings", "FILE",
     "Uses FILE as the settings file instead of ~/.config/Veltrano/Sonarelle/settings.xml, "
     "with the windows and without."},
    {"next", "N", "Prints the next N firings from now, one a line, and exits."},
    {"on", "YYYY-MM-DD",
     "Prints what plays on that date, one firing a line, or why nothing plays, and exits."},
    {"import-holidays", "FILE.ics",
     "Adds the holidays of an iCalendar file to the settings file and exits. While the program "
     "runs on that file, the running program adds them."},
    {"export", "FILE",
     "Writes the timetable (events, holidays, day types) to FILE as JSON, or its events as CSV, "
     "by FILE's extension (.json, .csv), and exits."},
    {"import", "FILE",
     "Replaces the timetable with the one in FILE (.json or .csv; see --merge) and exits; "
     "nothing changes when any field is wrong. While the program runs on the settings file, "
     "the running program imports it."},
    {"listen", "ADDR:PORT",
     "Serves the remote access page and API on this address (port 8380 when none is given), "
     "with the windows and without. Needs a password set with --set-password."},
    {"certificate", "FILE",
     "With --key: remote access over HTTPS only, with this certificate (PEM)."},
    {"key", "FILE", "The private key (PEM) of --certificate."},
    {"mqtt", "URL",
     "Joins the site of URL (mqtt://USER@HOST:1883/SITE, or mqtts://USER@HOST:8883/SITE for "
     "TLS) through its MQTT broker, in place of the settings file's site."},
    {"building", "NAME", "This building's name within its site."},
    {"role", "ROLE",
     "leader: publishes this timetable to the site; follower: plays the site's timetable, "
     "which it keeps for when the broker is away."},
    {"mqtt-ca", "FILE", "The certificate authorities (PEM) an mqtts:// broker is checked with."},
    {"audit", "FROM",
     "Compares the as-played log with what the timetable and the holidays say should have "
     "played from FROM to TO (YYYY-MM-DD, both days included; TO, the next argument, is FROM "
     "when left out), prints one line per difference (missed, failed, skipped, late, twice, "
     "unexpected) and exits with 0 only when there is none."},
    {"play", "NAME",
     "Asks the program running the settings file to play the event called NAME now, whatever "
     "its time and priority, and exits: 0 when it took it, 1 when no program runs that file, 2 "
     "when it has no such event."},
};

// Each use builds a fresh parser holding every option, so help, the first reading and the full
// reading agree.
struct TParser {
  QCommandLineParser Parser;
  // Not addHelpOption(): its --help-all needs the application object.
  QCommandLineOption Help{QStringList{"h", "help"}, "Displays help on commandline options."};
  QCommandLineOption Version{QStringList{"v", "version"}, "Displays version information."};
  // Hidden from the help but parsed like the rest.
  QCommandLineOption BlockTickerHook{"test-hook-block-ticker-ms", "A test hook.", "MS"};

  TParser() {
    Parser.addOption(Help);
    Parser.addOption(Version);
    BlockTickerHook.setFlags(QCommandLineOption::HiddenFromHelp);
    Parser.addOption(BlockTickerHook);
    Parser.setApplicationDescription(
        "Plays audio files on a weekly timetable: each event starts its file at a time of day "
        "on the chosen days of the week, on the chosen audio output.");
    for (const TSwitch& Switch : Switches) {
      Parser.addOption(QCommandLineOption(Switch.Name, Switch.Description));
    }
    for (const TValueOption& Option : ValueOptions) {
      Parser.addOption(QCommandLineOption(Option.Name, Option.Description, Option.ValueName));
    }
  }
};

// Qt's own options, taken by QGuiApplication and QApplication from the command line.
const char* const ToolkitOptionsWithValue[] = {"platform",
                                               "platformpluginpath",
                                               "platformtheme",
                                               "plugin",
                                               "qwindowgeometry",
                                               "geometry",
                                               "qwindowicon",
                                               "icon",
                                               "qwindowtitle",
                                               "title",
                                               "display",
                                               "session",
                                               "style",
                                               "stylesheet",
                                               "name"};
// These take no value.
const char* const ToolkitSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Flushed at once so the text appears even when the program exits right after.
void Print(std::FILE* Stream, const QString& Text) {
  std::fputs(Text.toLocal8Bit().constData(), Stream);
  std::fflush(Stream);
}

}  // namespace

// The usage line starts "Usage: " and then the started path; the characters from 7 up to "
// [options]" are replaced, so "Usage: /usr/bin/sonarelle [options]" becomes "Usage: sonarelle
// [options]".
QString HelpText() {
  TParser Parser;
  // The usage line names the program as installed, not the path it was started from.
  QString Text = Parser.Parser.helpText();
  const qsizetype Options = Text.indexOf(QLatin1String(" [options]"));
  if (Text.startsWith(QLatin1String("Usage: ")) && Options > 0) {
    Text.replace(7, Options - 7, QStringLiteral("sonarelle"));
  }
  return Text;
}

QString VersionText() {
  return QStringLiteral("%1 %2\n").arg(QString::fromUtf8(product_info::ProductName),
                                       QString::fromUtf8(product_info::FileVersion));
}

// parse, not process: a bad or unknown option is not an error here. Help is checked first, so both
// given prints the help. 0 is the exit status; nothing means go on.
std::optional<int> AnswerHelpOrVersion(int Argc, char** Argv) {
  TParser Parser;
  // Unknown options are left for the second reading: Qt takes its own ones out first.
  Parser.Parser.parse(ArgumentList(Argc, Argv));
  if (Parser.Parser.isSet(Parser.Help)) {
    Print(stdout, HelpText());
    return 0;
  }
  if (Parser.Parser.isSet(Parser.Version)) {
    Print(stdout, VersionText());
    return 0;
  }
  return std::nullopt;
}

// Decoded in the local 8-bit encoding, the program's own path included.
QStringList ArgumentList(int Argc, char** Argv) {
  QStringList Arguments;
  for (int i = 0; i < Argc; ++i) {
    Arguments << QString::fromLocal8Bit(Argv[i]);
  }
  return Arguments;
}

// Qt's options are removed with their values; everything else is kept in order. Example: "--style
// fusion --next 3" keeps only "--next 3", and "-style=fusion" goes as one argument.
QStringList WithoutToolkitOptions(const QStringList& Arguments) {
  QStringList kept;
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& argument = Arguments[i];
    if (i == 0) {
      kept << argument;
      continue;
    }
    // Everything after "--" is the program's own.
    if (argument == QLatin1String("--")) {
      kept += Arguments.mid(i);
      break;
    }
    QString name = argument;
    // One dash less, so "--style" and "-style" both compare as "-style".
    if (name.startsWith(QLatin1String("--"))) {
      name.remove(0, 1);
    }
    // Not an option: a value or positional argument such as the second date of --audit.
    if (!name.startsWith(QLatin1Char('-'))) {
      kept << argument;
      continue;
    }
    // The name is what follows the dash, up to any "=".
    name = name.mid(1).section(QLatin1Char('='), 0, 0);
    const bool inlineValue = argument.contains(QLatin1Char('='));
    bool toolkit = false;
    for (const char* option : ToolkitOptionsWithValue) {
      if (name == QLatin1String(option)) {
        toolkit = true;
        // "-style fusion": the value is the next argument.
        if (!inlineValue) {
          // A value in the next argument is skipped with it; given last, the loop then simply
          // ends.
          ++i;
        }
      }
    }
    for (const char* option : ToolkitSwitches) {
      // A switch written with "=" is not Qt's and stays.
      toolkit = toolkit || (name == QLatin1String(option) && !inlineValue);
    }
    if (toolkit) {
      continue;
    }
    kept << argument;
    // The value of one of ours is kept whatever it looks like.
    for (const TValueOption& option : ValueOptions) {
      if (argument == QLatin1String("--") + QLatin1String(option.Name) &&
          i + 1 < Arguments.size()) {
        kept << Arguments[++i];
      }
    }
  }
  return kept;
}

// True when an environment variable names a display or platform, or a -platform option is given in
// any of its four forms.
bool DisplayNamed(const QStringList& Arguments) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (!qEnvironmentVariableIsEmpty(variable)) {
      return true;
    }
  }
  for (const QString& argument : Arguments) {
    if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform") ||
        argument.startsWith(QLatin1String("-platform=")) ||
        argument.startsWith(QLatin1String("--platform="))) {
      return true;
    }
  }
  return false;
}

// Any error prints a line to standard error and returns 2, with Options filled only up to that
// point; nothing means every value was read.
std::optional<int> ReadCommandLine(const QStringList& Arguments, TCommandLineOptions& Options) {
  TParser Parser;
  if (!Parser.Parser.parse(Arguments)) {
    Print(stderr, QStringLiteral("sonarelle: %1\nTry 'sonarelle --help' for more information.\n")
                      .arg(Parser.Parser.errorText()));
    return 2;
  }
  // --audit FROM TO: the only option followed by a second value.
  const qsizetype positional = Parser.Parser.isSet(QStringLiteral("audit")) ? 1 : 0;
  if (Parser.Parser.positionalArguments().size() > positional) {
    Print(stderr, QStringLiteral("sonarelle: unexpected argument '%1'\n")
                      .arg(Parser.Parser.positionalArguments().at(positional)));
    return 2;
  }
  int next = 0;
  if (Parser.Parser.isSet(QStringLiteral("next"))) {
    bool number = false;
    const QString value = Parser.Parser.value(QStringLiteral("next"));
    next = value.toInt(&number);
    // A count of at least 1; text that is not a number fails toInt.
    if (!number || next < 1) {
      Print(stderr,
            QStringLiteral("sonarelle: --next takes a count of 1 or more, not '%1'\n").arg(value));
      return 2;
    }
  }
  for (const TSwitch& Switch : Switches) {
    // Every switch is set, true or false, so values from an earlier reading do not remain.
    Options.*Switch.Field = Parser.Parser.isSet(Switch.Name);
  }
  Options.NextFirings = next;
  if (Parser.Parser.isSet(Parser.BlockTickerHook)) {
    bool number = false;
    Options.TestHookBlockTickerMs = Parser.Parser.value(Parser.BlockTickerHook).toInt(&number);
    if (!number || Options.TestHookBlockTickerMs < 0) {
      Print(stderr, QStringLiteral("sonarelle: --test-hook-block-ticker-ms takes milliseconds\n"));
      return 2;
    }
  }
  // Empty when not given; SettingsFileOf then uses the default file.
  Options.SettingsFile = Parser.Parser.value(QStringLiteral("settings"));
  auto valueOf = [&Parser](const char* Name) -> std::optional<QString> {
    if (!Parser.Parser.isSet(QLatin1String(Name))) {
      return std::nullopt;
    }
    return Parser.Parser.value(QLatin1String(Name));
  };
  if (const std::optional<QString> listen = valueOf("listen")) {
    std::string address;
    uint16_t port = 0;
    std::string error;
    if (!ReadListenAddress(*listen, address, port, error)) {
      Print(stderr, QStringLiteral("sonarelle: --listen: %1\n").arg(QString::fromStdString(error)));
      return 2;
    }
    Options.ListenAddress = address;
    Options.ListenPort = port;
  }
  Options.Certificate = valueOf("certificate").value_or(QString());
  Options.Key = valueOf("key").value_or(QString());
  // Either both or neither.
  if (Options.Certificate.isEmpty() != Options.Key.isEmpty()) {
    Print(stderr, QStringLiteral("sonarelle: --certificate and --key go together\n"));
    return 2;
  }
  Options.PlanDay = valueOf("on");
  Options.ImportCalendar = valueOf("import-holidays");
  Options.ExportFile = valueOf("export");
  Options.ImportFile = valueOf("import");
  Options.AuditFrom = valueOf("audit");
  // Cleared first, so an earlier TO does not remain when this reading has none.
  Options.AuditTo = std::nullopt;
  if (Options.AuditFrom && !Parser.Parser.positionalArguments().isEmpty()) {
    Options.AuditTo = Parser.Parser.positionalArguments().constFirst();
  }
  Options.PlayEvent = valueOf("play");
  Options.MqttUrl = valueOf("mqtt");
  Options.Building = valueOf("building");
  Options.Role = valueOf("role");
  if (Options.Role && *Options.Role != QLatin1String("leader") &&
      *Options.Role != QLatin1String("follower")) {
    Print(stderr, QStringLiteral("sonarelle: --role is leader or follower\n"));
    return 2;
  }
  Options.MqttCa = valueOf("mqtt-ca").value_or(QString());
  return std::nullopt;
}

bool ReadListenAddress(const QString& Text, std::string& Address, uint16_t& Port,
                       std::string& Error) {
  QString host = Text;
  QString port;
  if (Text.startsWith(QLatin1Char('['))) {
    const qsizetype close = Text.indexOf(QLatin1Char(']'));
    // After "]" only a colon or the end may follow.
    if (close < 0 || (close + 1 < Text.size() && Text[close + 1] != QLatin1Char(':'))) {
      Error = QStringLiteral("\"%1\" is not ADDR:PORT").arg(Text).toStdString();
      return false;
    }
    host = Text.mid(1, close - 1);
    port = Text.mid(close + 2);
  } else if (Text.count(QLatin1Char(':')) == 1) {
    host = Text.section(QLatin1Char(':'), 0, 0);
    port = Text.section(QLatin1Char(':'), 1);
  }
  if (host.isEmpty()) {
    Error = QStringLiteral("\"%1\" names no address (127.0.0.1 for this machine only)")
                .arg(Text)
                .toStdString();
    return false;
  }
  Port = kDefaultRemotePort;
  // A trailing colon with nothing after it still goes through the test, and the empty port fails
  // toUInt there.
  if (!port.isEmpty() || Text.endsWith(QLatin1Char(':'))) {
    bool number = false;
    const uint value = port.toUInt(&number);
    // Anything over 65535 is refused, and 0 is taken only when written as "0".
    if (!number || value > 65535 || (value == 0 && port != QLatin1String("0"))) {
      Error = QStringLiteral("\"%1\" is not a port (1 to 65535)").arg(port).toStdString();
      return false;
    }
    Port = static_cast<uint16_t>(value);
  }
  Address = host.toStdString();
  return true;
}

// A given path is made absolute against the current folder; none given means settings.xml in
// SettingsFolder().
QString SettingsFileOf(const TCommandLineOptions& Options) {
  if (Options.SettingsFile.isEmpty()) {
    return SettingsFolder() + QStringLiteral("settings.xml");
  }
  return QFileInfo(Options.SettingsFile).absoluteFilePath();
}
