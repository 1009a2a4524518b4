#include "audio/engine/stream.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sndengine {

namespace {
constexpr size_t kMinFill = 1024;  // frames worth a read
}

Stream::Stream(StreamHandle h, Device* d, std::unique_ptr<PcmSource> s)
    : handle(h), device(d), source(std::move(s)) {}

int64_t Stream::Length() {
  int64_t length = lengthKept.load(std::memory_order_acquire);
  if (length == kLengthNotAsked) {
    // Not under fillMutex: a long measure must not starve the ring of a playing stream.
    length = source->LengthFrames();
    lengthKept.store(length, std::memory_order_release);
  }
  return length;
}

void Stream::FillLocked() {
  while (!sourceEnded.load(std::memory_order_relaxed)) {
    size_t span = 0;
    float* out = ring.WriteSpan(&span);
    if (ring.FreeFrames() < kMinFill || span == 0)
      return;
    const int64_t got = source->Read(out, static_cast<int64_t>(span));
    if (got <= 0) {
      // An unreadable rest counts as the end, so the stream stops instead of stalling.
      sourceEnded.store(true, std::memory_order_release);
      return;
    }
    ring.Commit(static_cast<size_t>(got));
    if (freed.load(std::memory_order_relaxed))
      return;
  }
}

void Stream::Wake() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    wake = true;
  }
  wakeCv.notify_one();
}

void RunDecoder(Stream& s) {
  using namespace std::chrono_literals;
  while (!s.freed.load()) {
    {
      std::lock_guard<std::mutex> lock(s.fillMutex);
      if (s.freed.load())
        break;
      s.FillLocked();
    }
    // The real-time mixer never signals: sleep for half the time until only half a second
    // is left in the ring (a device drains it at most at real time). A stream with nothing
    // to read, or stopped with its ring full, sleeps until Play or a seek wakes it.
    const int64_t buffered = static_cast<int64_t>(s.ring.AvailableFrames());
    const int32_t activity = s.report.Load().activity;
    const bool stopped = activity == static_cast<int32_t>(Activity::Stopped) ||
                         activity == static_cast<int32_t>(Activity::Waiting);
    const bool idle = s.sourceEnded.load() || (stopped && s.ring.FreeFrames() < kMinFill);
    const int64_t aheadMs = FramesToMsFloor(std::max<int64_t>(0, buffered - kSampleRate / 2));
    const auto sleep =
        std::chrono::milliseconds(idle ? 500 : std::clamp<int64_t>(aheadMs / 2, 5, 200));
    std::unique_lock<std::mutex> lock(s.wakeMutex);
    s.wakeCv.wait_for(lock, sleep, [&] { return s.wake || s.freed.load(); });
    s.wake = false;
  }
}

}  // namespace sndengine
