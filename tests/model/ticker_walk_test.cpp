// The ticker's walk over the seconds since its last tick: late catch-up, skips, one firing per
// day and second, clocks set by hand and the nights the clocks change, each told to the
// as-played record once.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/fake_player.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// Gives the names the expected lines use for results told by firings and defers the rest to
// PlayResultName; "?" is reached only by a value no case lists.
const char* ResultName(TPlayResult Result) {
  switch (Result) {
    case TPlayResult::Played:
      return "Played";
    case TPlayResult::Late:
      return "Late";
    case TPlayResult::Skipped:
      return "Skipped";
    case TPlayResult::Failed:
      return "Failed";
    case TPlayResult::Output:
      return "Output";
    case TPlayResult::Clock:
      return "Clock";
    case TPlayResult::Ducked:
      return "Ducked";
    case TPlayResult::Ended:
      return "Ended";
    case TPlayResult::Start:
    case TPlayResult::Stop:
    case TPlayResult::UncleanEnd:
    case TPlayResult::TimetableRefused:
    case TPlayResult::Paused:
    case TPlayResult::Running:
      return PlayResultName(Result);
  }
  return "?";
}

// "name due-wall-time result [reason]", in the order told.
class Reports {
 public:
  Reports() {
    SetPlayReporter([this](const TPlayReport& R) {
      // The "t" in the format is the zone abbreviation of the due time, which is how "UTC", "CET"
      // or "CEST" gets into each line.
      std::string line = R.Event + " " + R.Due.toString("yyyy-MM-dd HH:mm:ss t").toStdString() +
                         " " + ResultName(R.Result);
      if (!R.Reason.empty()) {
        line += " (" + R.Reason + ")";
      }
      Lines.push_back(line);
    });
  }
  ~Reports() { SetPlayReporter(nullptr); }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  // Returns what was told so far and leaves the record empty for the next step.
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }
  std::vector<std::string> Lines;
};

// Members are destroyed in reverse order, so the list goes before the reporter and the fake
// players it uses.
class TickerWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    File = fixtures::MakeNonAudioFile(kDataDir, "walk_event.wav");
    // The real timer stays off; every tick in these tests is an explicit TickAt.
    List.Ticker().SetEnabled(false);
  }

  TEvent* Add(const std::string& Name, int H, int M, int S) {
    auto event = std::make_unique<TEvent>();
    event->SetName(Name);
    event->TimeSeconds = static_cast<uint32_t>(H * 3600 + M * 60 + S);
    // Every weekday is set, so only the clock decides when the event plays.
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioFile = File;
    TEvent* raw = event.get();
    List.Add(std::move(event));
    return raw;
  }

  // One tick with the clock reading Now; the sound of a short chime ends before the next.
  void TickAt(const QDateTime& Now) {
    List.Ticker().SetClock([Now] { return Now; });
    List.TickerTimer();
    for (int i = 0; i < List.Count(); ++i) {
      Players.Of(*List[i]).Reported = csStopped;
    }
    List.ReconcileStatuses();
  }
  // Ticks at .002 and .502 of every second from From up to To.
  void TickThrough(const QDateTime& From, const QDateTime& To) {
    // Steps are 500 ms from From, inclusive, so starting at .002 the ticks land on .002 and .502
    // of each second up to To.
    for (QDateTime t = From; t <= To; t = t.addMSecs(500)) {
      TickAt(t);
    }
  }
  int Plays(const TEvent* Event) { return Players.Of(*Event).Plays; }

  fakeplayer::Scope Players;
  Reports Told;
  TEventList List;
  std::string File;
};

// The reading is local time, 2 ms past the second unless another offset is given.
QDateTime Local(int Day, int H, int M, int S, int Ms = 2) {
  return QDateTime(QDate(2026, 12, Day), QTime(H, M, S, Ms));
}

