#pragma once

// The schedule: events, the owning event list with its ticker, and the schedule document.
// Strings are UTF-8 throughout the model.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QDateTime>

#include "model/alert_settings.h"
#include "model/day_types.h"
#include "model/event_player.h"
#include "model/holidays.h"
#include "model/play_report.h"
#include "model/remote_settings.h"
#include "model/site_settings.h"

class QTimer;

namespace pugi {
class xml_node;
}

class TTicker;

enum TCueStatus : uint8_t { csStopped = 0, csPlaying = 1, csPaused = 2, csError = 3 };

// How an event stands against the other sounds on its outputs: an announcement lowers the
// normal ones while it sounds, an alarm ends every lower one.
enum class TPriority : uint8_t { Normal = 0, Announcement = 1, Alarm = 2 };
// "Normal", "Announcement", "Alarm": the file's words, also shown.
const char* PriorityName(TPriority Value);
// The file's word, in any letter case; anything else is Normal.
TPriority PriorityFromName(const std::string& Text);

// Called after an event's status really changed. Empty means unassigned.
using TOnStatusChange = std::function<void(int32_t UID, TCueStatus Status)>;

class TEvent {
 public:
  TEvent();  // Create
  // Ends the sound; what its player still had to report is dropped.
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  // The short reason of a start that found no output to play on.
  static constexpr const char* kNoOutput = "no output";

  void Assign(const TEvent& Source);
  void Clear();

  const std::string& Name() const { return fName; }
  void SetName(const std::string& Value);
  int32_t Volume() const { return FVolume; }
  void SetVolume(int32_t Value);
  TCueStatus Status() const { return fStatus; }
  void SetStatus(TCueStatus Value);
  int32_t UID() const { return fUID; }
  // Names this event for as long as the program runs: given when it is made, never reused,
  // kept through edits and sorts, not stored in the file. Assign does not copy it.
  uint64_t Id() const { return fId; }

  // Playing side.
  bool Play();
  bool Stop();
  bool StartFadeVolume(int32_t EndValue, int32_t FadeTimeMs);
  int32_t Position() const { return GetPosition(); }
  int32_t GetPosition() const;
  int32_t LiveVolume() { return GetLiveVolume(); }
  int32_t GetLiveVolume();
  void SetLiveVolume(int32_t Value);
  void RefreshStatus();
  // A playing event whose sound the output reports ended is stopped: the report of the end
  // may have been lost.
  void ReconcileStatus();
  // Readies the sound for the wall-clock second Due (DueSteadyNs on the steady clock) when
  // the event is stopped and its player can; a prepared event starts by itself then.
  bool Prepare(const QDateTime& Due, int64_t DueSteadyNs);
  // Drops a preparation; nothing of it sounds.
  void Unprepare();
  // The second the event is prepared for; invalid when it is not.
  const QDateTime& PreparedDue() const { return fPreparedDue; }
  // From the player, on the UI thread: the first sample was heard at HeardSteadyNs (steady
  // clock), or the sound could not start.
  void SoundStarted(int64_t HeardSteadyNs);
  void SoundFailed(std::string Reason, std::string Short);
  // Why the last Play could not sound (a sentence); empty after one that could.
  const std::string& LastFailure() const { return fLastFailure; }
  // The same in a few words for the as-played record ("file missing").
  const std::string& LastFailureShort() const { return fLastFailureShort; }

  void LoadFromXML(pugi::xml_node Node);
  void SaveToXML(pugi::xml_node Node) const;

  TOnStatusChange OnStatusChange;
  // Called on the thread of Play when it cannot sound, with LastFailure. Not copied by Assign.
  std::function<void(int32_t UID, const std::string& Reason)> OnPlayFailed;

  int32_t RangeEnd = 0;
  int32_t RangeStart = 0;
  uint32_t TimeSeconds = 0;
  bool Mon = false;
  bool Tue = false;
  bool Wed = false;
  bool Thu = false;
  bool Fri = false;
  bool Sat = false;
  bool Sun = false;
  std::string AudioFile;
  int32_t AudioDevice = 0;
  int32_t FadeInTime = 0;
  int32_t FadeOutTime = 0;
  // Plays on holidays too.
  bool OnHolidays = false;
  // Where it plays: a zone by its name, else these outputs by their lasting ids ("" is the
  // default output), else (both empty) the schedule's output.
  std::string Zone;
  std::vector<std::string> Outputs;
  TPriority Priority = TPriority::Normal;
  // The kinds of day it plays on: kNormalDay and day types' names. Empty: normal days only.
  std::vector<std::string> DayTypes;

