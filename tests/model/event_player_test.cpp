/*
 * Tests how a TEvent drives its sound through a player from the fake player factory. It covers
 * Play, Stop, position and level reads, fades, and the status checks ReconcileStatus and
 * RefreshStatus. It also covers the event list's own timer, which reconciles once a second. The
 * EventPlaying fixture holds a fakeplayer::Scope, creates a file that exists, and records each
 * status notice. Players.Of(event) gives an event's fake sound, so tests can set what it reports
 * and count the calls it receives.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>
#include <utility>
#include <vector>

#include "model/fake_player.h"
#include "model/project_classes.h"
#include "testsupport/audio_fixtures.h"

namespace {

// Directory, taken from a build-time macro, in which the fixture's file is created.
const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

class EventPlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    File = fixtures::MakeNonAudioFile(kDataDir, "event_player_file.wav");
    // An empty path means the file could not be made, and every test needs it.
    ASSERT_FALSE(File.empty());
  }

  // A stopped event with an existing file that records its notifications into Statuses.
  // Kept to the end of the test, so no later event takes its address and its fake sound.
  TEvent* MakeEvent() {
    auto event = std::make_unique<TEvent>();
    event->AudioFile = File;
    event->OnStatusChange = [this](int32_t, TCueStatus Status) { Statuses.push_back(Status); };
    Events.push_back(std::move(event));
    return Events.back().get();
  }

  // Declared before Events, so it is destroyed after every event the fixture holds.
  fakeplayer::Scope Players;
  std::vector<std::unique_ptr<TEvent>> Events;
  std::string File;
  std::vector<TCueStatus> Statuses;
};

TEST_F(EventPlaying, PlayAsksThePlayerOnlyForAStoppedEventWithAnExistingFile) {
  const struct {
    const char* Name;
    std::string File;  // "-": the test's existing file
    bool AlreadyPlaying;
    bool RefusePlay;
    int Plays;  // counting the first Play of an already playing event
    bool Played;
  } cases[] = {
      {"existing file", "-", false, false, 1, true},
      {"no file", "", false, false, 0, false},
      {"missing file", kDataDir + "/event_player_missing.wav", false, false, 0, false},
      {"already playing", "-", true, false, 1, false},
      {"player refuses", "-", false, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TEvent* event = MakeEvent();
    if (c.AlreadyPlaying) {
      ASSERT_TRUE(event->Play());
    }
    Statuses.clear();
    // The file is set after any first Play, so that first Play used the fixture's existing file.
    event->AudioFile = c.File == "-" ? File : c.File;
    Players.Of(*event).RefusePlay = c.RefusePlay;
    EXPECT_EQ(event->Play(), c.Played);
    EXPECT_EQ(Players.Of(*event).Plays, c.Plays);
    EXPECT_EQ(event->Status(), c.Played || c.AlreadyPlaying ? csPlaying : csStopped);
    EXPECT_EQ(Statuses, c.Played ? std::vector<TCueStatus>{csPlaying} : std::vector<TCueStatus>{});
  }
}

TEST_F(EventPlaying, WithoutAPlayerNothingPlays) {
  // With the factory cleared, Play and StartFadeVolume fail, yet SetLiveVolume still stores a
  // level that LiveVolume reads back.
  SetEventPlayerFactory(nullptr);
  TEvent* event = MakeEvent();
  EXPECT_FALSE(event->Play());
  EXPECT_EQ(event->Status(), csStopped);
  EXPECT_FALSE(event->StartFadeVolume(-10, 100));
  EXPECT_EQ(event->Position(), 0);
  event->SetLiveVolume(-7);
  EXPECT_EQ(event->LiveVolume(), -7);
  EXPECT_TRUE(Statuses.empty());
}

TEST_F(EventPlaying, StopEndsTheSoundOnce) {
  TEvent* event = MakeEvent();
  // Stop returns true only when it ended a sound, so it returns false before Play and on the
  // second call; the fake counts one stop.
  EXPECT_FALSE(event->Stop());
  ASSERT_TRUE(event->Play());
  EXPECT_TRUE(event->Stop());
  EXPECT_FALSE(event->Stop());
  EXPECT_EQ(Players.Of(*event).Stops, 1);
  EXPECT_EQ(Statuses, (std::vector<TCueStatus>{csPlaying, csStopped}));
  // The player is kept for the next course.
  ASSERT_TRUE(event->Play());
  EXPECT_EQ(Players.Of(*event).Plays, 2);
}

TEST_F(EventPlaying, PositionAndLevelsComeFromTheSoundWhileItLasts) {
  TEvent* event = MakeEvent();
  fakeplayer::Sound& sound = Players.Of(*event);
  // While the event plays, Position and LiveVolume read the fake sound, and SetLiveVolume and
  // StartFadeVolume write to it.
  ASSERT_TRUE(event->Play());
  sound.PositionMs = 1234;
  sound.LevelDB = -12;
  EXPECT_EQ(event->Position(), 1234);
  EXPECT_EQ(event->LiveVolume(), -12);
  event->SetLiveVolume(-20);
  EXPECT_EQ(sound.LevelDB, -20);
  EXPECT_TRUE(event->StartFadeVolume(-30, 500));
  EXPECT_EQ(sound.FadeEndDB, -30);
  EXPECT_EQ(sound.FadeMs, 500);

  ASSERT_TRUE(event->Stop());
  // Stopped: position 0 whatever the player says; the level last read stays.
  EXPECT_EQ(event->Position(), 0);
  EXPECT_EQ(event->LiveVolume(), -20);
  EXPECT_FALSE(event->StartFadeVolume(0, 500));
}

// ReconcileStatus stops only an event that reads playing while its sound reports stopped;
// RefreshStatus takes any report that says something.
TEST_F(EventPlaying, ReconcileAndRefreshFollowTheReport) {
  const struct {
    const char* Name;
    bool Reports;
    TCueStatus Reported;
    TCueStatus AfterReconcile;
    int Stops;
    TCueStatus AfterRefresh;
  } cases[] = {
      {"sound ended, its report lost", true, csStopped, csStopped, 1, csStopped},
      {"still sounding", true, csPlaying, csPlaying, 0, csPlaying},
      {"stalled", false, csStopped, csPlaying, 0, csPlaying},
      {"paused", true, csPaused, csPlaying, 0, csPaused},
  };
  // Reports false means the sound gives no reading, so both calls keep csPlaying. A paused report
  // is ignored by Reconcile but taken by Refresh.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TEvent* event = MakeEvent();
    fakeplayer::Sound& sound = Players.Of(*event);
    ASSERT_TRUE(event->Play());
    Statuses.clear();
    sound.Reports = c.Reports;
    sound.Reported = c.Reported;
    event->ReconcileStatus();
    EXPECT_EQ(event->Status(), c.AfterReconcile);
    EXPECT_EQ(sound.Stops, c.Stops);
    // A reconciled stop sends exactly one csStopped notice, and Refresh is not tried afterwards.
    if (c.AfterReconcile == csStopped) {
      EXPECT_EQ(Statuses, std::vector<TCueStatus>{csStopped});
      continue;
    }
    event->RefreshStatus();
    EXPECT_EQ(event->Status(), c.AfterRefresh);
  }
}

TEST_F(EventPlaying, ReconcileLeavesAnEventThatNeverPlayedAlone) {
  TEvent* event = MakeEvent();
  // No Play has happened, so neither check changes the status or notifies.
  event->ReconcileStatus();
  event->RefreshStatus();
  EXPECT_EQ(event->Status(), csStopped);
  EXPECT_TRUE(Statuses.empty());
}

// The list's own timer reconciles, also while the schedule is paused.
TEST_F(EventPlaying, ListReconcilesOnceASecondEvenWhenPaused) {
  TSchedule schedule;
  TEvent* lost = MakeEvent();
  TEvent* still = MakeEvent();
  // The schedule's list owns them from here.
  for (auto& event : Events) {
    schedule.Events->Add(std::move(event));
  }
  Events.clear();
  ASSERT_TRUE(lost->Play());
  ASSERT_TRUE(still->Play());
  schedule.SetPaused(true);
  // Only lost now reports stopped; still keeps the report it had.
  Players.Of(*lost).Reported = csStopped;

  QElapsedTimer elapsed;
  elapsed.start();
  // Runs Qt events for up to 3 s until the list's timer notices. The later 1500 ms bound allows
  // one one-second period plus slack.
  while (lost->Status() != csStopped && elapsed.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(lost->Status(), csStopped);
  EXPECT_LE(elapsed.elapsed(), 1500);
  EXPECT_EQ(still->Status(), csPlaying);
}

}  // namespace
