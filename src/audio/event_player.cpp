// The engine's player of an event: one stream per output the event plays on, all started on
// the same instant, their fades and stop position scheduled in the mix, and the status
// changes the engine's syncs cause posted to the UI thread.

#include "audio/event_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_devices.h"
#include "audio/engine/engine.h"
#include "audio/engine/units.h"
#include "audio/file_probe.h"
#include "audio/media_type.h"
#include "audio/output_choice.h"
#include "audio/preparer.h"
#include "model/clock.h"
#include "model/play_report.h"
#include "model/project_classes.h"

namespace {

using sndengine::FramesToMsFloor;
using sndengine::MsToFramesFloor;
using sndengine::MsToFramesNearest;

// The event's priority is handed to the engine as it is.
static_assert(static_cast<int>(TPriority::Announcement) ==
              static_cast<int>(sndengine::Priority::Announcement));
static_assert(static_cast<int>(TPriority::Alarm) == static_cast<int>(sndengine::Priority::Alarm));

constexpr int32_t kSilentDB = -60;
// A stop ends with this ramp to silence (10 ms) instead of cutting the wave: no click.
constexpr int64_t kStopRampFrames = MsToFramesFloor(10);

// Activity to status; stalled (and anything unknown) leaves the status as it is.
bool StatusOfActivity(sndengine::Activity Activity, TCueStatus& Status) {
  switch (Activity) {
    case sndengine::Activity::Stopped:
      Status = csStopped;
      return true;
    case sndengine::Activity::Playing:
      Status = csPlaying;
      return true;
    case sndengine::Activity::Paused:
      Status = csPaused;
      return true;
    default:
      return false;
  }
}

void EndSyncProc(uint32_t Sync, uint32_t Channel, uint32_t Data, void* User);
void RampEndSyncProc(uint32_t Sync, uint32_t Channel, uint32_t Data, void* User);
void StartSyncProc(uint32_t Sync, uint32_t Channel, uint32_t Data, void* User);

struct TPlayback;

// What one stream of a course needs, copied from the event on the UI thread.
struct TSoundParams {
  std::string File;
  int32_t Device = 0;  // list position, resolved when the course was made
  int32_t RangeStart = 0;
  int32_t RangeEnd = 0;
  int32_t FadeInTime = 0;
  int32_t FadeOutTime = 0;
  int32_t Volume = 0;
  int64_t StartAtNs = -1;  // steady clock; -1 = as soon as ready
  std::string Name;        // the event's, for what the log says of other sounds
  sndengine::Priority Priority = sndengine::Priority::Normal;
};

// Every event stream that exists, by its handle: what the log says of a sound another one
// ducked or ended names both, and each side knows only its own stream. Any thread.
struct TStreamEntry {
  std::string Event;
  std::string File;
  int Device = 0;
  sndengine::Priority Priority = sndengine::Priority::Normal;
};
std::mutex gStreamsMutex;
std::map<uint32_t, TStreamEntry> gStreams;

void AddStreamEntry(uint32_t Stream, TStreamEntry Entry) {
  std::lock_guard lock(gStreamsMutex);
  gStreams[Stream] = std::move(Entry);
}
void RemoveStreamEntry(uint32_t Stream) {
  std::lock_guard lock(gStreamsMutex);
  gStreams.erase(Stream);
}
std::string StreamEventName(uint32_t Stream) {
  std::lock_guard lock(gStreamsMutex);
  const auto found = gStreams.find(Stream);
  return found == gStreams.end() ? std::string() : found->second.Event;
}

// A line of the as-played log for a sound that was already heard.
void ReportOther(const TStreamEntry& Entry, TPlayResult Result, const std::string& Reason) {
  TPlayReport report;
  report.Event = Entry.Event;
  report.File = Entry.File;
  report.Device = DeviceOutputName(Entry.Device);
  report.Result = Result;
  report.Reason = Reason;
  ReportPlay(report);
}

// An announcement began on Device: each normal sound playing there is told ducked by it.
void ReportDucked(int Device, const std::string& By) {
  std::vector<std::pair<uint32_t, TStreamEntry>> normal;
  {
    std::lock_guard lock(gStreamsMutex);
    for (const auto& [stream, entry] : gStreams) {
      if (entry.Device == Device && entry.Priority == sndengine::Priority::Normal) {
        normal.emplace_back(stream, entry);
      }
    }
  }
  for (const auto& [stream, entry] : normal) {
    if (sndengine::GetActivity(stream) == sndengine::Activity::Playing) {
      ReportOther(entry, TPlayResult::Ducked, "ducked by " + By);
    }
  }
}

// One output's part of a course of the sound: made on the UI thread, its stream opened,
// positioned and armed on the preparing thread. It owns the stream and frees it when it
// goes; the stream's syncs get it as their user value.
struct TSound : std::enable_shared_from_this<TSound> {
  TSound(std::weak_ptr<TPlayback> AOwner, TPostToUIThread APost, TSoundParams AParams)
      : Owner(std::move(AOwner)), Post(std::move(APost)), Params(std::move(AParams)) {}
  ~TSound() {
    RemoveStreamEntry(Stream);
    // Waits for a sync being delivered and drops the pending ones.
    sndengine::StreamFree(Stream);
  }
  TSound(const TSound&) = delete;
  TSound& operator=(const TSound&) = delete;

