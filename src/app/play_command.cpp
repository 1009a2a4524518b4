/*
 * Both sides of --play. The asking side sends the event's name over the single-instance channel as
 * the "play" command. The running program's command handler finds the event by name and starts it,
 * and the reply's status and text travel back to the asking side.
 */
#include "app/play_command.h"

#include <iostream>

#include "app/command_line.h"
#include "model/project_classes.h"

namespace {
// The channel's word for it.
constexpr const char* kPlayCommand = "play";
}  // namespace

TInstanceReply PlayEventNamed(TSchedule& Document, const std::string& Name) {
  // A search in list order, so when several events share the name only the first is tried, even
  // when it cannot sound.
  for (int32_t i = 0; i < Document.Events->Count(); ++i) {
    TEvent& event = *Document.Events->GetItem(i);
    if (event.Name() != Name) {
      continue;
    }
    if (!event.Play()) {
      return {1, "\"" + Name + "\" cannot sound: " + event.LastFailure() + "\n"};
    }
    return {0, "Playing \"" + Name + "\".\n"};
  }
  return {2, "No event is called \"" + Name + "\" in " + Document.FileName + ".\n"};
}

int PlayInRunningProgram(const QString& SettingsFile, const std::string& Name, std::ostream& Out,
                         std::ostream& Err) {
  // Only a running program plays: this side never sounds anything itself.
  TRunningProgramRequest request;
  request.Command = kPlayCommand;
  request.Payload = [&] { return std::optional<QByteArray>(QByteArray::fromStdString(Name)); };
  request.What = "the event";
  request.Undone = "Nothing was played.";
  // The exchange with the running program is given 5000 ms.
  request.TimeoutMs = 5000;
  return AskRunningProgram(SettingsFile, request, Out, Err);
}

std::optional<int> RunPlayCommand(const TCommandLineOptions& Options) {
  if (!Options.PlayEvent) {
    return std::nullopt;
  }
  return PlayInRunningProgram(SettingsFileOf(Options), Options.PlayEvent->toStdString(), std::cout,
                              std::cerr);
}

bool IsPlayCommand(const QByteArray& Command) {
  return Command == kPlayCommand;
}
