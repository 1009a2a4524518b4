#pragma once

// The walk of the ticker over the tz database's offset changes 2000-2037 on a simulated clock,
// shared by the zone sweep test (a sample of zones) and its benchmark (every zone): events at
// 00:00:00, at the change's own wall second (before and after it) and the minute either side
// each fire exactly once on each date where their time exists, at its first coming, and not at
// all where the clocks jump over it; the day plan says the same.

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QTimeZone>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/day_plan.h"
#include "model/fake_player.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace zone_sweep {

inline qint64 OffsetAt(const QTimeZone& Zone, qint64 Utc) {
  return Zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(Utc, QTimeZone::utc()));
}

// The instants whose wall clock in Zone reads Day at Second, earliest first, reckoned from the
// zone's offsets rather than Qt's wall-to-instant rule that the ticker does not use.
inline std::vector<qint64> InstantsOf(const QTimeZone& Zone, QDate Day, int Second,
                                      const std::set<qint64>& Offsets) {
  const qint64 wall = QDateTime(Day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() + Second;
  std::set<qint64> found;
  std::set<qint64> offsets = Offsets;
  for (const qint64 guess : Offsets) {
    offsets.insert(OffsetAt(Zone, wall - guess));
  }
  for (const qint64 offset : offsets) {
    if (OffsetAt(Zone, wall - offset) == offset) {
      found.insert(wall - offset);
    }
  }
  return {found.begin(), found.end()};
}

inline std::string TimeName(int Second) {
  return QTime(0, 0).addSecs(Second).toString(QStringLiteral("HH:mm:ss")).toStdString();
}

struct TSweep {
  int Zones = 0;
  int Transitions = 0;
  int Firings = 0;  // event dates checked that had their time
  int Skipped = 0;  // event dates checked whose time the clocks jumped over
  std::vector<std::string> Differences;
};

class TZoneWalker {
 public:
  // The events' file is made in Folder.
  explicit TZoneWalker(const std::string& Folder) {
    fFile = fixtures::MakeNonAudioFile(Folder, "zone_sweep_event.wav");
    fList.Ticker().SetEnabled(false);
    SetPlayReporter([this](const TPlayReport& R) {
      fTold.emplace_back(R.Event, R.Due.toSecsSinceEpoch(), R.Result);
    });
  }
  ~TZoneWalker() { SetPlayReporter(nullptr); }
  TZoneWalker(const TZoneWalker&) = delete;
  TZoneWalker& operator=(const TZoneWalker&) = delete;

  void Walk(const QString& Id, TSweep& Sweep) {
    const QTimeZone zone(Id.toUtf8());
    if (!zone.isValid()) {
      return;
    }
    ++Sweep.Zones;
    const QDateTime from(QDate(2000, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to(QDate(2038, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (const QTimeZone::OffsetData& change : zone.transitions(from, to)) {
      ++Sweep.Transitions;
      WalkTransition(Id.toStdString(), zone, change.atUtc.toSecsSinceEpoch(), Sweep);
    }
  }

 private:
  void WalkTransition(const std::string& Id, const QTimeZone& Zone, qint64 At, TSweep& Sweep) {
    const qint64 before = OffsetAt(Zone, At - 1);
    const qint64 after = OffsetAt(Zone, At);
    const std::set<qint64> offsets{before, after, OffsetAt(Zone, At - 3 * 86400),
                                   OffsetAt(Zone, At + 3 * 86400)};
    std::set<int> seconds{0};
    for (const qint64 wall : {At + before, At + after}) {
      const int second = static_cast<int>(((wall % 86400) + 86400) % 86400);
      for (const int delta : {-60, 0, 60}) {
        seconds.insert((second + delta + 86400) % 86400);
      }
    }
    fList.Clear();
    for (const int second : seconds) {
      auto event = std::make_unique<TEvent>();
      event->SetName(TimeName(second));
      event->TimeSeconds = static_cast<uint32_t>(second);
      event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun =
          true;
      event->AudioFile = fFile;
      fList.Add(std::move(event));
    }
    const QDate day = QDateTime::fromSecsSinceEpoch(At + after, QTimeZone::utc()).date();
    // Each checked date's firings, and the ticks around them and the change itself.
    std::map<std::tuple<std::string, QDate>, std::vector<qint64>> expected;
    std::set<qint64> ticks;  // in ms
    const auto around = [&ticks](qint64 Second) {
      for (const qint64 ms : {-998, -498, 2, 502, 1002}) {
        ticks.insert(Second * 1000 + ms);
      }
    };
    around(At);
    for (QDate date = day.addDays(-1); date <= day.addDays(1); date = date.addDays(1)) {
      for (const int second : seconds) {
        const std::vector<qint64> instants = InstantsOf(Zone, date, second, offsets);
        expected[{TimeName(second), date}] = instants;
        for (const qint64 instant : instants) {
          around(instant);
        }
      }
    }
    fTold.clear();
    qint64 last = 0;
    for (const qint64 ms : ticks) {
      // Between the moments that matter the clock is moved on: only they are walked.
      if (ms - last > 600) {
        fList.ForgetLastTick();
      }
      last = ms;
      const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms, Zone);
      fList.Ticker().SetClock([now] { return now; });
      fList.TickerTimer();
      for (int i = 0; i < fList.Count(); ++i) {
        fPlayers.Of(*fList[i]).Reported = csStopped;
      }
      fList.ReconcileStatuses();
    }
    // What fired, by event and the wall date it was due on.
    std::map<std::tuple<std::string, QDate>, std::vector<std::pair<qint64, TPlayResult>>> fired;
    for (const auto& [event, due, result] : fTold) {
      const QDate date = QDateTime::fromSecsSinceEpoch(due, Zone).date();
      fired[{event, date}].emplace_back(due, result);
    }
    const std::string where =
        Id + " change at " +
        QDateTime::fromSecsSinceEpoch(At, QTimeZone::utc()).toString(Qt::ISODate).toStdString() +
        " (" + std::to_string(before) + " s -> " + std::to_string(after) + " s): ";
    for (const auto& [key, instants] : expected) {
      const auto& [event, date] = key;
      const auto& got = fired[key];
      const std::string what = where + event + " on " + date.toString(Qt::ISODate).toStdString();
      if (instants.empty()) {
        ++Sweep.Skipped;
        if (!got.empty()) {
          Sweep.Differences.push_back(what + ": fired though its time does not exist");
        }
      } else {
        ++Sweep.Firings;
        if (got.size() != 1 || got[0].first != instants[0] ||
            got[0].second != TPlayResult::Played) {
          std::string text = what + ": told " + std::to_string(got.size()) + " times";
          for (const auto& [due, result] : got) {
            text += std::string(" [") + PlayResultName(result) + " at " + std::to_string(due) + "]";
          }
          Sweep.Differences.push_back(text + ", first due at " + std::to_string(instants[0]));
        }
      }
    }
    // The day plan (--on, the audit) says the same.
    for (QDate date = day.addDays(-1); date <= day.addDays(1); date = date.addDays(1)) {
      const TDayPlan plan = PlanDay(fList, THolidayList(), TDayTypeList(), false, date, Zone);
      for (const TFiring& firing : plan.Firings) {
        const size_t count = expected[{firing.Name, date}].size();
        const TFiringKind kind = count == 0   ? TFiringKind::Skipped
                                 : count == 1 ? TFiringKind::Plays
                                              : TFiringKind::PlaysOnce;
        if (firing.Kind != kind) {
          Sweep.Differences.push_back(
              where + firing.Name + " on " + date.toString(Qt::ISODate).toStdString() +
              ": the day plan says otherwise (" + FiringNote(firing.Kind) + ")");
        }
      }
    }
  }

  fakeplayer::Scope fPlayers;
  TEventList fList;
  std::string fFile;
  std::vector<std::tuple<std::string, qint64, TPlayResult>> fTold;
};

// The zones of /usr/share/zoneinfo: files that are tz data, not the posix/ and right/ copies.
inline QStringList AllZones() {
  const QString root = QStringLiteral("/usr/share/zoneinfo/");
  QStringList zones;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString id = path.mid(root.size());
    if (id.startsWith(QLatin1String("posix/")) || id.startsWith(QLatin1String("right/")) ||
        id == QLatin1String("localtime") || id == QLatin1String("posixrules")) {
      continue;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.read(4) == "TZif") {
      zones << id;
    }
  }
  zones.sort();
  return zones;
}

}  // namespace zone_sweep
