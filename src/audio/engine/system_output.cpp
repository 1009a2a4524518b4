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
  for (size_t i = 0; i < fOpen.size(); ++i)
    Close(static_cast<int>(i));
  if (fInitialised)
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<std::string> SystemOutput::ListDevices() {
  std::vector<std::string> names;
  if (!fInitialised) {
    // SDL would otherwise take SIGINT and SIGTERM from the program that embeds the engine.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return names;
    fInitialised = true;
  }
  fSystemNames.assign(1, std::string());
  names.emplace_back("Default");
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name != nullptr) {
      fSystemNames.emplace_back(name);
      names.emplace_back(name);
    }
  }
  fOpen.resize(fSystemNames.size(), 0);
  fResting.resize(fSystemNames.size(), nullptr);
  fClient.resize(fSystemNames.size(), nullptr);
  return names;
}

bool SystemOutput::Open(int index, DeviceClient* client, int64_t* latencyFrames) {
  if (index < 0 || static_cast<size_t>(index) >= fSystemNames.size() || fOpen[index] != 0)
    return false;
  fResting[static_cast<size_t>(index)] = nullptr;
  fClient[static_cast<size_t>(index)] = client;
  fOpen[static_cast<size_t>(index)] = OpenSdl(index, client, latencyFrames);
  return fOpen[static_cast<size_t>(index)] != 0;
}

uint32_t SystemOutput::OpenSdl(int index, DeviceClient* client, int64_t* latencyFrames) {
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  // SDL's default buffer is far larger; a short one keeps Play close to the sound.
  want.samples = kDeviceBufferFrames;
  want.callback = SdlCallback;
  want.userdata = client;
  SDL_AudioSpec have{};
  const std::string& name = fSystemNames[static_cast<size_t>(index)];
  // No changes allowed: SDL converts to whatever the hardware takes.
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
  if (id == 0)
    return 0;
  // About one block queued in the system's buffer ahead of the one being handed over
  // (measured on a PulseAudio null sink: 20-45 ms from Play to its monitor, Play waiting up
  // to a block for the next callback).
  *latencyFrames = static_cast<int64_t>(have.samples);
  SDL_PauseAudioDevice(id, 0);
  return id;
}

void SystemOutput::Rest(int index, bool rest) {
  if (index < 0 || static_cast<size_t>(index) >= fOpen.size())
    return;
  const auto i = static_cast<size_t>(index);
  if (rest && fOpen[i] != 0) {
    // A paused SDL device still wakes its thread to play silence every period: only a closed
    // one costs nothing. The client is kept to open it again with.
    fResting[i] = fClient[i];
    SDL_CloseAudioDevice(fOpen[i]);
    fOpen[i] = 0;
  } else if (!rest && fResting[i] != nullptr) {
    int64_t latency = 0;
    fOpen[i] = OpenSdl(index, fResting[i], &latency);
    fResting[i] = nullptr;
  }
}

void SystemOutput::Close(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fOpen.size())
    return;
  fResting[static_cast<size_t>(index)] = nullptr;
  if (fOpen[static_cast<size_t>(index)] == 0)
    return;
  // Waits for a callback that is running to return.
  SDL_CloseAudioDevice(fOpen[static_cast<size_t>(index)]);
  fOpen[static_cast<size_t>(index)] = 0;
}

}  // namespace sndengine
