// Events of each priority through their players on the test output: what an announcement
// and an alarm do to the other events, and what the as-played record says of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/test_output.h"
#include "model/clock.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

using namespace testoutput;

// The generated level file goes under this directory.
const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// All times fall on one fixed Monday, so only the Bell's Mon flag makes the ticker find an event
// due.
QDateTime At(int H, int M, int S, int Ms) {
  return QDateTime(QDate(2026, 12, 14), QTime(H, M, S, Ms));  // a Monday
}

class PriorityPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every play report is kept in Told for ToldOf to filter. TearDown clears the reporter so no
    // later report reaches a destroyed fixture.
    SetPlayReporter([this](const TPlayReport& R) { Told.push_back(R); });
    // With the ticker disabled, ticks come only from TickAt, each one reading the clock TickAt has
    // just set.
    Schedule.Events->Ticker().SetEnabled(false);
    // 20 * kRate frames make a 20-second file at level 8000. That outlasts every pull in these
    // tests, so no event ends on its own.
    const std::string level =
        fixtures::MakeLevelFile(kDataDir, "priority_level.wav", 20 * kRate, 8000);
    Music = Add("Music", level, TPriority::Normal);
    Notice = Add("Notice", level, TPriority::Announcement);
    Alarm = Add("Fire drill", level, TPriority::Alarm);
    Bell = Add("Bell", level, TPriority::Normal);
    // 8 * 3600 = 28800 seconds past midnight is 08:00:00, the due time the second test expects.
    Bell->TimeSeconds = 8 * 3600;
    Bell->Mon = true;
  }
  void TearDown() override { SetPlayReporter(nullptr); }

  // The returned pointer is owned by the schedule's list and stays valid while Schedule lives.
  TEvent* Add(const std::string& Name, const std::string& File, TPriority Priority) {
    auto event = std::make_unique<TEvent>();
    event->SetName(Name);
    event->AudioFile = File;
    event->Priority = Priority;
    // Days off: only a test's Play or its own second sounds them.
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = false;
    // Taken before the move, after which event no longer holds the object.
    TEvent* raw = event.get();
    Schedule.Events->Add(std::move(event));
    return raw;
  }

  // Pulls in real time from HeardNs; the notifications posted meanwhile are delivered.
  void PullFrom(int64_t HeardNs, int64_t Frames) {
    WaitForPreparer();
    // Two floats per frame, left and right.
    std::vector<float> out(static_cast<size_t>(Frames) * 2);
    // Each 512-frame period is stamped with the time it would be heard: done frames later by done
    // * 1e9 / kRate ns, so a full second of frames advances the stamp by exactly 1e9.
    for (int64_t done = 0; done < Frames; done += 512) {
      testsupport::TestEngine::Current()->Output().PullAt(kDevice, out.data() + done * 2,
                                                          std::min<int64_t>(512, Frames - done),
                                                          HeardNs + done * 1000000000 / kRate);
    }
    DeliverNotifications();
  }

  void TickAt(const QDateTime& Now) {
    // Now is captured by value, so this tick and any code it runs read exactly that instant.
    Schedule.Events->Ticker().SetClock([Now] { return Now; });
    Schedule.Events->TickerTimer();
  }

  // Reports keep the order they were told, and each is formatted as "Event: Reason".
  std::vector<std::string> ToldOf(TPlayResult Result) const {
    std::vector<std::string> lines;
    for (const TPlayReport& r : Told) {
      if (r.Result == Result) {
        lines.push_back(r.Event + ": " + r.Reason);
      }
    }
    return lines;
  }

  OneTestDevice Output;
  TSchedule Schedule;
  TEvent* Music = nullptr;
  TEvent* Notice = nullptr;
  TEvent* Alarm = nullptr;
  TEvent* Bell = nullptr;
  std::vector<TPlayReport> Told;
};

TEST_F(PriorityPlayback, AnAnnouncementIsToldToDuckTheMusicAndAnAlarmToEndIt) {
  // The first pull is heard at now. Each later step adds 100 ms, the length of the kRate / 10
  // frames pulled before it.
  int64_t now = SteadyClockNs();
  ASSERT_TRUE(Music->Play());
  PullFrom(now, kRate / 10);
  ASSERT_EQ(Music->Status(), csPlaying);
  EXPECT_TRUE(ToldOf(TPlayResult::Ducked).empty());

  ASSERT_TRUE(Notice->Play());
  PullFrom(now += 100'000'000, kRate / 10);
  ASSERT_EQ(Notice->Status(), csPlaying);
  // An announcement lowers the normal-priority music but does not end it.
  EXPECT_EQ(ToldOf(TPlayResult::Ducked), std::vector<std::string>{"Music: ducked by Notice"});
  EXPECT_EQ(Music->Status(), csPlaying) << "ducked, not ended";

  ASSERT_TRUE(Alarm->Play());
  PullFrom(now += 100'000'000, kRate / 10);
  EXPECT_EQ(Alarm->Status(), csPlaying);
  EXPECT_EQ(Music->Status(), csStopped);
  EXPECT_EQ(Notice->Status(), csStopped);
  // Sorted because the order in which the alarm ends the two events is not part of the check.
  std::vector<std::string> ended = ToldOf(TPlayResult::Ended);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"Music: ended by Fire drill",
                                             "Notice: ended by Fire drill"}));
  // The first Ended report is enough to check the device field.
  const auto endedLine = std::find_if(Told.begin(), Told.end(), [](const TPlayReport& r) {
    return r.Result == TPlayResult::Ended;
  });
  ASSERT_NE(endedLine, Told.end());
  EXPECT_FALSE(endedLine->Device.empty()) << "names the output it was ended on";
}

TEST_F(PriorityPlayback, AnEventDueWhileAnAlarmSoundsIsSkippedAndNeverStartsLater) {
  const int64_t before = SteadyClockNs();
  ASSERT_TRUE(Alarm->Play());
  PullFrom(before, kRate / 10);
  ASSERT_EQ(Alarm->Status(), csPlaying);

  // A tick two seconds before 08:00:00 prepares the Bell for its due second.
  TickAt(At(7, 59, 58, 0));
  ASSERT_EQ(Bell->PreparedDue(), At(8, 0, 0, 0));
  // This tick falls inside the Bell's due second while the alarm is still sounding.
  TickAt(At(8, 0, 0, 2));
  // Its second comes about 2 s after the preparing tick: pulled past it.
  PullFrom(before + 100'000'000, 3 * kRate);
  // A tick one second later, after the pulled audio has passed the due second.
  TickAt(At(8, 0, 1, 2));
  DeliverNotifications();
  EXPECT_EQ(Bell->Status(), csStopped);
  EXPECT_EQ(ToldOf(TPlayResult::Skipped), std::vector<std::string>{"Bell: alarm sounding"});
  EXPECT_TRUE(ToldOf(TPlayResult::Played).empty()) << "the alarm's Play Now is not a firing";

  // Not started later either, within its catch-up time.
  PullFrom(before + 3'200'000'000, kRate);
  TickAt(At(8, 0, 3, 2));
  DeliverNotifications();
  EXPECT_EQ(Bell->Status(), csStopped);
  // The earlier skip is still the only one; no second skip or late start follows.
  EXPECT_EQ(ToldOf(TPlayResult::Skipped).size(), 1u);
}

}  // namespace
