// The public calls: each takes the engine's lock briefly, changes what the API owns and
// hands requests to the mixer through the stream's control box.

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/engine/engine_state.h"

namespace sndengine {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Each request's stamp is the next value of the stream's counter, so stamps only grow; the caller
// holds e.mutex.
uint64_t NextStamp(Stream& s) {
  return ++s.control.seq;
}

// Hands the mixer the stream's whole control at once, with every field changed since the last
// Submit.
void Submit(Stream& s) {
  s.controlBox.Publish(s.control);
}

float ClampLevel(float level) {
  return std::clamp(level, 0.0f, 1.0f);
}

// The device frame just past the last block the clock recorded: blockStart 48000 with blockFrames
// 512 gives 48512.
int64_t DeviceFramesNow(const Device& d) {
  const ClockStamp c = d.clock.Load();
  return c.blockStart + c.blockFrames;
}

// A request the mixer has not taken in yet.
bool Pending(uint64_t stamp, const StreamReport& r) {
  // The mixer's report carries the highest stamp it took in, so any request stamped above it is
  // still on its way.
  return stamp > r.appliedSeq;
}

}  // namespace

// --- Devices ----------------------------------------------------------------------------

bool Engine::GetDeviceInfo(int device, DeviceInfo* info) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  Device* d = FindDevice(e, device);
  if (d == nullptr)
    return false;
  // info may be null, which only asks whether the device number exists.
  if (info != nullptr) {
    info->name = d->name;
    info->id = d->id;
    info->present = d->present;
  }
  return true;
}

void Engine::RefreshDevices() {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  // After shutdown the device list stays as it was.
  if (!e.shutDown)
    ListDevicesLocked(e);
}

// Caller holds e.mutex. An open device is done at once; otherwise false when the output cannot
// open it, and the device stays closed.
bool OpenDeviceLocked(EngineState& e, Device& d) {
  if (d.open.load())
    return true;
  if (d.lost.load() != 0) {
    // A device the output lost is closed before it is opened again, and what sounded on it
    // when it went stays stopped rather than going on where the device comes back.
    e.output->Close(d.index);
    for (const auto& [handle, s] : e.streams) {
      if (s->device != &d || !s->control.play)
        continue;
      s->control.play = false;
      s->control.playStamp = NextStamp(*s);
      Submit(*s);
      // What the mixer reached there was not heard: a Start reached just before the loss
      // must not be delivered once the reopened device's clock passes its frame.
      uint64_t dropped = 0;
      for (SyncSlot& slot : s->syncs) {
        const uint32_t reached = slot.reached.load(std::memory_order_acquire);
        // Unsigned subtraction stays right across wrap: reached 2 with handled 4294967295 gives 3.
        dropped += reached - slot.handled.load();
        slot.handled.store(reached);
      }
      e.syncsDiscarded += dropped;
      // The dropped count goes into both the engine's discarded total and the device's handled
      // count.
      d.syncsHandled.fetch_add(dropped);
    }
  }
  int64_t latency = 0;
  if (!e.output->Open(d.index, d.id, &d, &latency))
    return false;
  // Latency is stored before open, so a thread that sees open true also reads this opening's
  // latency.
  d.latencyFrames.store(latency);
  d.open.store(true);
  return true;
}

bool Engine::InitDevice(int device) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  Device* d = FindDevice(e, device);
  return d != nullptr && OpenDeviceLocked(e, *d);
}

bool Engine::DeviceInitialized(int device) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  Device* d = FindDevice(e, device);
  return d != nullptr && d->open.load();
}

int64_t Engine::DeviceLatencyFrames(int device) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  Device* d = FindDevice(e, device);
  // -1 for an unknown or closed device, which keeps a true latency of 0 apart.
  if (d == nullptr || !d->open.load())
    return -1;
  return d->latencyFrames.load();
}

bool Engine::DeviceStoodIn(int device, int64_t heardNs) {
  EngineState& e = *fState;
  int index = -1;
  {
    Lock lock(e.mutex);
    const Device* d = FindDevice(e, device);
    if (d == nullptr)
      return false;
    index = d->index;
  }
  // Outside the lock: an output opening a device holds it for a while.
  return e.output->StoodIn(index, heardNs);
}

// --- Streams ----------------------------------------------------------------------------

