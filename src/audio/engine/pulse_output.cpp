#include "audio/engine/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <thread>

#include "audio/engine/units.h"

namespace sndengine {

namespace {

using Clock = std::chrono::steady_clock;

// A short buffer keeps a due event close to its second; the server asks for a block of
// about 5 ms at a time (measured on a null sink: a due event is heard 20-30 ms into its second).
constexpr int64_t kTargetFrames = kSampleRate * 20 / 1000;
constexpr int64_t kRequestFrames = kSampleRate * 5 / 1000;
constexpr int64_t kFrameBytes = static_cast<int64_t>(sizeof(float)) * kChannels;
// Between tries to reach a server that went away: soon enough that an event due a second
// after the server is back sounds, rare enough to cost nothing while it stays away.
constexpr pa_usec_t kRetryUsec = 200 * PA_USEC_PER_MSEC;
constexpr auto kOpenTimeout = std::chrono::seconds(2);
constexpr int kOpenAttempts = 3;
constexpr auto kOpenPause = std::chrono::milliseconds(100);
// Away from the server this long is a stall (a sink on the network asks for sound less
// often than a local one).
constexpr int64_t kStallNs = 200'000'000;
// The longest the mix waits, after a stall, for the server to say where it plays.
constexpr int64_t kTimingWaitNs = 100'000'000;

struct Sink {
  std::string name;
  std::string description;
  uint32_t index = PA_INVALID_INDEX;
  bool present = false;
};

struct Slot {
  PulseOutput::Impl* impl = nullptr;
  std::string id;
  DeviceClient* client = nullptr;
  pa_stream* stream = nullptr;
  bool fallback = false;  // on the default sink in place of the sink `id`
  // When `fallback` last changed (steady clock) and what it was before: where a sound heard
  // at an instant went, asked once its first frame has been heard.
  int64_t fallbackSinceNs = 0;
  bool fallbackBefore = false;
  int64_t moveAskedNs = 0;  // when the move back was asked: the server makes it at once
  bool resting = false;
  bool starting = false;  // its stream is coming up: a failure fails the open
  // When the mix was last written (steady clock, 0: not since the stream ran again); after
  // a stall, whether the server's account of where it plays is awaited, and the frames it
  // has played past what was written, still to be asked for.
  int64_t lastWriteNs = 0;
  bool awaitingTiming = false;
  int64_t awaitingSinceNs = 0;
  int64_t passed = 0;
  pa_operation* moving = nullptr;  // a move back to the sink `id` under way
};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void SetFallback(Slot& slot, bool fallback, int64_t sinceNs = 0) {
  if (slot.fallback == fallback)
    return;
  slot.fallbackBefore = slot.fallback;
  slot.fallbackSinceNs = sinceNs != 0 ? sinceNs : SteadyNowNs();
  slot.fallback = fallback;
}

}  // namespace

struct PulseOutput::Impl {
  std::string server;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool ready = false;  // connected, and the sinks and the default sink are known
  int pendingQueries = 0;
  pa_time_event* retry = nullptr;
  bool ending = false;
  std::vector<Sink> sinks;  // every sink seen, in the order first seen
  std::string defaultSink;
  std::map<int, Slot> slots;  // by the engine's index
  Listener listener;
  OutputChange lastTold;
  bool told = false;
  // Sinks asked after because a stream could not open on them while they seemed there.
  struct SinkRecheck {
    Impl* impl;
    std::string name;
    bool found = false;
  };
  std::list<SinkRecheck> rechecks;

  pa_mainloop_api* Api() { return pa_threaded_mainloop_get_api(loop); }

  Sink* FindSink(const std::string& name) {
    for (Sink& s : sinks)
      if (s.name == name)
        return &s;
    return nullptr;
  }
  Sink* FindSinkIndex(uint32_t index) {
    for (Sink& s : sinks)
      if (s.present && s.index == index)
        return &s;
    return nullptr;
  }

  std::string NameOf(const std::string& id) {
    if (id.empty())
      return DefaultOutputName(DefaultName());
    const Sink* s = FindSink(id);
    return s != nullptr && !s->description.empty() ? s->description : id;
  }

  // The server's default sink as it describes it; empty when it named none.
  std::string DefaultName() {
    const Sink* s = FindSink(defaultSink);
    return s != nullptr && !s->description.empty() ? s->description : defaultSink;
  }

