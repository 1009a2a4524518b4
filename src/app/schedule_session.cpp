/*
 * Runs every change a running program makes to a TSchedule. The editing commands check whether an
 * edit is allowed, change the document, keep the event list sorted by time, mark the document
 * modified and emit the matching signals. The constructor registers the session in a per-document
 * table, installs the model's single modified, status and failure callbacks, adds a play listener
 * and starts a half-second timer that polls the output state and the next firing; the destructor
 * undoes each of these. Whole timetables from any source go in through PutTimetable, which tells
 * removals and additions one by one while ReplacingTimetable is true. Play Now sounds a separate
 * copy held in fPlayNow, so the listed event is left as it is.
 */
#include "app/schedule_session.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/run_record.h"
#include "audio/media_type.h"
#include "audio/output_choice.h"
#include "model/auto_save.h"
#include "model/clock.h"
#include "model/holiday_import.h"
#include "model/play_listeners.h"
#include "model/settings_location.h"
#include "model/timetable_io.h"

namespace {

// Refusal reasons shared by the index checks and by Run on an empty list.
constexpr const char* kNoSuchEvent = "There is no such event";
constexpr const char* kNothingToRun = "Add an event to run the schedule";

// One session per document; UI thread only, so no lock.
std::vector<std::pair<const TSchedule*, TScheduleSession*>>& Sessions() {
  // Entries are added by the constructor and erased by the destructor; Of searches it linearly.
  static std::vector<std::pair<const TSchedule*, TScheduleSession*>> sessions;
  return sessions;
}

// Index defaults to -1, the outcome's "no position"; Reason stays empty.
TSessionOutcome Done(int32_t Index = -1) {
  TSessionOutcome outcome;
  outcome.Done = true;
  outcome.Index = Index;
  return outcome;
}

}  // namespace

TScheduleSession::TScheduleSession(TSchedule& Document, TSaving Saving, QObject* Parent)
    : QObject(Parent), fDocument(Document) {
  // A second session would take the model's callbacks from the first, whose listeners would
  // then hear nothing.
  if (Of(fDocument) != nullptr) {
    // Thrown before anything is registered or hooked, so the existing session keeps its callbacks
    // and its table entry.
    throw std::logic_error("The schedule has a session already");
  }
  Sessions().emplace_back(&fDocument, this);
  if (Saving == TSaving::Auto) {
    // Parented to the session, so it goes when the session goes.
    fAutoSave = new TAutoSave(fDocument, this);
    connect(fAutoSave, &TAutoSave::Finished, this, &TScheduleSession::Saved);
  }
  // Only the change to modified (NewState true) wakes the auto-save; clearing the flag only
  // re-emits.
  fDocument.OnModifiedChanged = [this](bool OldState, bool NewState) {
    if (NewState && fAutoSave != nullptr) {
      fAutoSave->Changed();
    }
    emit ModifiedChanged(OldState, NewState);
  };
  // Events added later through Add are hooked there; events added any other way need Hook or
  // Resync.
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    Hook(*fDocument.Events->GetItem(i));
  }
  // Reports come from the engine's threads too: handed to this thread. Removed before the
  // session goes, so none is posted after; one posted and not yet run goes with the session.
  fPlayListener = AddPlayListener([this](const TPlayReport& Report) {
    // Report is captured by value, so the queued call keeps its own copy after the listener
    // returns.
    QMetaObject::invokeMethod(
        this, [this, Report] { emit FiringReported(Report); }, Qt::QueuedConnection);
  });
  // The playing side changes the output state from any thread, and the clock moves the next
  // firing: both are told from here.
  fWatch = new QTimer(this);
  // Twice a second; CheckNextFiring reads the wall clock each time, so time passing moves the told
  // firing without any edit.
  fWatch->setInterval(500);
  connect(fWatch, &QTimer::timeout, this, [this] {
    PollOutputState();
    CheckNextFiring(WallClockNow());
  });
  fWatch->start();
}