StreamHandle Engine::StreamCreate(int device, std::unique_ptr<PcmSource> source) {
  // A null source gives 0, the handle every failure here returns.
  if (!source)
    return 0;
  EngineState& e = *fState;
  Device* d = nullptr;
  StreamHandle handle = 0;
  {
    Lock lock(e.mutex);
    d = FindDevice(e, device);
    // Opened when a stream first wants it, and again after the output lost it.
    if (d == nullptr || !OpenDeviceLocked(e, *d))
      return 0;
    handle = e.nextStream++;
    // Woken before the slow part, so the output runs again well before the stream plays.
    WakeDeviceLocked(e, *d);
  }
  // Built and filled without e.mutex, so other engine calls do not wait on the first decode.
  auto stream = std::make_shared<Stream>(handle, d, std::move(source));
  {
    // Filled here, so that a Play that follows sounds in the next device period.
    Lock fill(stream->fillMutex);
    stream->FillLocked();
  }
  // The report holds the filled state at the device's current frame before the mixer can take the
  // stream from a slot.
  PublishReport(*stream, DeviceFramesNow(*d));

  Lock lock(e.mutex);
  if (FindDevice(e, device) != d)
    return 0;  // the engine ended meanwhile
  // The first empty slot takes the stream; with none free, 0 is returned and the unlisted stream
  // is destroyed, though the device stays open.
  for (auto& slot : d->slots) {
    if (slot.load() != nullptr)
      continue;
    e.streams[handle] = stream;
    slot.store(stream.get());
    StartDecoderThread(e, stream);
    return handle;
  }
  return 0;
}

void Engine::StreamFree(StreamHandle stream) {
  if (stream == 0)
    return;
  EngineState& e = *fState;
  std::unique_lock<std::mutex> lock(e.mutex);
  FreeStreamLocked(e, lock, stream);
}

// -1 for an unknown handle.
int64_t Engine::GetLength(StreamHandle stream) {
  EngineState& e = *fState;
  std::shared_ptr<Stream> s;
  {
    Lock lock(e.mutex);
    s = FindStream(e, stream);
  }
  // Outside the lock: measuring may take a whole decode.
  return s ? s->Length() : -1;
}

int64_t Engine::GetPosition(StreamHandle stream) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return -1;
  const StreamReport r = s->report.Load();
  if (r.activity == static_cast<int32_t>(Activity::Stopped) ||
      r.activity == static_cast<int32_t>(Activity::Waiting))
    return r.position;
  // What was mixed, less what the device has not played yet.
  const int64_t heard = s->device->HeardFrame(std::chrono::steady_clock::now());
  // Mixed position less the frames not yet played: position 96000, reported at device frame 50000,
  // heard 49000 gives 95000. The clamp keeps it between the run's start and what was mixed.
  const int64_t position = r.position - (r.deviceFrame - heard);
  return std::clamp(position, r.runStart, r.position);
}

bool Engine::SetPosition(StreamHandle stream, int64_t frame) {
  EngineState& e = *fState;
  std::shared_ptr<Stream> s;
  {
    Lock lock(e.mutex);
    s = FindStream(e, stream);
  }
  // A negative frame, or one past a known length, is refused; a length below 0 is unknown and
  // limits nothing, and frame == length is allowed.
  if (!s || frame < 0)
    return false;
  const int64_t length = s->Length();
  if (length >= 0 && frame > length)
    return false;

  // fillMutex keeps the decoder off the ring and source while they change; freed is checked only
  // once it is held.
  Lock fill(s->fillMutex);
  if (s->freed.load())
    return false;
  // Off the mixer while its ring is reset, so no half-reset ring is read.
  DetachFromMixer(*s);
  s->ring.Reset();
  s->sourceEnded.store(false);
  // If the new place cannot be read, the old one is sought again; the call returns false either
  // way.
  bool ok = s->source->Seek(frame);
  if (ok) {
    s->mix.position = frame;
    s->mix.runStart = frame;
  } else if (!s->source->Seek(s->mix.position)) {
    // Neither the new nor the old place can be read: end the stream rather than stall it.
    s->sourceEnded.store(true);
  }
  s->mix.stalled = false;
  s->FillLocked();
  PublishReport(*s, DeviceFramesNow(*s->device));
  AttachToMixer(*s);
  s->Wake();  // its decoder may be idle at an old end
  return ok;
}

bool Engine::SetEndPosition(StreamHandle stream, int64_t frame) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  // Any negative frame becomes -1. The stamp goes into no field; the request rides on the sequence
  // alone.
  s->control.endPosition = frame < 0 ? -1 : frame;
  NextStamp(*s);
  Submit(*s);
  return true;
}

