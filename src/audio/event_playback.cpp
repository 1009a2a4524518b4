// The playing side of TEvent: one engine stream per event, its fades and stop position
// scheduled in the mix, and the status changes the engine's syncs cause handed to the UI
// thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/event_syncs.h"
#include "model/project_classes.h"

namespace {

constexpr int32_t kSilentDB = -60;
// A stop ends with this ramp to silence (10 ms) instead of cutting the wave: no click.
constexpr int64_t kStopRampFrames = sndengine::kSampleRate / 100;
// The ramp is mixed well within this, also on a device that mixes in large blocks.
constexpr int kRetiredStreamMs = 250;
// A sync that comes this much before its position still counts as on time.
constexpr int64_t kSyncMarginFrames = sndengine::kSampleRate / 100;

// A position in the file: the frame that holds that millisecond.
int64_t MsToFrames(int64_t Ms) {
  return Ms * sndengine::kSampleRate / 1000;
}

// A glide's length in frames as the engine counts it (to the nearest frame).
int64_t GlideFrames(int64_t Ms) {
  return (Ms * sndengine::kSampleRate + 500) / 1000;
}

// The longest glide that still fits in Frames.
uint32_t GlideMsWithin(int64_t Frames) {
  return static_cast<uint32_t>(Frames * 1000 / sndengine::kSampleRate);
}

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

}  // namespace

// Shared by an event, the syncs of its stream (as their user value) and the notifications
// queued for it. Queued notifications hold it weakly, so once the event is gone they drop.
struct TEventPlayback : std::enable_shared_from_this<TEventPlayback> {
  explicit TEventPlayback(TEvent* AOwner) : Owner(AOwner) {}

  // UI thread only. Generation moves on with every Play and Stop: what was queued before
  // belongs to an older course of the event and is dropped.
  TEvent* Owner;
  uint64_t Generation = 0;

  // Written by Play before the stream's syncs exist, then only read by the syncs (the engine
  // orders the two); StreamFree of the stream ends the syncs before Play writes again.
  uint64_t StreamGeneration = 0;
  int64_t FadeOutStart = -1;  // frame where the fade-out begins; -1 = no fade-out
  int64_t FadeOutEnd = -1;    // frame where it reaches -60 dB, the end of the sound

  // Set by whoever arms the one-time slide sync, cleared by the sync: one at a time.
  std::atomic<bool> SlideSyncArmed{false};

  // UI thread only: a stopped stream still ramping down; freed a moment later, by the next
  // Play or with the event, whichever comes first. Its syncs still point here.
  uint32_t RetiredStream = 0;
  void RetireStream(uint32_t Stream);
  void FreeRetiredStream();

  void ArmSlideSync(uint32_t Stream);
  // Engine callback thread: silence the stream now, report the stop to the UI thread.
  void StopFromSync(uint32_t Stream);
  void Notify(TCueStatus Status);
  // UI thread: a device mixes a limited number of streams, and a schedule plays far more
  // events than that in a run, so a stopped event gives its stream back at once.
  static void ReleaseStream(TEvent& Event);
};

void TEventPlayback::ReleaseStream(TEvent& Event) {
  sndengine::StreamFree(Event.fStream);
  Event.fStream = 0;
}

void TEventPlayback::RetireStream(uint32_t Stream) {
  FreeRetiredStream();
  RetiredStream = Stream;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    FreeRetiredStream();
    return;
  }
  QTimer::singleShot(kRetiredStreamMs, app, [self = weak_from_this(), Stream] {
    const std::shared_ptr<TEventPlayback> playback = self.lock();
    if (playback && playback->RetiredStream == Stream) {
      playback->FreeRetiredStream();
    }
  });
}

void TEventPlayback::FreeRetiredStream() {
  sndengine::StreamFree(RetiredStream);
  RetiredStream = 0;
}