TScheduleSession::~TScheduleSession() {
  // Removed first, so no engine thread posts a report to a session being torn down.
  RemovePlayListener(fPlayListener);
  // The document outlives the session: nothing of it may call back into it.
  fDocument.OnModifiedChanged = nullptr;
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    TEvent& event = *fDocument.Events->GetItem(i);
    event.OnStatusChange = nullptr;
    event.OnPlayFailed = nullptr;
  }
  if (fPlayNow) {
    // Cleared before reset, so stopping the copy during teardown cannot reach the session.
    fPlayNow->OnStatusChange = nullptr;
    fPlayNow->OnPlayFailed = nullptr;
    fPlayNow.reset();
  }
  std::erase_if(Sessions(), [this](const auto& Entry) { return Entry.second == this; });
}

TScheduleSession* TScheduleSession::Of(const TSchedule& Document) {
  for (const auto& [document, session] : Sessions()) {
    if (document == &Document) {
      return session;
    }
  }
  return nullptr;
}

TSessionOutcome TScheduleSession::Load() {
  // A failed load is refused before SetUIDs and Resync, so nothing new is hooked.
  if (std::string problem = LoadScheduleOrKeepDamaged(fDocument); !problem.empty()) {
    return Refusal(problem);
  }
  // Numbered now, so the playing markers show before the first sort.
  fDocument.Events->SetUIDs();
  // Hooks the loaded events, pauses an empty schedule and puts every event on the schedule's
  // output.
  Resync();
  return Done();
}

TSessionOutcome TScheduleSession::UseStoredOutput() {
  const TOutputChoice used = UseScheduleOutput(fDocument);
  PollOutputState();
  TSessionOutcome outcome = Done();
  // A note is kept whenever the choice fell back or carries a reason.
  if (used.Fallback || !used.Why.empty()) {
    outcome.Notes.push_back(used.Why);
  }
  return outcome;
}

void TScheduleSession::Hook(TEvent& Event) {
  // Each event holds one callback of each kind, so hooking an event twice only replaces the first
  // hook.
  Event.OnStatusChange = [this](int32_t UID, TCueStatus Status) {
    emit EventStatusChanged(UID, Status);
  };
  Event.OnPlayFailed = [this](int32_t UID, const std::string& Reason) {
    emit EventPlayFailed(UID, QString::fromStdString(Reason));
  };
}

void TScheduleSession::Resync() {
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    Hook(*fDocument.Events->GetItem(i));
  }
  // Run refuses an empty list, so an empty schedule is kept paused; a replace that leaves zero
  // events ends up here.
  if (fDocument.Events->Count() == 0 && !fDocument.Paused()) {
    SetPaused(true);
  }
  fDocument.Events->UpdateAudioDevice(fDocument.AudioDevice());
}

TSessionOutcome TScheduleSession::Refusal(const std::string& Reason) const {
  TSessionOutcome outcome;
  outcome.Reason = Reason;
  return outcome;
}

void TScheduleSession::SetFollowing(const std::string& Site) {
  fFollowing = Site;
}

std::optional<std::string> TScheduleSession::EditRefusal() const {
  // Following is checked first: a follower is refused with its site's name even while paused.
  if (!fFollowing.empty()) {
    return "This schedule follows site " + fFollowing;
  }
  if (!fDocument.Paused()) {
    return std::string(kPauseToEdit);
  }
  return std::nullopt;
}

TSessionOutcome TScheduleSession::ReplaceTimetable(TTimetable Timetable) {
  // A site's timetable goes straight to PutTimetable, which has no refusal check of its own.
  return PutTimetable(std::move(Timetable), false, TTimetableSource::Site);
}

std::optional<TSessionOutcome> TScheduleSession::EditRefused(std::optional<int32_t> Index) const {
  if (const std::optional<std::string> refusal = EditRefusal()) {
    return Refusal(*refusal);
  }
  // nullopt skips the range check (Add has no index); with 5 events, Index 5 or -1 is refused.
  if (Index && (*Index < 0 || *Index >= fDocument.Events->Count())) {
    return Refusal(kNoSuchEvent);
  }
  return std::nullopt;
}

// Compares by address, so a deleted or replaced event gives -1.
int32_t TScheduleSession::IndexOf(const TEvent* Event) const {
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    if (fDocument.Events->GetItem(i) == Event) {
      return i;
    }
  }
  return -1;
}

