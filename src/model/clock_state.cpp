/*
 * Turns the kernel's clock state, read through adjtimex, into a synchronised flag with its error
 * bounds, and into the short texts shown for the clock's state and its jumps.
 */
#include "model/clock_state.h"

#include <sys/timex.h>

#include <cinttypes>
#include <cstdio>

namespace {

// The kernel marks the clock unsynchronised itself once its bound grows past this.
constexpr int64_t kMaxErrorLimitUs = 16'000'000;

// Splits microseconds into whole milliseconds and thousandths; for example, 1234 gives "1.234 ms".
std::string Milliseconds(int64_t Us) {
  char text[48];
  std::snprintf(text, sizeof(text), "%" PRId64 ".%03" PRId64 " ms", Us / 1000, Us % 1000);
  return text;
}

}  // namespace

TClockSync ClockSyncFromTimex(int Result, int Status, int64_t MaxErrorUs, int64_t EstErrorUs) {
  TClockSync sync;
  sync.MaxErrorUs = MaxErrorUs;
  sync.EstErrorUs = EstErrorUs;
  // The clock counts as not synchronised if the result failed or is TIME_ERROR, if the kernel's
  // unsync flag is set, or if the bound lies outside zero to the limit.
  sync.Synchronised = Result >= 0 && Result != TIME_ERROR && (Status & STA_UNSYNC) == 0 &&
                      MaxErrorUs >= 0 && MaxErrorUs < kMaxErrorLimitUs;
  return sync;
}

std::optional<TClockSync> ReadClockSync() {
  timex state{};
  // Mode 0 only reads.
  const int result = ::adjtimex(&state);
  // A failed read gives no state at all, which is kept apart from an unsynchronised clock.
  if (result < 0) {
    return std::nullopt;
  }
  return ClockSyncFromTimex(result, state.status, state.maxerror, state.esterror);
}

std::string ClockSyncText(bool Synchronised) {
  return Synchronised ? "Clock synchronised"
                      : "Clock not synchronised: bells follow this computer's clock";
}

std::string ClockSyncReason(const TClockSync& Sync) {
  if (!Sync.Synchronised) {
    return ClockSyncText(false);
  }
  return ClockSyncText(true) + " (error at most " + Milliseconds(Sync.MaxErrorUs) + ", estimated " +
         Milliseconds(Sync.EstErrorUs) + ")";
}

std::string ClockJumpText(int64_t JumpMs) {
  // The sign picks the wording and the size gives the figure: -2500 gives "clock set back by 2.500
  // s".
  const int64_t size = JumpMs < 0 ? -JumpMs : JumpMs;
  char seconds[48];
  std::snprintf(seconds, sizeof(seconds), "%" PRId64 ".%03" PRId64 " s", size / 1000, size % 1000);
  return std::string(JumpMs < 0 ? "clock set back by " : "clock set forward by ") + seconds;
}
