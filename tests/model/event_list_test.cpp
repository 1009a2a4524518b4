/*
 * Tests TEventList: sorting by unsigned time with renumbering, index checks on access and
 * deletion, stopping every sounding event, and pushing an audio device to all events. It also
 * tests the list's ticker, which reads the clock once per tick. AddAt is the shared helper, and
 * tests keep raw pointers to events that the list owns.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "model/project_classes.h"
#include "model/ticker.h"

namespace {

// Adds a bare event at the given time; the returned pointer finds the event again after sorting
// moves it.
TEvent* AddAt(TEventList& List, uint32_t Seconds) {
  auto e = std::make_unique<TEvent>();
  e->TimeSeconds = Seconds;
  TEvent* raw = e.get();
  List.Add(std::move(e));
  return raw;
}

TEST(EventList, SortOrdersByUnsignedTimeAndNumbers) {
  TEventList list;
  list.SortByTime();
  EXPECT_EQ(list.Count(), 0);

  TEvent* only = AddAt(list, 5);
  list.SortByTime();
  EXPECT_EQ(only->UID(), 0);

  list.Clear();
  TEvent* late = AddAt(list, 28800);
  // 4294967295 is the largest uint32_t; compared unsigned it sorts last rather than first, and
  // 90000, past one day, sorts after 86399.
  TEvent* invalid = AddAt(list, 4294967295u);
  TEvent* midnight = AddAt(list, 0);
  TEvent* beyond = AddAt(list, 90000);
  TEvent* alsoLate = AddAt(list, 28800);
  TEvent* last = AddAt(list, 86399);
  list.SortByTime();

  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list[0], midnight);
  // Equal times may come out in either order, so both orders are accepted.
  EXPECT_TRUE((list[1] == late && list[2] == alsoLate) || (list[1] == alsoLate && list[2] == late));
  EXPECT_EQ(list[3], last);
  EXPECT_EQ(list[4], beyond);
  EXPECT_EQ(list[5], invalid);
  // After a sort each event's UID equals its new index.
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list[i]->UID(), i);
  }

  // Numbers are kept until the next sort.
  TEvent* added = AddAt(list, 1);
  // An event added after the sort stays at -1 until the next sort.
  EXPECT_EQ(added->UID(), -1);
  EXPECT_EQ(list[5]->UID(), 5);
}

TEST(EventList, CompareEventTimesIsUnsigned) {
  TEvent a, b;
  const struct {
    uint32_t a, b;
    int32_t expected;
  } cases[] = {
      {0, 0, 0}, {1, 0, 1}, {0, 1, -1}, {4294967295u, 0, 1}, {2147483648u, 2147483647u, 1}};
  for (const auto& c : cases) {
    a.TimeSeconds = c.a;
    b.TimeSeconds = c.b;
    EXPECT_EQ(CompareEventTimes(a, b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(EventList, IndexOutsideTheListThrows) {
  TEventList list;
  EXPECT_THROW(list.GetItem(0), std::out_of_range);
  TEvent* first = AddAt(list, 1);
  AddAt(list, 2);
  TEvent* third = AddAt(list, 3);
  // Out-of-range GetItem and Delete throw std::out_of_range, and adding a null pointer throws
  // std::invalid_argument; none of them changes the count.
  EXPECT_THROW(list.GetItem(-1), std::out_of_range);
  EXPECT_THROW(list.GetItem(3), std::out_of_range);
  EXPECT_THROW(list.Delete(3), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_THROW(list.Add(std::unique_ptr<TEvent>()), std::invalid_argument);
  EXPECT_EQ(list.Count(), 3);

  // Deleting index 1 closes the gap, so the third event moves to index 1.
  list.Delete(1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1], third);
}

// Only csStopped counts as stopped, so playing, paused and error statuses all make AllStopped
// false.
TEST(EventList, StopAllAndAllStopped) {
  const std::vector<TCueStatus> statuses = {csStopped, csPlaying, csStopped, csPaused, csError};
  struct Case {
    size_t count;
    bool allStopped;
  };
  // The first `count` statuses of the list above.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false},
                        Case{4, false}, Case{5, false}}) {
    SCOPED_TRACE(c.count);
    TEventList list;
    std::vector<int32_t> stoppedUIDs;
    for (size_t i = 0; i < c.count; ++i) {
      TEvent* e = AddAt(list, 0);
      e->SetStatus(statuses[i]);
      e->OnStatusChange = [&](int32_t UID, TCueStatus S) {
        EXPECT_EQ(S, csStopped);
        stoppedUIDs.push_back(UID);
      };
    }
    // SetUIDs numbers the events 0 to count-1, which is what the expected UIDs below assume.
    list.SetUIDs();
    EXPECT_EQ(list.AllStopped(), c.allStopped);
    list.StopAll();
    EXPECT_TRUE(list.AllStopped());
    std::vector<int32_t> expected;
    for (size_t i = 0; i < c.count; ++i) {
      if (statuses[i] != csStopped) {
        expected.push_back(static_cast<int32_t>(i));
      }
    }
    EXPECT_EQ(stoppedUIDs, expected) << "each sounding event is stopped once, in list order";
  }
}

TEST(EventList, UpdateAudioDeviceReachesEveryEvent) {
  TEventList list;
  for (int i = 0; i < 3; ++i) {
    AddAt(list, 0)->AudioDevice = i;
  }
  list.UpdateAudioDevice(4);
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list[i]->AudioDevice, 4);
  }
}

TEST(EventList, TickReadsTheClockOnlyWhenThereAreEvents) {
  TEventList list;
  int reads = 0;
  // The clock counts its reads. 08:00:00.999 on Monday 14 December is the time of the three Monday
  // events at 28800 added below.
  list.Ticker().SetClock([&] {
    ++reads;
    return QDateTime(QDate(2026, 12, 14), QTime(8, 0, 0, 999));
  });
  reads = 0;  // arming the timer reads the clock too; only the tick's readings count here
  list.TickerTimer();
  EXPECT_EQ(reads, 0);

  for (int i = 0; i < 3; ++i) {
    TEvent* e = AddAt(list, 28800);
    e->Mon = true;
  }
  // With three events at the read time, the tick reads the clock only once.
  list.TickerTimer();
  EXPECT_EQ(reads, 1) << "one reading serves every event of the tick";
}

TEST(EventList, TickerRunsFromCreation) {
  TEventList list;
  // The ticker is enabled straight after construction, before any event is added or any call is
  // made.
  EXPECT_TRUE(list.Ticker().Enabled());
}

}  // namespace