// Sorted before the lookup, so the returned index is the post-sort position: an 08:00 event added
// after 07:00 and 09:00 ends at 1.
int32_t TScheduleSession::Changed(const TEvent* Event) {
  fDocument.Events->SortByTime();
  fDocument.SetModified(true);
  AfterChange();
  return IndexOf(Event);
}

void TScheduleSession::AfterChange() {
  CheckNextFiring(WallClockNow());
}

void TScheduleSession::FillNew(TEvent& Draft) const {
  // The defaults are copied whole, then the output is set to the schedule's, whatever the template
  // held.
  Draft.Assign(*fDocument.Defaults);
  Draft.AudioDevice = fDocument.AudioDevice();
}

TSessionOutcome TScheduleSession::FillFrom(int32_t Index, TEvent& Draft, bool AsDuplicate) const {
  if (Index < 0 || Index >= fDocument.Events->Count()) {
    return Refusal(kNoSuchEvent);
  }
  Draft.Assign(*fDocument.Events->GetItem(Index));
  // Without AsDuplicate the draft keeps the event's own output.
  if (AsDuplicate) {
    Draft.AudioDevice = fDocument.AudioDevice();
  }
  return Done(Index);
}

int32_t TScheduleSession::IndexOfId(uint64_t Id) const {
  const TEventList& events = *fDocument.Events;
  for (int32_t i = 0; i < events.Count(); ++i) {
    if (events.GetItem(i)->Id() == Id) {
      return i;
    }
  }
  return -1;
}

TSessionOutcome TScheduleSession::Add(const TEvent& Source) {
  if (auto refused = EditRefused(std::nullopt)) {
    return *refused;
  }
  auto event = std::make_unique<TEvent>();
  event->Assign(Source);
  Hook(*event);
  // Taken before the move, after which the unique_ptr no longer points at the event.
  const TEvent* added = event.get();
  fDocument.Events->Add(std::move(event));
  const int32_t index = Changed(added);
  emit EventAdded(index);
  return Done(index);
}

TSessionOutcome TScheduleSession::AddNew(const TEditor& Edit) {
  if (auto refused = EditRefused(std::nullopt)) {
    return *refused;
  }
  TEvent draft;
  FillNew(draft);
  // With no editor the filled draft is used as it is.
  if (Edit && !Edit(draft)) {
    return Refusal(kCancelled);
  }
  return Add(draft);
}

TSessionOutcome TScheduleSession::Replace(int32_t Index, const TEvent& Source) {
  if (auto refused = EditRefused(Index)) {
    return *refused;
  }
  TEvent* event = fDocument.Events->GetItem(Index);
  // The copy marks the event stopped; a sound still going would then be out of every Stop's
  // reach.
  event->Stop();
  // Hooked after Assign, so the event's callbacks are the session's whatever Source carried.
  event->Assign(Source);
  Hook(*event);
  const int32_t index = Changed(event);
  emit EventChanged(index);
  return Done(index);
}

TSessionOutcome TScheduleSession::Replace(int32_t Index, const TEditor& Edit) {
  if (auto refused = EditRefused(Index)) {
    return *refused;
  }
  TEvent draft;
  // Kept to see whether the event is still at Index once the editor returns.
  const TEvent* before = fDocument.Events->GetItem(Index);
  // The result is ignored: EditRefused has already checked Index.
  FillFrom(Index, draft, false);
  if (Edit && !Edit(draft)) {
    return Refusal(kCancelled);
  }
  // The editor waited for the user: the list may have moved meanwhile.
  if (IndexOf(before) != Index) {
    return Refusal(kNoSuchEvent);
  }
  // Replace checks again, so a schedule started while the editor was open is refused too.
  return Replace(Index, draft);
}

TSessionOutcome TScheduleSession::Delete(int32_t Index) {
  if (auto refused = EditRefused(Index)) {
    return *refused;
  }
  // The event's teardown ends its sound and drops its pending notifications.
  fDocument.Events->Delete(Index);
  // EventRemoved carries the position the event had before deletion.
  fDocument.Events->SortByTime();
  fDocument.SetModified(true);
  AfterChange();
  emit EventRemoved(Index);
  return Done();
}

TSessionOutcome TScheduleSession::Duplicate(int32_t Index, const TEditor& Edit) {
  if (auto refused = EditRefused(Index)) {
    return *refused;
  }
  TEvent draft;
  FillFrom(Index, draft, true);
  if (Edit && !Edit(draft)) {
    return Refusal(kCancelled);
  }
  // Add runs the refusal checks again after the editor returns.
  return Add(draft);
}