  void Tell(OutputChange::Kind kind, const std::string& id, const std::string& playingOn,
            const std::string& why = {}) {
    OutputChange change{kind, id, NameOf(id), playingOn, why};
    // No output is no output, whichever device found it so.
    if (told && change.kind == lastTold.kind &&
        (kind == OutputChange::Kind::NoOutput ||
         (change.id == lastTold.id && change.playingOn == lastTold.playingOn))) {
      return;
    }
    told = true;
    lastTold = change;
    if (listener)
      listener(change);
  }

  // --- The connection ----------------------------------------------------------------------

  void Connect() {
    context = pa_context_new(Api(), "Sonarelle");
    if (context == nullptr) {
      ScheduleRetry();
      return;
    }
    pa_context_set_state_callback(context, &Impl::OnContextState, this);
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      DropContext();
      ScheduleRetry();
    }
  }

  void DropContext() {
    if (context == nullptr)
      return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  void ScheduleRetry() {
    if (ending || retry != nullptr)
      return;
    timeval tv{};
    pa_timeval_add(pa_gettimeofday(&tv), kRetryUsec);
    retry = Api()->time_new(Api(), &tv, &Impl::OnRetry, this);
  }

  static void OnRetry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* user) {
    auto* self = static_cast<Impl*>(user);
    api->time_free(e);
    self->retry = nullptr;
    if (!self->ending && self->context == nullptr)
      self->Connect();
  }

