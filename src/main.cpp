#include <QCoreApplication>

#include <iostream>
#include <memory>
#include <optional>

#include "app/alerts.h"
#include "app/clock_watch.h"
#include "app/command_line.h"
#include "app/holiday_commands.h"
#include "app/play_command.h"
#include "app/run_record.h"
#include "app/run_without_window.h"
#include "app/schedule_session.h"
#include "app/service_notifier.h"
#include "app/single_instance.h"
#include "app/stderr_relay.h"
#include "app/termination_signals.h"
#include "app/timetable_commands.h"
#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/output_choice.h"
#include "model/play_log.h"
#include "model/project_classes.h"
#include "remote/password.h"
#include "remote/remote_access.h"
#include "site/site_link.h"
#include "site/site_options.h"
#include "support/product_info.h"
#if SONARELLE_WITH_WINDOWS
#include <QTimeZone>

#include "model/clock.h"
#include "ui/about_dialog.h"
#include "ui/application.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#endif

namespace {

// Asked of this run on the command line or in the settings file; checked before anything
// starts.
std::optional<TRemoteOptions> RemoteAsked;

std::shared_ptr<void> StartRemote(TScheduleSession& Session) {
  std::shared_ptr<void> access = StartRemoteAccess(Session, *RemoteAsked);
  // Remote access from the settings file that cannot start was told; the bells go on.
  if (!access && !RemoteAsked->Required) {
    return std::make_shared<int>(0);
  }
  return access;
}

// The site this building follows or leads, by the command line over the settings file; an
// empty holder when there is none, nullptr (said why) when the one named cannot be used.
std::shared_ptr<void> StartSite(TScheduleSession& Session) {
  std::string error;
  const std::optional<TSiteOptions> site = SiteOptionsFor(
      CommandLineOptions, Session.Document().Site, SettingsFileOf(CommandLineOptions), error);
  if (!error.empty()) {
    std::cerr << "sonarelle: " << error << std::endl;
    return nullptr;
  }
  if (!site) {
    return std::make_shared<int>(0);
  }
  return StartSiteLink(Session, *site);
}

// Every surface on the run's session; the site first, so that a follower is read-only before
// any other surface can change it.
std::shared_ptr<void> StartSurfaces(TScheduleSession& Session) {
  std::shared_ptr<void> site = StartSite(Session);
  if (!site) {
    return nullptr;
  }
  std::shared_ptr<void> remote;
  if (RemoteAsked) {
    remote = StartRemote(Session);
    if (!remote) {
      return nullptr;
    }
  }
  // Members end in reverse: the remote access before the site it asks about.
  struct TBoth {
    std::shared_ptr<void> Site;
    std::shared_ptr<void> Remote;
  };
  return std::make_shared<TBoth>(TBoth{std::move(site), std::move(remote)});
}

#if SONARELLE_WITH_WINDOWS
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
  switch (instance.Claim()) {
    case TSingleInstance::TClaim::Claimed:
      break;
    case TSingleInstance::TClaim::HeldByAnother:
      // Started from a terminal, nothing else would show that anything happened.
      std::cerr << "sonarelle: already running";
      if (instance.HolderPid() > 0) {
        std::cerr << " (pid " << instance.HolderPid() << ")";
      }
      std::cerr << " for " << SettingsFileOf(CommandLineOptions).toStdString()
                << ": its window was brought to the front." << std::endl;
      return 0;
    case TSingleInstance::TClaim::Impossible:
      std::cerr << "sonarelle: cannot make sure no other run plays "
                << SettingsFileOf(CommandLineOptions).toStdString() << ": " << instance.Problem()
                << "; this one ends." << std::endl;
      return 1;
  }

