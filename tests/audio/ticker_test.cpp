#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>
#include <string>
#include <vector>

#include "audio/test_output.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

// The list's ticker and its reconcile with events that really sound.

namespace {

using namespace testoutput;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// 14 December 2026 is a Monday.
QDateTime At(int Weekday, int H, int M, int S, int Ms) {
  return QDateTime(QDate(2026, 12, 13 + Weekday), QTime(H, M, S, Ms));
}

std::string SoundFile() {
  return fixtures::MakeLevelFile(kDataDir, "ticker_level.wav", 2 * kRate, 8000);
}

TEvent* AddEvent(TEventList& List, uint32_t TimeSeconds, const std::string& Days,
                 const std::string& File) {
  auto event = std::make_unique<TEvent>();
  event->TimeSeconds = TimeSeconds;
  event->Mon = Days.find("Mon") != std::string::npos;
  event->Wed = Days.find("Wed") != std::string::npos;
  event->Thu = Days.find("Thu") != std::string::npos;
  event->AudioFile = File;
  TEvent* raw = event.get();
  List.Add(std::move(event));
  return raw;
}

class Ticker : public ::testing::Test {
 protected:
  OneTestDevice Output;

  // Ticks come only from the test's own TickerTimer calls.
  static void DriveByHand(TEventList& List, QDateTime Now) {
    List.Ticker().SetEnabled(false);
    List.Ticker().SetClock([Now] { return Now; });
  }
};

TEST_F(Ticker, EventsOfOneSecondStartInListOrder) {
  TEventList list;
  DriveByHand(list, At(3, 12, 0, 0, 2));
  std::vector<int32_t> started;
  for (const char* days : {"Wed", "Wed", "Thu", "Wed"}) {
    TEvent* event = AddEvent(list, 43200, days, SoundFile());
    event->OnStatusChange = [&started](int32_t UID, TCueStatus Status) {
      if (Status == csPlaying) {
        started.push_back(UID);
      }
    };
  }
  AddEvent(list, 43201, "Wed", SoundFile());
  list.SetUIDs();
  list.TickerTimer();
  EXPECT_EQ(started, (std::vector<int32_t>{0, 1, 3}));
  const std::vector<Frame> out = Pull(10);
  // Three events of level 8000/32768 sound together.
  EXPECT_NEAR(out[5].Left, 3 * 8000 / 32768.0, 1e-6);
}

TEST_F(Ticker, PlayingEventIsNotRestarted) {
  const std::string ramp = fixtures::MakeRampFile(kDataDir, "ticker_ramp.wav", 2 * kRate);
  TEventList list;
  DriveByHand(list, At(1, 8, 0, 0, 2));
  TEvent* event = AddEvent(list, 28800, "Mon", ramp);
  int notifications = 0;
  event->OnStatusChange = [&notifications](int32_t, TCueStatus) { ++notifications; };
  list.TickerTimer();
  Pull(kRate / 2);
  list.Ticker().SetClock([] { return At(1, 8, 0, 0, 502); });
  list.TickerTimer();
  const std::vector<Frame> out = Pull(10);
  EXPECT_EQ(fixtures::RampFrame(out[0].Left, out[0].Right), kRate / 2);
  EXPECT_EQ(notifications, 1);
}

// An end whose notification never reaches the UI thread leaves the event reading playing
// until the reconcile finds its stream stopped; the stream is given back, so it plays again.
TEST_F(Ticker, ReconcileStopsAnEventWhoseEndReportWasLost) {
  SetEventPlayerFactory(AudioEventPlayers([](std::function<void()>) {}));
  TEventList list;
  DriveByHand(list, At(1, 8, 0, 0, 2));
  TEvent* event = AddEvent(list, 28800, "Mon",
                           fixtures::MakeLevelFile(kDataDir, "ticker_short.wav", kRate / 10, 8000));
  std::vector<TCueStatus> statuses;
  event->OnStatusChange = [&statuses](int32_t, TCueStatus Status) { statuses.push_back(Status); };
  list.TickerTimer();
  Pull(kRate / 20);
  list.ReconcileStatuses();
  EXPECT_EQ(event->Status(), csPlaying);

  Pull(kRate / 10);
  DeliverNotifications();
  EXPECT_EQ(event->Status(), csPlaying);
  list.ReconcileStatuses();
  EXPECT_EQ(event->Status(), csStopped);
  EXPECT_EQ(statuses, (std::vector<TCueStatus>{csPlaying, csStopped}));

  // The second tick of its second does not fire it again; played by hand it sounds.
  list.Ticker().SetClock([] { return At(1, 8, 0, 0, 502); });
  list.TickerTimer();
  EXPECT_EQ(event->Status(), csStopped);
  ASSERT_TRUE(event->Play());
  EXPECT_EQ(event->Status(), csPlaying);
  EXPECT_NEAR(Pull(10)[5].Left, 8000 / 32768.0, 1e-6);
}

}  // namespace
