#include "app/settings_choice.h"

#include "model/project_classes.h"

void ApplySettings(TSchedule& Target, const TSettingsChoice& Choice) {
  // A blank selection must not leave the events with no output at all.
  if (Choice.AudioDevice >= 0) {
    Target.AudioDeviceName = Choice.AudioDeviceName;
    Target.SetAudioDevice(Choice.AudioDevice);
  } else {
    Target.SetAudioDevice(Target.AudioDevice());
  }
  Target.MinimiseToTray = Choice.MinimiseToTray;
  Target.StartMinimised = Choice.StartMinimised;
  Target.SetModified(true);
}
