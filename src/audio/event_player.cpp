// The engine's player of an event: one stream per event, its fades and stop position
// scheduled in the mix, and the status changes the engine's syncs cause posted to the UI
// thread.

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

// What one course of the sound needs, copied from the event on the UI thread.
struct TSoundParams {
  std::string File;
  int32_t Device = 0;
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

// One course of the sound: made on the UI thread, its stream opened, positioned and armed on
// the preparing thread. It owns the stream and frees it when it goes; the stream's syncs get
// it as their user value.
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
  std::shared_ptr<TSound> Current;
  bool CurrentPrepared = false;
  // Courses still ramping down after a stop. Each goes when its ramp has been heard, at the
  // next Play, or with the player, whichever comes first.
  std::vector<std::shared_ptr<TSound>> Retired;

  // Ends the current course: a sound still playing ends with a ramp; one already at its end,
  // or not begun, has nothing to ramp.
  void StopCurrent() {
    std::shared_ptr<TSound> sound = std::move(Current);
    Current.reset();
    CurrentPrepared = false;
    if (!sound) {
      return;
    }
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
    if (playback && playback->Current == sound) {
      Job(*playback, *sound);
    }
  });
}

void TSound::Notify(TCueStatus Status) {
  WhenCurrent([Status](TPlayback& Playback, TSound&) {
    // Released first: a handler that plays the event again gets a stream of its own.
    if (Status == csStopped) {
      Playback.Current.reset();
      Playback.CurrentPrepared = false;
    }
    Playback.Owner.SetStatus(Status);
  });
}

// Preparing thread: the slow part of a start (open, prefill, seek, length), then the start.
void PrepareSound(const std::shared_ptr<TSound>& Sound) {
  TSound& sound = *Sound;
  const TSoundParams& p = sound.Params;
  if (!sound.Pending()) {
    return;  // stopped or unprepared before its turn came
  }
  const auto fail = [&sound](std::string reason, std::string shortReason) {
    sound.MarkFailed();
    sound.WhenCurrent([reason, shortReason](TPlayback& Playback, TSound&) {
      Playback.Current.reset();
      Playback.CurrentPrepared = false;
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
  uint32_t stream = 0;
  CreateEventStream(stream, p.Device, p.File, &sound.Device);
  if (stream == 0) {
    std::string shortReason;
    std::string reason = WhyNoEventStream(p.Device, p.File, &shortReason);
    fail(std::move(reason), std::move(shortReason));
    return;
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
    return;
  }
  if (p.StartAtNs >= 0) {
    // Heard any later, the start would break the catch-up rule; the ticker tells it skipped.
    sndengine::PlayAt(stream, p.StartAtNs,
                      p.StartAtNs + (TEventList::kCatchUpS + 1) * int64_t{1'000'000'000});
  } else {
    sndengine::Play(stream);
  }
}

class TAudioEventPlayer final : public TEventPlayer {
 public:
  TAudioEventPlayer(TEvent& Event, TPostToUIThread Post)
      : fEvent(Event), fPost(Post), fPlayback(std::make_shared<TPlayback>(Event, Post)) {}

  // Posted notifications then find the playback record gone; the sounds free their streams.
  ~TAudioEventPlayer() override {
    fPlayback->Current.reset();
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

  std::string OutputName() const override {
    const std::shared_ptr<TSound>& sound = fPlayback->Current;
    if (!sound) {
      return {};
    }
    return sound->Started.load() ? sound->HeardOn : DeviceOutputName(sound->Device);
  }

  bool StartLost(std::string& Why) override {
    const std::shared_ptr<TSound>& sound = fPlayback->Current;
    if (!sound || sound->Pending() || sound->Started.load()) {
      return false;
    }
    // 0 after a failure to open, which comes back through SoundFailed.
    const uint32_t stream = sound->GetStream();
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

  bool Fade(int32_t EndDB, int32_t Ms) override {
    const uint32_t stream = CurrentStream();
    if (stream == 0) {
      return false;
    }
    sndengine::SlideVolume(stream, DBToGain(EndDB), static_cast<uint32_t>(std::max(Ms, 0)));
    return true;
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
    if (const uint32_t stream = CurrentStream()) {
      sndengine::SetVolume(stream, DBToGain(DB));
    }
  }

  bool Activity(TCueStatus& Status) override {
    // A course still being prepared says nothing yet.
    if (fPlayback->Current && fPlayback->Current->Pending()) {
      return false;
    }
    return StatusOfActivity(sndengine::GetActivity(CurrentStream()), Status);
  }

 private:
  uint32_t CurrentStream() const {
    return fPlayback->Current ? fPlayback->Current->GetStream() : 0;
  }

  // The checks that need no file work are made here; the rest on the preparing thread.
  bool Start(int64_t StartAtNs, bool Prepared) {
    TPlayback& playback = *fPlayback;
    playback.StopCurrent();
    playback.Retired.clear();
    // A position without a device plays on the default output.
    if (ChosenDeviceNumber(fEvent.AudioDevice) == 0 ||
        !IsPlayableKind(GetMediaType(fEvent.AudioFile))) {
      fWhyNot = WhyNoEventStream(fEvent.AudioDevice, fEvent.AudioFile, &fWhyNotShort);
      return false;
    }
    TSoundParams params;
    params.File = fEvent.AudioFile;
    params.Device = fEvent.AudioDevice;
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
    auto sound = std::make_shared<TSound>(fPlayback, fPost, std::move(params));
    playback.Current = sound;
    playback.CurrentPrepared = Prepared;
    PostToPreparer([sound] { PrepareSound(sound); });
    return true;
  }

  TEvent& fEvent;
  TPostToUIThread fPost;
  std::shared_ptr<TPlayback> fPlayback;
  std::string fWhyNot;
  std::string fWhyNotShort;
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
  sound->WhenCurrent([heard](TPlayback& Playback, TSound&) {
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
