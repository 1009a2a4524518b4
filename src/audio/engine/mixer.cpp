// The real-time side: runs in the device callback (or a test pull). No locks, no
// allocation, no files, no user code.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/engine/device.h"
#include "audio/engine/engine_state.h"
#include "audio/engine/volume_curve.h"

namespace sndengine {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsPositionKind(int kind) {
  return kind == static_cast<int>(SyncKind::Position) ||
         kind == static_cast<int>(SyncKind::PositionOnce);
}

bool IsOneTime(int kind) {
  return kind == static_cast<int>(SyncKind::PositionOnce) ||
         kind == static_cast<int>(SyncKind::SlideEnd);
}

// Reads a slot consistently: false when it is free or changed under us.
bool ClaimSync(SyncSlot& slot, SyncHandle* handle, int* kind, int64_t* param) {
  const uint32_t h = slot.handle.load(std::memory_order_acquire);
  if (h == 0)
    return false;
  *kind = slot.kind.load(std::memory_order_acquire);
  *param = slot.param.load(std::memory_order_acquire);
  if (slot.handle.load(std::memory_order_relaxed) != h)
    return false;
  *handle = h;
  return true;
}

// A one-time sync gives its slot back once reached; false when the API removed it first
// (the reached record is then discarded on delivery).
void Release(SyncSlot& slot, SyncHandle handle, int kind) {
  if (!IsOneTime(kind))
    return;
  uint32_t expected = handle;
  slot.handle.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

// Position syncs whose frame lies in [from, to), and at `to` itself when `atStop`.
void FirePositionSyncs(Device& d, Stream& s, int64_t from, int64_t to, int64_t deviceFrame,
                       bool atStop) {
  struct Fired {
    SyncSlot* slot;
    SyncHandle handle;
    int kind;
    int64_t frame;
  };
  std::array<Fired, kMaxSyncsPerStream> fired;
  size_t count = 0;
  for (SyncSlot& slot : s.syncs) {
    SyncHandle h;
    int kind;
    int64_t param;
    if (!ClaimSync(slot, &h, &kind, &param) || !IsPositionKind(kind))
      continue;
    const bool hit = (param >= from && param < to) || (atStop && param == to);
    if (hit)
      fired[count++] = Fired{&slot, h, kind, deviceFrame + (param - from)};
  }
  std::sort(fired.begin(), fired.begin() + count,
            [](const Fired& a, const Fired& b) { return a.frame < b.frame; });
  for (size_t i = 0; i < count; ++i) {
    d.PostSync(*fired[i].slot, fired[i].handle, fired[i].frame);
    Release(*fired[i].slot, fired[i].handle, fired[i].kind);
  }
}

void FireKind(Device& d, Stream& s, SyncKind wanted, int64_t deviceFrame) {
  for (SyncSlot& slot : s.syncs) {
    SyncHandle h;
    int kind;
    int64_t param;
    if (!ClaimSync(slot, &h, &kind, &param) || kind != static_cast<int>(wanted))
      continue;
    d.PostSync(slot, h, deviceFrame);
    Release(slot, h, kind);
  }
}

void CompleteSlide(Device& d, Stream& s, int64_t deviceFrame) {
  MixState& m = s.mix;
  m.sliding = false;
  m.level = m.slideTo;
  if (m.stopAtSlideEnd) {
    // A stop's ramp ends the run; published first, so the sync reads the stream stopped.
    m.stopAtSlideEnd = false;
    m.active = false;
    m.stalled = false;
    PublishReport(s, deviceFrame);
  }
  FireKind(d, s, SyncKind::SlideEnd, deviceFrame);
  // Ended by an alarm: as final for its player as the end of its data.
  if (!m.active && m.endedBy != 0)
    FireKind(d, s, SyncKind::End, deviceFrame);
}

void BeginSlide(Device& d, Stream& s, float target, int64_t frames, int64_t deviceFrame) {
  MixState& m = s.mix;
  m.sliding = true;
  m.slideFrom = m.level;
  m.slideTo = target;
  m.slideLength = frames;
  m.slideDone = 0;
  if (frames <= 0)
    CompleteSlide(d, s, deviceFrame);
}

void BeginRun(Device& d, Stream& s, int64_t deviceFrame, int64_t heardNs) {
  MixState& m = s.mix;
  m.waiting = false;
  m.active = true;
  m.runStart = m.position;
  m.runHeardNs = heardNs;
  FireKind(d, s, SyncKind::Start, deviceFrame);
}

// `alarm`: an alarm sounds from the block's first frame, and nothing lower begins.
void ApplyControl(Device& d, Stream& s, int64_t deviceFrame, int64_t heardNs, uint32_t alarm) {
  StreamControl c;
  if (!s.controlBox.Fetch(&c))
    return;
  MixState& m = s.mix;
  if (c.playStamp > m.seenPlay) {
    m.seenPlay = c.playStamp;
    m.stalled = false;
    m.startMissed = false;
    m.endedBy = 0;
    if (!c.play) {
      m.active = false;
      m.waiting = false;
    } else if (!m.active && c.startAt) {
      m.waiting = true;
      m.startAtNs = c.startAtNs;
      m.latestStartNs = c.latestStartNs;
    } else if (!m.active && alarm != 0) {
      m.endedBy = alarm;
    } else if (!m.active) {
      BeginRun(d, s, deviceFrame, heardNs);
    }
  }
  if (c.volumeStamp > m.seenVolume) {
    m.seenVolume = c.volumeStamp;
    m.level = c.volume;
    m.sliding = false;  // a level set by hand ends a running slide
    m.stopAtSlideEnd = false;
  }
  if (c.slideStamp > m.seenSlide) {
    m.seenSlide = c.slideStamp;
    // A stream not playing has nothing to ramp down: it stays stopped at its level.
    if (c.slideStamp > c.volumeStamp && (m.active || !c.stopAtSlideEnd)) {
      m.stopAtSlideEnd = c.stopAtSlideEnd;
      BeginSlide(d, s, c.slideTarget, c.slideFrames, deviceFrame);
    }
  }
  if (c.scheduledStamp > m.seenScheduled) {
    m.seenScheduled = c.scheduledStamp;
    m.scheduled = c.scheduledAt != std::numeric_limits<int64_t>::max();
    m.scheduledTarget = c.scheduledTarget;
    m.scheduledFrames = c.scheduledFrames;
    m.scheduledAt = c.scheduledAt;
  }
  m.endPosition = c.endPosition;
  m.seenSeq = c.seq;
}

void StopAtEnd(Device& d, Stream& s, int64_t deviceFrame) {
  MixState& m = s.mix;
  m.active = false;
  m.stalled = false;
  // Published first: whoever hears of the end reads the stream as stopped.
  PublishReport(s, deviceFrame);
  FirePositionSyncs(d, s, m.position, m.position, deviceFrame, true);
  FireKind(d, s, SyncKind::End, deviceFrame);
}

// The duck over one block: how far down the normal streams are at each of its frames. Down
// one frame for each frame an announcement wants it (from its ramp's lead to its last frame),
// up one for each frame none does; linear in dB, so the slide has no step.
struct DuckCurve {
  int64_t before = 0;          // frames down at the end of the last block
  int64_t from = -1, to = -1;  // the block's frames that want the duck; from < 0: none
  int64_t ramp = 1;
  float depthDb = 0;

  int64_t At(int64_t k) const {
    if (from < 0 || k < from)
      return std::max<int64_t>(before - (k + 1), 0);
    const int64_t base = std::max<int64_t>(before - from, 0);
    if (k < to)
      return std::min(base + (k - from + 1), ramp);
    const int64_t top = std::min(base + (to - from), ramp);
    return std::max<int64_t>(top - (k - to + 1), 0);
  }
  // Nothing down anywhere in the block: with no frame wanting it the duck only rises.
  bool Flat() const { return from < 0 && At(0) == 0; }
  float Gain(int64_t k) const {
    const int64_t down = At(k);
    if (down == 0)
      return 1.0f;
    return std::exp2(depthDb * static_cast<float>(down) / static_cast<float>(ramp) *
                     kLog2TenOver20);
  }
  static constexpr float kLog2TenOver20 = 0.16609640474436813f;
};

// `duck` (null: none) is read at block frame `at` onwards.
void MixFrames(const float* in, float* out, int64_t frames, MixState& m, bool log,
               const DuckCurve* duck, int64_t at) {
  if (!m.sliding && duck == nullptr) {
    const float gain = LevelToAmplitude(m.level, log);
    if (gain == 0.0f)
      return;
    for (int64_t i = 0; i < frames * kChannels; ++i)
      out[i] += in[i] * gain;
    return;
  }
  if (!m.sliding) {
    const float gain = LevelToAmplitude(m.level, log);
    for (int64_t k = 0; k < frames; ++k) {
      const float g = gain * duck->Gain(at + k);
      out[2 * k] += in[2 * k] * g;
      out[2 * k + 1] += in[2 * k + 1] * g;
    }
    return;
  }
  const double span = static_cast<double>(m.slideTo) - m.slideFrom;
  const double length = static_cast<double>(m.slideLength);
  for (int64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(m.slideDone + k) / length;
    float gain = LevelToAmplitude(static_cast<float>(m.slideFrom + span * t), log);
    if (duck != nullptr)
      gain *= duck->Gain(at + k);
    out[2 * k] += in[2 * k] * gain;
    out[2 * k + 1] += in[2 * k + 1] * gain;
  }
  m.slideDone += frames;
  m.level = static_cast<float>(m.slideFrom + span * (static_cast<double>(m.slideDone) / length));
}

// The first frame of the block at or after `startAtNs`, when it lies in the block.
int64_t StartOffset(int64_t startAtNs, int64_t blockHeardNs) {
  if (startAtNs <= blockHeardNs)
    return 0;
  // Rounded to the nearest frame; the product fits for any offset under a few days.
  const int64_t ahead = startAtNs - blockHeardNs;
  return (ahead * kSampleRate + 500000000) / 1000000000;
}

// What the higher streams of a block ask of the lower ones.
struct BlockRules {
  const DuckCurve* duck = nullptr;  // for normal streams
  int64_t alarmFrom = -1;           // an alarm is heard from this block frame on; -1: none
  uint32_t alarm = 0;
  int64_t lead = 0;  // an announcement's duck ramp: how far before its start it is wanted
};

// Where a stream played in the block: [from, to) in block frames, from < 0 when it did not.
struct PlayedSpan {
  int64_t from = -1, to = -1;
  // With a lead: where in the block it begins when the stream waits for an instant, or -1.
  int64_t lead = -1;
};

PlayedSpan MixStream(Device& d, Stream& s, float* out, int64_t frames, int64_t deviceStart,
                     int64_t blockHeardNs, bool log, const BlockRules& rules) {
  MixState& m = s.mix;
  ApplyControl(d, s, deviceStart, blockHeardNs, rules.alarmFrom == 0 ? rules.alarm : 0);
  PlayedSpan span;
  int64_t done = 0;
  if (m.waiting && blockHeardNs > m.latestStartNs) {
    // Held back too long (a stalled program or output): a start now would come too late.
    m.waiting = false;
    m.startMissed = true;
  }
  if (m.waiting && rules.lead > 0 && StartOffset(m.startAtNs, blockHeardNs) - rules.lead < frames)
    span.lead = std::max<int64_t>(StartOffset(m.startAtNs, blockHeardNs) - rules.lead, 0);
  if (m.waiting) {
    const int64_t offset = StartOffset(m.startAtNs, blockHeardNs);
    if (offset >= frames) {
      PublishReport(s, deviceStart + frames);
      return span;
    }
    if (rules.alarmFrom >= 0 && offset >= rules.alarmFrom) {
      // An alarm is sounding: a lower sound due now does not start at all.
      m.waiting = false;
      m.startMissed = true;
      m.endedBy = rules.alarm;
      span.lead = -1;
      PublishReport(s, deviceStart + frames);
      return span;
    }
    done = offset;
    BeginRun(d, s, deviceStart + done, blockHeardNs + done * 1000000000 / kSampleRate);
  }
  if (m.active)
    span.from = done;
  // A stream already ramping to its stop (ended in an earlier block) is left to finish.
  int64_t cutAt = m.active && !(m.sliding && m.stopAtSlideEnd) ? rules.alarmFrom : -1;
  while (m.active && done < frames) {
    if (m.endPosition >= 0 && m.position >= m.endPosition) {
      StopAtEnd(d, s, deviceStart + done);
      break;
    }
    if (cutAt >= 0 && done >= cutAt) {
      // The alarm's first frame: this sound ends with the de-click ramp, nothing after it.
      cutAt = -1;
      m.scheduled = false;
      m.endedBy = rules.alarm;
      m.stopAtSlideEnd = true;
      BeginSlide(d, s, 0.0f, kDeClickFrames, deviceStart + done);
    }
    if (m.scheduled && m.position >= m.scheduledAt) {
      m.scheduled = false;
      BeginSlide(d, s, m.scheduledTarget, m.scheduledFrames, deviceStart + done);
    }
    int64_t n = frames - done;
    if (m.endPosition >= 0)
      n = std::min(n, m.endPosition - m.position);
    if (m.scheduled)
      n = std::min(n, m.scheduledAt - m.position);
    if (m.sliding)
      n = std::min(n, m.slideLength - m.slideDone);
    if (cutAt >= 0)
      n = std::min(n, cutAt - done);

    // The end flag is read before the ring: once it is set, every frame is committed.
    const bool ended = s.sourceEnded.load(std::memory_order_acquire);
    size_t available = 0;
    const float* in = s.ring.ReadSpan(&available);
    if (available == 0) {
      if (ended) {
        StopAtEnd(d, s, deviceStart + done);
      } else {
        if (!m.stalled)
          d.underruns.fetch_add(1, std::memory_order_relaxed);
        m.stalled = true;
      }
      break;
    }
    m.stalled = false;
    n = std::min<int64_t>(n, static_cast<int64_t>(available));
    MixFrames(in, out + done * kChannels, n, m, log, rules.duck, done);
    s.ring.Consume(static_cast<size_t>(n));
    FirePositionSyncs(d, s, m.position, m.position + n, deviceStart + done, false);
    m.position += n;
    done += n;
    if (m.sliding && m.slideDone >= m.slideLength)
      CompleteSlide(d, s, deviceStart + done);
  }
  if (span.from >= 0)
    span.to = m.active ? frames : done;
  PublishReport(s, deviceStart + done);
  return span;
}

}  // namespace

void PublishReport(Stream& s, int64_t deviceFrame) {
  const MixState& m = s.mix;
  StreamReport r;
  r.position = m.position;
  r.deviceFrame = deviceFrame;
  r.runStart = m.runStart;
  r.appliedSeq = m.seenSeq;
  r.level = m.level;
  r.activity = static_cast<int32_t>(m.waiting   ? Activity::Waiting
                                    : !m.active ? Activity::Stopped
                                    : m.stalled ? Activity::Stalled
                                                : Activity::Playing);
  r.sliding = m.sliding ? 1 : 0;
  r.startMissed = m.startMissed ? 1 : 0;
  r.runHeardNs = m.runHeardNs;
  r.endedBy = m.endedBy;
  s.report.Store(r);
}

void Device::Mix(float* out, int64_t frames) {
  // The block handed over now is heard once the frames queued before it have played.
  const int64_t now = NowNs();
  MixAt(out, frames,
        pulled ? now
               : now + latencyFrames.load(std::memory_order_relaxed) * 1000000000 / kSampleRate);
}

void Device::MixAt(float* out, int64_t frames, int64_t firstHeardNs) {
  mixEpoch.fetch_add(1);
  std::fill(out, out + frames * kChannels, 0.0f);
  const bool log = LogVolumeCurve();
  const int64_t start = framesMixed;
  // Highest first: what an alarm or an announcement does in this block is known before the
  // streams below it are mixed.
  auto each = [&](Priority level, auto&& f) {
    for (auto& slot : slots) {
      Stream* s = slot.load();
      if (s != nullptr && s->attached.load() &&
          s->priority.load(std::memory_order_relaxed) == static_cast<int>(level))
        f(*s);
    }
  };
  BlockRules rules;
  uint32_t alarmAtEnd = 0;
  each(Priority::Alarm, [&](Stream& s) {
    const PlayedSpan p = MixStream(*this, s, out, frames, start, firstHeardNs, log, BlockRules{});
    if (p.from >= 0 && (rules.alarmFrom < 0 || p.from < rules.alarmFrom)) {
      rules.alarmFrom = p.from;
      rules.alarm = s.handle;
    }
    if (s.mix.active)
      alarmAtEnd = s.handle;
  });
  DuckCurve duck;
  duck.before = duckFrames;
  duck.ramp = std::max<int64_t>(engine.duckRampFrames.load(std::memory_order_relaxed), 1);
  duck.depthDb = engine.duckDepthDb.load(std::memory_order_relaxed);
  duck.before = std::min(duck.before, duck.ramp);
  const BlockRules announcementRules{nullptr, rules.alarmFrom, rules.alarm, duck.ramp};
  each(Priority::Announcement, [&](Stream& s) {
    const PlayedSpan p =
        MixStream(*this, s, out, frames, start, firstHeardNs, log, announcementRules);
    int64_t from = p.from, to = p.to;
    const int64_t lead = p.lead;
    if (lead >= 0) {
      from = from < 0 ? lead : std::min(from, lead);
      // Not begun after all (a start given up, a stop): the lead ends with the block.
      to = p.from >= 0 ? to : frames;
    }
    if (from < 0)
      return;
    duck.from = duck.from < 0 ? from : std::min(duck.from, from);
    duck.to = std::max(duck.to, to);
  });
  rules.duck = duck.Flat() ? nullptr : &duck;
  each(Priority::Normal,
       [&](Stream& s) { MixStream(*this, s, out, frames, start, firstHeardNs, log, rules); });
  if (frames > 0)
    duckFrames = duck.At(frames - 1);
  alarm.store(alarmAtEnd, std::memory_order_relaxed);
  framesMixed = start + frames;
  clock.Store(ClockStamp{start, frames, NowNs()});
  mixEpoch.fetch_add(1);
}

int64_t Device::HeardFrame(std::chrono::steady_clock::time_point now) const {
  const ClockStamp c = clock.Load();
  const int64_t mixed = c.blockStart + c.blockFrames;
  if (pulled)
    return mixed;
  // What was mixed but not played when the output went is never heard.
  if (lost.load() != 0 && !open.load())
    return heardHigh.load();
  const int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Before the first callback the stamp is 0 and the difference is the whole uptime.
  const int64_t elapsed = NsToFramesFloor(std::max<int64_t>(0, nowNs - c.timeNs));
  const int64_t heard = std::min(mixed, c.blockStart + elapsed - latencyFrames.load());
  int64_t high = heardHigh.load();
  while (heard > high && !heardHigh.compare_exchange_weak(high, heard)) {
  }
  return std::max(heard, high);
}

void Device::WaitForMixer() const {
  const uint64_t epoch = mixEpoch.load();
  if ((epoch & 1) == 0)
    return;
  while (mixEpoch.load() == epoch)
    std::this_thread::yield();
}

void Device::PostSync(SyncSlot& slot, SyncHandle sync, int64_t deviceFrame) {
  slot.reachedHandle.store(sync, std::memory_order_relaxed);
  slot.reachedFrame.store(deviceFrame, std::memory_order_relaxed);
  slot.reachedOrder.store(++syncOrder, std::memory_order_relaxed);
  slot.reached.store(slot.reached.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  syncsReached.fetch_add(1, std::memory_order_release);
}

void DetachFromMixer(Stream& stream) {
  stream.attached.store(false);
  stream.device->WaitForMixer();
}

void AttachToMixer(Stream& stream) {
  stream.attached.store(true);
}

}  // namespace sndengine
