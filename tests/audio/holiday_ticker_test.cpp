/*
 * Tests the schedule ticker on holidays and at a daylight-saving change. One test checks that a
 * daily event is skipped inside a holiday range unless it is marked to play on holidays, and that
 * each skip is reported once through the gate's OnHolidaySkip callback. The other checks that a
 * wall-clock time which occurs twice in one night fires only once. The helpers add events due on
 * all seven weekdays and drive one tick at a fixed moment, so no real time passes.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <string>
#include <vector>

#include "audio/test_output.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "testsupport/audio_fixtures.h"

namespace {

using namespace testoutput;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

// The list takes ownership of the event, so the returned raw pointer stays valid as long as the
// list does.
TEvent* AddDailyEvent(TEventList& List, uint32_t TimeSeconds, bool OnHolidays) {
  auto event = std::make_unique<TEvent>();
  event->TimeSeconds = TimeSeconds;
  event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
  event->AudioFile = fixtures::MakeLevelFile(kDataDir, "holiday_level.wav", kRate, 8000);
  event->OnHolidays = OnHolidays;
  TEvent* raw = event.get();
  List.Add(std::move(event));
  return raw;
}

// Switches the ticker's own enabling off, pins its clock to Now, and then runs one tick by calling
// TickerTimer directly.
void TickAt(TEventList& List, const QDateTime& Now) {
  List.Ticker().SetEnabled(false);
  List.Ticker().SetClock([Now] { return Now; });
  List.TickerTimer();
}

TEST(HolidayTicker, SilentOnHolidaysUnlessMarked) {
  OneTestDevice Output;
  TSchedule schedule;
  // The range covers 24 to 26 December inclusive: the 26th is skipped below and the 27th plays.
  schedule.Holidays.Add({QDate(2026, 12, 24), QDate(2026, 12, 26), "Winter break"});
  TEventList& list = *schedule.Events;
  TEvent* bell = AddDailyEvent(list, 28800, false);
  TEvent* doors = AddDailyEvent(list, 28800, true);
  std::vector<std::string> skipped;
  list.Gate.OnHolidaySkip = [&](const TEvent& Event, const THoliday& Holiday, const QDateTime&) {
    skipped.push_back((&Event == bell ? "bell/" : "doors/") + Holiday.Name);
  };

  // 28800 s is 08:00:00. Two ticks in the same second, 2 ms and 502 ms after, must not fire twice
  // or report the skip twice.
  TickAt(list, QDateTime(QDate(2026, 12, 26), QTime(8, 0, 0, 2)));
  TickAt(list, QDateTime(QDate(2026, 12, 26), QTime(8, 0, 0, 502)));
  EXPECT_EQ(bell->Status(), csStopped);
  EXPECT_EQ(doors->Status(), csPlaying);
  EXPECT_EQ(skipped, std::vector<std::string>{"bell/Winter break"});

  doors->Stop();
  // The 27th is outside the range, so the bell plays again and no new skip is reported.
  TickAt(list, QDateTime(QDate(2026, 12, 27), QTime(8, 0, 0, 2)));
  EXPECT_EQ(bell->Status(), csPlaying) << "the day after the range";
  EXPECT_EQ(doors->Status(), csPlaying);
  EXPECT_EQ(skipped.size(), 1u);
}

TEST(HolidayTicker, RepeatedHourPlaysOnce) {
  OneTestDevice Output;
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  TEventList list;
  TEvent* night = AddDailyEvent(list, 2 * 3600 + 30 * 60, false);
  // 02:30 Berlin time comes at 00:30 and again at 01:30 UTC on 25 October 2026.
  const QDateTime first = QDateTime(QDate(2026, 10, 25), QTime(0, 30, 0, 2), Qt::UTC);
  // 00:30 UTC is 02:30 local summer time, the first occurrence, so the event starts.
  TickAt(list, first.toTimeZone(berlin));
  EXPECT_EQ(night->Status(), csPlaying);
  night->Stop();
  // One hour later the clocks read 02:30 again, now in winter time. The event must stay stopped.
  TickAt(list, first.addSecs(3600).toTimeZone(berlin));
  EXPECT_EQ(night->Status(), csStopped);
}

}  // namespace
