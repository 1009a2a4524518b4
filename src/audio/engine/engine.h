#pragma once

// Sonarelle's audio engine. Decodes files, mixes every playing stream of a device in its
// output callback, and calls syncs back on an engine thread of its own.
//
// An Engine is given its output (output.h) and owns every thread and open device it uses;
// destroying it stops every stream, joins those threads and closes those devices. The free
// functions below act on the one engine the program installs, so that code which plays
// sounds need not carry an engine around; with none installed they fail harmlessly.
//
// Time is counted in frames (one stereo sample pair) at kSampleRate. Handles are never
// reused within an engine, so a stale handle is just unknown. Every call may be made from
// any thread, also from inside a sync callback, except where it says otherwise.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/units.h"

namespace sndengine {

using StreamHandle = uint32_t;  // 0 = none
using SyncHandle = uint32_t;    // 0 = none

// Waiting: told to start at an instant that has not come yet.
enum class Activity : int { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3, Waiting = 4 };

enum class SyncKind {
  End,           // the stream reached the end of its data (or its end position) and stopped,
                 // or an alarm ended it (EndedBy)
  Position,      // the heard position passed `param` frames; repeats on every pass
  PositionOnce,  // the same, fired once and then removed
  SlideEnd,      // a volume slide reached its target; fired once and then removed
  Start,         // a run of playing began: its first frame is heard; repeats on every start
};

// How a stream stands against the others on its device. While an announcement is heard every
// normal stream there is lowered by the duck (SetDucking), reaching its depth at the
// announcement's first frame when that start was given an instant; an alarm's first frame
// ends every lower stream there with the de-click ramp, and no lower stream starts on that
// device while the alarm plays.
enum class Priority : int { Normal = 0, Announcement = 1, Alarm = 2 };

// 10 ms: the ramp that ends a sound without a click.
inline constexpr int64_t kDeClickFrames = kSampleRate / 100;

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

class OutputBackend;
struct EngineState;

struct DeviceInfo {
  std::string name;
  std::string id;        // lasting: a sound server's sink name; "" for the default output
  bool present = false;  // in the output's list when it was last read
};

// What went wrong in the mix since the engine was made. Every sync a stream reaches is
// delivered unless its stream is freed or the sync removed before the device plays it.
struct EngineStats {
  uint64_t underruns = 0;       // a playing stream ran out of decoded frames in the mix
  uint64_t syncsReached = 0;    // syncs the mixers reached
  uint64_t syncsDelivered = 0;  // callbacks made
  uint64_t syncsDiscarded = 0;  // reached, then dropped with their stream or by RemoveSync
  uint64_t devicesLost = 0;     // times an output said an open device went away
};

class Engine {
 public:
  explicit Engine(std::unique_ptr<OutputBackend> output);
  ~Engine();  // Shutdown()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Frees every stream, joins every thread the engine started and closes every device it
  // opened; afterwards every call fails. Idempotent. Not from inside a sync callback.
  void Shutdown();

  OutputBackend& Output();
  EngineStats Stats() const;

  // --- Devices --------------------------------------------------------------------------
  // Numbered from 1 in the order the output first lists them. A device is opened when first
  // wanted (InitDevice, or a stream made on it) and stays open until the engine ends, or
  // until the output loses it: its streams then read as stopped and the next one opens it
  // again. A device the output no longer lists keeps its number (not present).
  bool GetDeviceInfo(int device, DeviceInfo* info);  // false when there is no such device
  // Reads the output's list again: new devices are numbered after the known ones.
  void RefreshDevices();
  bool InitDevice(int device);  // true once open (also when already open)
  bool DeviceInitialized(int device);
  // Frames between a sample being mixed and being heard; -1 when not open.
  int64_t DeviceLatencyFrames(int device);
  // Whether what the device played at `heardNs` (steady clock) went to the default output
  // in its place (OutputBackend::StoodIn).
  bool DeviceStoodIn(int device, int64_t heardNs);

  // --- Streams --------------------------------------------------------------------------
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

  // --- Playback -------------------------------------------------------------------------
  bool Play(StreamHandle stream);  // from the current position; a playing stream goes on
  // The same, but the first frame sounds at the device frame heard at the steady-clock
  // instant `steadyNs` (nanoseconds of std::chrono::steady_clock), exact to the frame; an
  // instant already passed starts at once, from the stream's position. The stream reads
  // Waiting until then. A start that would first be heard after `latestNs` does not happen:
  // the stream stops unplayed and StartMissed tells so.
  bool PlayAt(StreamHandle stream, int64_t steadyNs,
              int64_t latestNs = std::numeric_limits<int64_t>::max());
  bool Stop(StreamHandle stream);  // silence; the stream and its position stay
  Activity GetActivity(StreamHandle stream);
  // The last PlayAt was given up because its instant had passed by more than it allowed.
  bool StartMissed(StreamHandle stream);
  // The steady-clock instant the current run's first frame is heard, as the mix placed it
  // (the same reckoning that places a start at an instant); 0 before any run.
  int64_t RunHeardNs(StreamHandle stream);

