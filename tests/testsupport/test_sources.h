/*
 * Supplies deterministic PCM sources and helpers for engine tests that pull the test output.
 * RampSource and DcSource produce known interleaved stereo frames. GatedRampSource blocks its
 * reads on a shared Gate that the test advances. Pull drives PullTestDevice in blocks, SyncLog
 * gathers sync callbacks from whichever thread fires them, and WaitFor polls a condition until a
 * deadline.
 */
#pragma once

// Sources and helpers for the engine's tests on the test output.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/engine.h"
#include "testsupport/test_output.h"

namespace enginetest {

using namespace sndengine;
using testsupport::PullTestDevice;

// Frame f holds (f + 1, -(f + 1)): any dropped, repeated or shifted frame shows, and
// silence (0) is never a valid sample.
class RampSource : public PcmSource {
 public:
  explicit RampSource(int64_t length) : fLength(length) {}
  int64_t LengthFrames() const override { return fLength; }
  // Seeking to exactly fLength is allowed, after which Read returns 0. A target before the start
  // or past the end fails and leaves the position unmoved.
  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > fLength)
      return false;
    fPos = frame;
    return true;
  }
  int64_t Read(float* out, int64_t frames) override {
    // Reads are clamped at the end. For example, with length 10, position 8 and a request for 5
    // frames, 2 frames are returned, holding 9 and 10 on the left.
    const int64_t n = std::min(frames, fLength - fPos);
    for (int64_t i = 0; i < n; ++i) {
      out[2 * i] = static_cast<float>(fPos + i + 1);
      out[2 * i + 1] = -static_cast<float>(fPos + i + 1);
    }
    fPos += n;
    return n;
  }

 protected:
  int64_t fLength;
  int64_t fPos = 0;
};

class DcSource : public PcmSource {
 public:
  DcSource(int64_t length, float value) : fLength(length), fValue(value) {}
  int64_t LengthFrames() const override { return fLength; }
  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > fLength)
      return false;
    fPos = frame;
    return true;
  }
  int64_t Read(float* out, int64_t frames) override {
    const int64_t n = std::min(frames, fLength - fPos);
    std::fill(out, out + 2 * n, fValue);
    fPos += n;
    return n;
  }

 private:
  int64_t fLength;
  float fValue;
  int64_t fPos = 0;
};

// A ramp whose reads wait at a gate, as a slow disk would; the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // An absolute frame position the source may read up to, counted from the start and not added per
  // call; Allow replaces it.
  int64_t allowed = 0;
  void Allow(int64_t frames) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      allowed = frames;
    }
    cv.notify_all();
  }
};

class GatedRampSource : public RampSource {
 public:
  GatedRampSource(int64_t length, std::shared_ptr<Gate> gate)
      : RampSource(length), fGate(std::move(gate)) {}
  int64_t Read(float* out, int64_t frames) override {
    std::unique_lock<std::mutex> lock(fGate->mutex);
    // The wait ends once the gate passes the current position or the ramp is used up. At the end n
    // can be zero or negative, and it is clamped to 0 so Read returns 0.
    fGate->cv.wait(lock, [&] { return fGate->allowed > fPos || fPos >= fLength; });
    const int64_t n = std::min(frames, fGate->allowed - fPos);
    // The lock is released before the samples are written, so an Allow from the test thread is not
    // held up by the copy.
    lock.unlock();
    return RampSource::Read(out, std::max<int64_t>(n, 0));
  }

 private:
  std::shared_ptr<Gate> fGate;
};

inline std::vector<float> Pull(int device, int64_t frames, int64_t block = 512) {
  // The device is pulled in blocks. With frames 1000 and block 512, it pulls 512 frames and then
  // 488.
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  for (int64_t done = 0; done < frames; done += block) {
    PullTestDevice(device, out.data() + done * 2, std::min(block, frames - done));
  }
  return out;
}

// Records what each sync callback saw.
struct SyncLog {
  struct Entry {
    SyncHandle sync;
    StreamHandle stream;
    int64_t position;
    Activity activity;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Entry> entries;

  // Position and activity are read inside the callback, before locking, so each entry shows the
  // stream as it was when the sync fired. The thread id lets a test check which thread delivered
  // the sync. The uint32_t argument is ignored.
  static void Proc(SyncHandle sync, StreamHandle stream, uint32_t, void* user) {
    auto* log = static_cast<SyncLog*>(user);
    Entry entry{sync, stream, GetPosition(stream), GetActivity(stream), std::this_thread::get_id()};
    std::lock_guard<std::mutex> lock(log->mutex);
    log->entries.push_back(entry);
  }
  size_t Count(SyncHandle sync) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [&](const Entry& e) { return e.sync == sync; }));
  }
  std::vector<Entry> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
};

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Returns true as soon as pred holds. It returns false only when a check fails after the
  // deadline, which is at least timeout after the call.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace enginetest