// No EditRefused and no AfterChange: the template can change while running or following, and it
// does not move the next firing.
TSessionOutcome TScheduleSession::SetDefaults(const TEditor& Edit) {
  TEvent draft;
  FillNew(draft);
  if (Edit && !Edit(draft)) {
    return Refusal(kCancelled);
  }
  // The template never sounds: no hook of anyone's is kept.
  draft.OnStatusChange = nullptr;
  fDocument.Defaults->Assign(draft);
  fDocument.SetModified(true);
  return Done();
}

void TScheduleSession::SetPaused(bool Paused) {
  const bool was = fDocument.Paused();
  fDocument.SetPaused(Paused);
  // Emits only on a real change; the document is set either way.
  if (was != Paused) {
    emit PausedChanged(Paused);
  }
}

TSessionOutcome TScheduleSession::Pause() {
  if (!fDocument.Paused()) {
    // Told only on the change from running; the document is marked modified even when already
    // paused.
    TellScheduleState(true, "the schedule was paused");
  }
  SetPaused(true);
  fDocument.SetModified(true);
  AfterChange();
  return Done();
}

TSessionOutcome TScheduleSession::Run() {
  if (fDocument.Events->Count() == 0) {
    // Refused before anything changes; Resync keeps an empty schedule paused.
    return Refusal(kNothingToRun);
  }
  if (fDocument.Paused()) {
    TellScheduleState(false, "the schedule runs again");
  }
  SetPaused(false);
  fDocument.SetModified(true);
  AfterChange();
  TSessionOutcome outcome = Done();
  // The warning does not stop the run: the schedule runs and the caller is told which events
  // cannot sound.
  if (const QString warning = UnplayableFilesText(*fDocument.Events); !warning.isEmpty()) {
    outcome.Notes.push_back(warning.toStdString());
  }
  return outcome;
}

TSessionOutcome TScheduleSession::StopAll() {
  fDocument.Events->StopAll();
  StopPlayNow();
  return Done();
}

TSessionOutcome TScheduleSession::Stop(int32_t Index) {
  if (Index < 0 || Index >= fDocument.Events->Count()) {
    return Refusal(kNoSuchEvent);
  }
  // No pause or following check: stopping a sound stays local.
  fDocument.Events->GetItem(Index)->Stop();
  return Done(Index);
}

bool TScheduleSession::PlayingNow() const {
  return fPlayNow && fPlayNow->Status() != csStopped;
}

TSessionOutcome TScheduleSession::PlayNow(int32_t Index) {
  // A second PlayNow while the copy sounds only stops it; Index is not looked at.
  if (PlayingNow()) {
    return StopPlayNow();
  }
  if (Index < 0 || Index >= fDocument.Events->Count()) {
    return Refusal(kNoSuchEvent);
  }
  // Created once and reused by each later PlayNow.
  if (!fPlayNow) {
    fPlayNow = std::make_unique<TEvent>();
  }
  fPlayNow->Assign(*fDocument.Events->GetItem(Index));
  fPlayNow->AudioDevice = fDocument.AudioDevice();
  // From the engine's thread too; dropped once the session is gone.
  fPlayNow->OnStatusChange = [self = QPointer<TScheduleSession>(this)](int32_t, TCueStatus) {
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) {
            emit self->PlayNowChanged();
          }
        },
        Qt::QueuedConnection);
  };
  // Told at once, or once the file has been tried off this thread.
  fPlayNow->OnPlayFailed = [this](int32_t, const std::string& Reason) {
    // Raw this is enough: the destructor clears this callback before the session goes.
    emit PlayNowFailed(QString::fromStdString(Reason));
    emit PlayNowChanged();
  };
  const bool started = fPlayNow->Play();
  // Emitted whether or not it started, so listeners always re-read PlayingNow.
  emit PlayNowChanged();
  if (!started) {
    return Refusal(fPlayNow->LastFailure());
  }
  return Done(Index);
}

