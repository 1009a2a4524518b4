/*
 * The program's runs without a window. RunWithoutWindow loads the settings file and answers one
 * print-and-end option: the check, the audit, the test alert, the next firings or the device list.
 * With --no-window it hands over to RunSchedule instead. RunSchedule claims the settings file and
 * loads it into a session, then reports file, calendar and output problems as alerts. It takes
 * commands from other starts on the single-instance channel and runs Qt's event loop until a
 * termination signal, then saves. Order matters: signals before audio, alerts before the run
 * record, and the record's stop line after the final save.
 */
#include "app/run_without_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <thread>

#include "app/alerts.h"
#include "app/audit.h"
#include "app/clock_watch.h"
#include "app/command_line.h"
#include "app/ending.h"
#include "app/holiday_commands.h"
#include "app/play_command.h"
#include "app/run_record.h"
#include "app/schedule_session.h"
#include "app/service_notifier.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "app/timetable_commands.h"
#include "audio/audio.h"
#include "audio/media_type.h"
#include "audio/output_choice.h"
#include "model/auto_save.h"
#include "model/clock.h"
#include "model/day_plan.h"
#include "model/next_firings.h"
#include "model/play_log.h"
#include "model/project_classes.h"
#include "model/settings_location.h"
#include "model/stored_values.h"
#include "support/time_display.h"

namespace {

// A message meant for a box, on one line. Built piece by piece: GCC 12 at -O3 warns wrongly
// about std::string::replace here.
std::string OneLine(const std::string& Text) {
  // Each blank line ("\n\n") becomes one space, and its second newline is skipped; a single
  // newline is kept. "Cannot load.\n\nCheck it." becomes "Cannot load. Check it.".
  std::string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text.compare(i, 2, "\n\n") == 0) {
      line += ' ';
      ++i;
    } else {
      line += Text[i];
    }
  }
  return line;
}

std::string DeviceName(const std::vector<std::string>& Devices, int32_t Chosen) {
  // A negative or too large position, such as any position with no devices, prints as "no output".
  if (Chosen >= 0 && static_cast<size_t>(Chosen) < Devices.size()) {
    return Devices[static_cast<size_t>(Chosen)];
  }
  return "no output";
}

// What keeps events from sounding in their files.
std::vector<std::string> FileProblems(const TSchedule& Document) {
  std::vector<std::string> problems;
  const TEventList& events = *Document.Events;
  for (int32_t i = 0; i < events.Count(); ++i) {
    const TEvent& event = *events.GetItem(i);
    const std::string name = "\"" + event.Name() + "\"";
    const QFileInfo file(QString::fromStdString(event.AudioFile));
    // The file checks go in order and only the first that fails is told for each event;
    // AddUnplayableValues runs for every event whatever its file.
    if (event.AudioFile.empty()) {
      problems.push_back(name + " has no audio file.");
    } else if (!file.exists()) {
      problems.push_back(name + ": " + event.AudioFile + " does not exist.");
    } else if (!file.isFile()) {
      problems.push_back(name + ": " + event.AudioFile + " is not a file.");
    } else if (!IsPlayableKind(GetMediaType(event.AudioFile))) {
      problems.push_back(name + ": " + event.AudioFile + " is not of a kind that can be played.");
    }
    AddUnplayableValues(event, Document.DayTypes, problems);
  }
  return problems;
}

// Entries of the calendar that are kept as written but used for nothing.
std::vector<std::string> EntryProblems(const TSchedule& Document) {
  std::vector<std::string> problems = HolidayProblems(Document.Holidays);
  const std::vector<std::string> dates = DayTypeProblems(Document.DayTypes);
  problems.insert(problems.end(), dates.begin(), dates.end());
  return problems;
}

}  // namespace

std::string HolderText(const TSingleInstance& Instance) {
  // A pid at or below zero means the holder's process is not known.
  if (Instance.HolderPid() > 0) {
    return "another run (process " + std::to_string(Instance.HolderPid()) + ")";
  }
  return "another run";
}

TOutputChoice ChosenOutput(const TSchedule& Document) {
  return ResolveAudioDevice(ScheduleOutput(Document));
}

std::vector<std::string> ScheduleProblems(const TSchedule& Document,
                                          const std::vector<std::string>& Devices) {
  std::vector<std::string> problems = FileProblems(Document);
  const std::vector<std::string> entries = EntryProblems(Document);
  problems.insert(problems.end(), entries.begin(), entries.end());
  const TOutputChoice chosen = ChosenOutput(Document);
  // At most one output problem is added: no devices at all comes first, then a missing named
  // output by its name, then a missing output by its number.
  if (Devices.empty()) {
    problems.push_back("There is no audio output to play on.");
  } else if (chosen.Fallback && !Document.AudioDeviceName.empty()) {
    problems.push_back("The chosen output \"" + Document.AudioDeviceName + "\" is not present.");
  } else if (chosen.Fallback) {
    problems.push_back("The chosen output (number " + OutputNumberText(Document.AudioDevice()) +
                       ") is not present: there are " + std::to_string(Devices.size()) + ".");
  }
  return problems;
}

