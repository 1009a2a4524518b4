#pragma once

// What the program does without any window or display: the schedule run (--no-window) and
// the commands that print and end (--list-devices, --next, --check). Needs a QCoreApplication
// and makes no widget.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct TCommandLineOptions;
class TSingleInstance;
struct TOutputChoice;
class TSchedule;
class TScheduleSession;

// A surface started on the run's session once its schedule is loaded (remote access): what it
// returns is kept until the run ends; nullptr ends the run at once with 1 (it told why).
using TSessionStart = std::function<std::shared_ptr<void>(TScheduleSession& Session)>;

// Runs what Options ask for; returns the exit status.
int RunWithoutWindow(const TCommandLineOptions& Options, const TSessionStart& OnSession = {});

// Runs the schedule of SettingsFile on the outputs until SIGTERM, SIGINT or SIGHUP, then saves
// it. Errors go to standard error. 0 when it ended and saved; non-zero when the file could not be
// written then (the schedule is kept elsewhere). Another run on the same file, or no way to
// make sure there is none: it ends at once, non-zero, saying which process holds the file.
// Under a service manager it tells it of readiness, its next firing and its end, and pings its
// watchdog from the ticker (app/service_notifier.h). BlockTickerMs: the test hook of
// TCommandLineOptions.
int RunSchedule(const QString& SettingsFile, int BlockTickerMs = 0,
                const TSessionStart& OnSession = {});

// "another run (process 1234)", or without the process when it is not known.
std::string HolderText(const TSingleInstance& Instance);

// The schedule's output among those listed now, as the player resolves it.
TOutputChoice ChosenOutput(const TSchedule& Document);

// What keeps events of Document from sounding, one sentence each: audio files missing, not
// files or of a kind that does not play, an output that is not among Devices.
std::vector<std::string> ScheduleProblems(const TSchedule& Document,
                                          const std::vector<std::string>& Devices);

// The first Count firings after From, one a line ("Mon 2026-12-14 08:00:00  Name  File", then
// TargetNote in brackets when it says anything), or one line saying that nothing plays.
std::vector<std::string> DescribeNextFirings(const TSchedule& Document, const QDateTime& From,
                                             int Count);

// The outputs, one a line, the schedule's own marked with "* ", the others indented as much.
void PrintDevices(const std::vector<std::string>& Devices, int32_t Chosen, std::ostream& Out);
