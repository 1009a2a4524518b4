#pragma once

// The schedule session: the one place that changes the schedule while the program runs. The
// windows (and any other surface) build a request, call one command and show its outcome;
// what changed comes back as signals that any number of listeners may take. The model allows
// one status and one modified callback per event and schedule: the session installs them and
// re-emits them. UI thread only.

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_choice.h"
#include "audio/output_state.h"
#include "model/next_firings.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/timetable_io.h"

class QTimer;
class TAutoSave;

// What a command did. Done false: nothing changed, and Reason says why in a sentence a
// person can read. Index is the list position the command left the event at, else -1.
struct TSessionOutcome {
  bool Done = false;
  std::string Reason;
  int32_t Index = -1;
  // What else there is to tell: the lines of an import, the files a run cannot sound.
  std::vector<std::string> Notes;

  explicit operator bool() const { return Done; }
};

class TScheduleSession : public QObject {
  Q_OBJECT

 public:
  // Shown whenever an edit is refused because the schedule runs.
  static constexpr const char* kPauseToEdit = "Pause the schedule to edit events";
  // The reason of an edit its editor cancelled: nothing to tell.
  static constexpr const char* kCancelled = "Cancelled";

  enum class TSaving { Auto, None };

  // Holds Document, which must outlive the session, and hooks every event in it. With
  // TSaving::Auto the session owns the document's auto-save. One session per document: a
  // second throws std::logic_error.
  explicit TScheduleSession(TSchedule& Document, TSaving Saving = TSaving::Auto,
                            QObject* Parent = nullptr);
  // Unhooks the document: nothing of it calls into the session any more.
  ~TScheduleSession() override;

  // The session over Document; nullptr when there is none.
  static TScheduleSession* Of(const TSchedule& Document);

  TSchedule& Document() const { return fDocument; }
  // nullptr with TSaving::None.
  TAutoSave* AutoSave() const { return fAutoSave; }

  // Loads the document from its FileName (a damaged file is kept aside, the list stays
  // empty) and hooks what was loaded. Reason is what went wrong, for the user.
  TSessionOutcome Load();
  // Plays on the stored output, found again by its name, or on the default output (said once
  // through the audio error reporter).
  TSessionOutcome UseStoredOutput();
  // For an event added to the list behind the session's back (tests, a loader).
  void Hook(TEvent& Event);
  // The list may have changed behind the session's back: every event hooked, an empty
  // schedule paused, every event on the schedule's output.
  void Resync();

  // A follower's timetable is its site's: every edit of events or holidays is refused, saying
  // so. Pause, Run, Stop All and Play Now stay local. Empty: not following.
  void SetFollowing(const std::string& Site);
  const std::string& Following() const { return fFollowing; }
  // Why an edit would be refused now (following a site, or running); nullopt: it would not.
  std::optional<std::string> EditRefusal() const;
  // Who hands a whole timetable in. A person at this program's window: refused while the
  // schedule runs, as any edit of events. Another start of the program (--import to a run
  // without a window, which always runs): taken while it runs. The site a follower follows:
  // taken whatever Following says, paused or not.
  enum class TTimetableSource { Window, OtherStart, Site };

  // The timetable a follower was sent replaces its own (ImportTimetable's path, from the site).
  TSessionOutcome ReplaceTimetable(TTimetable Timetable);
  // True while a whole timetable goes in: a listener may leave the one-by-one removals and
  // additions to EventsReplaced, told once at the end.
  bool ReplacingTimetable() const { return fReplacing; }

  // The site's buildings as a JSON array, for a leader's surfaces; empty: this run leads no
  // site.
  using TBuildingsSource = std::function<std::string()>;
  void SetBuildingsSource(TBuildingsSource Source) { fBuildingsSource = std::move(Source); }
  std::string BuildingsJson() const { return fBuildingsSource ? fBuildingsSource() : ""; }

  // The list position of the event with that lasting id (TEvent::Id), else -1.
  int32_t IndexOfId(uint64_t Id) const;

  // What an editor starts from: a new event from the defaults, on the schedule's output.
  void FillNew(TEvent& Draft) const;
  // The event at Index, or a copy of it on the schedule's output for a duplicate.
  TSessionOutcome FillFrom(int32_t Index, TEvent& Draft, bool AsDuplicate) const;

  // An editor works on the draft; false: it was cancelled, and nothing changes.
  using TEditor = std::function<bool(TEvent& Draft)>;

  // The editing commands refuse while the schedule runs. The list is kept sorted by time.
  TSessionOutcome Add(const TEvent& Source);
  TSessionOutcome AddNew(const TEditor& Edit);
  TSessionOutcome Replace(int32_t Index, const TEvent& Source);
  TSessionOutcome Replace(int32_t Index, const TEditor& Edit);
  TSessionOutcome Delete(int32_t Index);
  // A copy of the event at Index is added; Edit, when given, changes it first.
  TSessionOutcome Duplicate(int32_t Index, const TEditor& Edit = {});
  // The template new events start from.
  TSessionOutcome SetDefaults(const TEditor& Edit);

  TSessionOutcome Pause();
  // Notes holds the warning of events that cannot sound, if any.
  TSessionOutcome Run();
  // Every sound ends, the Play Now copy too.
  TSessionOutcome StopAll();
  // Ends the sound of the event at Index; the schedule goes on.
  TSessionOutcome Stop(int32_t Index);

