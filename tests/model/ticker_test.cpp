/*
 * Checks when the event list's ticker starts an event, seen through its status turning to playing.
 * An event fires only if the whole second of the clock reading equals its TimeSeconds on one of
 * its weekdays; a missing file gets another try at a later tick of the same second; and a paused
 * schedule neither fires nor makes up the seconds it missed. Most tests switch the timer off, fix
 * the clock and call TickerTimer themselves; the pause test runs the real timer in the event loop
 * with a fixed clock.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/fake_player.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// 14 December 2026 is a Monday.
QDateTime At(int Weekday, int H, int M, int S, int Ms) {
  // Weekday 1 is the Monday and 7 the Sunday after it; 8 gives the following Monday, for the
  // midnight case. The reading has no zone set, so it is local time.
  return QDateTime(QDate(2026, 12, 13 + Weekday), QTime(H, M, S, Ms));
}

// The model only asks that the file exists; the fake player sounds nothing.
std::string SoundFile() {
  return fixtures::MakeNonAudioFile(kDataDir, "ticker_event.wav");
}

// Uses substring search, so "MonSun" sets two days and an empty string sets none.
void SetDays(TEvent& Event, const std::string& Days) {
  Event.Mon = Days.find("Mon") != std::string::npos;
  Event.Tue = Days.find("Tue") != std::string::npos;
  Event.Wed = Days.find("Wed") != std::string::npos;
  Event.Thu = Days.find("Thu") != std::string::npos;
  Event.Fri = Days.find("Fri") != std::string::npos;
  Event.Sat = Days.find("Sat") != std::string::npos;
  Event.Sun = Days.find("Sun") != std::string::npos;
}

TEvent* AddEvent(TEventList& List, uint32_t TimeSeconds, const std::string& Days,
                 const std::string& File) {
  auto event = std::make_unique<TEvent>();
  event->TimeSeconds = TimeSeconds;
  SetDays(*event, Days);
  event->AudioFile = File;
  // The list takes ownership, so the returned pointer is valid only while the list holds the
  // event.
  TEvent* raw = event.get();
  List.Add(std::move(event));
  return raw;
}

class Ticker : public ::testing::Test {
 protected:
  fakeplayer::Scope Players;

  // Ticks come only from the test's own TickerTimer calls.
  static void DriveByHand(TEventList& List, QDateTime Now) {
    List.Ticker().SetEnabled(false);
    List.Ticker().SetClock([Now] { return Now; });
  }

  // Lets the real timer tick for a while.
  static void RunEventLoop(int Ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    // Each pass waits up to 20 ms for events, so a 1200 ms run spans more than one full second of
    // the real timer.
    while (elapsed.elapsed() < Ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
};

// 28800 is 8 * 3600, that is 08:00:00, and 86399 is 23:59:59, the day's last second; 86400 is the
// first value past it.
TEST_F(Ticker, ClockReadingsAgainstEvents) {
  const struct {
    const char* Name;
    QDateTime Now;
    uint32_t TimeSeconds;
    const char* Days;
    bool Fires;
  } cases[] = {
      {"its second on its day", At(1, 8, 0, 0, 2), 28800, "Mon", true},
      {"milliseconds are dropped", At(1, 8, 0, 0, 999), 28800, "Mon", true},
      {"not the next second", At(1, 8, 0, 0, 999), 28801, "Mon", false},
      {"not the second before", At(1, 8, 0, 1, 0), 28800, "Mon", false},
      {"wrong weekday", At(2, 8, 0, 0, 0), 28800, "Mon", false},
      {"another of its days", At(7, 8, 0, 0, 500), 28800, "MonSun", true},
      {"midnight Mon->Tue tests Tue", At(2, 0, 0, 0, 2), 0, "Tue", true},
      {"midnight Mon->Tue not Mon", At(2, 0, 0, 0, 2), 0, "Mon", false},
      {"last second tests the day that ends", At(1, 23, 59, 59, 502), 86399, "Mon", true},
      {"last second not the next day", At(1, 23, 59, 59, 502), 86399, "Tue", false},
      {"midnight Sun->Mon tests Mon", At(8, 0, 0, 0, 2), 0, "Mon", true},
      {"above 86399", At(1, 23, 59, 59, 999), 86400, "MonTueWedThuFriSatSun", false},
      {"read from the file as -1", At(1, 23, 59, 59, 999), 4294967295u, "MonTueWedThuFriSatSun",
       false},
      {"no days", At(1, 8, 0, 0, 2), 28800, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh list per case, so no case sees another's last tick.
    TEventList list;
    DriveByHand(list, c.Now);
    TEvent* event = AddEvent(list, c.TimeSeconds, c.Days, SoundFile());
    list.TickerTimer();
    EXPECT_EQ(event->Status(), c.Fires ? csPlaying : csStopped);
  }
}

TEST_F(Ticker, MissingFileIsRetriedByTheSecondTickOfItsSecond) {
  const std::string file = kDataDir + "/ticker_arrives_late.wav";
  // Removes any copy left by an earlier run, so the first tick finds no file.
  std::filesystem::remove(file);
  TEventList list;
  DriveByHand(list, At(1, 8, 0, 0, 2));
  TEvent* event = AddEvent(list, 28800, "Mon", file);
  list.TickerTimer();
  EXPECT_EQ(event->Status(), csStopped);

  // The file appears before the second tick, at .502 of the same second, which is enough to fire.
  std::filesystem::copy_file(SoundFile(), file);
  list.Ticker().SetClock([] { return At(1, 8, 0, 0, 502); });
  list.TickerTimer();
  EXPECT_EQ(event->Status(), csPlaying);
}

TEST_F(Ticker, PausedScheduleFiresNothingAndCatchesNothingUp) {
  TSchedule schedule;
  TEventList& list = *schedule.Events;
  // A new schedule's ticker starts enabled; pausing turns it off and resuming turns it on.
  EXPECT_TRUE(list.Ticker().Enabled());
  TEvent* event = AddEvent(list, 28800, "Mon", SoundFile());
  schedule.SetPaused(true);
  EXPECT_FALSE(list.Ticker().Enabled());

  list.Ticker().SetClock([] { return At(1, 8, 0, 0, 100); });
  RunEventLoop(1200);
  EXPECT_EQ(event->Status(), csStopped);

  // Run again a second later: the passed second is not fired.
  list.Ticker().SetClock([] { return At(1, 8, 0, 1, 100); });
  schedule.SetPaused(false);
  EXPECT_TRUE(list.Ticker().Enabled());
  RunEventLoop(1200);
  EXPECT_EQ(event->Status(), csStopped);

  // The running timer does tick: the clock set back to the event's second fires it.
  list.Ticker().SetClock([] { return At(1, 8, 0, 0, 100); });
  RunEventLoop(1200);
  EXPECT_EQ(event->Status(), csPlaying);
}

}  // namespace