double Engine::FramesToSeconds(StreamHandle stream, int64_t frames) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  if (!FindStream(e, stream))
    return -1.0;
  // Frames over the engine's one kKSampleRate for every stream; the handle is only checked to
  // exist.
  return static_cast<double>(frames) / kSampleRate;
}

int64_t Engine::SecondsToFrames(StreamHandle stream, double seconds) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  // NaN and infinity are refused, since llround has no defined result for them; llround rounds
  // halves away from zero.
  if (!FindStream(e, stream) || !std::isfinite(seconds))
    return -1;
  return std::llround(seconds * kSampleRate);
}

// --- Playback ---------------------------------------------------------------------------

namespace {
// The default latestStartNs, the largest int64_t, means a start is never too late. startAt holds
// only for a play request.
bool RequestPlay(EngineState& e, StreamHandle stream, bool play, bool startAt = false,
                 int64_t startAtNs = 0,
                 int64_t latestStartNs = std::numeric_limits<int64_t>::max()) {
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  s->control.play = play;
  s->control.startAt = play && startAt;
  s->control.startAtNs = startAtNs;
  s->control.latestStartNs = latestStartNs;
  s->control.playStamp = NextStamp(*s);
  Submit(*s);
  // Only a play wakes the stream's decoder and the callback; a stop just waits for the mixer to
  // take it in.
  if (play) {
    s->Wake();
    // The flag is set under e.mutex before the notify, so a wait that checks callbackPoked cannot
    // miss this wake.
    e.callbackPoked = true;
    e.callbackWake.notify_one();
  }
  return true;
}
}  // namespace

bool Engine::Play(StreamHandle stream) {
  return RequestPlay(*fState, stream, true);
}
bool Engine::PlayAt(StreamHandle stream, int64_t steadyNs, int64_t latestNs) {
  return RequestPlay(*fState, stream, true, true, steadyNs, latestNs);
}
bool Engine::Stop(StreamHandle stream) {
  return RequestPlay(*fState, stream, false);
}

Activity Engine::GetActivity(StreamHandle stream) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return Activity::Stopped;
  // Nothing plays on a device the output lost; its streams stay stopped when it reopens.
  if (!s->device->open.load() && s->device->lost.load() != 0)
    return Activity::Stopped;
  const StreamReport r = s->report.Load();
  // While a play or stop is pending, the request answers: stopped, waiting for a PlayAt, or
  // playing; once taken in, the mixer's report does.
  if (Pending(s->control.playStamp, r)) {
    if (!s->control.play)
      return Activity::Stopped;
    return s->control.startAt ? Activity::Waiting : Activity::Playing;
  }
  return static_cast<Activity>(r.activity);
}

bool Engine::StartMissed(StreamHandle stream) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  const StreamReport r = s->report.Load();
  // A miss counts only once the latest play request is taken in, so a new PlayAt hides an old miss
  // until the mixer reports.
  return !Pending(s->control.playStamp, r) && r.startMissed != 0;
}

int64_t Engine::RunHeardNs(StreamHandle stream) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  // 0 for an unknown stream.
  return s ? s->report.Load().runHeardNs : 0;
}

// --- Volume -----------------------------------------------------------------------------

bool Engine::SetVolume(StreamHandle stream, float level) {
  // NaN is refused because std::clamp would pass it through; other levels are clamped, 1.5 to 1.0
  // and -0.2 to 0.
  if (std::isnan(level))
    return false;
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  s->control.volume = ClampLevel(level);
  s->control.volumeStamp = NextStamp(*s);
  Submit(*s);
  return true;
}

bool Engine::GetVolume(StreamHandle stream, float* level) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s || level == nullptr)
    return false;
  const StreamReport r = s->report.Load();
  *level = Pending(s->control.volumeStamp, r) ? s->control.volume : r.level;
  return true;
}

bool Engine::SlideVolume(StreamHandle stream, float level, uint32_t ms) {
  if (std::isnan(level))
    return false;
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  s->control.slideTarget = ClampLevel(level);
  s->control.slideFrames = MsToFramesNearest(ms);
  // A plain slide cancels a stop-at-end that StopWithRamp left.
  s->control.stopAtSlideEnd = false;
  s->control.slideStamp = NextStamp(*s);
  Submit(*s);
  return true;
}

