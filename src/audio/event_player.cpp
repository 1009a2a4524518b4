// The engine's player of an event: one stream per event, its fades and stop position
// scheduled in the mix, and the status changes the engine's syncs cause posted to the UI
// thread.

#include "audio/event_player.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/engine/units.h"
#include "audio/fade_out_sync.h"
#include "model/project_classes.h"

namespace {

using sndengine::FramesToMsFloor;
using sndengine::MsToFramesFloor;
using sndengine::MsToFramesNearest;

constexpr int32_t kSilentDB = -60;
// A stop ends with this ramp to silence (10 ms) instead of cutting the wave: no click.
constexpr int64_t kStopRampFrames = MsToFramesFloor(10);
// A sync that comes this much before its position still counts as on time.
constexpr int64_t kSyncMarginFrames = MsToFramesFloor(10);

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
void PosSyncProc(uint32_t Sync, uint32_t Channel, uint32_t Data, void* User);
void SlideSyncProc(uint32_t Sync, uint32_t Channel, uint32_t Data, void* User);

// Shared by a player, the syncs of its stream (as their user value) and the notifications
// posted for it. Posted notifications hold it weakly, so once the player is gone they drop.
struct TPlayback : std::enable_shared_from_this<TPlayback> {
  TPlayback(TEvent& AOwner, TPostToUIThread APost) : Owner(AOwner), Post(std::move(APost)) {}

  // UI thread only. Generation moves on with every Play and Stop: what was posted before
  // belongs to an older course of the event and is dropped.
  TEvent& Owner;
  const TPostToUIThread Post;
  uint32_t Stream = 0;
  uint64_t Generation = 0;

  // Written by Play before the stream's syncs exist, then only read by the syncs (the engine
  // orders the two); StreamFree of the stream ends the syncs before Play writes again.
  uint64_t StreamGeneration = 0;
  int64_t FadeOutStart = -1;  // frame where the fade-out begins; -1 = no fade-out
  int64_t FadeOutEnd = -1;    // frame where it reaches -60 dB, the end of the sound

  // Set by whoever arms the one-time slide sync, cleared by the sync: one at a time.
  std::atomic<bool> SlideSyncArmed{false};

  void ArmSlideSync(uint32_t AStream) {
    if (!SlideSyncArmed.exchange(true) &&
        sndengine::SetSync(AStream, sndengine::SyncKind::SlideEnd, 0, &SlideSyncProc, this) == 0) {
      SlideSyncArmed.store(false);
    }
  }

  // Engine thread: silence the stream now, report the stop to the UI thread.
  void StopFromSync(uint32_t AStream) {
    sndengine::Stop(AStream);
    Notify(csStopped);
  }

  // Engine thread.
  void Notify(TCueStatus Status) {
    Post([self = weak_from_this(), generation = StreamGeneration, Status] {
      const std::shared_ptr<TPlayback> playback = self.lock();
      if (playback && playback->Generation == generation) {
        // Released first: a handler that plays the event again gets a stream of its own.
        if (Status == csStopped) {
          playback->ReleaseStream();
        }
        playback->Owner.SetStatus(Status);
      }
    });
  }

  // UI thread: a device mixes a limited number of streams, and a schedule plays far more
  // events than that in a run, so a stopped event gives its stream back at once.
  void ReleaseStream() {
    sndengine::StreamFree(Stream);
    Stream = 0;
  }

  // UI thread: streams still ramping down after a stop. Each is freed when its ramp has been
  // heard, at the next Play, or with the player, whichever comes first.
  std::vector<uint32_t> Retired;

  void Retire(uint32_t AStream) {
    Retired.push_back(AStream);
    if (sndengine::SetSync(AStream, sndengine::SyncKind::SlideEnd, 0, &RampEndSyncProc, this) ==
        0) {
      FreeRetired(AStream);
    }
  }
  void FreeRetired(uint32_t AStream) {
    const auto found = std::find(Retired.begin(), Retired.end(), AStream);
    if (found != Retired.end()) {
      Retired.erase(found);
      sndengine::StreamFree(AStream);
    }
  }
  void FreeAllRetired() {
    for (const uint32_t retired : Retired) {
      sndengine::StreamFree(retired);
    }
    Retired.clear();
  }
};

class TAudioEventPlayer final : public TEventPlayer {
 public:
  TAudioEventPlayer(TEvent& Event, TPostToUIThread Post)
      : fEvent(Event), fPlayback(std::make_shared<TPlayback>(Event, std::move(Post))) {}

