#pragma once

// Where the engine's mix goes: the system's outputs, a test's pull, or any other output
// kind. The engine is given one output when it is made and numbers its devices from 1 in
// the order the output first lists them; a device listed again later keeps its number.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sndengine {

// What the engine gives an output for each device it opens.
class DeviceClient {
 public:
  // Real-time: overwrites `out` with the next `frames` interleaved stereo frames at
  // kSampleRate. Called by one thread at a time.
  virtual void Mix(float* out, int64_t frames) = 0;
  // The same, for an output that knows when the block's first frame will be heard (steady
  // clock, ns); Mix reckons it from the device's latency.
  virtual void MixAt(float* out, int64_t frames, int64_t firstHeardNs) = 0;
  // The device went away (unplugged, server gone): the output makes no more Mix calls for
  // it. Any thread; the engine then reads the device as not open. Does not block.
  virtual void Lost() = 0;
  // The frames between a sample being mixed and being heard, as measured now (an output
  // whose latency moves while it plays). Any thread. Does not block.
  virtual void SetLatency(int64_t frames) = 0;

  // For an output without a clock of its own, which a test pulls far faster than real
  // time. Whether every playing stream of the device has `frames` frames decoded or no
  // more to come; with `wake`, wakes the decoders of those less than half full. Never
  // blocks on a decoder.
  virtual bool Buffered(int64_t frames, bool wake) = 0;
  // Returns once every sync that the frames mixed so far reached has been delivered.
  virtual void WaitForSyncs() = 0;

 protected:
  virtual ~DeviceClient() = default;
};

// One device as the output lists it. `id` names it for good (a sound server's sink name);
// the default output, which follows the system's choice, has the id "".
struct OutputDevice {
  std::string id;
  std::string name;
};

// The one name of the default output wherever it is shown or logged: by the device it
// stands for now ("Default (Speakers)"), or "Default" where that is not known.
inline std::string DefaultOutputName(const std::string& standsFor) {
  return standsFor.empty() ? std::string("Default") : "Default (" + standsFor + ")";
}

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;

  // The devices there now. The engine asks when a device is first wanted and again when
  // told to refresh; ids it saw before keep their numbers.
  virtual std::vector<OutputDevice> ListDevices() = 0;
  // Opens the device `id` and starts calling client->Mix. `index` is the engine's key for
  // it (its number less one), the same for Close and Rest. Sets the frames between a sample
  // being mixed and being heard. False when it cannot be opened.
  virtual bool Open(int index, const std::string& id, DeviceClient* client,
                    int64_t* latencyFrames) = 0;
  // Makes no more Mix calls for the device (none runs once this returns) and releases it.
  // Harmless for a device not open.
  virtual void Close(int index) = 0;
  // The engine has nothing to mix on the device for a while (`rest`), or will need it again
  // soon (!`rest`). A resting output may stop calling Mix, so the device's clock stands still;
  // after Rest(index, false) it calls Mix again within 100 ms. Harmless for a device not
  // open. An output that cannot rest keeps mixing (silence).
  virtual void Rest(int index, bool rest) {
    (void)index;
    (void)rest;
  }
  // True when what has been mixed counts as heard (a pulled test output); false when the
  // device plays in real time, so the heard position follows its clock.
  virtual bool Pulled() const = 0;
  // True when what the device played at the steady instant `heardNs` went to the default
  // output in place of its own (a sound server's stand-in for a sink that is away).
  virtual bool StoodIn(int index, int64_t heardNs) {
    (void)index;
    (void)heardNs;
    return false;
  }
};

// The system's outputs through SDL: device 1 is the default output (it follows the
// system's choice), then every playback device SDL lists, by name.
class SystemOutput : public OutputBackend {
 public:
  SystemOutput();
  ~SystemOutput() override;
  SystemOutput(const SystemOutput&) = delete;
  SystemOutput& operator=(const SystemOutput&) = delete;

  // SDL's device names serve as ids.
  std::vector<OutputDevice> ListDevices() override;
  bool Open(int index, const std::string& id, DeviceClient* client,
            int64_t* latencyFrames) override;
  void Close(int index) override;
  void Rest(int index, bool rest) override;
  bool Pulled() const override { return false; }

 private:
  bool fInitialised = false;
  struct Opened {
    uint32_t sdl = 0;  // 0 while it rests
    std::string id;
    DeviceClient* client = nullptr;
  };
  std::map<int, Opened> fOpen;  // by the engine's index
  uint32_t OpenSdl(const std::string& id, DeviceClient* client, int64_t* latencyFrames);
};

}  // namespace sndengine
