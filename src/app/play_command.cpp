#include "app/play_command.h"

#include <iostream>

#include "app/command_line.h"
#include "model/project_classes.h"

namespace {
// The channel's word for it.
constexpr const char* kPlayCommand = "play";
}  // namespace

TInstanceReply PlayEventNamed(TSchedule& Document, const std::string& Name) {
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
  const std::optional<TInstanceReply> reply =
      TSingleInstance::Send(SettingsFile, kPlayCommand, QByteArray::fromStdString(Name), 5000);
  if (!reply) {
    Err << "No program runs " << SettingsFile.toStdString() << "; nothing was played.\n";
    return 1;
  }
  (reply->Status == 0 ? Out : Err) << reply->Text;
  return reply->Status;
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
