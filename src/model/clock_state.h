#pragma once

// Whether the system clock is kept in time (NTP through the kernel's adjtimex state). Told to
// the user and the as-played log, never obeyed: bells follow the clock whatever it says.
// systemd-timedated's NTPSynchronized (D-Bus) could replace the reading later; the kernel's
// state is what it reads too.

#include <cstdint>
#include <optional>
#include <string>

struct TClockSync {
  bool Synchronised = false;
  // The kernel's bounds, in microseconds.
  int64_t MaxErrorUs = 0;
  int64_t EstErrorUs = 0;
};

// From what adjtimex gave: its result (TIME_OK, ..., TIME_ERROR, or -1), the status bits and
// the error bounds.
TClockSync ClockSyncFromTimex(int Result, int Status, int64_t MaxErrorUs, int64_t EstErrorUs);

// The system clock's state now; nothing when adjtimex cannot be asked.
std::optional<TClockSync> ReadClockSync();

// "Clock synchronised" or "Clock not synchronised: bells follow this computer's clock".
std::string ClockSyncText(bool Synchronised);
// The as-played log's reason: the text with the error bounds when synchronised.
std::string ClockSyncReason(const TClockSync& Sync);
// "clock set forward by 3600.000 s" / "clock set back by 2.500 s".
std::string ClockJumpText(int64_t JumpMs);
