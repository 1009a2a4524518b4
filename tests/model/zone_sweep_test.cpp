// Every offset change 2000-2037 of a sample of the tz database's zones, walked by the ticker on
// a simulated clock (model/zone_sweep.h); bench/zone_sweep_bench walks every zone.

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "model/zone_sweep.h"

namespace {

using zone_sweep::TSweep;
using zone_sweep::TZoneWalker;

TEST(ZoneSweep, EveryChangeFiresEachEventOnceWhereItsTimeExists) {
  // Half-hour and 45-minute offsets, changes at midnight, a day left out, offsets changed
  // without summer time, two changes a year, none.
  QStringList zones{"Australia/Lord_Howe", "Pacific/Chatham",  "Europe/Berlin",
                    "America/Sao_Paulo",   "Pacific/Apia",     "Africa/Casablanca",
                    "Europe/Moscow",       "Asia/Tehran",      "America/St_Johns",
                    "Asia/Kolkata",        "America/New_York", "Antarctica/Troll"};
  QElapsedTimer timer;
  timer.start();
  TSweep sweep;
  TZoneWalker walker(SONARELLE_TEST_DATA_DIR);
  for (const QString& zone : zones) {
    walker.Walk(zone, sweep);
  }
  std::cout << "zone sweep: " << sweep.Zones << " zones, " << sweep.Transitions << " transitions, "
            << sweep.Firings << " firings and " << sweep.Skipped << " skipped times checked in "
            << timer.elapsed() << " ms; " << sweep.Differences.size() << " differences"
            << std::endl;
  EXPECT_EQ(sweep.Zones, zones.size());
  EXPECT_GT(sweep.Transitions, 0);
  for (size_t i = 0; i < std::min<size_t>(sweep.Differences.size(), 30); ++i) {
    ADD_FAILURE() << sweep.Differences[i];
  }
}

}  // namespace