  // --- Volume ---------------------------------------------------------------------------
  bool SetVolume(StreamHandle stream, float level);
  bool GetVolume(StreamHandle stream, float* level);  // the level being applied now
  // Glides the level linearly to `level` over `ms` from now, sample by sample.
  bool SlideVolume(StreamHandle stream, float level, uint32_t ms);
  // The same glide, started in the mix exactly when the stream reaches frame `at`.
  bool ScheduleSlideVolume(StreamHandle stream, int64_t at, float level, uint32_t ms);
  bool IsSliding(StreamHandle stream);
  // Stops without a click: the level slides to silence over `frames` frames, sample by
  // sample, and the stream stops at the slide's last frame (a SlideEnd sync fires there). A
  // stream that is not playing stops at once.
  bool StopWithRamp(StreamHandle stream, int64_t frames);

  // --- Priorities -----------------------------------------------------------------------
  // Set before the stream plays; Normal until then.
  bool SetPriority(StreamHandle stream, Priority priority);
  // How far (dB, 0 or below) and over how long normal streams go down under an announcement;
  // for every device, from the next block mixed. -15 dB over 250 ms until set.
  void SetDucking(float depthDb, uint32_t rampMs);
  // The alarm stream that ended this one, or kept its start from sounding; 0 for none.
  StreamHandle EndedBy(StreamHandle stream);
  // An alarm stream playing on the device as last mixed; 0 for none.
  StreamHandle AlarmSounding(int device);

  // --- Syncs ----------------------------------------------------------------------------
  SyncHandle SetSync(StreamHandle stream, SyncKind kind, int64_t param, SyncProc proc, void* user);
  bool RemoveSync(StreamHandle stream, SyncHandle sync);

 private:
  std::unique_ptr<EngineState> fState;
};

// --- The installed engine ---------------------------------------------------------------
// The program's engine for the free functions below; nullptr uninstalls. Returns once no
// free function is still running on the engine it replaces, so that engine may then end.
void InstallEngine(Engine* engine);
Engine* InstalledEngine();

// --- Volume curve -----------------------------------------------------------------------
// Logarithmic: level L sounds at 100*(L-1) dB and 0 is silence. Linear: level is amplitude.
// Program-wide, for every engine.
void SetLogVolumeCurve(bool logarithmic);
bool LogVolumeCurve();

// --- The same calls on the installed engine ---------------------------------------------
// Each fails (false, 0, -1, Stopped) when no engine is installed.
bool GetDeviceInfo(int device, DeviceInfo* info);
void RefreshDevices();
bool InitDevice(int device);
bool DeviceInitialized(int device);
int64_t DeviceLatencyFrames(int device);
bool DeviceStoodIn(int device, int64_t heardNs);

StreamHandle StreamCreateFile(int device, const std::string& path);
StreamHandle StreamCreate(int device, std::unique_ptr<PcmSource> source);
void StreamFree(StreamHandle stream);

int64_t GetLength(StreamHandle stream);
int64_t GetPosition(StreamHandle stream);
bool SetPosition(StreamHandle stream, int64_t frame);
bool SetEndPosition(StreamHandle stream, int64_t frame);

double FramesToSeconds(StreamHandle stream, int64_t frames);
int64_t SecondsToFrames(StreamHandle stream, double seconds);

bool Play(StreamHandle stream);
bool PlayAt(StreamHandle stream, int64_t steadyNs,
            int64_t latestNs = std::numeric_limits<int64_t>::max());
bool Stop(StreamHandle stream);
Activity GetActivity(StreamHandle stream);
bool StartMissed(StreamHandle stream);
int64_t RunHeardNs(StreamHandle stream);

bool SetVolume(StreamHandle stream, float level);
bool GetVolume(StreamHandle stream, float* level);
bool SlideVolume(StreamHandle stream, float level, uint32_t ms);
bool ScheduleSlideVolume(StreamHandle stream, int64_t at, float level, uint32_t ms);
bool IsSliding(StreamHandle stream);
bool StopWithRamp(StreamHandle stream, int64_t frames);

bool SetPriority(StreamHandle stream, Priority priority);
void SetDucking(float depthDb, uint32_t rampMs);
StreamHandle EndedBy(StreamHandle stream);
StreamHandle AlarmSounding(int device);

SyncHandle SetSync(StreamHandle stream, SyncKind kind, int64_t param, SyncProc proc, void* user);
bool RemoveSync(StreamHandle stream, SyncHandle sync);

// --- Files ------------------------------------------------------------------------------
// The exact playable length of a file in frames at kSampleRate, without playing it;
// -1 when it cannot be opened. Needs no engine.
int64_t MeasureFileLength(const std::string& path);

}  // namespace sndengine