void TEventPlayback::ArmSlideSync(uint32_t Stream) {
  if (!SlideSyncArmed.exchange(true) && sndengine::SetSync(Stream, sndengine::SyncKind::SlideEnd, 0,
                                                           &TEvent::SlideSyncProc, this) == 0) {
    SlideSyncArmed.store(false);
  }
}

void TEventPlayback::StopFromSync(uint32_t Stream) {
  sndengine::Stop(Stream);
  Notify(csStopped);
}

void TEventPlayback::Notify(TCueStatus Status) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application there is no UI thread to hand the change to.
  if (app == nullptr) {
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [self = weak_from_this(), generation = StreamGeneration, Status] {
        const std::shared_ptr<TEventPlayback> playback = self.lock();
        if (playback && playback->Owner != nullptr && playback->Generation == generation) {
          // Released first: a handler that plays the event again gets a stream of its own.
          if (Status == csStopped) {
            ReleaseStream(*playback->Owner);
          }
          playback->Owner->SetStatus(Status);
        }
      },
      Qt::QueuedConnection);
}

TEvent::~TEvent() {
  // Waits for a sync being delivered and drops the pending ones; queued notifications then
  // find the playback record gone.
  sndengine::StreamFree(fStream);
  if (fPlayback) {
    fPlayback->FreeRetiredStream();
    fPlayback->Owner = nullptr;
  }
}

bool TEvent::Fail(std::string Reason) {
  fLastFailure = std::move(Reason);
  if (OnPlayFailed) {
    OnPlayFailed(fUID, fLastFailure);
  }
  return false;
}

bool TEvent::Play() {
  std::error_code error;
  if (AudioFile.empty()) {
    return Fail("No audio file is chosen.");
  }
  if (!std::filesystem::exists(std::filesystem::path(AudioFile), error)) {
    return Fail("The audio file \"" + AudioFile + "\" does not exist.");
  }
  if (Status() != csStopped) {
    return false;
  }
  if (!fPlayback) {
    fPlayback = std::make_shared<TEventPlayback>(this);
  }
  TEventPlayback& playback = *fPlayback;
  playback.FreeRetiredStream();
  fSyncEnd = 0;
  fSyncFade = 0;
  sndengine::StreamFree(fStream);
  fStream = 0;
  ++playback.Generation;
  playback.StreamGeneration = playback.Generation;
  playback.FadeOutStart = -1;
  playback.FadeOutEnd = -1;
  playback.SlideSyncArmed.store(false);

  CreateEventStream(fStream, AudioDevice, AudioFile);
  if (fStream == 0) {
    return Fail(WhyNoEventStream(AudioDevice, AudioFile));
  }
  fLastFailure.clear();

  const int64_t startFrame = RangeStart > 0 ? MsToFrames(RangeStart) : 0;
  // A stop position before the start would never be reached: the file plays out. One at the
  // start is reached at once, so nothing sounds.
  const int64_t endFrame =
      RangeEnd >= 1 && MsToFrames(RangeEnd) >= startFrame ? MsToFrames(RangeEnd) : -1;
  // The file's length only when a fade-out must end with it: for some kinds it takes a
  // whole decode.
  const int64_t soundEnd =
      endFrame >= 0 ? endFrame : (FadeOutTime > 0 ? sndengine::GetLength(fStream) : -1);

  // The end of the decoded data is watched in every case, so a stop position beyond the end
  // of the file still returns the event to stopped.
  sndengine::SetEndPosition(fStream, endFrame);
  fSyncEnd =
      sndengine::SetSync(fStream, sndengine::SyncKind::End, 0, &TEvent::EndSyncProc, &playback);
  // A new stream is already at 0 with its buffer filled: seeking there again would only
  // delay the start. A start beyond the end of the file plays nothing rather than the file
  // from its start.
  if (startFrame > 0 && !sndengine::SetPosition(fStream, startFrame)) {
    sndengine::SetPosition(fStream, std::max<int64_t>(sndengine::GetLength(fStream), 0));
  }

  bool fadeOutFromStart = false;
  if (FadeOutTime > 0 && soundEnd > startFrame) {
    // The glide ends exactly where the sound does. A fade-out longer than the range begins
    // with the sound instead, so it still ends silent.
    int64_t fadeStart = soundEnd - GlideFrames(FadeOutTime);
    uint32_t fadeMs = static_cast<uint32_t>(FadeOutTime);
    if (fadeStart <= startFrame) {
      fadeStart = startFrame;
      fadeMs = GlideMsWithin(soundEnd - startFrame);
      fadeOutFromStart = true;
    }
    playback.FadeOutStart = fadeStart;
    playback.FadeOutEnd = soundEnd;
    sndengine::ScheduleSlideVolume(fStream, fadeStart, DBToGain(kSilentDB), fadeMs);
    // The mix starts the glide; the sync only makes sure its end is watched.
    fSyncFade = sndengine::SetSync(fStream, sndengine::SyncKind::PositionOnce, fadeStart,
                                   &TEvent::PosSyncProc, &playback);
  }

  if (FadeInTime < 1 || fadeOutFromStart) {
    FFadingIn = false;
    sndengine::SetVolume(fStream, DBToGain(Volume()));
    if (playback.FadeOutStart >= 0) {
      playback.ArmSlideSync(fStream);
    }
    sndengine::Play(fStream);
  } else {
    sndengine::SetVolume(fStream, DBToGain(kSilentDB));
    // Armed and started before the stream plays, so the glide begins on its first frame.
    StartFadeVolume(Volume(), FadeInTime);
    sndengine::Play(fStream);
    FFadingIn = true;
  }

  SetStatus(csPlaying);
  return true;
}

