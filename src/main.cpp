#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "model/play_log.h"
#include "model/project_classes.h"
#include "model/settings_location.h"
#include "support/product_info.h"
#include "ui/about_dialog.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/event_properties.h"
#include "ui/holiday_commands.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/single_instance.h"

int main(int argc, char** argv) {
  if (const std::optional<int> Status = AnswerHelpOrVersion(argc, argv)) {
    return *Status;
  }
  // Holiday commands print and end before anything needs a display.
  if (const std::optional<int> Status = RunHolidayCommand(argc, argv)) {
    return *Status;
  }
  TApplication app(argc, argv);
  TApplication::setApplicationName(QString::fromUtf8(product_info::ProductName));
  TApplication::setOrganizationName(QString::fromUtf8(product_info::CompanyName));
  TApplication::setApplicationVersion(QString::fromUtf8(product_info::FileVersion));
  // The window groups under the installed desktop entry and its icon.
  TApplication::setDesktopFileName(QString::fromUtf8(product_info::AppId));
  if (const std::optional<int> Status = ReadCommandLine(TApplication::arguments())) {
    return *Status;
  }
  // A message box closed while the main window is in the tray must not end the program.
  TApplication::setQuitOnLastWindowClosed(false);
  // Ctrl+C or a shutdown ends the program as Exit does, saving the file.
  app.HandleTerminationSignals([] {
    if (fmMain != nullptr) {
      fmMain->close();
    }
  });

  // A second program on the same settings file would ring every bell twice and overwrite the
  // first one's saves: it shows the first one's window instead and ends.
  TSingleInstance instance(SettingsFolder() + QStringLiteral("settings.xml"));
  if (!instance.Claim()) {
    return 0;
  }

  // The schedule's ticker is a Qt timer, so the schedule comes right after the application
  // object, still before any window.
  Schedule = new TSchedule;
  // Ended after the engine, the last thing that reports.
  const std::unique_ptr<TPlayLog> playLog =
      StartPlayLog(Schedule->Events.get(), DeviceNameAt, ReportAudioError);
  fmMain = new TfmMain;
  fmEventProperties = new TfmEventProperties(fmMain);
  fmAbout = new TfmAbout(fmMain);
  fmSettings = new TfmSettings(fmMain);
  QObject::connect(fmMain, &TfmMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  QObject::connect(&instance, &TSingleInstance::ActivationRequested, fmMain,
                   &TfmMain::BringToFront);
  fmMain->ShowAtStart();
  const int result = TApplication::exec();

  delete fmSettings;
  delete fmAbout;
  delete fmEventProperties;
  delete fmMain;
  delete Schedule;
  Schedule = nullptr;
  ShutdownAudio();
  return result;
}
