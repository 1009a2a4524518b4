#pragma once

// The sound server's outputs through libpulse (PulseAudio, or PipeWire's pulse server):
// device 1 is the default output (it follows the server's default sink), then every sink by
// its description, each known for good by its sink name. A device whose sink goes away is
// lost to the engine; until the sink is back it opens on the default sink. A broken server
// connection is retried in the background every 200 ms.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/output.h"

namespace sndengine {

// A change of where a device sounds, told on the output's own thread.
struct OutputChange {
  enum class Kind {
    Opened,    // a device opened on its own sink (or the default output on the default sink)
    Lost,      // an open device went away: its sink, or the whole server
    Fallback,  // a device whose sink is not there opened on the default sink
    Back,      // a device's sink is there again; its sound goes there
    NoOutput,  // a device could not be opened at all (no server, no sink)
  };
  Kind kind = Kind::Opened;
  std::string id;         // the device's id ("" for the default output)
  std::string device;     // the device's name
  std::string playingOn;  // the name of the sink it sounds on now; "" when none
  std::string why;        // for Lost and NoOutput: "sink removed", "sound server lost"
};

class PulseOutput : public OutputBackend {
 public:
  using Listener = std::function<void(const OutputChange&)>;

  // `server` as libpulse takes it ("unix:/run/user/1000/pulse/native"); empty for the
  // server libpulse finds itself. Starts connecting at once, in the background.
  explicit PulseOutput(std::string server = {});
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Waits up to `waitMs` for the server to answer; true once it has.
  bool Connected(int waitMs);
  // Told every change, on the output's thread: must not block nor call into the output.
  // Same change twice in a row is told once.
  void SetListener(Listener listener);

  std::vector<OutputDevice> ListDevices() override;
  bool Open(int index, const std::string& id, DeviceClient* client,
            int64_t* latencyFrames) override;
  void Close(int index) override;
  // Corks the device's stream: the server stops asking for sound and Mix is not called.
  void Rest(int index, bool rest) override;
  bool Pulled() const override { return false; }
  bool StoodIn(int index, int64_t heardNs) override;

  // The sink name the device's stream plays on now; "" when it has none.
  std::string SinkOf(int index);

  struct Impl;

 private:
  std::unique_ptr<Impl> fImpl;
};

}  // namespace sndengine
