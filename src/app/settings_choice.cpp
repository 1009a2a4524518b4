#include "app/settings_choice.h"

#include "model/project_classes.h"

void ApplySettings(TSchedule& Target, const TSettingsChoice& Choice) {
  // A blank selection must not leave the events with no output at all.
  if (Choice.AudioDevice >= 0) {
    // The shown name comes again when the output is next resolved.
    if (Target.AudioDeviceName != Choice.AudioDeviceName) {
      Target.AudioDeviceShownName.clear();
    }
    Target.AudioDeviceName = Choice.AudioDeviceName;
    Target.SetAudioDevice(Choice.AudioDevice);
  } else {
    Target.SetAudioDevice(Target.AudioDevice());
  }
  Target.MinimiseToTray = Choice.MinimiseToTray;
  Target.StartMinimised = Choice.StartMinimised;
  Target.Remote = Choice.Remote;
  Target.SetModified(true);
}