TSessionOutcome TScheduleSession::StopPlayNow() {
  if (fPlayNow) {
    // With no copy made yet this only emits PlayNowChanged.
    fPlayNow->Stop();
  }
  emit PlayNowChanged();
  return Done();
}

TSessionOutcome TScheduleSession::SetHolidays(const THolidayList& Holidays) {
  if (!fFollowing.empty()) {
    // Following is non-empty, so EditRefusal gives the site's reason; a running schedule may still
    // change holidays.
    return Refusal(*EditRefusal());
  }
  fDocument.Holidays = Holidays;
  fDocument.SetModified(true);
  AfterChange();
  emit HolidaysChanged();
  return Done();
}

TSessionOutcome TScheduleSession::ImportHolidays(const std::string& CalendarFile, QDate Today,
                                                 const QTimeZone& Zone) {
  if (!fFollowing.empty()) {
    return Refusal(*EditRefusal());
  }
  THolidayImport import;
  // The file is read whole before the list changes; only std::runtime_error is turned into a
  // refusal.
  try {
    import = ReadICalendarFile(CalendarFile, Today, Zone);
  } catch (const std::runtime_error& error) {
    return Refusal(std::string(error.what()) + ". Nothing was imported.");
  }
  const int32_t added = AddImported(fDocument.Holidays, import);
  TSessionOutcome outcome = Done();
  outcome.Notes = DescribeImport(import, added);
  // With nothing new the document is not marked modified and no signal goes out, but the import's
  // notes are still returned.
  if (added > 0) {
    fDocument.SetModified(true);
    AfterChange();
    emit HolidaysChanged();
  }
  return outcome;
}

TSessionOutcome TScheduleSession::SetDayTypes(const TDayTypeList& Types) {
  std::set<std::string> names;
  for (const TDayType& type : Types.Items) {
    // Trimmed first, so a name of spaces only is refused as empty.
    if (QString::fromStdString(type.Name).trimmed().isEmpty()) {
      return Refusal("A day type needs a name.");
    }
    if (type.Name.find('|') != std::string::npos) {
      return Refusal("A day type's name cannot hold \"|\".");
    }
    if (type.Name == kNormalDay) {
      return Refusal(std::string("\"") + kNormalDay + "\" is the name of a day without a type.");
    }
    // insert's second is false for a name already seen, catching duplicates in the new list.
    if (!names.insert(type.Name).second) {
      return Refusal("There is a day type \"" + type.Name + "\" already.");
    }
    for (const TDayRange& range : type.Dates) {
      if (!range.IsValid()) {
        return Refusal("The last day comes before the first.");
      }
    }
  }
  // Every type the new list drops must have no events playing on it.
  for (const TDayType& type : fDocument.DayTypes.Items) {
    if (names.count(type.Name) != 0) {
      continue;
    }
    std::vector<std::string> users;
    for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
      const TEvent& event = *fDocument.Events->GetItem(i);
      if (std::find(event.DayTypes.begin(), event.DayTypes.end(), type.Name) !=
          event.DayTypes.end()) {
        users.push_back("\"" + event.Name() + "\"");
      }
    }
    if (!users.empty()) {
      std::string list;
      // Five users give the first three names, then " and 2 more"; one user takes "plays", more
      // take "play".
      for (size_t i = 0; i < users.size() && i < 3; ++i) {
        list += (i == 0 ? "" : ", ") + users[i];
      }
      if (users.size() > 3) {
        list += " and " + std::to_string(users.size() - 3) + " more";
      }
      return Refusal("The day type \"" + type.Name + "\" is kept: " + list +
                     (users.size() == 1 ? " plays" : " play") + " on it.");
    }
  }
  // Same list: done without marking modified or signalling.
  if (Types == fDocument.DayTypes) {
    return Done();
  }
  fDocument.DayTypes = Types;
  fDocument.SetModified(true);
  AfterChange();
  emit DayTypesChanged();
  return Done();
}