  // Waits for a sync being delivered and drops the pending ones; posted notifications then
  // find the playback record gone.
  ~TAudioEventPlayer() override {
    fPlayback->ReleaseStream();
    fPlayback->FreeAllRetired();
  }

  bool Play() override;
  std::string WhyNotPlayed() const override { return fWhyNot; }
  std::string WhyNotPlayedShort() const override { return fWhyNotShort; }

  void Stop() override {
    TPlayback& playback = *fPlayback;
    // A sound still playing ends with a ramp; one already at its end has nothing to ramp.
    if (playback.Stream != 0 &&
        sndengine::GetActivity(playback.Stream) == sndengine::Activity::Playing &&
        sndengine::StopWithRamp(playback.Stream, kStopRampFrames)) {
      playback.Retire(playback.Stream);
      playback.Stream = 0;
    } else {
      playback.ReleaseStream();
    }
    ++playback.Generation;
  }

  bool Fade(int32_t EndDB, int32_t Ms) override {
    const uint32_t stream = fPlayback->Stream;
    if (stream == 0) {
      return false;
    }
    fPlayback->ArmSlideSync(stream);
    sndengine::SlideVolume(stream, DBToGain(EndDB), static_cast<uint32_t>(std::max(Ms, 0)));
    return true;
  }

  int32_t Position() override { return GetStreamPosition(fPlayback->Stream); }

  bool LiveVolume(int32_t& DB) override {
    float level = 0;
    if (fPlayback->Stream == 0 || !sndengine::GetVolume(fPlayback->Stream, &level)) {
      return false;
    }
    DB = GainToDB(level);
    return true;
  }

  void SetLiveVolume(int32_t DB) override {
    if (fPlayback->Stream != 0) {
      sndengine::SetVolume(fPlayback->Stream, DBToGain(DB));
    }
  }

  bool Activity(TCueStatus& Status) override {
    return StatusOfActivity(sndengine::GetActivity(fPlayback->Stream), Status);
  }

 private:
  TEvent& fEvent;
  std::shared_ptr<TPlayback> fPlayback;
  std::string fWhyNot;
  std::string fWhyNotShort;
};

bool TAudioEventPlayer::Play() {
  TPlayback& playback = *fPlayback;
  playback.ReleaseStream();
  playback.FreeAllRetired();
  ++playback.Generation;
  playback.StreamGeneration = playback.Generation;
  playback.FadeOutStart = -1;
  playback.FadeOutEnd = -1;
  playback.SlideSyncArmed.store(false);

  CreateEventStream(playback.Stream, fEvent.AudioDevice, fEvent.AudioFile);
  const uint32_t stream = playback.Stream;
  if (stream == 0) {
    fWhyNot = WhyNoEventStream(fEvent.AudioDevice, fEvent.AudioFile, &fWhyNotShort);
    return false;
  }

  const int64_t startFrame = fEvent.RangeStart > 0 ? MsToFramesFloor(fEvent.RangeStart) : 0;
  // A stop position before the start would never be reached: the file plays out. One at the
  // start is reached at once, so nothing sounds.
  const int64_t endFrame = fEvent.RangeEnd >= 1 && MsToFramesFloor(fEvent.RangeEnd) >= startFrame
                               ? MsToFramesFloor(fEvent.RangeEnd)
                               : -1;
  // The file's length only when a fade-out must end with it: for some kinds it takes a
  // whole decode.
  const int64_t soundEnd =
      endFrame >= 0 ? endFrame : (fEvent.FadeOutTime > 0 ? sndengine::GetLength(stream) : -1);

  // The end of the decoded data is watched in every case, so a stop position beyond the end
  // of the file still returns the event to stopped.
  sndengine::SetEndPosition(stream, endFrame);
  sndengine::SetSync(stream, sndengine::SyncKind::End, 0, &EndSyncProc, &playback);
  // A new stream is already at 0 with its buffer filled: seeking there again would only
  // delay the start. A start beyond the end of the file plays nothing rather than the file
  // from its start.
  if (startFrame > 0 && !sndengine::SetPosition(stream, startFrame)) {
    sndengine::SetPosition(stream, std::max<int64_t>(sndengine::GetLength(stream), 0));
  }

  bool fadeOutFromStart = false;
  if (fEvent.FadeOutTime > 0 && soundEnd > startFrame) {
    // The glide ends exactly where the sound does. A fade-out longer than the range begins
    // with the sound instead, so it still ends silent.
    int64_t fadeStart = soundEnd - MsToFramesNearest(fEvent.FadeOutTime);
    uint32_t fadeMs = static_cast<uint32_t>(fEvent.FadeOutTime);
    if (fadeStart <= startFrame) {
      fadeStart = startFrame;
      // The longest glide that still fits.
      fadeMs = static_cast<uint32_t>(FramesToMsFloor(soundEnd - startFrame));
      fadeOutFromStart = true;
    }
    playback.FadeOutStart = fadeStart;
    playback.FadeOutEnd = soundEnd;
    sndengine::ScheduleSlideVolume(stream, fadeStart, DBToGain(kSilentDB), fadeMs);
    // The mix starts the glide; the sync only makes sure its end is watched.
    sndengine::SetSync(stream, sndengine::SyncKind::PositionOnce, fadeStart, &PosSyncProc,
                       &playback);
  }

  if (fEvent.FadeInTime < 1 || fadeOutFromStart) {
    sndengine::SetVolume(stream, DBToGain(fEvent.Volume()));
    if (playback.FadeOutStart >= 0) {
      playback.ArmSlideSync(stream);
    }
  } else {
    sndengine::SetVolume(stream, DBToGain(kSilentDB));
    // Armed and started before the stream plays, so the glide begins on its first frame.
    Fade(fEvent.Volume(), fEvent.FadeInTime);
  }
  sndengine::Play(stream);
  return true;
}

void EndSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TPlayback*>(User);
  TCueStatus status;
  if (StatusOfActivity(sndengine::GetActivity(Channel), status)) {
    playback->Notify(status);
  }
}

