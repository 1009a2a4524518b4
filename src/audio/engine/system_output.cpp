// The system's outputs through SDL: device 1 is the default output (it follows the
// system's choice), then every playback device SDL lists, by name.

#include <SDL.h>

#include "audio/engine/engine_state.h"

namespace sndengine {

namespace {

// 512 frames (11.6 ms) keeps a due event within a few tens of milliseconds of its second.
constexpr int kDeviceBufferFrames = 512;

void SdlCallback(void* user, Uint8* stream, int len) {
  auto* device = static_cast<Device*>(user);
  device->Mix(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float) * kChannels));
}

void AddSystemDevice(Engine& e, const std::string& name, const std::string& systemName) {
  auto device = std::make_unique<Device>();
  device->kind = Device::Kind::System;
  device->name = name;
  device->systemName = systemName;
  e.systemDevices.push_back(device.get());
  e.allDevices.push_back(std::move(device));
}

}  // namespace

void ListSystemDevices(Engine& e) {
  e.systemListed = true;
  // SDL would otherwise take SIGINT and SIGTERM from the program that embeds the engine.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_Init(SDL_INIT_AUDIO) != 0)
    return;
  AddSystemDevice(e, "Default", "");
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name != nullptr)
      AddSystemDevice(e, name, name);
  }
  if (!e.usingTestDevices)
    e.numbering = e.systemDevices;
}

bool OpenSystemDevice(Device& device) {
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  // SDL's default buffer is far larger; a short one keeps Play close to the sound.
  want.samples = kDeviceBufferFrames;
  want.callback = SdlCallback;
  want.userdata = &device;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(
      device.systemName.empty() ? nullptr : device.systemName.c_str(), 0, &want, &have, 0);
  if (id == 0)
    return false;
  device.sdlId = id;
  // About one block queued in the system's buffer ahead of the one being handed over
  // (measured on a PulseAudio null sink: 20-45 ms from Play to its monitor, Play waiting up
  // to a block for the next callback).
  device.latencyFrames = static_cast<int64_t>(have.samples);
  device.open.store(true);
  SDL_PauseAudioDevice(id, 0);
  return true;
}

}  // namespace sndengine
