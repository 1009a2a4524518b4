#include <SDL.h>

#include "audio/engine/output.h"
#include "audio/engine/units.h"

namespace sndengine {

namespace {

// 512 frames (11.6 ms) keeps a due event within a few tens of milliseconds of its second.
constexpr int kDeviceBufferFrames = 512;

void SdlCallback(void* user, Uint8* stream, int len) {
  static_cast<DeviceClient*>(user)->Mix(reinterpret_cast<float*>(stream),
                                        len / static_cast<int>(sizeof(float) * kChannels));
}

}  // namespace

SystemOutput::SystemOutput() = default;

SystemOutput::~SystemOutput() {
  while (!fOpen.empty())
    Close(fOpen.begin()->first);
  if (fInitialised)
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<OutputDevice> SystemOutput::ListDevices() {
  std::vector<OutputDevice> names;
  if (!fInitialised) {
    // SDL would otherwise take SIGINT and SIGTERM from the program that embeds the engine.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return names;
    fInitialised = true;
  }
  names.push_back(OutputDevice{"", DefaultOutputName({})});
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name != nullptr)
      names.push_back(OutputDevice{name, name});
  }
  return names;
}

bool SystemOutput::Open(int index, const std::string& id, DeviceClient* client,
                        int64_t* latencyFrames) {
  if (!fInitialised || fOpen.count(index) != 0)
    return false;
  const uint32_t sdl = OpenSdl(id, client, latencyFrames);
  if (sdl == 0)
    return false;
  fOpen[index] = Opened{sdl, id, client};
  return true;
}

uint32_t SystemOutput::OpenSdl(const std::string& id, DeviceClient* client,
                               int64_t* latencyFrames) {
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = kDeviceBufferFrames;
  want.callback = SdlCallback;
  want.userdata = client;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(id.empty() ? nullptr : id.c_str(), 0, &want, &have, 0);
  if (device == 0)
    return 0;
  // About one block queued in the system's buffer ahead of the one being handed over
  // (measured on a PulseAudio null sink: 20-45 ms from Play to its monitor, Play waiting up
  // to a block for the next callback).
  *latencyFrames = static_cast<int64_t>(have.samples);
  SDL_PauseAudioDevice(device, 0);
  return device;
}

void SystemOutput::Rest(int index, bool rest) {
  const auto it = fOpen.find(index);
  if (it == fOpen.end())
    return;
  Opened& opened = it->second;
  if (rest && opened.sdl != 0) {
    // A paused SDL device still wakes its thread to play silence every period: only a closed
    // one costs nothing. The client is kept to open it again with.
    SDL_CloseAudioDevice(opened.sdl);
    opened.sdl = 0;
  } else if (!rest && opened.sdl == 0) {
    int64_t latency = 0;
    opened.sdl = OpenSdl(opened.id, opened.client, &latency);
  }
}

void SystemOutput::Close(int index) {
  const auto it = fOpen.find(index);
  if (it == fOpen.end())
    return;
  // Waits for a callback that is running to return.
  if (it->second.sdl != 0)
    SDL_CloseAudioDevice(it->second.sdl);
  fOpen.erase(it);
}

}  // namespace sndengine
