// Every offset change 2000-2037 of every zone of the tz database, walked by the ticker on a
// simulated clock: prints zones x transitions checked, the differences and the time it took.
// Exits 1 on any difference.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <iostream>

#include "model/zone_sweep.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList zones = zone_sweep::AllZones();
  if (zones.size() < 300) {
    std::cerr << "zone_sweep_bench: the tz database is not installed\n";
    return 1;
  }
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::cerr << "zone_sweep_bench: no temporary folder\n";
    return 1;
  }
  QElapsedTimer timer;
  timer.start();
  zone_sweep::TSweep sweep;
  {
    zone_sweep::TZoneWalker walker(folder.path().toStdString());
    for (const QString& zone : zones) {
      walker.Walk(zone, sweep);
    }
  }
  std::cout << "zone sweep: " << sweep.Zones << " zones, " << sweep.Transitions << " transitions, "
            << sweep.Firings << " firings and " << sweep.Skipped << " skipped times checked in "
            << timer.elapsed() << " ms; " << sweep.Differences.size() << " differences"
            << std::endl;
  for (size_t i = 0; i < sweep.Differences.size() && i < 30; ++i) {
    std::cout << "  " << sweep.Differences[i] << '\n';
  }
  return sweep.Differences.empty() ? 0 : 1;
}
