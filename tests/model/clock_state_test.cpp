/*
 * Checks how the clock state is judged and reported. ClockSyncFromTimex turns an adjtimex result,
 * status bits and error figures into a TClockSync. The texts show microseconds and milliseconds as
 * milliseconds and seconds. A TEventList calls OnClockJump for a wall-clock step but not for small
 * drift. Each reading in the jump test comes from an explicit RefreshPreparation, with a fixed
 * wall time set through SetClock.
 */
#include <gtest/gtest.h>

#include <sys/timex.h>

#include <QDateTime>

#include <string>
#include <vector>

#include "model/clock_state.h"
#include "model/project_classes.h"
#include "model/ticker.h"

namespace {

// Synchronised needs all of these: a result that is neither TIME_ERROR nor -1, STA_UNSYNC clear,
// and a maximum error below 16,000,000 µs. So 15,999,999 passes and 16,000,000 fails, while an
// announced leap second (TIME_INS) still counts as synchronised.
TEST(ClockState, SynchronisedOnlyWhenTheKernelSaysSoAndTheBoundHolds) {
  const struct {
    const char* Name;
    int Result;
    int Status;
    int64_t MaxErrorUs;
    bool Synchronised;
  } cases[] = {
      {"kept by NTP", TIME_OK, STA_PLL, 12'000, true},
      {"a leap second announced", TIME_INS, STA_PLL | STA_INS, 12'000, true},
      {"never synchronised since boot", TIME_ERROR, STA_UNSYNC, 16'000'000, false},
      {"the unsync bit alone", TIME_OK, STA_UNSYNC | STA_PLL, 12'000, false},
      {"TIME_ERROR without the bit", TIME_ERROR, STA_PLL, 12'000, false},
      {"the bound grown to the kernel's limit", TIME_OK, STA_PLL, 16'000'000, false},
      {"just under it", TIME_OK, STA_PLL, 15'999'999, true},
      {"adjtimex failed", -1, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TClockSync sync = ClockSyncFromTimex(c.Result, c.Status, c.MaxErrorUs, 1'500);
    EXPECT_EQ(sync.Synchronised, c.Synchronised);
    // The error figures pass through unchanged whatever the verdict.
    EXPECT_EQ(sync.MaxErrorUs, c.MaxErrorUs);
    EXPECT_EQ(sync.EstErrorUs, 1'500);
  }
}

// Three decimals throughout: 12,345 µs reads as 12.345 ms, and a jump of -2,500 ms reads as set
// back by 2.500 s. The sign picks forward or back. An unsynchronised reason repeats
// ClockSyncText(false) with no figures.
TEST(ClockState, TextsForTheUserAndTheLog) {
  EXPECT_EQ(ClockSyncText(true), "Clock synchronised");
  EXPECT_EQ(ClockSyncText(false), "Clock not synchronised: bells follow this computer's clock");
  EXPECT_EQ(ClockSyncReason(ClockSyncFromTimex(TIME_OK, 0, 12'345, 1'007)),
            "Clock synchronised (error at most 12.345 ms, estimated 1.007 ms)");
  EXPECT_EQ(ClockSyncReason(ClockSyncFromTimex(TIME_ERROR, STA_UNSYNC, 16'000'000, 0)),
            "Clock not synchronised: bells follow this computer's clock");
  EXPECT_EQ(ClockJumpText(3'600'000), "clock set forward by 3600.000 s");
  EXPECT_EQ(ClockJumpText(-2'500), "clock set back by 2.500 s");
  EXPECT_EQ(ClockJumpText(251), "clock set forward by 0.251 s");
}

TEST(ClockState, TheRunningListToldOfJumpsNotOfDrift) {
  TEventList list;
  list.Ticker().SetEnabled(false);
  std::vector<int64_t> jumps;
  list.OnClockJump = [&jumps](int64_t JumpMs) { jumps.push_back(JumpMs); };
  const QDateTime start(QDate(2026, 12, 14), QTime(8, 0, 0, 2));
  const struct {
    const char* Name;
    qint64 WallMovedMs;  // since the last reading, while the steady clock barely moves
    bool Told;
  } steps[] = {
      {"the first reading has nothing to compare", 0, false},
      {"drift", 100, false},
      {"set forward by an hour", 3'600'000, true},
      {"set back by two seconds", -2'000, true},
      {"within the bound, back", -200, false},
  };
  QDateTime wall = start;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    // The moves add up: at the hour step, wall is start plus 3,600,100 ms.
    wall = wall.addMSecs(step.WallMovedMs);
    list.Ticker().SetClock([wall] { return wall; });
    // Cleared on every step, so each step counts only its own report.
    jumps.clear();
    list.RefreshPreparation();
    ASSERT_EQ(jumps.size(), step.Told ? 1u : 0u);
    if (step.Told) {
      // Less the little the steady clock moved between the readings.
      EXPECT_NEAR(static_cast<double>(jumps.front()), static_cast<double>(step.WallMovedMs), 50.0);
    }
  }
}

}  // namespace