  // Day flag by ISO weekday number, 1 = Monday ... 7 = Sunday.
  bool DayFlag(int Weekday) const;

 private:
  friend class TEventList;

  std::string fName;
  TCueStatus fStatus = csStopped;
  int32_t fUID = -1;
  const uint64_t fId;
  int32_t FLiveVolume = 0;
  int32_t FVolume = 0;
  // Made at the first Play by the factory set then.
  std::unique_ptr<TEventPlayer> fPlayer;
  std::string fLastFailure;
  std::string fLastFailureShort;
  bool Fail(std::string Reason, std::string Short);

  // The fields that decide what a preparation sounds; a change drops the preparation.
  using TSoundFields =
      std::tuple<uint32_t, int, std::string, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                 bool, std::string, std::vector<std::string>, TPriority>;
  TSoundFields SoundFields() const;
  QDateTime fPreparedDue;
  int64_t fPreparedSteadyNs = 0;
  TSoundFields fPreparedFields;
  QDateTime fPrepareFailedDue;  // not tried again for this second
  // The last day and second fired: each is fired once.
  QDate fFiredDate;
  uint32_t fFiredSecond = 0;
  bool FiredAt(const QDateTime& Due) const;
  void MarkFired(const QDateTime& Due);
  // A firing whose outcome is told when the player reports the start or the failure.
  bool fAwaitingStart = false;
  QDateTime fAwaitedDue;
  QDateTime fAwaitedFiredAt;  // wall clock when it was asked to play, and on the steady clock
  int64_t fAwaitedFiredSteadyNs = 0;
  bool fAwaitedLate = false;
  QDateTime fFailureReportedDue;  // a failed firing retried within its second is told once
  // A firing whose output went away before its first sample was heard, or that found no
  // output: started again from its beginning while its catch-up time lasts. fRestarting
  // marks the awaited start as such a restart, whose failure to open is tried again rather
  // than told.
  QDateTime fRestartDue;
  std::string fRestartReason;  // told when the catch-up time ends first
  bool fRestarting = false;
  // Set while a firing already told of is tried again: its failure is not announced twice.
  bool fQuietFailures = false;
  // Set while the ticker plays the event: a player that checks the file is left to it.
  bool fFiring = false;
};

// 0 when equal, 1 when A's time is greater, -1 when smaller (unsigned comparison).
int32_t CompareEventTimes(const TEvent& A, const TEvent& B);

class TEventList {
 public:
  TEventList();   // creates the ticker, enabled
  ~TEventList();  // destroys the ticker first, then every event
  TEventList(const TEventList&) = delete;
  TEventList& operator=(const TEventList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // Takes ownership; returns the new index.
  int32_t Add(TEvent* Item);
  int32_t Add(std::unique_ptr<TEvent> Item);
  // Removes the entry and destroys its event.
  void Delete(int32_t Index);
  void Clear();
  // Throws std::out_of_range outside 0..Count-1.
  TEvent* GetItem(int32_t Index) const;
  TEvent* operator[](int32_t Index) const { return GetItem(Index); }

  void SortByTime();
  void SetUIDs();
  // Stops every sound and drops every preparation.
  void StopAll();
  void UnprepareAll();
  // Drops the preparations whose second has not come (pausing leaves a start under way).
  void UnprepareComing();
  // Prepares the events due within the next kPrepareAheadS seconds and drops preparations
  // that no longer match the schedule (an event edited, its day or time changed, the clock
  // jumped). Run by every tick and after every change of the running schedule.
  void RefreshPreparation();
  // The schedule was paused: nothing before the next tick is caught up.
  void ForgetLastTick() { fLastTickSecond = -1; }
  static constexpr int kPrepareAheadS = 3;
  // A second the ticker did not see is still fired this long after; older ones are skipped.
  static constexpr int kCatchUpS = 5;
  bool AllStopped() const;
  void UpdateAudioDevice(int32_t Value);

  void LoadFromXML(pugi::xml_node Node);
  void SaveToXML(pugi::xml_node Node) const;

  // Plays every event due at the current wall-clock second and weekday.
  void TickerTimer();
  TTicker& Ticker() const { return *fTicker; }

  // Every event's ReconcileStatus; a timer runs it once a second, also while paused.
  void ReconcileStatuses();
  // Ends a start that can no longer come (its output lost, its instant long passed) as its
  // one outcome: started again from its beginning within the catch-up time, else told as
  // failed or skipped. Run by every tick.
  void SettleStarts(const QDateTime& Now);

  // Asked before each firing: holidays and repeated hours.
  TFiringGate Gate;
  // The wall clock moved against the steady clock by more than drift (set by hand, stepped,
  // or a suspend): told with the jump in milliseconds, on the ticker's thread.
  std::function<void(int64_t JumpMs)> OnClockJump;

 private:
  std::unique_ptr<TTicker> fTicker;
  std::unique_ptr<QTimer> fReconcileTimer;
  std::vector<std::unique_ptr<TEvent>> fItems;
  qint64 fLastTickSecond = -1;  // epoch second of the last tick walked; -1: none
  bool fPrepOffsetKnown = false;
  qint64 fPrepOffsetMs = 0;  // wall clock less steady clock when preparations were made
  void FireDue(TEvent& Item, const QDateTime& Due, const QDateTime& Now);
  void SettleStart(TEvent& Item, const QDateTime& Now);
  void RefreshPreparation(const QDateTime& Now);
};

// Tells the as-played record (model/play_report.h) of one firing's outcome.
// Device: the output it was heard on, when the player names it.
void ReportFiring(const TEvent& Item, const QDateTime& Due, const QDateTime& Heard,
                  TPlayResult Result, const std::string& Reason, const std::string& Device = {});

class TFormPos {
 public:
  int32_t Top = 0;
  int32_t Left = 0;
  int32_t Height = 0;
  int32_t Width = 0;