TSessionOutcome TScheduleSession::RenameDayType(const std::string& From, const std::string& To) {
  // Works on a copy, so a refused rename leaves the document's types as they were.
  TDayTypeList types = fDocument.DayTypes;
  TDayType* type = types.Find(From);
  if (type == nullptr) {
    return Refusal("There is no day type \"" + From + "\".");
  }
  if (From == To) {
    return Done();
  }
  type->Name = To;
  // Checked with the events' old names out of the way: only the new list's own rules apply.
  std::vector<std::vector<std::string>> before;
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    std::vector<std::string>& names = fDocument.Events->GetItem(i)->DayTypes;
    before.push_back(names);
    // Events get the new name before SetDayTypes, so the dropped old name has no users and passes
    // the removal check.
    std::replace(names.begin(), names.end(), From, To);
  }
  // SetDayTypes checks the new name: empty, the normal day's name, or already in use.
  TSessionOutcome outcome = SetDayTypes(types);
  if (!outcome) {
    for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
      // Refused: every event's list goes back to what it was.
      fDocument.Events->GetItem(i)->DayTypes = before[static_cast<size_t>(i)];
    }
    return outcome;
  }
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    // Only events that named the old type are told as changed.
    if (fDocument.Events->GetItem(i)->DayTypes != before[static_cast<size_t>(i)]) {
      emit EventChanged(i);
    }
  }
  return outcome;
}

TSessionOutcome TScheduleSession::ImportTimetable(const std::string& Format,
                                                  const std::string& Text, bool Merge,
                                                  TTimetableSource From) {
  // Refused before the text is read: a follower or a running window changes nothing.
  if (From != TTimetableSource::Site) {
    // Site skips this; OtherStart is refused only when following; Window is refused by any
    // refusal. Example: OtherStart while running, not following, is taken.
    if (auto refused = EditRefused(std::nullopt);
        refused && (!fFollowing.empty() || From == TTimetableSource::Window)) {
      return *refused;
    }
  }
  TTimetable timetable;
  try {
    // Any Format other than "json" is read as CSV.
    timetable = Format == "json" ? ParseTimetableJson(Text) : ParseTimetableCsv(Text, fDocument);
  } catch (const std::exception& error) {
    return Refusal(std::string(error.what()) + ". Nothing was imported.");
  }
  return PutTimetable(std::move(timetable), Merge, From);
}

TSessionOutcome TScheduleSession::PutTimetable(TTimetable Timetable, bool Merge,
                                               TTimetableSource From) {
  const int32_t before = fDocument.Events->Count();
  const bool calendar = Timetable.HasCalendar;
  // Ids are gathered before the timetable is moved into ApplyTimetable.
  std::set<uint64_t> incoming;
  for (const std::unique_ptr<TEvent>& event : Timetable.Events) {
    incoming.insert(event->Id());
  }
  fReplacing = true;
  // Told as deletions are, each after the list lost it.
  if (!Merge) {
    fDocument.Events->StopAll();
    fDocument.Events->Clear();
    // From the highest position down: with 3 events the removals told are 2, 1, 0, each valid
    // after the one before.
    for (int32_t i = before - 1; i >= 0; --i) {
      emit EventRemoved(i);
    }
  }
  const int32_t added = ApplyTimetable(fDocument, std::move(Timetable), Merge);
  fDocument.Events->SortByTime();
  // Hooks the new events, pauses an empty result and puts every event on the schedule's output.
  Resync();
  const int32_t count = fDocument.Events->Count();
  for (int32_t i = 0; i < count; ++i) {
    // Only events whose id came in the timetable are told as added.
    if (incoming.count(fDocument.Events->GetItem(i)->Id()) != 0) {
      emit EventAdded(i);
    }
  }
  // Cleared before EventsReplaced, so listeners handling it see the replacement as over.
  fReplacing = false;
  AfterChange();
  emit EventsReplaced();
  if (calendar) {
    emit HolidaysChanged();
    emit DayTypesChanged();
  }
  TSessionOutcome outcome = Done();
  // Merge adding 1 gives "1 event added."; a replace leaving 12 gives "The timetable was replaced:
  // 12 events."
  outcome.Notes.push_back(Merge ? std::to_string(added) + (added == 1 ? " event" : " events") +
                                      " added."
                                : "The timetable was replaced: " + std::to_string(count) +
                                      (count == 1 ? " event." : " events."));
  // Paused only for having had no events: the bells it was sent ring. A person at the window
  // runs it when ready.
  if (From != TTimetableSource::Window && before == 0 && count > 0 && fDocument.Paused()) {
    // Run's notes (files that cannot sound) are added to the import's.
    if (const TSessionOutcome ran = Run(); !ran.Notes.empty()) {
      outcome.Notes.insert(outcome.Notes.end(), ran.Notes.begin(), ran.Notes.end());
    }
  }
  return outcome;
}