  // The schedule's ticker is a Qt timer, so the schedule comes right after the application
  // object, still before any window.
  Schedule = new TSchedule;
  ReportHolidaySkips(*Schedule->Events);
  fmMain = new TfmMain;
  fmEventProperties = new TfmEventProperties(fmMain);
  fmAbout = new TfmAbout(fmMain);
  fmSettings = new TfmSettings(fmMain);
  // The same hash file as --set-password writes.
  fmSettings->SetPasswordStore([](const std::string& Password) {
    return StorePassword(SettingsFileOf(CommandLineOptions), Password);
  });
  QObject::connect(
      fmMain, &TfmMain::Closed, &App, [] { QCoreApplication::exit(fmMain->ExitStatus()); },
      Qt::QueuedConnection);
  QObject::connect(&instance, &TSingleInstance::ActivationRequested, fmMain,
                   &TfmMain::BringToFront);
  // Other starts hand their changes to the window's schedule; its auto-save writes them.
  instance.SetCommandHandler([](const QByteArray& Command, const QByteArray& Payload) {
    // The window shows the events it holds; a timetable swapped beneath it is not for here.
    if (Command == kImportTimetableCommand) {
      return TInstanceReply{1,
                            "The program's window runs this settings file: end it and import "
                            "again. Nothing was imported.\n"};
    }
    // Played at once, dialog or not: an alarm does not wait for a window.
    if (IsPlayCommand(Command)) {
      return PlayEventNamed(*Schedule, Payload.toStdString());
    }
    if (Command != "import-holidays") {
      return TInstanceReply{1, "The window does not take \"" + Command.toStdString() + "\".\n"};
    }
    // An open dialog holds its own copy of the schedule's parts and would put it back.
    if (QApplication::activeModalWidget() != nullptr) {
      return TInstanceReply{1,
                            "The program's window has a dialog open; close it and import again. "
                            "Nothing was imported.\n"};
    }
    return AddHolidaysFromText(*Schedule, Payload.toStdString(), WallClockNow().date(),
                               QTimeZone::systemTimeZone());
  });
  fmMain->ShowAtStart();
  if (endAtStart) {
    fmMain->EndOnSignal();
  }
  // Started as a service with a window too: the manager hears as from the run without one.
  // The window's session: a change in Settings reaches the running alerts.
  TScheduleSession* alertsSession = TScheduleSession::Of(*Schedule);
  std::unique_ptr<QObject> alerts = alertsSession ? FollowAlerts(*alertsSession) : nullptr;
  std::unique_ptr<TAlerts> fixedAlerts = alertsSession ? nullptr : StartAlerts(Schedule->Alerts);
  auto record = std::make_unique<TRunRecord>(PlayLogFolder(), Schedule->Paused());
  // The status bar and the tray's tooltip tell the clock's state; the history logs it.
  auto clock = std::make_unique<TClockWatch>([](const std::string& Text) {
    if (fmMain != nullptr) {
      fmMain->ShowClockState(QString::fromStdString(Text));
    }
  });
  clock->WatchJumps(*Schedule->Events);
  clock->Start();
  std::shared_ptr<void> remote;
  // The window's session: the page, the site and the window change the one schedule.
  TScheduleSession* session = TScheduleSession::Of(*Schedule);
  if (session != nullptr) {
    remote = StartSurfaces(*session);
  }
  auto service = std::make_unique<TServiceNotifier>(*Schedule);
  service->Ready();
  // Remote access or a site asked for and not possible (the port taken): the run ends, said
  // why.
  const int result = remote || session == nullptr ? TApplication::exec() : 1;
  service->Stopping();
  service.reset();
  remote.reset();
  record.reset();
  alerts.reset();
  fixedAlerts.reset();
  Schedule->Events->OnClockJump = nullptr;
  clock.reset();

  delete fmSettings;
  delete fmAbout;
  delete fmEventProperties;
  delete fmMain;
  delete Schedule;
  Schedule = nullptr;
  return result;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  CatchWriteSignals();
  if (const std::optional<int> Status = AnswerHelpOrVersion(argc, argv)) {
    return *Status;
  }
  // Every option is read before any application object: a wrong one is told, and a run
  // without a window never needs a display.
#if SONARELLE_WITH_WINDOWS
  const QStringList arguments = ArgumentList(argc, argv);
  if (const std::optional<int> Status = ReadCommandLine(WithoutToolkitOptions(arguments))) {
    return *Status;
  }
  const bool withoutWindow = CommandLineOptions.WithoutWindow();
  if (!withoutWindow && !DisplayNamed(arguments)) {
    std::cerr << "sonarelle: No display: use --no-window to run without a window" << std::endl;
    return 2;
  }
#else
  if (const std::optional<int> Status = ReadCommandLine(ArgumentList(argc, argv))) {
    return *Status;
  }
  if (!CommandLineOptions.WithoutWindow()) {
    std::cerr << "sonarelle: this build has no windows: use --no-window to run without one"
              << std::endl;
    return 2;
  }
  constexpr bool withoutWindow = true;
#endif
  std::unique_ptr<QCoreApplication> app;
#if SONARELLE_WITH_WINDOWS
  if (!withoutWindow) {
    app = std::make_unique<TApplication>(argc, argv);
  }
#endif
  if (app == nullptr) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QString::fromUtf8(product_info::ProductName));
  QCoreApplication::setOrganizationName(QString::fromUtf8(product_info::CompanyName));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(product_info::FileVersion));
  // Holiday commands print and end.
  if (const std::optional<int> Status = RunHolidayCommand(CommandLineOptions)) {
    return *Status;
  }
  if (const std::optional<int> Status = RunTimetableCommand(CommandLineOptions)) {
    return *Status;
  }
  if (CommandLineOptions.SetPassword) {
    return SetPasswordFromInput(SettingsFileOf(CommandLineOptions), std::cin, std::cerr);
  }
  if (const std::optional<int> Status =
          RemoteOptionsOf(CommandLineOptions, SettingsFileOf(CommandLineOptions), RemoteAsked)) {
    return *Status;
  }
  if (CommandLineOptions.MqttPassword) {
    return SetMqttPasswordFromInput(SettingsFileOf(CommandLineOptions), std::cin, std::cerr);
  }
  const TSessionStart onSession(StartSurfaces);
  if (const std::optional<int> Status = RunPlayCommand(CommandLineOptions)) {
    return *Status;
  }

  // What the run says waits for no reader; ended last, once nothing says more.
  const TStderrRelay stderrRelay;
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
#if SONARELLE_WITH_WINDOWS
  const int result = withoutWindow ? RunWithoutWindow(CommandLineOptions, onSession)
                                   : RunWithWindows(static_cast<TApplication&>(*app));
#else
  const int result = RunWithoutWindow(CommandLineOptions, onSession);
#endif
  // Every event is gone by now; the engine ends last.
  ShutdownAudio();
  playLog.reset();
  return result;
}