  void LoadFromXML(pugi::xml_node Node);
  void SaveToXML(pugi::xml_node Node) const;
};

// Called before the modified flag is stored, on every set. Empty means unassigned.
using TOnSetModified = std::function<void(bool OldState, bool NewState)>;

// Named group of outputs an event may play on, each by its lasting id.
struct TZone {
  std::string Name;
  std::vector<std::string> Outputs;
  bool operator==(const TZone&) const = default;
};

// How far and how fast the normal sounds go down under an announcement.
struct TDucking {
  static constexpr int32_t kDefaultDepthDb = -15;
  static constexpr int32_t kDefaultRampMs = 250;
  int32_t DepthDb = kDefaultDepthDb;
  int32_t RampMs = kDefaultRampMs;
  bool operator==(const TDucking&) const = default;
};

class TSchedule {
 public:
  TSchedule();
  virtual ~TSchedule();
  TSchedule(const TSchedule&) = delete;
  TSchedule& operator=(const TSchedule&) = delete;

  bool Modified() const { return fModified; }
  void SetModified(bool Value);
  bool Paused() const { return fPaused; }
  void SetPaused(bool Value);
  int32_t AudioDevice() const { return fAudioDevice; }
  void SetAudioDevice(int32_t Value);

  // Throws std::runtime_error on an unreadable or malformed file; nothing changes then.
  void LoadFromFile();
  // Writes a temporary file beside FileName and renames it over; throws on failure.
  void SaveToFile();
  // The same without the disk; Source names the text in messages.
  void LoadFromText(const std::string& Text, const std::string& Source);
  std::string SaveToText() const;

  TOnSetModified OnModifiedChanged;

  std::string FileName;
  std::unique_ptr<TFormPos> MainFormPos;
  std::unique_ptr<TEventList> Events;
  std::unique_ptr<TEvent> Defaults;
  bool MinimiseToTray = false;
  bool StartMinimised = false;
  // The ticker of Events reads these.
  THolidayList Holidays;
  TDayTypeList DayTypes;
  // The grid's column widths the user set, from the first column; empty: the defaults.
  std::vector<int32_t> ColumnWidths;
  // The chosen output by its lasting id (its name where the output gives none), so it is
  // found again when the list changes order or it is absent for a while; empty for the
  // default output and in files from before names.
  std::string AudioDeviceName;
  // What that output was last seen as, for messages; not kept in the file.
  std::string AudioDeviceShownName;
  // Kept in the order of the file; an event names one by Name.
  std::vector<TZone> Zones;
  const TZone* FindZone(const std::string& Name) const;
  // Stored as stored; the player keeps what it uses within bounds.
  TDucking Ducking;
  TAlertSettings Alerts;
  TSiteSettings Site;
  TRemoteSettings Remote;

 private:
  bool fPaused = false;
  int32_t fAudioDevice = 0;
  bool fModified = false;
};

// The one schedule of the program; created by the program entry before any window.
extern TSchedule* Schedule;