bool TEvent::Stop() {
  if (Status() == csStopped) {
    return false;
  }
  // A sound still playing ends with a ramp; one already at its end has nothing to ramp.
  if (fPlayback && fStream != 0 &&
      sndengine::GetActivity(fStream) == sndengine::Activity::Playing &&
      sndengine::StopWithRamp(fStream, kStopRampFrames)) {
    fPlayback->RetireStream(fStream);
    fStream = 0;
  } else {
    TEventPlayback::ReleaseStream(*this);
  }
  if (fPlayback) {
    ++fPlayback->Generation;
  }
  SetStatus(csStopped);
  return true;
}

bool TEvent::StartFadeVolume(int32_t EndValue, int32_t FadeTimeMs) {
  FFadingIn = false;
  if (fStream == 0) {
    return false;
  }
  fPlayback->ArmSlideSync(fStream);
  sndengine::SlideVolume(fStream, DBToGain(EndValue),
                         static_cast<uint32_t>(std::max<int32_t>(FadeTimeMs, 0)));
  return true;
}

int32_t TEvent::GetPosition() const {
  const TCueStatus status = Status();
  if (status != csPlaying && status != csPaused) {
    return 0;
  }
  return GetStreamPosition(fStream);
}

int32_t TEvent::GetLiveVolume() {
  float level = 0;
  if (fStream != 0 && sndengine::GetVolume(fStream, &level)) {
    FLiveVolume = GainToDB(level);
  }
  return FLiveVolume;
}

void TEvent::SetLiveVolume(int32_t Value) {
  FLiveVolume = Value;
  if (fStream != 0) {
    sndengine::SetVolume(fStream, DBToGain(Value));
  }
}

void TEvent::RefreshStatus() {
  TCueStatus status;
  if (StatusOfActivity(sndengine::GetActivity(fStream), status)) {
    SetStatus(status);
  }
}

void TEvent::EndSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TEventPlayback*>(User);
  TCueStatus status;
  if (StatusOfActivity(sndengine::GetActivity(Channel), status)) {
    playback->Notify(status);
  }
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

void TEvent::PosSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TEventPlayback*>(User);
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

void TEvent::SlideSyncProc(uint32_t, uint32_t Channel, uint32_t, void* User) {
  auto* playback = static_cast<TEventPlayback*>(User);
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
