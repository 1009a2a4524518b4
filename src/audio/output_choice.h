#pragma once

// The output the schedule sounds on: found again by its name when the list changed, and the
// default output (list position 0) when the chosen one is not there, said once.

#include <cstdint>
#include <string>
#include <vector>

class TSchedule;

struct TOutputChoice {
  int32_t Position = 0;   // list position to play on
  bool Fallback = false;  // the chosen output is not there: the default output instead
  std::string Why;        // why a fallback, or that there is no output at all; else empty
};

// The output the schedule remembers. Id is what the file keeps (the lasting id where the
// output gives one, else its name; empty for the default output and in files from before
// ids), Name what it was last seen as (not kept), Position the file's list position.
struct TOutputRef {
  std::string Id;
  std::string Name;
  int32_t Position = 0;
};

// One output of the list, at the position of its index.
struct TListedOutput {
  std::string Id;  // lasting id; empty where the output gives none and for the default output
  std::string Name;
};

// The one rule for which output plays: a stored id wins wherever its output is listed now
// (it also matches a name, as files from before ids stored one); an id not listed, or a
// position that holds no output, gives the default output (position 0) and the reason.
// With nothing listed, Why says so and Position stays.
TOutputChoice ChooseOutput(const TOutputRef& Stored, const std::vector<TListedOutput>& Listed);

// The outputs InitAudioDevices listed. Any thread.
std::vector<TListedOutput> ListedOutputs();

// Re-reads the outputs present now into List, as InitAudioDevices does.
void RefreshAudioDevices(std::vector<std::string>& List);

// The name the device at a list position is remembered by; empty when there is none.
std::string AudioDeviceName(int32_t Position);
// The list position of the device remembered as Stored; -1 when it is not listed.
int32_t FindAudioDevice(const std::string& Stored);

// ChooseOutput against the outputs listed now.
TOutputChoice ResolveAudioDevice(const TOutputRef& Stored);
// The schedule's output reference.
TOutputRef ScheduleOutput(const TSchedule& Source);

// Resolves the schedule's output: its position moves to where the named device is now, or
// to the default output when the name is absent (the name is kept, so the device is used
// again once it is back), and its shown name follows the listed one. Records the output
// state, and tells the user of a fallback through the audio error reporter unless that very
// fallback was already recorded.
TOutputChoice UseScheduleOutput(TSchedule& Target);

// The list positions an event's own outputs play on, given by their lasting ids ("" for the
// default output): each found as the schedule's output is, an absent one on the default
// output instead, told once in the output state (never in a message box: this is the firing
// path) and used again when it is back. A position reached by two ids is given once. Any
// thread.
std::vector<int32_t> UseEventOutputs(const std::vector<std::string>& Ids);
// Records in the output state that an event plays on Position in place of what it named, for
// Why, unless that is what the state says already.
void RecordEventFallback(int32_t Position, const std::string& Why);

// The engine's device an event on a list position plays on (the default output's when the
// position holds none), recording nothing; 0 when there is no output at all. Choice, when
// given, receives how it was chosen.
int ChosenDeviceNumber(int32_t Position, TOutputChoice* Choice = nullptr);

// The name of the output an event on a list position plays on, for the as-played record;
// empty when there is no output. Any thread.
std::string PlayingOutputName(int32_t Position);

// The engine's device to play a list position on: the default output's when the position
// holds none, recorded in the output state (once, not per event), never told in a message box.
// 0 when there is no output at all.
int PlayingDeviceNumber(int32_t Position);