bool Engine::StopWithRamp(StreamHandle stream, int64_t frames) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  // A later scheduled fade must not start inside the ramp.
  s->control.scheduledAt = std::numeric_limits<int64_t>::max();
  s->control.scheduledStamp = NextStamp(*s);
  s->control.slideTarget = 0.0f;
  // A negative length becomes 0, a ramp with no frames.
  s->control.slideFrames = std::max<int64_t>(frames, 0);
  s->control.stopAtSlideEnd = true;
  s->control.slideStamp = NextStamp(*s);
  Submit(*s);
  return true;
}

bool Engine::ScheduleSlideVolume(StreamHandle stream, int64_t at, float level, uint32_t ms) {
  if (std::isnan(level) || at < 0)
    return false;
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  s->control.scheduledTarget = ClampLevel(level);
  s->control.scheduledFrames = MsToFramesNearest(ms);
  s->control.scheduledAt = at;
  s->control.scheduledStamp = NextStamp(*s);
  Submit(*s);
  return true;
}

bool Engine::IsSliding(StreamHandle stream) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  const StreamReport r = s->report.Load();
  const StreamControl& c = s->control;
  // The newest pending request decides: with slideStamp 7, volumeStamp 5 and appliedSeq 4 a slide
  // of more than 0 frames is sliding; a pending volume set, newer than any slide, means no slide.
  if (Pending(c.slideStamp, r) && c.slideStamp > c.volumeStamp)
    return c.slideFrames > 0;
  if (Pending(c.volumeStamp, r))
    return false;
  return r.sliding != 0;
}

// --- Priorities -------------------------------------------------------------------------

bool Engine::SetPriority(StreamHandle stream, Priority priority) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return false;
  s->priority.store(static_cast<int>(priority), std::memory_order_relaxed);
  return true;
}

void Engine::SetDucking(float depthDb, uint32_t rampMs) {
  EngineState& e = *fState;
  // Never louder: a duck that raised the music would not be a duck.
  e.duckDepthDb.store(std::isfinite(depthDb) ? std::min(depthDb, 0.0f) : 0.0f);
  e.duckRampFrames.store(MsToFramesNearest(rampMs));
}

StreamHandle Engine::EndedBy(StreamHandle stream) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  return s ? s->report.Load().endedBy : 0;
}

StreamHandle Engine::AlarmSounding(int device) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  Device* d = FindDevice(e, device);
  // 0 for an unknown or closed device.
  return d != nullptr && d->open.load() ? d->alarm.load() : 0;
}

// --- Syncs ------------------------------------------------------------------------------

SyncHandle Engine::SetSync(StreamHandle stream, SyncKind kind, int64_t param, SyncProc proc,
                           void* user) {
  const bool positional = kind == SyncKind::Position || kind == SyncKind::PositionOnce;
  const bool known =
      positional || kind == SyncKind::End || kind == SyncKind::SlideEnd || kind == SyncKind::Start;
  // Only these five kinds are accepted; positional ones need a param of at least 0, and the rest
  // store 0.
  if (proc == nullptr || !known || (positional && param < 0))
    return 0;
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto s = FindStream(e, stream);
  if (!s)
    return 0;
  // The first idle slot takes the sync; with none idle, 0. Kind and param are stored before the
  // handle with release, so a reader that loads the handle with acquire sees both.
  for (SyncSlot& slot : s->syncs) {
    if (!slot.Idle())
      continue;
    const SyncHandle handle = e.nextSync++;
    slot.kind.store(static_cast<int>(kind), std::memory_order_release);
    slot.param.store(positional ? param : 0, std::memory_order_release);
    slot.handle.store(handle, std::memory_order_release);
    e.syncs[handle] = SyncInfo{stream, kind, proc, user};
    return handle;
  }
  return 0;
}

bool Engine::RemoveSync(StreamHandle stream, SyncHandle sync) {
  EngineState& e = *fState;
  Lock lock(e.mutex);
  const auto it = e.syncs.find(sync);
  if (it == e.syncs.end() || it->second.stream != stream)
    return false;
  e.syncs.erase(it);
  if (const auto s = FindStream(e, stream)) {
    for (SyncSlot& slot : s->syncs) {
      uint32_t expected = sync;
      // Clears only a slot that still holds this handle, leaving the others untouched. The record
      // is erased and true returned even when the stream has gone.
      slot.handle.compare_exchange_strong(expected, 0);
    }
  }
  return true;
}

}  // namespace sndengine