  static void OnContextState(pa_context* c, void* user) {
    auto* self = static_cast<Impl*>(user);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(c, &Impl::OnSubscribe, self);
        pa_operation_unref(
            pa_context_subscribe(c,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr));
        for (Sink& s : self->sinks)
          s.present = false;
        self->pendingQueries = 2;
        pa_operation_unref(pa_context_get_server_info(c, &Impl::OnServerInfo, self));
        pa_operation_unref(pa_context_get_sink_info_list(c, &Impl::OnSinkInfo, self));
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->ConnectionLost();
        break;
      default:
        break;
    }
  }

  void ConnectionLost() {
    const bool wasReady = ready;
    ready = false;
    for (auto& [index, slot] : slots)
      LoseSlot(slot, "sound server lost");
    DropContext();
    if (wasReady)
      Tell(OutputChange::Kind::NoOutput, "", "", "sound server lost");
    ScheduleRetry();
    pa_threaded_mainloop_signal(loop, 0);
  }

  void QueryDone() {
    if (pendingQueries > 0 && --pendingQueries == 0) {
      ready = true;
      // What was chosen and missing before the server went may be back with it.
      for (Sink& s : sinks)
        if (s.present)
          SinkBack(s.name);
      pa_threaded_mainloop_signal(loop, 0);
    }
  }

  static void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (info != nullptr && info->default_sink_name != nullptr)
      self->defaultSink = info->default_sink_name;
    self->QueryDone();
  }

  static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (eol != 0) {
      self->QueryDone();
      return;
    }
    if (info != nullptr)
      self->SinkSeen(*info);
  }

  // A sink added or changed after the first list.
  static void OnNewSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (eol == 0 && info != nullptr && self->ready) {
      const bool was = self->FindSink(info->name) != nullptr && self->FindSink(info->name)->present;
      self->SinkSeen(*info);
      if (!was)
        self->SinkBack(info->name);
    }
  }

  void SinkSeen(const pa_sink_info& info) {
    Sink* s = FindSink(info.name);
    if (s == nullptr) {
      sinks.push_back(Sink{info.name, {}, PA_INVALID_INDEX, false});
      s = &sinks.back();
    }
    s->description = info.description != nullptr ? info.description : "";
    s->index = info.index;
    s->present = true;
  }

  static void OnSubscribe(pa_context* c, pa_subscription_event_type_t t, uint32_t index,
                          void* user) {
    auto* self = static_cast<Impl*>(user);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      pa_operation_unref(pa_context_get_server_info(
          c,
          [](pa_context*, const pa_server_info* info, void* u) {
            if (info != nullptr && info->default_sink_name != nullptr)
              static_cast<Impl*>(u)->DefaultSinkIs(info->default_sink_name);
          },
          self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->SinkRemoved(index);
      } else {
        pa_operation_unref(pa_context_get_sink_info_by_index(c, index, &Impl::OnNewSink, self));
      }
    }
  }

  // The default output and the stand-ins follow the server's default sink.
  void DefaultSinkIs(const std::string& name) {
    if (name == defaultSink)
      return;
    defaultSink = name;
    for (auto& [i, slot] : slots) {
      if (slot.stream == nullptr || slot.moving != nullptr || !(slot.id.empty() || slot.fallback))
        continue;
      pa_operation* op = pa_context_move_sink_input_by_name(
          context, pa_stream_get_index(slot.stream), name.c_str(), nullptr, nullptr);
      if (op != nullptr)
        pa_operation_unref(op);
    }
  }

  void SinkRemoved(uint32_t index) {
    Sink* s = FindSinkIndex(index);
    if (s == nullptr)
      return;
    s->present = false;
    // A device on its own sink is lost with it, whether the server would kill its stream or
    // move it elsewhere; one sounding in its place on the default sink is the server's.
    for (auto& [i, slot] : slots) {
      if (!slot.id.empty() && slot.id == s->name && !slot.fallback)
        LoseSlot(slot, "sink removed");
    }
  }

  void SinkBack(const std::string& name) {
    for (auto& [i, slot] : slots) {
      if (slot.id != name)
        continue;
      if (slot.stream != nullptr && slot.fallback) {
        if (slot.moving != nullptr)
          continue;
        slot.moveAskedNs = SteadyNowNs();
        slot.moving = pa_context_move_sink_input_by_name(context, pa_stream_get_index(slot.stream),
                                                         name.c_str(), &Impl::OnMovedBack, &slot);
        if (slot.moving == nullptr)
          LoseSlot(slot, "cannot move back");
      } else if (slot.stream == nullptr) {
        // The next stream on the device opens on its sink.
        Tell(OutputChange::Kind::Back, slot.id, NameOf(slot.id));
      }
    }
  }

  void Recheck(const std::string& name) {
    rechecks.push_back(SinkRecheck{this, name});
    pa_operation* op =
        pa_context_get_sink_info_by_name(context, name.c_str(), &Impl::OnRecheck, &rechecks.back());
    if (op == nullptr)
      rechecks.pop_back();
    else
      pa_operation_unref(op);
  }

  static void OnRecheck(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* check = static_cast<SinkRecheck*>(user);
    if (info != nullptr) {
      check->found = true;
      return;
    }
    if (eol == 0)
      return;
    Impl& self = *check->impl;
    // A sink that is there but refuses our stream keeps the sound on the default sink until
    // it comes back anew; one that is gone is marked so, and its return moves the sound.
    if (!check->found) {
      if (Sink* s = self.FindSink(check->name))
        s->present = false;
    }
    self.rechecks.remove_if([check](const SinkRecheck& r) { return &r == check; });
  }

  static void OnMovedBack(pa_context*, int success, void* user) {
    auto* slot = static_cast<Slot*>(user);
    Impl& self = *slot->impl;
    if (slot->moving != nullptr) {
      pa_operation_unref(slot->moving);
      slot->moving = nullptr;
    }
    if (success != 0) {
      // What was written and not yet played went with the stream: from the asking on, the
      // sound is heard on its own sink (give or take the server's moment to do it).
      SetFallback(*slot, false, slot->moveAskedNs);
      self.Tell(OutputChange::Kind::Back, slot->id, self.NameOf(slot->id));
    } else {
      self.LoseSlot(*slot, "cannot move back");
    }
  }

  // --- Streams -----------------------------------------------------------------------------

  void DropStream(Slot& slot) {
    if (slot.moving != nullptr) {
      pa_operation_cancel(slot.moving);
      pa_operation_unref(slot.moving);
      slot.moving = nullptr;
    }
    if (slot.stream == nullptr)
      return;
    pa_stream_set_state_callback(slot.stream, nullptr, nullptr);
    pa_stream_set_write_callback(slot.stream, nullptr, nullptr);
    pa_stream_set_moved_callback(slot.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(slot.stream)))
      pa_stream_disconnect(slot.stream);
    pa_stream_unref(slot.stream);
    slot.stream = nullptr;
  }

  void LoseSlot(Slot& slot, const char* why) {
    if (slot.stream == nullptr)
      return;
    DropStream(slot);
    SetFallback(slot, false);
    slot.resting = false;
    slot.client->Lost();
    Tell(OutputChange::Kind::Lost, slot.id, "", why);
  }

  static void OnStreamState(pa_stream* s, void* user) {
    auto* slot = static_cast<Slot*>(user);
    Impl& self = *slot->impl;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && slot->stream == s &&
        !slot->starting)
      self.LoseSlot(*slot, slot->fallback || slot->id.empty() ? "output lost" : "sink removed");
    pa_threaded_mainloop_signal(self.loop, 0);
  }

  static void OnWrite(pa_stream* s, size_t bytes, void* user) {
    auto* slot = static_cast<Slot*>(user);
    int64_t lastFrames = 0;
    // The server never waits for us (no prebuffer): when we could not write for longer than
    // its buffer lasts (the program frozen, the machine starved), it played on past what
    // was written and asks for that stretch too, though whatever goes there is dropped
    // unheard. Nothing is written until it says how far it went, then that stretch gets
    // silence: the mix goes only where it will be heard, and a start due during the stall
    // is heard from its first frame.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    const int64_t buffered = attr != nullptr ? attr->tlength / kFrameBytes : kTargetFrames;
    if (slot->awaitingTiming && now - slot->awaitingSinceNs > kTimingWaitNs) {
      slot->awaitingTiming = false;  // no answer (a stream being moved): mix on
      slot->passed = 0;
    } else if (slot->lastWriteNs != 0 && !slot->awaitingTiming &&
               now - slot->lastWriteNs > kStallNs &&
               (now - slot->lastWriteNs) * kSampleRate / 1'000'000'000 > buffered) {
      if (pa_operation* op = pa_stream_update_timing_info(s, &Impl::OnTiming, slot)) {
        pa_operation_unref(op);
        slot->awaitingTiming = true;
        slot->awaitingSinceNs = now;
        // It cannot have played on for longer than we were away.
        slot->passed = (now - slot->lastWriteNs) * kSampleRate / 1'000'000'000;
      }
    }
    slot->lastWriteNs = now;
    if (slot->awaitingTiming)
      return;  // OnTiming writes what is asked
    while (bytes >= static_cast<size_t>(kFrameBytes)) {
      void* data = nullptr;
      size_t n = bytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || data == nullptr)
        return;
      const int64_t frames = static_cast<int64_t>(n) / kFrameBytes;
      if (frames == 0) {
        pa_stream_cancel_write(s);
        break;
      }
      auto* out = static_cast<float*>(data);
      const int64_t silent = std::min(slot->passed, frames);
      std::fill(out, out + silent * kChannels, 0.0f);
      slot->passed -= std::min(slot->passed, silent);
      if (silent < frames)
        slot->client->Mix(out + silent * kChannels, frames - silent);
      if (pa_stream_write(s, data, static_cast<size_t>(frames * kFrameBytes), nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
        return;
      }
      bytes -= static_cast<size_t>(frames * kFrameBytes);
      if (silent < frames)
        lastFrames = frames - silent;
    }
    // The server's own account of when what was written last is heard; the engine's clock
    // counts from the first frame of the block it mixed last.
    pa_usec_t usec = 0;
    int negative = 0;
    if (lastFrames > 0 && pa_stream_get_latency(s, &usec, &negative) == 0 && negative == 0) {
      const auto frames = static_cast<int64_t>(usec * kSampleRate / PA_USEC_PER_SEC);
      slot->client->SetLatency(frames - lastFrames);
    }
  }

  // A move to another sink is no stall: the new sink starts from what was written.
  static void OnMoved(pa_stream* s, void* user) {
    auto* slot = static_cast<Slot*>(user);
    if (slot->stream != s)
      return;
    slot->lastWriteNs = 0;
    slot->awaitingTiming = false;
    slot->passed = 0;
  }

  static void OnTiming(pa_stream* s, int success, void* user) {
    auto* slot = static_cast<Slot*>(user);
    if (slot->stream != s || !slot->awaitingTiming)
      return;
    slot->awaitingTiming = false;
    const pa_timing_info* t = success != 0 ? pa_stream_get_timing_info(s) : nullptr;
    const int64_t away = slot->passed;
    slot->passed = 0;
    if (t != nullptr && t->read_index_corrupt == 0 && t->write_index_corrupt == 0)
      slot->passed = std::clamp<int64_t>((t->read_index - t->write_index) / kFrameBytes, 0, away);
    const size_t asked = pa_stream_writable_size(s);
    if (asked != static_cast<size_t>(-1) && asked > 0)
      OnWrite(s, asked, slot);
  }

  // Under the loop's lock; false when the stream did not come up.
  bool StartStream(Slot& slot, const char* sink, bool movable, int64_t* latencyFrames) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(kSampleRate),
                              static_cast<uint8_t>(kChannels)};
    pa_stream* s = pa_stream_new(context, "Sonarelle", &spec, nullptr);
    if (s == nullptr)
      return false;
    slot.stream = s;
    pa_stream_set_state_callback(s, &Impl::OnStreamState, &slot);
    pa_stream_set_write_callback(s, &Impl::OnWrite, &slot);
    pa_stream_set_moved_callback(s, &Impl::OnMoved, &slot);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kTargetFrames * kFrameBytes);
    // Starts at once and never waits to refill: the mix always writes what is asked, and a
    // server that waited for more than its first request would hold the first sound back.
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>(kRequestFrames * kFrameBytes);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // On its own sink a stream goes down with it, so the loss is ours to see.
    if (!movable)
      flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(s, sink, &attr, flags, nullptr, nullptr) < 0) {
      DropStream(slot);
      return false;
    }
    const auto deadline = Clock::now() + kOpenTimeout;
    slot.starting = true;
    while (slot.stream == s && pa_stream_get_state(s) == PA_STREAM_CREATING &&
           Clock::now() < deadline) {
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pa_threaded_mainloop_lock(loop);
    }
    slot.starting = false;
    if (slot.stream != s || pa_stream_get_state(s) != PA_STREAM_READY) {
      DropStream(slot);
      return false;
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(s);
    *latencyFrames =
        got != nullptr ? static_cast<int64_t>(got->tlength) / kFrameBytes : kTargetFrames;
    return true;
  }
};