// A stop's ramp has been heard: its stream goes back to the device.
void RampEndSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TPlayback*>(User);
  playback->Post([self = playback->weak_from_this(), Channel] {
    if (const std::shared_ptr<TPlayback> alive = self.lock()) {
      alive->FreeRetired(Channel);
    }
  });
}

void PosSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TPlayback*>(User);
  switch (PosSyncAction(sndengine::GetActivity(Channel) == sndengine::Activity::Stopped,
                        sndengine::GetPosition(Channel), playback->FadeOutStart,
                        playback->FadeOutEnd)) {
    case TPosSyncAction::Stop:
      playback->StopFromSync(Channel);
      break;
    case TPosSyncAction::WatchFadeOutEnd:
      // Never restart the glide here: it began in the mix at its frame, and a second one
      // started now would end after the stop position.
      playback->ArmSlideSync(Channel);
      break;
    case TPosSyncAction::Nothing:
      break;
  }
}

void SlideSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TPlayback*>(User);
  playback->SlideSyncArmed.store(false);
  if (playback->FadeOutStart < 0) {
    return;
  }
  // Only the end of the fade-out stops the event; a fade-in (or a live glide) ends earlier.
  const bool stopped = sndengine::GetActivity(Channel) == sndengine::Activity::Stopped;
  if (stopped || sndengine::GetPosition(Channel) >= playback->FadeOutEnd - kSyncMarginFrames) {
    playback->StopFromSync(Channel);
  } else {
    playback->ArmSlideSync(Channel);
  }
}

}  // namespace

TEventPlayerFactory AudioEventPlayers(TPostToUIThread Post) {
  return [Post = std::move(Post)](TEvent& Event) -> std::unique_ptr<TEventPlayer> {
    return std::make_unique<TAudioEventPlayer>(Event, Post);
  };
}

TPosSyncAction PosSyncAction(bool Stopped, int64_t Position, int64_t FadeOutStart,
                             int64_t FadeOutEnd) {
  // Only a stopped stream counts as position 0: a glide that begins on the first frame is
  // heard at 0 while the sound plays on.
  if (Stopped || Position >= FadeOutEnd - kSyncMarginFrames) {
    return TPosSyncAction::Stop;
  }
  if (Position >= FadeOutStart - kSyncMarginFrames) {
    return TPosSyncAction::WatchFadeOutEnd;
  }
  return TPosSyncAction::Nothing;
}
