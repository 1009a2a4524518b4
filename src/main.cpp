#include <QCoreApplication>

#include <iostream>
#include <memory>

#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/output_choice.h"
#include "model/play_log.h"
#include "model/project_classes.h"
#include "support/product_info.h"
#include "ui/about_dialog.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/event_properties.h"
#include "ui/holiday_commands.h"
#include "ui/main_window.h"
#include "ui/run_without_window.h"
#include "ui/settings_dialog.h"
#include "ui/single_instance.h"

namespace {

int RunWithWindows(TApplication& App) {
  // The window groups under the installed desktop entry and its icon.
  TApplication::setDesktopFileName(QString::fromUtf8(product_info::AppId));
  // A message box closed while the main window is in the tray must not end the program.
  TApplication::setQuitOnLastWindowClosed(false);
  // Ctrl+C or a shutdown ends the program as Exit does, saving the file; also when it cannot
  // be saved (the schedule is kept elsewhere then).
  // One that comes while the main window is still being made (a box about the settings file
  // is open) ends that box, and the window as soon as it is there.
  static bool endAtStart = false;
  App.HandleTerminationSignals([] {
    if (fmMain != nullptr) {
      fmMain->EndOnSignal();
    } else {
      endAtStart = true;
      QCoreApplication::exit(0);
    }
  });

  // A second program on the same settings file would ring every bell twice and overwrite the
  // first one's saves: it shows the first one's window instead and ends.
  TSingleInstance instance(SettingsFileOf(CommandLineOptions));
  if (!instance.Claim()) {
    return 0;
  }

  // The schedule's ticker is a Qt timer, so the schedule comes right after the application
  // object, still before any window.
  Schedule = new TSchedule;
  ReportHolidaySkips(*Schedule->Events);
  fmMain = new TfmMain;
  fmEventProperties = new TfmEventProperties(fmMain);
  fmAbout = new TfmAbout(fmMain);
  fmSettings = new TfmSettings(fmMain);
  QObject::connect(
      fmMain, &TfmMain::Closed, &App, [] { QCoreApplication::exit(fmMain->ExitStatus()); },
      Qt::QueuedConnection);
  QObject::connect(&instance, &TSingleInstance::ActivationRequested, fmMain,
                   &TfmMain::BringToFront);
  fmMain->ShowAtStart();
  if (endAtStart) {
    fmMain->EndOnSignal();
  }
  const int result = TApplication::exec();

  delete fmSettings;
  delete fmAbout;
  delete fmEventProperties;
  delete fmMain;
  delete Schedule;
  Schedule = nullptr;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> Status = AnswerHelpOrVersion(argc, argv)) {
    return *Status;
  }
  // Holiday commands print and end before anything needs a display.
  if (const std::optional<int> Status = RunHolidayCommand(argc, argv)) {
    return *Status;
  }
  // Without a window no display is needed: no QApplication, no widget.
  const bool withoutWindow = WantsNoWindow(argc, argv);
  std::unique_ptr<QCoreApplication> app;
  if (withoutWindow) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<TApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QString::fromUtf8(product_info::ProductName));
  QCoreApplication::setOrganizationName(QString::fromUtf8(product_info::CompanyName));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(product_info::FileVersion));
  if (const std::optional<int> Status = ReadCommandLine(QCoreApplication::arguments())) {
    return *Status;
  }

  // Ended after the engine, the last thing that reports. Without a window each line is
  // echoed on standard error, where a service's journal reads it.
  std::unique_ptr<TPlayLog> playLog;
  if (!withoutWindow || CommandLineOptions.NoWindow) {
    TLogLineObserver echo;
    if (CommandLineOptions.NoWindow) {
      echo = [](const std::string& Line) { std::cerr << Line << std::endl; };
    }
    playLog = StartPlayLog(nullptr, PlayingOutputName, ReportAudioError, PlayLogFolder(), echo);
  }
  const int result = withoutWindow ? RunWithoutWindow(CommandLineOptions)
                                   : RunWithWindows(static_cast<TApplication&>(*app));
  // Every event is gone by now; the engine ends last.
  ShutdownAudio();
  playLog.reset();
  return result;
}
