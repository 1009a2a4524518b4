#pragma once

// Output devices, file kinds, event streams, lengths and volume conversion, on the engine.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum TMediaType : uint8_t {
  mtUnknown = 0,
  mtAIFF = 1,
  mtAVI = 2,
  mtFLAC = 3,
  mtM4A = 4,
  mtMID = 5,
  mtMOV = 6,
  mtMP3 = 7,
  mtMP4 = 8,
  mtMPG = 9,
  mtOGG = 10,
  mtWAV = 11,
  mtWMA = 12,
  mtWMV = 13,
};

// Sets the engine's logarithmic volume curve that every level derived from dB relies on.
void SetLogarithmicVolumeCurve();

// Initialises every output device and lists the names of those that opened. Keeps the map
// from list position to device number that CreateEventStream uses. Unless a player was set,
// events are then played on these devices, their status changes posted to the Qt
// application's thread.
void InitAudioDevices(std::vector<std::string>& List);

// Ends the engine: every stream stopped, its threads joined, its devices closed. Audio calls
// made afterwards do nothing and fail.
void ShutdownAudio();

TMediaType GetMediaType(const std::string& FileName);

// Writes the new stream's handle, or 0, into Stream. AudioDevice is a position in the list;
// the engine's device the stream plays on goes to Device when given.
void CreateEventStream(uint32_t& Stream, int32_t AudioDevice, const std::string& FileName,
                       int* Device = nullptr);
// The name of the output the engine's device sounded on at HeardNs (steady clock; 0: now):
// the default output's where the output stood in for it, or for a device no longer listed
// (the sound server plays it there).
std::string DeviceOutputName(int Device, int64_t HeardNs = 0);
// Why CreateEventStream gave no stream, as a sentence.
std::string WhyNoEventStream(int32_t AudioDevice, const std::string& FileName,
                             std::string* Short = nullptr);

// Exact playable length in ms; 0 when the file is not measured or cannot be opened.
int32_t GetAudioFileLength(const std::string& FileName);
// Position being heard, in ms.
int32_t GetStreamPosition(uint32_t Stream);

float DBToGain(int32_t dB);
int32_t GainToDB(float Level);

// Shows the device error to the user; the windows install a message box, tests capture it.
using TAudioErrorReporter = std::function<void(const std::string& Message)>;
void SetAudioErrorReporter(TAudioErrorReporter Reporter);
// Tells the reporter set (standard error when none is).
void ReportAudioError(const std::string& Message);
