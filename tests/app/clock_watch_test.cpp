/*
 * Drives a clock watch with scripted clock readings and checks two outputs: the short texts it
 * tells through its callback, and the reasons it logs as Clock reports through the play reporter.
 * Each Check takes one reading. A message comes at the first reading and after that only when the
 * synchronised state flips, so a changing error bound is not news. An unreadable clock counts as
 * not synchronised. The reporter is global, and each test clears it at the end.
 */
#include <gtest/gtest.h>

#include <sys/timex.h>

#include <optional>
#include <string>
#include <vector>

#include "app/clock_watch.h"
#include "model/play_report.h"

namespace {

TEST(ClockWatch, TellsAndLogsTheStateAtFirstAndAtEachChangeOnly) {
  std::vector<std::string> logged;
  SetPlayReporter([&logged](const TPlayReport& Report) {
    EXPECT_EQ(Report.Result, TPlayResult::Clock);
    EXPECT_FALSE(Report.Due.isValid());
    logged.push_back(Report.Reason);
  });
  // The bounds are the kernel timex fields in microseconds, which is why they show as 20.000 ms
  // and 1.000 ms in the logged reason.
  const TClockSync synced = ClockSyncFromTimex(TIME_OK, 0, 20'000, 1'000);
  const TClockSync unsynced = ClockSyncFromTimex(TIME_ERROR, STA_UNSYNC, 16'000'000, 0);
  // Each Check reads the next.
  const std::vector<std::optional<TClockSync>> readings{
      synced, synced, unsynced, unsynced, std::nullopt, synced,
      // The bound changes all the time; only the state is news.
      ClockSyncFromTimex(TIME_OK, 0, 90'000, 2'000)};
  size_t next = 0;
  std::vector<std::string> told;
  TClockWatch watch([&told](const std::string& Text) { told.push_back(Text); },
                    [&] { return readings.at(next++); });
  for (size_t i = 0; i < readings.size(); ++i) {
    watch.Check();
  }
  // The reporter lambda holds a reference to the local logged vector, so it is cleared before that
  // vector goes out of scope.
  SetPlayReporter(nullptr);
  const std::string no = "Clock not synchronised: bells follow this computer's clock";
  EXPECT_EQ(told, (std::vector<std::string>{"Clock synchronised", no, "Clock synchronised"}));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Clock synchronised (error at most 20.000 ms, estimated 1.000 ms)", no,
                        "Clock synchronised (error at most 20.000 ms, estimated 1.000 ms)"}));
}

TEST(ClockWatch, AnUnreadableClockAtStartIsToldAsNotSynchronised) {
  std::vector<std::string> logged;
  SetPlayReporter([&logged](const TPlayReport& Report) { logged.push_back(Report.Reason); });
  std::vector<std::string> told;
  TClockWatch watch([&told](const std::string& Text) { told.push_back(Text); },
                    [] { return std::optional<TClockSync>(); });
  watch.Check();
  watch.Check();
  SetPlayReporter(nullptr);
  EXPECT_EQ(told,
            std::vector<std::string>{"Clock not synchronised: bells follow this computer's clock"});
  EXPECT_EQ(logged, std::vector<std::string>{"Clock not synchronised: bells follow this "
                                             "computer's clock (its state cannot be read)"});
}

}  // namespace
