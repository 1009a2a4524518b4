#pragma once

// The as-played log's record of the program's own runs: a "start" line, a "stop" line at a
// clean end, and an "unclean-end" line for a run before this one that never reached its clean
// end (a crash, kill -9, the power gone). That run is known by the marker it left in the state
// folder, beside the log.

#include <sys/types.h>

#include <string>

class TRunRecord {
 public:
  // Tells the unclean ends of earlier runs on Folder, then this run's start, and leaves this
  // run's marker. Made once the run holds its settings file, so that a second start that ends
  // at once is not taken for a run. A schedule loaded paused is told so after the start.
  TRunRecord(std::string Folder, bool Paused);
  // The clean end: tells the stop and removes the marker. Not reached on a crash or a kill.
  ~TRunRecord();
  TRunRecord(const TRunRecord&) = delete;
  TRunRecord& operator=(const TRunRecord&) = delete;

  std::string MarkerName() const { return fMarker; }

 private:
  std::string fFolder;
  std::string fMarker;
};

// A "paused" or "running" line: the schedule paused or set running again by hand.
void TellScheduleState(bool Paused, const std::string& Why);

// The marker's name for a process: "running.<pid>" in Folder.
std::string RunMarkerName(const std::string& Folder, pid_t Pid);