  const std::weak_ptr<TPlayback> Owner;
  const TPostToUIThread Post;
  const TSoundParams Params;

  // Written by the preparing thread before the stream's syncs exist, then only read by them.
  // Set by the Start sync: the first sample was heard.
  std::atomic<bool> Started{false};
  // The name of the output the first sample was heard on; set by the Start sync before it
  // posts, read on the UI thread after.
  std::string HeardOn;
  // The engine's device of the stream; written before the stream exists.
  int Device = 0;
  // UI thread: its end was told; the course ends when every part's has.
  bool Ended = false;

  // The stream once it is ready; 0 before, and after a failure or a cancel.
  uint32_t GetStream() {
    std::lock_guard lock(fMutex);
    return Cancelled ? 0 : Stream;
  }
  // UI thread: nothing more of this course may start; the stream, if any, for a ramp.
  uint32_t Cancel() {
    std::lock_guard lock(fMutex);
    Cancelled = true;
    return Stream;
  }
  // Preparing thread: hands the armed stream over unless cancelled meanwhile.
  bool Adopt(uint32_t AStream) {
    std::lock_guard lock(fMutex);
    if (Cancelled) {
      return false;
    }
    Stream = AStream;
    AddStreamEntry(AStream, TStreamEntry{Params.Name, Params.File, Device, Params.Priority});
    return true;
  }
  bool Pending() {
    std::lock_guard lock(fMutex);
    return Stream == 0 && !Cancelled && !Failed;
  }
  bool HasFailed() {
    std::lock_guard lock(fMutex);
    return Failed;
  }
  void MarkFailed() {
    std::lock_guard lock(fMutex);
    Failed = true;
  }

  // Engine thread: silence the stream now, report the stop to the UI thread.
  void StopFromSync(uint32_t AStream) {
    sndengine::Stop(AStream);
    Notify(csStopped);
  }
  // Engine or preparing thread: runs Job with the event, on the UI thread, if this course is
  // still the event's.
  void WhenCurrent(std::function<void(TPlayback&, TSound&)> Job);
  void Notify(TCueStatus Status);

 private:
  std::mutex fMutex;
  uint32_t Stream = 0;
  bool Cancelled = false;
  bool Failed = false;
};

// Shared by a player and what is posted for it; UI thread only. Posted jobs hold it weakly,
// so once the player is gone they drop.
struct TPlayback : std::enable_shared_from_this<TPlayback> {
  TPlayback(TEvent& AOwner, TPostToUIThread APost) : Owner(AOwner), Post(std::move(APost)) {}