TSessionOutcome TScheduleSession::ExportTimetable(const std::string& Format,
                                                  std::string& Text) const {
  try {
    Text = Format == "json" ? ExportTimetableJson(fDocument) : ExportTimetableCsv(fDocument);
  } catch (const std::exception& error) {
    return Refusal(std::string(error.what()) + ". Nothing was exported.");
  }
  return Done();
}

TSessionOutcome TScheduleSession::ChooseOutput(int32_t Position, const std::string& Name) {
  // Only the output changes; the other settings are passed on as the document has them.
  TSettingsChoice choice;
  choice.AudioDevice = Position;
  choice.AudioDeviceName = Name;
  choice.MinimiseToTray = fDocument.MinimiseToTray;
  choice.StartMinimised = fDocument.StartMinimised;
  choice.Remote = fDocument.Remote;
  return ApplySettings(choice);
}

TSessionOutcome TScheduleSession::ApplySettings(const TSettingsChoice& Choice) {
  ::ApplySettings(fDocument, Choice);
  // An absent output confirmed is said here, once; the output state shows it from now on.
  return UseStoredOutput();
}

TSessionOutcome TScheduleSession::SetAlerts(const TAlertSettings& Alerts) {
  if (fDocument.Alerts == Alerts) {
    return Done();
  }
  fDocument.Alerts = Alerts;
  fDocument.SetModified(true);
  emit AlertsChanged();
  return Done();
}

void TScheduleSession::PollOutputState() {
  const TOutputState state = OutputState();
  // Only a moved Changes value is told.
  if (state.Changes == fOutputStateTold) {
    return;
  }
  fOutputStateTold = state.Changes;
  emit OutputStateChanged(state);
}

std::optional<TNextFiring> TScheduleSession::NextFiring(const QDateTime& Now) const {
  // One firing asked for, with holidays and day types taken into account.
  const std::vector<TNextFiring> next =
      NextFirings(*fDocument.Events, &fDocument.Holidays, Now, 1, &fDocument.DayTypes);
  if (next.empty()) {
    return std::nullopt;
  }
  return next.front();
}

void TScheduleSession::CheckNextFiring(const QDateTime& Now) {
  const std::optional<TNextFiring> next = NextFiring(Now);
  // Nothing scheduled gives an invalid time and an empty name.
  const QDateTime at = next ? next->At : QDateTime();
  const QString name = next ? QString::fromStdString(next->Event->Name()) : QString();
  const bool paused = fDocument.Paused();
  // fNextFiringTold makes the first check always emit, even when nothing is scheduled and the
  // values equal the empty defaults.
  if (fNextFiringTold && at == fNextAt && name == fNextEvent && paused == fNextPaused) {
    return;
  }
  fNextFiringTold = true;
  fNextAt = at;
  fNextEvent = name;
  fNextPaused = paused;
  emit NextFiringChanged(at, name, paused);
}

void TScheduleSession::SaveNow() {
  if (fAutoSave != nullptr) {
    fAutoSave->SaveNow();
  } else {
    fDocument.SaveToFile();
  }
}

QString UnplayableFilesText(const TEventList& Events) {
  QString list;
  for (int32_t i = 0; i < Events.Count(); ++i) {
    const TEvent& event = *Events.GetItem(i);
    // Events without a file are left out of the warning.
    if (event.AudioFile.empty()) {
      continue;
    }
    const QString file = QString::fromStdString(event.AudioFile);
    const QString name = QString::fromStdString(event.Name());
    // isFile is false for a missing path and for a directory alike.
    if (!QFileInfo(file).isFile()) {
      list += QStringLiteral("\n- %1: %2 does not exist").arg(name, file);
    } else if (!IsPlayableKind(GetMediaType(event.AudioFile))) {
      list += QStringLiteral("\n- %1: %2 cannot be played").arg(name, file);
    }
  }
  // Example: "These events cannot sound:\n- Bell: a.wav does not exist".
  return list.isEmpty() ? QString() : QStringLiteral("These events cannot sound:") + list;
}
