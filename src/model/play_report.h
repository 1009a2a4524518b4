#pragma once

// What the as-played record is told: every firing of a due event, every due event that could
// not sound, and every change of output. Reports come from any thread (output changes come
// from the engine's threads), so a reporter must be thread-safe and must not block.

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <string>

// Output: a change of output; Clock: the clock's state or a jump of it (told, never obeyed);
// Ducked, Ended: a sounding event lowered under an announcement, ended by an alarm; the
// reason names the cause. Start, Stop: a run of the program began or ended cleanly;
// UncleanEnd: a run before this one ended without its clean end (a crash, a kill, the power
// gone). TimetableRefused: a follower refused the timetable its site sent; the reason says
// why. Paused, Running: the schedule was paused or set running again by hand, so that what
// was not played meanwhile reads as wished, not as missed.
enum class TPlayResult {
  Played,
  Late,
  Skipped,
  Failed,
  Output,
  Clock,
  Ducked,
  Ended,
  Start,
  Stop,
  UncleanEnd,
  TimetableRefused,
  Paused,
  Running
};

// A due event's firing (played, late, skipped, failed), not a line about the program.
bool IsFiring(TPlayResult Result);
// The result's name in the as-played log: "played", "unclean-end".
const char* PlayResultName(TPlayResult Result);
// A skip's reason when a holiday silenced the firing: "holiday", or "holiday: NAME".
bool IsHolidaySkipReason(const std::string& Reason);

struct TPlayReport {
  QDateTime Due;    // the wall-clock second it was due; invalid for an output or clock line
  QDateTime Heard;  // when its first sample was heard; invalid when it did not sound
  std::string Event;
  std::string File;
  int32_t AudioDevice = 0;  // the event's output number; the reporter names it
  std::string Device;       // the output's name when the reporting side knows it
  TPlayResult Result = TPlayResult::Played;
  std::string Reason;  // empty when played; else short: "file missing", "missed by 37 s"
};

using TPlayReporter = std::function<void(const TPlayReport& Report)>;

// Empty: nothing is recorded. Set before the first report can come and cleared only once
// nothing reports any more.
void SetPlayReporter(TPlayReporter Reporter);
void ReportPlay(const TPlayReport& Report);