  TEvent& Owner;
  const TPostToUIThread Post;
  // The course sounding or being readied: one part per output, empty when none.
  std::vector<std::shared_ptr<TSound>> Current;
  bool CurrentPrepared = false;
  bool CurrentStartTold = false;
  // Courses still ramping down after a stop. Each goes when its ramp has been heard, at the
  // next Play, or with the player, whichever comes first.
  std::vector<std::shared_ptr<TSound>> Retired;

  bool IsCurrent(const TSound* Sound) const {
    return std::any_of(
        Current.begin(), Current.end(),
        [Sound](const std::shared_ptr<TSound>& Part) { return Part.get() == Sound; });
  }
  void ClearCurrent() {
    Current.clear();
    CurrentPrepared = false;
    CurrentStartTold = false;
  }
  // Ends the current course on every output together: a part still playing ends with a ramp;
  // one already at its end, or not begun, has nothing to ramp.
  void StopCurrent() {
    std::vector<std::shared_ptr<TSound>> sounds = std::move(Current);
    ClearCurrent();
    for (const std::shared_ptr<TSound>& sound : sounds) {
      const uint32_t stream = sound->Cancel();
      if (stream != 0 && sndengine::GetActivity(stream) == sndengine::Activity::Playing &&
          sndengine::StopWithRamp(stream, kStopRampFrames)) {
        Retired.push_back(sound);
        if (sndengine::SetSync(stream, sndengine::SyncKind::SlideEnd, 0, &RampEndSyncProc,
                               sound.get()) == 0) {
          FreeRetired(sound.get());
        }
      }
    }
  }
  void FreeRetired(const TSound* Sound) {
    const auto found =
        std::find_if(Retired.begin(), Retired.end(),
                     [&](const std::shared_ptr<TSound>& Item) { return Item.get() == Sound; });
    if (found != Retired.end()) {
      Retired.erase(found);
    }
  }
};

void TSound::WhenCurrent(std::function<void(TPlayback&, TSound&)> Job) {
  Post([self = weak_from_this(), Job = std::move(Job)] {
    const std::shared_ptr<TSound> sound = self.lock();
    const std::shared_ptr<TPlayback> playback = sound ? sound->Owner.lock() : nullptr;
    if (playback && playback->IsCurrent(sound.get())) {
      Job(*playback, *sound);
    }
  });
}

void TSound::Notify(TCueStatus Status) {
  WhenCurrent([Status](TPlayback& Playback, TSound& Sound) {
    if (Status == csStopped) {
      // The event stops with the last of its outputs; a part that never opened has no end
      // to wait for.
      Sound.Ended = true;
      if (!std::all_of(Playback.Current.begin(), Playback.Current.end(),
                       [](const std::shared_ptr<TSound>& Part) {
                         return Part->Ended || Part->HasFailed();
                       })) {
        return;
      }
      // Released first: a handler that plays the event again gets streams of its own.
      Playback.ClearCurrent();
    }
    Playback.Owner.SetStatus(Status);
  });
}

// Preparing thread: the slow part of one output's start (open, prefill, seek, length). The
// stream once armed and adopted, else 0: Reason says why when it could not be opened.
uint32_t PrepareStream(TSound& sound, std::string& Reason, std::string& ShortReason) {
  const TSoundParams& p = sound.Params;
  uint32_t stream = 0;
  CreateEventStream(stream, p.Device, p.File, &sound.Device);
  if (stream == 0) {
    sound.MarkFailed();
    Reason = WhyNoEventStream(p.Device, p.File, &ShortReason);
    return 0;
  }

  const int64_t startFrame = p.RangeStart > 0 ? MsToFramesFloor(p.RangeStart) : 0;
  // A stop position before the start would never be reached: the file plays out. One at the
  // start is reached at once, so nothing sounds.
  const int64_t endFrame = p.RangeEnd >= 1 && MsToFramesFloor(p.RangeEnd) >= startFrame
                               ? MsToFramesFloor(p.RangeEnd)
                               : -1;
  // The file's length only when a fade-out must end with it: for some kinds it takes a
  // whole decode.
  const int64_t soundEnd =
      endFrame >= 0 ? endFrame : (p.FadeOutTime > 0 ? sndengine::GetLength(stream) : -1);

  // The end of the decoded data is watched in every case, so a stop position beyond the end
  // of the file still returns the event to stopped.
  sndengine::SetEndPosition(stream, endFrame);
  sndengine::SetSync(stream, sndengine::SyncKind::End, 0, &EndSyncProc, &sound);
  sndengine::SetSync(stream, sndengine::SyncKind::Start, 0, &StartSyncProc, &sound);
  // A new stream is already at 0 with its buffer filled: seeking there again would only
  // delay the start. A start beyond the end of the file plays nothing rather than the file
  // from its start.
  if (startFrame > 0 && !sndengine::SetPosition(stream, startFrame)) {
    sndengine::SetPosition(stream, std::max<int64_t>(sndengine::GetLength(stream), 0));
  }

  bool fadeOutFromStart = false;
  if (p.FadeOutTime > 0 && soundEnd > startFrame) {
    // The glide ends exactly where the sound does. A fade-out longer than the range begins
    // with the sound instead, so it still ends silent.
    int64_t fadeStart = soundEnd - MsToFramesNearest(p.FadeOutTime);
    uint32_t fadeMs = static_cast<uint32_t>(p.FadeOutTime);
    if (fadeStart <= startFrame) {
      fadeStart = startFrame;
      // The longest glide that still fits.
      fadeMs = static_cast<uint32_t>(FramesToMsFloor(soundEnd - startFrame));
      fadeOutFromStart = true;
    }
    // The mix starts the glide on its frame and ends the stream on the frame where it is
    // silent: the End sync alone reports the end. Without a stop position that is the
    // file's length as measured, so a file longer than told still ends silent there.
    sndengine::ScheduleSlideVolume(stream, fadeStart, DBToGain(kSilentDB), fadeMs);
    if (endFrame < 0) {
      sndengine::SetEndPosition(stream, soundEnd);
    }
  }

  if (p.FadeInTime < 1 || fadeOutFromStart) {
    sndengine::SetVolume(stream, DBToGain(p.Volume));
  } else {
    sndengine::SetVolume(stream, DBToGain(kSilentDB));
    sndengine::SlideVolume(stream, DBToGain(p.Volume), static_cast<uint32_t>(p.FadeInTime));
  }
  sndengine::SetPriority(stream, p.Priority);
  if (!sound.Adopt(stream)) {
    sndengine::StreamFree(stream);
    return 0;
  }
  return stream;
}

// Preparing thread: readies every output's stream of a course, then starts them together,
// so that what the opening costs on one output does not move the start on another. An
// output that cannot be opened is left out; the course fails only when none can.
void PrepareCourse(const std::vector<std::shared_ptr<TSound>>& Sounds) {
  if (Sounds.empty() || !Sounds.front()->Pending()) {
    return;  // stopped or unprepared before its turn came (a cancel reaches every part)
  }
  const TSoundParams& p = Sounds.front()->Params;
  const auto fail = [&Sounds](std::string reason, std::string shortReason) {
    for (const std::shared_ptr<TSound>& sound : Sounds) {
      sound->MarkFailed();
    }
    Sounds.front()->WhenCurrent([reason, shortReason](TPlayback& Playback, TSound&) {
      Playback.ClearCurrent();
      Playback.Owner.SoundFailed(reason, shortReason);
    });
  };
  // Asked here, never on the UI thread; a path that does not answer holds this thread only
  // briefly, and only the first time.
  switch (CheckEventFile(p.File)) {
    case TFileKind::Missing:
      fail("The audio file \"" + p.File + "\" does not exist.", "file missing");
      return;
    case TFileKind::NoAnswer:
      fail(
          "The audio file \"" + p.File + "\" does not answer: its drive or share may have stopped.",
          "file not answering");
      return;
    case TFileKind::Regular:
    case TFileKind::Other:
      break;  // anything else the stream's own checks refuse, as "cannot decode"
  }
  std::vector<uint32_t> ready;
  std::string reason;
  std::string shortReason;
  for (const std::shared_ptr<TSound>& sound : Sounds) {
    if (sound->Pending()) {
      if (const uint32_t stream = PrepareStream(*sound, reason, shortReason)) {
        ready.push_back(stream);
      }
    }
  }
  if (ready.empty()) {
    if (!reason.empty()) {
      fail(std::move(reason), std::move(shortReason));
    }
    return;
  }
  for (const uint32_t stream : ready) {
    if (p.StartAtNs >= 0) {
      // One instant for every output; each device places it by its own latency. Heard any
      // later, the start would break the catch-up rule; the ticker tells it skipped.
      sndengine::PlayAt(stream, p.StartAtNs,
                        p.StartAtNs + (TEventList::kCatchUpS + 1) * int64_t{1'000'000'000});
    } else {
      sndengine::Play(stream);
    }
  }
}

class TAudioEventPlayer final : public TEventPlayer {
 public:
  TAudioEventPlayer(TEvent& Event, TPostToUIThread Post)
      : fEvent(Event), fPost(Post), fPlayback(std::make_shared<TPlayback>(Event, Post)) {}

  // Posted notifications then find the playback record gone; the sounds free their streams.
  ~TAudioEventPlayer() override {
    fPlayback->ClearCurrent();
    fPlayback->Retired.clear();
  }

  bool Play() override { return Start(-1, false); }
  std::string WhyNotPlayed() const override { return fWhyNot; }
  std::string WhyNotPlayedShort() const override { return fWhyNotShort; }

  void Stop() override { fPlayback->StopCurrent(); }

  bool Prepare(const QDateTime&, int64_t DueSteadyNs) override {
    return Start(std::max<int64_t>(DueSteadyNs, 0), true);
  }
  void Unprepare() override {
    if (fPlayback->CurrentPrepared) {
      fPlayback->StopCurrent();
    }
  }
  bool ReportsStart() const override { return true; }
  bool ChecksFile() const override { return true; }

  // Every output the course plays on, in the event's order, joined by ", ".
  std::string OutputName() const override {
    std::string names;
    for (const std::shared_ptr<TSound>& sound : fPlayback->Current) {
      if (sound->HasFailed()) {
        continue;
      }
      const std::string name =
          sound->Started.load() ? sound->HeardOn : DeviceOutputName(sound->Device);
      if (!name.empty() && !ContainsName(names, name)) {
        names += (names.empty() ? "" : ", ") + name;
      }
    }
    return names;
  }

  // A course is lost only when no output of it can be heard: one output that went still
  // leaves the bell ringing on the others.
  bool StartLost(std::string& Why) override {
    std::string first;
    bool anyPart = false;
    for (const std::shared_ptr<TSound>& sound : fPlayback->Current) {
      if (sound->HasFailed()) {
        continue;
      }
      anyPart = true;
      std::string why;
      if (!PartLost(*sound, why)) {
        return false;
      }
      // A part cut while it sounded outweighs one that never began: not started again.
      if (first.empty() || why == kLostWhileSounding) {
        first = why;
      }
    }
    if (!anyPart) {
      return false;
    }
    Why = first;
    return true;
  }

  bool Fade(int32_t EndDB, int32_t Ms) override {
    bool any = false;
    for (const std::shared_ptr<TSound>& sound : fPlayback->Current) {
      if (const uint32_t stream = sound->GetStream()) {
        sndengine::SlideVolume(stream, DBToGain(EndDB), static_cast<uint32_t>(std::max(Ms, 0)));
        any = true;
      }
    }
    return any;
  }

  int32_t Position() override { return GetStreamPosition(CurrentStream()); }

  bool LiveVolume(int32_t& DB) override {
    float level = 0;
    const uint32_t stream = CurrentStream();
    if (stream == 0 || !sndengine::GetVolume(stream, &level)) {
      return false;
    }
    DB = GainToDB(level);
    return true;
  }

  void SetLiveVolume(int32_t DB) override {
    for (const std::shared_ptr<TSound>& sound : fPlayback->Current) {
      if (const uint32_t stream = sound->GetStream()) {
        sndengine::SetVolume(stream, DBToGain(DB));
      }
    }
  }

  bool Activity(TCueStatus& Status) override {
    bool known = false;
    for (const std::shared_ptr<TSound>& sound : fPlayback->Current) {
      // A course still being prepared says nothing yet.
      if (sound->Pending()) {
        return false;
      }
      TCueStatus part;
      if (StatusOfActivity(sndengine::GetActivity(sound->GetStream()), part)) {
        // Playing on any output is playing.
        if (!known || part == csPlaying) {
          Status = part;
        }
        known = true;
      }
    }
    if (fPlayback->Current.empty()) {
      return StatusOfActivity(sndengine::GetActivity(0), Status);
    }
    return known;
  }

 private:
  static bool ContainsName(const std::string& Joined, const std::string& Name) {
    size_t from = 0;
    while (from <= Joined.size()) {
      const size_t end = std::min(Joined.find(", ", from), Joined.size());
      if (Joined.compare(from, end - from, Name) == 0) {
        return true;
      }
      from = end + 2;
    }
    return false;
  }

  // Whether one output's start will never be heard, and why.
  static bool PartLost(TSound& Sound, std::string& Why) {
    if (Sound.Pending() || Sound.Started.load()) {
      return false;
    }
    // 0 after a failure to open, which comes back through SoundFailed.
    const uint32_t stream = Sound.GetStream();
    if (stream == 0) {
      return false;
    }
    if (sndengine::EndedBy(stream) != 0) {
      Why = kAlarmSounding;
      return true;
    }
    if (sndengine::StartMissed(stream)) {
      Why = "missed";
      return true;
    }
    // Stopped without its first sample heard: the device went away under it.
    if (sndengine::GetActivity(stream) == sndengine::Activity::Stopped) {
      // Mixed to be heard before now: part of it may have sounded before the output went, and
      // a bell heard twice is worse than one cut short.
      const int64_t heardNs = sndengine::RunHeardNs(stream);
      const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
      Why = heardNs != 0 && heardNs <= nowNs ? kLostWhileSounding : "output lost";
      return true;
    }
    return false;
  }

  uint32_t CurrentStream() const {
    for (const std::shared_ptr<TSound>& sound : fPlayback->Current) {
      if (const uint32_t stream = sound->GetStream()) {
        return stream;
      }
    }
    return 0;
  }

  // The list positions the event plays on, resolved now: its zone's outputs, else its own,
  // else the schedule's output. A zone that is not (or no longer) defined plays on the
  // schedule's output rather than nowhere, told once.
  std::vector<int32_t> TargetPositions() {
    if (!fEvent.Zone.empty()) {
      const TZone* zone = Schedule != nullptr ? Schedule->FindZone(fEvent.Zone) : nullptr;
      if (zone != nullptr && !zone->Outputs.empty()) {
        fUnknownZoneTold.clear();
        return UseEventOutputs(zone->Outputs);
      }
      if (fUnknownZoneTold != fEvent.Zone) {
        fUnknownZoneTold = fEvent.Zone;
        RecordEventFallback(
            fEvent.AudioDevice,
            "Zone " + fEvent.Zone + " has no outputs: playing on the schedule's output");
      }
    } else if (!fEvent.Outputs.empty()) {
      return UseEventOutputs(fEvent.Outputs);
    }
    return {fEvent.AudioDevice};
  }

  // The checks that need no file work are made here; the rest on the preparing thread.
  bool Start(int64_t StartAtNs, bool Prepared) {
    TPlayback& playback = *fPlayback;
    playback.StopCurrent();
    playback.Retired.clear();
    const std::vector<int32_t> positions = TargetPositions();
    // A position without a device plays on the default output.
    if (ChosenDeviceNumber(positions.front()) == 0 ||
        !IsPlayableKind(GetMediaType(fEvent.AudioFile))) {
      fWhyNot = WhyNoEventStream(positions.front(), fEvent.AudioFile, &fWhyNotShort);
      return false;
    }
    TSoundParams params;
    params.File = fEvent.AudioFile;
    params.RangeStart = fEvent.RangeStart;
    params.RangeEnd = fEvent.RangeEnd;
    params.FadeInTime = fEvent.FadeInTime;
    params.FadeOutTime = fEvent.FadeOutTime;
    params.Volume = fEvent.Volume();
    params.StartAtNs = StartAtNs;
    params.Name = fEvent.Name();
    params.Priority = static_cast<sndengine::Priority>(fEvent.Priority);
    if (Schedule != nullptr) {
      sndengine::SetDucking(static_cast<float>(Schedule->Ducking.DepthDb),
                            static_cast<uint32_t>(std::clamp(Schedule->Ducking.RampMs, 0, 60000)));
    }
    std::vector<std::shared_ptr<TSound>> sounds;
    for (const int32_t position : positions) {
      params.Device = position;
      sounds.push_back(std::make_shared<TSound>(fPlayback, fPost, params));
    }
    playback.Current = sounds;
    playback.CurrentPrepared = Prepared;
    playback.CurrentStartTold = false;
    PostToPreparer([sounds = std::move(sounds)] { PrepareCourse(sounds); });
    return true;
  }

  TEvent& fEvent;
  TPostToUIThread fPost;
  std::shared_ptr<TPlayback> fPlayback;
  std::string fWhyNot;
  std::string fWhyNotShort;
  std::string fUnknownZoneTold;
};

void EndSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* sound = static_cast<TSound*>(User);
  if (const uint32_t by = sndengine::EndedBy(Channel)) {
    const TSoundParams& p = sound->Params;
    ReportOther(TStreamEntry{p.Name, p.File, sound->Device, p.Priority}, TPlayResult::Ended,
                "ended by " + StreamEventName(by));
  }
  TCueStatus status;
  if (StatusOfActivity(sndengine::GetActivity(Channel), status)) {
    sound->Notify(status);
  }
}

// The first sample is being heard now; the instant the mix placed it at is the exact one.
void StartSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* sound = static_cast<TSound*>(User);
  const int64_t placed = sndengine::RunHeardNs(Channel);
  const int64_t heard = placed > 0 ? placed : SteadyClockNs();
  // Where that sample went, asked now: by the time the UI thread tells of the start a
  // stand-in may have handed the sound back to its own output.
  sound->HeardOn = DeviceOutputName(sound->Device, heard);
  sound->Started.store(true);
  if (sound->Params.Priority == sndengine::Priority::Announcement) {
    ReportDucked(sound->Device, sound->Params.Name);
  }
  // The first output heard tells the start; the others began on the same instant.
  sound->WhenCurrent([heard](TPlayback& Playback, TSound&) {
    if (Playback.CurrentStartTold) {
      return;
    }
    Playback.CurrentStartTold = true;
    Playback.CurrentPrepared = false;
    Playback.Owner.SoundStarted(heard);
  });
}

// A stop's ramp has been heard: its stream goes back to the device.
void RampEndSyncProc(uint32_t, uint32_t, uint32_t, void* User) {
  auto* sound = static_cast<TSound*>(User);
  sound->Post([self = sound->weak_from_this()] {
    const std::shared_ptr<TSound> alive = self.lock();
    const std::shared_ptr<TPlayback> playback = alive ? alive->Owner.lock() : nullptr;
    if (playback) {
      playback->FreeRetired(alive.get());
    }
  });
}

}  // namespace

TEventPlayerFactory AudioEventPlayers(TPostToUIThread Post) {
  return [Post = std::move(Post)](TEvent& Event) -> std::unique_ptr<TEventPlayer> {
    return std::make_unique<TAudioEventPlayer>(Event, Post);
  };
}