std::vector<std::string> DescribeNextFirings(const TSchedule& Document, const QDateTime& From,
                                             int Count) {
  std::vector<std::string> lines;
  // In the user's regional formats, as the window shows times; a script sets LC_ALL=C for
  // one it can read whatever the user's language.
  const QLocale locale;
  for (const TNextFiring& firing :
       NextFirings(*Document.Events, &Document.Holidays, From, Count, &Document.DayTypes)) {
    // Each line is the time relative to From, the event's name, its audio file and, when
    // TargetNote gives one, the note in brackets, separated by two spaces.
    lines.push_back(FiringWhenText(firing.At, From, locale, true).toStdString() + "  " +
                    firing.Event->Name() + "  " + firing.Event->AudioFile +
                    (TargetNote(*firing.Event).empty() ? std::string()
                                                       : "  [" + TargetNote(*firing.Event) + "]"));
  }
  if (lines.empty()) {
    // The list is never empty, so a script reading it always gets a line saying why nothing plays.
    lines.push_back(Document.Events->Count() == 0 ? "Nothing plays: the schedule has no events."
                                                  : "Nothing plays: no event is set for any day.");
  }
  return lines;
}

void PrintDevices(const std::vector<std::string>& Devices, int32_t Chosen, std::ostream& Out) {
  for (size_t i = 0; i < Devices.size(); ++i) {
    // With Chosen at -1, no index equals it and no line is starred.
    Out << (static_cast<int32_t>(i) == Chosen ? "* " : "  ") << Devices[i] << '\n';
  }
}

int RunSchedule(const QString& SettingsFile, int BlockTickerMs, const TSessionStart& OnSession) {
  // Before the audio library starts, which would otherwise take the signals.
  TTerminationSignals signalHandler([] { QCoreApplication::exit(0); });
  TSingleInstance instance(SettingsFile);
  switch (instance.Claim()) {
    case TSingleInstance::TClaim::Claimed:
      break;
    case TSingleInstance::TClaim::HeldByAnother:
      WriteEndingFailure(HolderText(instance) + " plays " + SettingsFile.toStdString() +
                         "; this one ends.");
      return 1;
    case TSingleInstance::TClaim::Impossible:
      // Running unclaimed could ring every bell twice.
      WriteEndingFailure("cannot make sure no other run plays " + SettingsFile.toStdString() +
                         ": " + instance.Problem() + "; this one ends.");
      return 1;
  }

  // There is no window to bring to the front.
  QObject::connect(&instance, &TSingleInstance::ActivationRequested, [] {
    WriteEndingFailure("another start asked for a window; this run has none and goes on.");
  });

  TSchedule document;
  document.FileName = SettingsFile.toStdString();
  SetLogarithmicVolumeCurve();
  std::vector<std::string> devices;
  InitAudioDevices(devices);
  // The session owns the auto-save and hears the events, as with the windows.
  TScheduleSession session(document);
  // A failed load is only reported as an alert; the run goes on.
  if (const TSessionOutcome loaded = session.Load(); !loaded) {
    ReportAudioError(OneLine(loaded.Reason));
  }
  // A fallback is told here, once.
  const TOutputChoice output = UseScheduleOutput(document);
  ReportHolidaySkips(*document.Events);
  QObject::connect(
      &session, &TScheduleSession::EventPlayFailed,
      [&document](int32_t UID, const QString& Reason) {
        // The failure is reported by the event's name, found by matching UID in the current list.
        for (int32_t i = 0; i < document.Events->Count(); ++i) {
          const TEvent& event = *document.Events->GetItem(i);
          if (event.UID() == UID) {
            ReportAudioError("\"" + event.Name() + "\" cannot sound: " + Reason.toStdString());
          }
        }
      });
  // These are the same file and calendar lists --check prints, here sent out as alerts at each
  // start.
  for (const std::string& problem : FileProblems(document)) {
    ReportAudioError(problem);
  }
  for (const std::string& problem : EntryProblems(document)) {
    ReportAudioError(problem);
  }
  if (devices.empty()) {
    ReportAudioError("There is no audio output to play on.");
  }
  std::cerr << "sonarelle: playing " << document.Events->Count() << " events of "
            << document.FileName << " on " << DeviceName(devices, output.Position) << std::endl;

  // Other starts hand their changes to this run, which owns the file.
  instance.SetCommandHandler([&](const QByteArray& Command, const QByteArray& Payload) {
    // --play is answered before the follower test, so a follower still plays on request; every
    // other command changes the timetable and is refused on a follower.
    if (IsPlayCommand(Command)) {
      return PlayEventNamed(document, Payload.toStdString());
    }
    // A follower's timetable is its site's.
    if (!session.Following().empty()) {
      return TInstanceReply{1, *session.EditRefusal() + ". Nothing was imported.\n"};
    }
    if (Command == "import-holidays") {
      return AddHolidaysFromText(document, Payload.toStdString(), WallClockNow().date(),
                                 QTimeZone::systemTimeZone());
    }
    if (Command == kImportTimetableCommand) {
      return ImportTimetableFromPayload(session, Payload.toStdString());
    }
    // Any other command is answered with status 1, naming the command.
    return TInstanceReply{1, "This run does not take \"" + Command.toStdString() + "\".\n"};
  });

  // Save errors during the run become alerts; an empty Error means the save went through and
  // nothing is told.
  QObject::connect(&session, &TScheduleSession::Saved, [](const QString& Error) {
    if (!Error.isEmpty()) {
      ReportAudioError(Error.toStdString());
    }
  });
  // Before the run's record, whose news of an unclean end is an alert too.
  const std::unique_ptr<TAlerts> alerts = StartAlerts(document.Alerts);
  // Ended after the save below: its "stop" line says the end was clean.
  const TRunRecord record(PlayLogFolder(), document.Paused());
  // Both ways out below clear the event list's OnClockJump while clock still exists.
  TClockWatch clock(
      [](const std::string& Text) { std::cerr << "sonarelle: " << Text << std::endl; });
  clock.WatchJumps(*document.Events);
  clock.Start();
  // Ended before the session and the schedule it reads.
  std::shared_ptr<void> surface;
  if (OnSession) {
    surface = OnSession(session);
    // An OnSession that gives nothing ends the run with status 1, skipping the final save; the run
    // record's destructor still writes its stop line.
    if (!surface) {
      document.Events->OnClockJump = nullptr;
      return 1;
    }
  }
  TServiceNotifier service(document);
  // Ready is told only once everything above has started, and Stopping right after the loop ends.
  service.Ready();
  if (BlockTickerMs > 0) {
    // The test hook: a one-shot timer, 1500 ms after the loop starts, blocks the thread running
    // QCoreApplication::exec for BlockTickerMs.
    QTimer::singleShot(1500, [BlockTickerMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(BlockTickerMs));
    });
  }
  QCoreApplication::exec();
  service.Stopping();
  surface.reset();
  document.Events->OnClockJump = nullptr;
  // The save's status is the run's exit status: 0 when saved, 1 when the text had to be kept
  // elsewhere. The record's stop line is written after it, when the locals end.
  return SaveAtEnd(document, *session.AutoSave(), ReportAudioError);
}