  // Plays a copy of the event at Index on the schedule's output, as a test; the event itself
  // stays as it is. While a copy sounds, this stops it instead.
  TSessionOutcome PlayNow(int32_t Index);
  TSessionOutcome StopPlayNow();
  bool PlayingNow() const;

  TSessionOutcome SetHolidays(const THolidayList& Holidays);
  // Adds the holidays of an iCalendar file not there yet; Notes tells what was imported.
  TSessionOutcome ImportHolidays(const std::string& CalendarFile, QDate Today,
                                 const QTimeZone& Zone);

  // The day types and their dates, allowed while the schedule runs as holidays are. Refused
  // when a name is empty, "Normal" or used twice, a range is reversed, or a type an event
  // plays on would go (Reason names the events: a type taken away would leave them ringing
  // on normal days or never).
  TSessionOutcome SetDayTypes(const TDayTypeList& Types);
  // Renames the type and every event's mention of it; what plays when stays the same.
  TSessionOutcome RenameDayType(const std::string& From, const std::string& To);

  // The timetable from a JSON or CSV text (Format "json" or "csv"), replacing it or, with
  // Merge, added to it. The whole text is checked first: Reason names the bad field and
  // nothing changes. Every event is stopped on a replace and the new ones prepared as edits
  // are; what changed is told (removals, additions, EventsReplaced, and the holidays and day
  // types when the file holds them) and the auto-save writes it. A schedule that was empty (so
  // paused for lack of events) runs once it has some, unless a person at the window imports.
  TSessionOutcome ImportTimetable(const std::string& Format, const std::string& Text, bool Merge,
                                  TTimetableSource From = TTimetableSource::Window);
  // The timetable as JSON or CSV text; Reason when it cannot be written.
  TSessionOutcome ExportTimetable(const std::string& Format, std::string& Text) const;

  // The output by list position and the name it is remembered by ("" for the default).
  TSessionOutcome ChooseOutput(int32_t Position, const std::string& Name);
  TSessionOutcome ApplySettings(const TSettingsChoice& Choice);
  // Where alerts go; the document is marked modified, and AlertsChanged told, only when it
  // differs from what it has.
  TSessionOutcome SetAlerts(const TAlertSettings& Alerts);

  // Tells OutputStateChanged when the output state moved since last told; a timer asks it
  // twice a second, with the next firing.
  void PollOutputState();
  // Tells NextFiringChanged when the next firing after Now is not the one last told (pausing
  // counts as a change).
  void CheckNextFiring(const QDateTime& Now);
  std::optional<TNextFiring> NextFiring(const QDateTime& Now) const;

  // Waits for the write in flight and writes the document now; throws as SaveToFile does.
  void SaveNow();

 signals:
  void EventAdded(int32_t Index);
  void EventChanged(int32_t Index);
  void EventRemoved(int32_t Index);
  // Also for an event whose UID is -1 (not listed).
  void EventStatusChanged(int32_t UID, TCueStatus Status);
  // A due event could not sound.
  void EventPlayFailed(int32_t UID, const QString& Reason);
  // What the as-played record is told (played, late, skipped, failed, an output change), from
  // whichever thread told it, here on the session's thread.
  void FiringReported(const TPlayReport& Report);
  void PlayNowChanged();
  void PlayNowFailed(const QString& Reason);
  void PausedChanged(bool Paused);
  // The modified flag was set (Modified true) or cleared.
  void ModifiedChanged(bool OldState, bool NewState);
  // An automatic save ended: Error is empty when it succeeded.
  void Saved(const QString& Error);
  void HolidaysChanged();
  void DayTypesChanged();
  // The whole list of events was replaced or added to (an import, a site's timetable), after
  // the removals and additions were told one by one.
  void EventsReplaced();
  void OutputStateChanged(const TOutputState& State);
  // The next firing: Event is empty and At invalid when nothing is scheduled.
  void NextFiringChanged(const QDateTime& At, const QString& Event, bool Paused);
  // The document's alert settings changed: the running alerts follow them.
  void AlertsChanged();

 private:
  TSessionOutcome Refusal(const std::string& Reason) const;
  // Refuses a running schedule, then an index outside the list.
  std::optional<TSessionOutcome> EditRefused(std::optional<int32_t> Index) const;
  int32_t IndexOf(const TEvent* Event) const;
  // The edit is in: the list sorted, the document marked modified.
  int32_t Changed(const TEvent* Event);
  void SetPaused(bool Paused);
  // The one way a checked timetable goes in, whoever sends it.
  TSessionOutcome PutTimetable(TTimetable Timetable, bool Merge, TTimetableSource From);
  void AfterChange();

  TSchedule& fDocument;
  std::string fFollowing;
  TBuildingsSource fBuildingsSource;
  TAutoSave* fAutoSave = nullptr;
  QTimer* fWatch = nullptr;
  // The copy of an event that Play Now sounds.
  std::unique_ptr<TEvent> fPlayNow;
  uint64_t fOutputStateTold = 0;
  uint64_t fPlayListener = 0;
  bool fReplacing = false;
  bool fNextFiringTold = false;
  QDateTime fNextAt;
  QString fNextEvent;
  bool fNextPaused = false;
};

// The warning listing the events whose files are missing or cannot be played; empty if none.
QString UnplayableFilesText(const TEventList& Events);
