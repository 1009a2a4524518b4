#pragma once

// The event editor's rules for positions, fades and the time of day, apart from its widgets.

#include <cstdint>
#include <string>
#include <vector>

namespace event_rules {

// A position as the editor's three fields show it.
struct TPositionParts {
  int32_t Min = 0;
  int32_t Sec = 0;
  int32_t Ms = 0;
};

TPositionParts SplitPosition(int32_t Ms);
// The fields back to milliseconds, held to the 32-bit range a stored position has.
int32_t JoinPosition(int64_t Min, int64_t Sec, int64_t Ms);

// A smart step by the caret: with the caret at the start (or just after a minus sign) the
// field's own step, else one unit of the digit left of the caret.
int64_t CaretStep(int TextLength, int Caret, bool Negative, int64_t FieldStep);
// The caret after a step changed the text's length keeps its distance from the end; one at
// the start stays there.
int CaretAfterStep(int OldLength, int NewLength, int Caret);

// Seconds in a fade field to whole milliseconds, fraction dropped. A value that is a whole
// millisecond up to binary noise (32.3 s is 32299.99... ms as a double) counts as that one.
int64_t CutToMilliseconds(double Seconds);
// A smart step by the caret: with the caret at the start (or just after a minus sign) the
// field's own step, else one unit of the digit left of the caret.
int64_t CaretStep(int TextLength, int Caret, bool Negative, int64_t FieldStep);
// The caret after a step changed the text's length keeps its distance from the end; one at
// the start stays there.
int CaretAfterStep(int OldLength, int NewLength, int Caret);

// Seconds in a fade field to milliseconds, rounded to the nearest, halves to even.
int32_t RoundToMilliseconds(double Seconds);

// What the editor holds of the part of the file to play, fades as typed in seconds.
struct TRange {
  int32_t Start = 0;
  int32_t Stop = 0;
  double FadeInSeconds = 0;
  double FadeOutSeconds = 0;
};

// The start with its fade-in reaches past the stop less its fade-out: the changed field
// takes one step back (a start field down, a stop field up).
bool FadesOverlap(const TRange& Range);
// A stop past the end of the file: the changed stop field takes one step down.
bool StopPastLength(const TRange& Range, int32_t Length);

// Stored times of a day or more show as 00:00:00 in the editor.
bool TimeShown(uint32_t StoredSeconds);
// The time OK stores: such a time stays unless the user set one.
uint32_t TimeToStore(uint32_t StoredSeconds, bool Edited, uint32_t FieldSeconds);

// A volume typed half-way may not drive a sound already playing past full scale.
int32_t LiveVolume(int32_t FieldValue);

// What OK looks at to tell whether an event can ever sound. Times in milliseconds; a stop
// of 0 means the end of the file.
struct TSoundFacts {
  bool HasFile = false;
  bool FileExists = false;
  // The file's length; 0 when it cannot be read.
  int32_t Length = 0;
  bool AnyDay = false;
  int32_t Start = 0;
  int32_t Stop = 0;
  int32_t FadeIn = 0;
  int32_t FadeOut = 0;
};

// Each reason the event can never sound (as whole sentences); empty when it can.
std::vector<std::string> SoundProblems(const TSoundFacts& Facts);

}  // namespace event_rules