int RunWithoutWindow(const TCommandLineOptions& Options, const TSessionStart& OnSession) {
  const QString settingsFile = SettingsFileOf(Options);
  // --no-window comes before every print-and-end option: the schedule runs and those options are
  // not looked at.
  if (Options.NoWindow) {
    return RunSchedule(settingsFile, Options.TestHookBlockTickerMs, OnSession);
  }
  TSchedule document;
  document.FileName = settingsFile.toStdString();
  std::string loadError;
  try {
    document.LoadFromFile();
  } catch (const std::exception& e) {
    // A load error is held rather than ended on, so --check can list it as its only problem.
    loadError = e.what();
  }
  if (Options.Check) {
    std::vector<std::string> problems;
    if (!loadError.empty()) {
      problems.push_back(loadError);
    } else if (!QFileInfo::exists(settingsFile)) {
      problems.push_back("There is no settings file " + document.FileName + ".");
    } else {
      std::vector<std::string> devices;
      InitAudioDevices(devices);
      problems = ScheduleProblems(document, devices);
    }
    for (const std::string& problem : problems) {
      std::cout << problem << '\n';
    }
    if (problems.empty()) {
      std::cout << document.FileName << ": nothing is wrong.\n";
    }
    std::cout.flush();
    // --check ends with 0 when nothing is wrong and 1 for any problem.
    return problems.empty() ? 0 : 1;
  }
  // Every option from here on needs a loaded schedule.
  if (!loadError.empty()) {
    std::cerr << loadError << std::endl;
    return 1;
  }
  // Only the first option set runs, in this order: audit, test alert, next firings, device list.
  if (Options.AuditFrom) {
    return RunAudit(document, *Options.AuditFrom, Options.AuditTo.value_or(QString()),
                    PlayLogFolder(), std::cout, std::cerr);
  }
  if (Options.TestAlert) {
    return RunTestAlert(document.Alerts);
  }
  if (Options.NextFirings > 0) {
    for (const std::string& line :
         DescribeNextFirings(document, WallClockNow(), Options.NextFirings)) {
      std::cout << line << '\n';
    }
    std::cout.flush();
    return 0;
  }
  if (Options.ListDevices) {
    std::vector<std::string> devices;
    InitAudioDevices(devices);
    const TOutputChoice chosen = ChosenOutput(document);
    // The chosen output counts as present only with devices and no fallback. Otherwise no line is
    // starred and the missing output is told on standard error, while the status stays 0.
    const bool present = !devices.empty() && !chosen.Fallback;
    PrintDevices(devices, present ? chosen.Position : -1, std::cout);
    std::cout.flush();
    if (!present) {
      std::cerr << "The chosen output ("
                << (document.AudioDeviceName.empty()
                        ? "number " + OutputNumberText(document.AudioDevice())
                        : "\"" + document.AudioDeviceName + "\"")
                << ") is not present." << std::endl;
    }
    return 0;
  }
  // No print-and-end option matched, so the run ends with 0.
  return 0;
}