// The seconds after LastTick up to Tick's own are walked: in the stall, 08:00:00 to 08:00:03, so A
// is 3 s late, B 1 s late and C, in the tick's own second, plays; in the suspend, anything missed
// by more than 5 s is skipped.
TEST_F(TickerWalk, SecondsTheTickerDidNotSee) {
  const struct {
    const char* Name;
    QDateTime LastTick;
    QDateTime Tick;
    std::vector<std::string> Told;
  } cases[] = {
      {"a 4-second stall: every second fires, late but the last",
       Local(14, 7, 59, 59, 502),
       Local(14, 8, 0, 3, 502),
       {"A 2026-12-14 08:00:00 UTC Late (late by 3 s)",
        "B 2026-12-14 08:00:02 UTC Late (late by 1 s)", "C 2026-12-14 08:00:03 UTC Played"}},
      {"a 10-minute suspend: older than 5 s is skipped",
       Local(14, 7, 59, 59, 502),
       Local(14, 8, 10, 0, 2),
       {"A 2026-12-14 08:00:00 UTC Skipped (missed by 600 s)",
        "B 2026-12-14 08:00:02 UTC Skipped (missed by 598 s)",
        "C 2026-12-14 08:00:03 UTC Skipped (missed by 597 s)",
        "D 2026-12-14 08:09:54 UTC Skipped (missed by 6 s)",
        "E 2026-12-14 08:09:55 UTC Late (late by 5 s)", "F 2026-12-14 08:10:00 UTC Played"}},
      {"the clock set forward by an hour",
       Local(14, 7, 0, 0, 2),
       Local(14, 8, 0, 2, 2),
       {"A 2026-12-14 08:00:00 UTC Late (late by 2 s)", "B 2026-12-14 08:00:02 UTC Played"}},
      {"the clock set back: nothing is walked but its own second",
       Local(14, 9, 0, 0, 2),
       Local(14, 8, 0, 0, 2),
       {"A 2026-12-14 08:00:00 UTC Played"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty list and the same six events.
    List.Clear();
    Add("A", 8, 0, 0);
    Add("B", 8, 0, 2);
    Add("C", 8, 0, 3);
    // D and E sit 6 and 5 seconds before 08:10:00, on either side of the edge between skipped and
    // late in the suspend case.
    Add("D", 8, 9, 54);
    Add("E", 8, 9, 55);
    Add("F", 8, 10, 0);
    // Forgets the previous case's last tick, so the first TickAt only sets where the walk starts.
    List.ForgetLastTick();
    // Both readings are given in UTC, so the due times are told with "UTC".
    TickAt(c.LastTick.toUTC());
    // Drops anything the first tick told; only the jump to Tick is compared.
    Told.Take();
    TickAt(c.Tick.toUTC());
    EXPECT_EQ(Told.Take(), c.Told);
  }
}

TEST_F(TickerWalk, EachEventFiresOncePerDayAndSecond) {
  TEvent* chime = Add("Chime", 8, 0, 0);
  TickAt(Local(14, 8, 0, 0, 2));
  TickAt(Local(14, 8, 0, 0, 502));
  EXPECT_EQ(Plays(chime), 1) << "the second tick of its second";

  // The clock set back over it: not again that day.
  TickThrough(Local(14, 7, 59, 58, 2), Local(14, 8, 0, 1, 502));
  EXPECT_EQ(Plays(chime), 1);
  // The next day it fires again.
  TickThrough(Local(15, 7, 59, 59, 2), Local(15, 8, 0, 1, 2));
  EXPECT_EQ(Plays(chime), 2);
  // The zone abbreviation is read from the local zone, so the expected lines hold wherever the
  // test runs.
  const std::string zone = Local(14, 8, 0, 0).toString("t").toStdString();
  EXPECT_EQ(Told.Take(),
            (std::vector<std::string>{"Chime 2026-12-14 08:00:00 " + zone + " Played",
                                      "Chime 2026-12-15 08:00:00 " + zone + " Played"}));
}

TEST_F(TickerWalk, AFailedFiringIsToldOnceThoughItsSecondTriesAgain) {
  TEvent* refused = Add("Refused", 8, 0, 0);
  // Two events share one second: one whose fake player refuses to start and one whose file is
  // missing.
  TEvent* missing = Add("Missing", 8, 0, 0);
  missing->AudioFile = kDataDir + "/walk_no_such_file.wav";
  Players.Of(*refused).RefusePlay = true;
  // Without a window each announcement is a line on standard error beside the log's.
  std::map<std::string, int> announced;
  for (TEvent* event : {refused, missing}) {
    // Each event's own pointer is captured so announcements are counted under its name.
    event->OnPlayFailed = [&announced, event](int32_t, const std::string&) {
      ++announced[event->Name()];
    };
  }
  TickAt(Local(14, 8, 0, 0, 2));
  TickAt(Local(14, 8, 0, 0, 502));
  // The refused event is tried on both ticks of its second, but each failure is announced and
  // reported once.
  EXPECT_EQ(Plays(refused), 2) << "tried again by the second tick of its second";
  EXPECT_EQ(announced, (std::map<std::string, int>{{"Missing", 1}, {"Refused", 1}}));
  const std::string zone = Local(14, 8, 0, 0).toString("t").toStdString();
  // Reports come in the list's order, refused before missing.
  EXPECT_EQ(Told.Take(), (std::vector<std::string>{
                             "Refused 2026-12-14 08:00:00 " + zone + " Failed (cannot start)",
                             "Missing 2026-12-14 08:00:00 " + zone + " Failed (file missing)"}));
}

TEST_F(TickerWalk, PausedFiresNothingAndCatchesNothingUp) {
  TSchedule schedule;
  auto event = std::make_unique<TEvent>();
  event->SetName("Bell");
  event->TimeSeconds = 8 * 3600;
  event->Mon = true;
  event->AudioFile = File;
  TEvent* bell = event.get();
  schedule.Events->Add(std::move(event));
  TEventList& list = *schedule.Events;
  // This schedule's ticker is left enabled; the tick here sets the last tick to just before the
  // bell's second.
  list.Ticker().SetClock([] { return Local(14, 7, 59, 59, 502); });
  list.TickerTimer();
  schedule.SetPaused(true);
  // Run again 10 s later: the seconds passed while paused are neither fired nor reported.
  schedule.SetPaused(false);
  // After resuming, the timer is switched off so only the tick below runs; 08:00:00 lies between
  // the two ticks, yet the pause has broken the walk, so nothing fires or is told.
  list.Ticker().SetEnabled(false);
  list.Ticker().SetClock([] { return Local(14, 8, 0, 3, 2); });
  list.TickerTimer();
  EXPECT_EQ(Players.Of(*bell).Plays, 0);
  EXPECT_TRUE(Told.Take().empty());
}

// A week in a zone with summer time, both nights the clocks change, ticked twice a second.
TEST_F(TickerWalk, SimulatedWeeksAcrossBothClockChanges) {
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  Add("Night", 1, 30, 0);
  Add("Change", 2, 30, 0);  // gone on the spring night, twice on the autumn one
  TEvent* morning = Add("Morning", 8, 0, 0);
  // Morning plays Monday to Friday only, matching the d < 5 test when the expected lines are
  // built.
  morning->Sat = morning->Sun = false;

  const struct {
    const char* Name;
    QDate Monday;
    QDate ChangeDay;
    int ChangePlays;   // of "Change" on that day
    const char* Zone;  // every firing of the week, the autumn 02:30 at its first coming
  } weeks[] = {
      {"spring: 02:30 does not exist on Sunday 29 March", QDate(2026, 3, 23), QDate(2026, 3, 29), 0,
       "CET"},
      {"autumn: 02:30 comes twice on Sunday 25 October", QDate(2026, 10, 19), QDate(2026, 10, 25),
       1, "CEST"},
  };
  for (const auto& w : weeks) {
    SCOPED_TRACE(w.Name);
    // Forgets the last tick so the second week does not walk the months since the first.
    List.ForgetLastTick();
    Told.Take();
    std::vector<std::string> expected;
    for (int d = 0; d < 7; ++d) {
      const QDate day = w.Monday.addDays(d);
      const auto line = [&](const char* Name, const char* Time) {
        return std::string(Name) + " " + day.toString("yyyy-MM-dd").toStdString() + " " + Time +
               " " + w.Zone + " Played";
      };
      expected.push_back(line("Night", "01:30:00"));
      // Change is expected on every day but the change day, where it plays once in autumn and not
      // at all in spring.
      if (day != w.ChangeDay || w.ChangePlays == 1) {
        expected.push_back(line("Change", "02:30:00"));
      }
      if (d < 5) {
        expected.push_back(line("Morning", "08:00:00"));
      }
    }
    // Ticks run on absolute milliseconds from 2 ms after Monday's local midnight to the next
    // Monday's, so the repeated autumn hour is ticked twice over in real time and the missing
    // spring hour not at all; the autumn 02:30 must still be told only once.
    const qint64 from = QDateTime(w.Monday, QTime(0, 0), berlin).toMSecsSinceEpoch() + 2;
    const qint64 to = QDateTime(w.Monday.addDays(7), QTime(0, 0), berlin).toMSecsSinceEpoch();
    for (qint64 ms = from; ms < to; ms += 500) {
      // Each reading carries the zone, so the told abbreviation follows summer time.
      TickAt(QDateTime::fromMSecsSinceEpoch(ms, berlin));
    }
    EXPECT_EQ(Told.Take(), expected);
  }
}

}  // namespace
