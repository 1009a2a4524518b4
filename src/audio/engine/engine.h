#pragma once

// Sonarelle's audio engine: one per process. Decodes files, mixes every playing stream of a
// device in its output callback, and calls syncs back on an engine thread of its own.
//
// Time is counted in frames (one stereo sample pair) at kSampleRate. Handles are never
// reused within a run, so a stale handle is just unknown. Every call except the pull of a
// test device may be made from any thread, also from inside a sync callback.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/units.h"

namespace sndengine {

using StreamHandle = uint32_t;  // 0 = none
using SyncHandle = uint32_t;    // 0 = none

enum class Activity : int { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };

enum class SyncKind {
  End,           // the stream reached the end of its data (or its end position) and stopped
  Position,      // the heard position passed `param` frames; repeats on every pass
  PositionOnce,  // the same, fired once and then removed
  SlideEnd,      // a volume slide reached its target; fired once and then removed
};

// Called on the engine's callback thread, never the device callback nor the caller's thread.
using SyncProc = void (*)(SyncHandle sync, StreamHandle stream, uint32_t data, void* user);

// A source of interleaved stereo float frames at kSampleRate.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // Exact playable length in frames, or -1 when not known. Asked for only when wanted, and
  // possibly from another thread while Read or Seek runs.
  virtual int64_t LengthFrames() const = 0;
  // Exact to the frame; false when the position cannot be reached.
  virtual bool Seek(int64_t frame) = 0;
  // Fills up to `frames` frames; returns how many were written, 0 at the end, -1 on error.
  virtual int64_t Read(float* out, int64_t frames) = 0;
};

// --- Volume curve -----------------------------------------------------------------------
// Logarithmic: level L sounds at 100*(L-1) dB and 0 is silence. Linear: level is amplitude.
void SetLogVolumeCurve(bool logarithmic);
bool LogVolumeCurve();

// --- Devices ----------------------------------------------------------------------------
// Output devices are numbered from 1: device 1 is the system's default output, the ones
// after it the playback devices the system lists. A device is opened once and stays open.
struct DeviceInfo {
  std::string name;
};
bool GetDeviceInfo(int device, DeviceInfo* info);  // false when there is no such device
bool InitDevice(int device);                       // true once open (also when already open)
bool DeviceInitialized(int device);
// Frames between a sample being mixed and being heard.
int64_t DeviceLatencyFrames(int device);

// Test outputs replace the system's devices in the numbering: devices 1..n become test
// outputs whose mix a test pulls, with latency 0. A device marked failing refuses InitDevice.
// Every existing stream is freed first; an empty list brings the system's devices back.
struct TestDeviceSpec {
  std::string name;
  bool fails_to_init = false;
};
void UseTestDevices(const std::vector<TestDeviceSpec>& devices);
// Mixes `frames` frames of `device` into `out` (interleaved stereo) and delivers, before it
// returns, every sync the mixed frames reached. Call from one test thread only.
void PullTestDevice(int device, float* out, int64_t frames);

// --- Streams ----------------------------------------------------------------------------
// Opens a file (UTF-8 path) on an initialised device, its buffer filled ahead from the
// start; 0 on failure.
StreamHandle StreamCreateFile(int device, const std::string& path);
// The same for a source of our own (tests, generated tones).
StreamHandle StreamCreate(int device, std::unique_ptr<PcmSource> source);
// Harmless for 0 and for stale handles. Pending syncs of the stream are dropped; a sync
// being delivered when this returns has finished.
void StreamFree(StreamHandle stream);

// Frames; -1 when unknown or no stream. The first call may take a whole decode of the file.
int64_t GetLength(StreamHandle stream);
int64_t GetPosition(StreamHandle stream);  // frames being heard now; -1 when no stream
// Seeks to the frame exactly and refills the buffer before returning.
bool SetPosition(StreamHandle stream, int64_t frame);
// The stream stops by itself (as at the end of its data) when it reaches this frame;
// a negative frame removes the limit.
bool SetEndPosition(StreamHandle stream, int64_t frame);

double FramesToSeconds(StreamHandle stream, int64_t frames);
int64_t SecondsToFrames(StreamHandle stream, double seconds);

// --- Playback ---------------------------------------------------------------------------
bool Play(StreamHandle stream);  // from the current position; a playing stream goes on
bool Stop(StreamHandle stream);  // silence; the stream and its position stay
Activity GetActivity(StreamHandle stream);

// --- Volume -----------------------------------------------------------------------------
bool SetVolume(StreamHandle stream, float level);
bool GetVolume(StreamHandle stream, float* level);  // the level being applied now
// Glides the level linearly to `level` over `ms` from now, sample by sample.
bool SlideVolume(StreamHandle stream, float level, uint32_t ms);
// The same glide, started in the mix exactly when the stream reaches frame `at`.
bool ScheduleSlideVolume(StreamHandle stream, int64_t at, float level, uint32_t ms);
bool IsSliding(StreamHandle stream);
// Stops without a click: the level slides to silence over `frames` frames, sample by sample,
// and the stream stops at the slide's last frame (a SlideEnd sync fires there). A stream that
// is not playing stops at once.
bool StopWithRamp(StreamHandle stream, int64_t frames);

// --- Syncs ------------------------------------------------------------------------------
SyncHandle SetSync(StreamHandle stream, SyncKind kind, int64_t param, SyncProc proc, void* user);
bool RemoveSync(StreamHandle stream, SyncHandle sync);

// --- Files ------------------------------------------------------------------------------
// The exact playable length of a file in frames at kSampleRate, without playing it;
// -1 when it cannot be opened.
int64_t MeasureFileLength(const std::string& path);

}  // namespace sndengine