PulseOutput::PulseOutput(std::string server) : fImpl(std::make_unique<Impl>()) {
  Impl& m = *fImpl;
  m.server = std::move(server);
  m.loop = pa_threaded_mainloop_new();
  if (m.loop == nullptr)
    return;
  pa_threaded_mainloop_set_name(m.loop, "sonarelle-pulse");
  pa_threaded_mainloop_lock(m.loop);
  m.Connect();
  pa_threaded_mainloop_unlock(m.loop);
  pa_threaded_mainloop_start(m.loop);
}

PulseOutput::~PulseOutput() {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return;
  pa_threaded_mainloop_lock(m.loop);
  m.ending = true;
  for (auto& [index, slot] : m.slots)
    m.DropStream(slot);
  m.slots.clear();
  if (m.retry != nullptr) {
    m.Api()->time_free(m.retry);
    m.retry = nullptr;
  }
  m.DropContext();
  pa_threaded_mainloop_unlock(m.loop);
  pa_threaded_mainloop_stop(m.loop);
  pa_threaded_mainloop_free(m.loop);
}

bool PulseOutput::Connected(int waitMs) {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    pa_threaded_mainloop_lock(m.loop);
    const bool ready = m.ready;
    pa_threaded_mainloop_unlock(m.loop);
    if (ready || Clock::now() >= deadline)
      return ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PulseOutput::SetListener(Listener listener) {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return;
  pa_threaded_mainloop_lock(m.loop);
  m.listener = std::move(listener);
  pa_threaded_mainloop_unlock(m.loop);
}

std::vector<OutputDevice> PulseOutput::ListDevices() {
  Impl& m = *fImpl;
  std::vector<OutputDevice> list{{"", DefaultOutputName({})}};
  if (m.loop == nullptr)
    return list;
  pa_threaded_mainloop_lock(m.loop);
  list.front().name = DefaultOutputName(m.DefaultName());
  for (const Sink& s : m.sinks) {
    if (s.present)
      list.push_back(OutputDevice{s.name, s.description.empty() ? s.name : s.description});
  }
  pa_threaded_mainloop_unlock(m.loop);
  return list;
}

bool PulseOutput::Open(int index, const std::string& id, DeviceClient* client,
                       int64_t* latencyFrames) {
  Impl& m = *fImpl;
  if (m.loop == nullptr || client == nullptr)
    return false;
  pa_threaded_mainloop_lock(m.loop);
  Slot& slot = m.slots[index];
  bool ok = false;
  if (slot.stream != nullptr) {
    ok = false;  // open already
  } else if (!m.ready) {
    m.Tell(OutputChange::Kind::NoOutput, id, "", "no sound server");
  } else {
    slot.impl = &m;
    slot.id = id;
    slot.client = client;
    slot.resting = false;
    slot.lastWriteNs = 0;
    slot.awaitingTiming = false;
    slot.passed = 0;
    // PipeWire refuses new streams for a moment while it rearranges its graph (an I/O
    // error just after another sink went): a bell is worth a few more tries, while the
    // refusals come quickly; a server that is slow to answer is not waited for again.
    const auto giveUp = Clock::now() + kOpenTimeout;
    for (int attempt = 0; !ok && m.ready && attempt < kOpenAttempts; ++attempt) {
      if (attempt > 0) {
        if (Clock::now() >= giveUp)
          break;
        pa_threaded_mainloop_unlock(m.loop);
        std::this_thread::sleep_for(kOpenPause);
        pa_threaded_mainloop_lock(m.loop);
        if (!m.ready)
          break;
      }
      const Sink* own = id.empty() ? nullptr : m.FindSink(id);
      const bool there = own != nullptr && own->present;
      SetFallback(slot, !id.empty() && !there);
      // The default output and a stand-in go to the server's default sink by its name (not
      // the client's PULSE_SINK) and follow it when it changes; a device on its own sink
      // goes down with it.
      const char* sink =
          there ? id.c_str() : (m.defaultSink.empty() ? nullptr : m.defaultSink.c_str());
      ok = m.StartStream(slot, sink, !there, latencyFrames);
      if (!ok && there && m.ready) {
        // The server may drop a sink's streams before it tells of the sink going: sound on
        // the default sink rather than not at all, and ask whether the sink is still there.
        SetFallback(slot, true);
        ok = m.StartStream(slot, m.defaultSink.empty() ? nullptr : m.defaultSink.c_str(), true,
                           latencyFrames);
        if (ok)
          m.Recheck(id);
        else
          SetFallback(slot, false);
      }
    }
    if (!ok) {
      m.Tell(OutputChange::Kind::NoOutput, id, "", "cannot open");
    } else if (slot.fallback) {
      m.Tell(OutputChange::Kind::Fallback, id, m.NameOf(""), "not connected");
    } else {
      m.Tell(OutputChange::Kind::Opened, id, m.NameOf(id));
    }
  }
  if (!ok && slot.stream == nullptr && slot.client == nullptr)
    m.slots.erase(index);
  pa_threaded_mainloop_unlock(m.loop);
  return ok;
}

void PulseOutput::Close(int index) {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return;
  pa_threaded_mainloop_lock(m.loop);
  const auto it = m.slots.find(index);
  if (it != m.slots.end()) {
    // The write callback runs under this lock, so no Mix runs once we hold it.
    m.DropStream(it->second);
    m.slots.erase(it);
  }
  pa_threaded_mainloop_unlock(m.loop);
}

void PulseOutput::Rest(int index, bool rest) {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return;
  pa_threaded_mainloop_lock(m.loop);
  const auto it = m.slots.find(index);
  if (it != m.slots.end() && it->second.stream != nullptr && it->second.resting != rest) {
    it->second.resting = rest;
    // A corked stream does not play on: its pause is no stall.
    it->second.lastWriteNs = 0;
    it->second.awaitingTiming = false;
    it->second.passed = 0;
    pa_operation* op = pa_stream_cork(it->second.stream, rest ? 1 : 0, nullptr, nullptr);
    if (op != nullptr)
      pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(m.loop);
}

bool PulseOutput::StoodIn(int index, int64_t heardNs) {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return false;
  pa_threaded_mainloop_lock(m.loop);
  const auto it = m.slots.find(index);
  bool stoodIn = false;
  if (it != m.slots.end())
    stoodIn =
        heardNs >= it->second.fallbackSinceNs ? it->second.fallback : it->second.fallbackBefore;
  pa_threaded_mainloop_unlock(m.loop);
  return stoodIn;
}

std::string PulseOutput::SinkOf(int index) {
  Impl& m = *fImpl;
  if (m.loop == nullptr)
    return {};
  std::string name;
  pa_threaded_mainloop_lock(m.loop);
  const auto it = m.slots.find(index);
  if (it != m.slots.end() && it->second.stream != nullptr &&
      pa_stream_get_state(it->second.stream) == PA_STREAM_READY) {
    if (const char* sink = pa_stream_get_device_name(it->second.stream))
      name = sink;
  }
  pa_threaded_mainloop_unlock(m.loop);
  return name;
}

}  // namespace sndengine
