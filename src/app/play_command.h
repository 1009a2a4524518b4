#pragma once

// --play NAME: the program running a settings file plays one of its events now, asked
// through its single-instance channel, so that a wall button, a script or a fire panel
// contact can sound an alarm or an announcement.

#include <QString>

#include <optional>
#include <ostream>
#include <string>

#include "app/single_instance.h"

struct TCommandLineOptions;
class TSchedule;

// The running program's side: plays the first event called Name now. 0 when it was started,
// 1 when it cannot sound (why), 2 when no event has that name.
TInstanceReply PlayEventNamed(TSchedule& Document, const std::string& Name);

// The asking side. 0 when the running program took it, 1 when no program runs SettingsFile
// (or it could not sound it), 2 for a name it does not know.
int PlayInRunningProgram(const QString& SettingsFile, const std::string& Name, std::ostream& Out,
                         std::ostream& Err);

// Whether a command on the channel is the one --play sends.
bool IsPlayCommand(const QByteArray& Command);

// Runs --play when Options hold it; nothing otherwise.
std::optional<int> RunPlayCommand(const TCommandLineOptions& Options);
