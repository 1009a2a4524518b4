/*
 * Tests a single TEvent without a player. It checks default values, the setters that clamp volume
 * and trim names, the mapping of ISO weekday numbers to day flags, and status-change notices. It
 * also checks how Assign and Clear treat content, handler, status and number. The Assign and Clear
 * tests take UIDs from a TEventList, so the number they keep is not the default -1.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "model/project_classes.h"

namespace {

using Notice = std::pair<int32_t, TCueStatus>;

TEST(Event, NewEventIsEmptyAndUnnumbered) {
  // A new event has UID -1, a stopped status, no handler, and every field zero or empty.
  TEvent e;
  EXPECT_EQ(e.UID(), -1);
  EXPECT_EQ(e.Status(), csStopped);
  EXPECT_EQ(e.Volume(), 0);
  EXPECT_EQ(e.Name(), "");
  EXPECT_EQ(e.AudioFile, "");
  EXPECT_EQ(e.TimeSeconds, 0u);
  for (int day = 1; day <= 7; ++day) {
    EXPECT_FALSE(e.DayFlag(day)) << day;
  }
  EXPECT_EQ(e.RangeStart, 0);
  EXPECT_EQ(e.RangeEnd, 0);
  EXPECT_EQ(e.FadeInTime, 0);
  EXPECT_EQ(e.FadeOutTime, 0);
  EXPECT_EQ(e.AudioDevice, 0);
  EXPECT_FALSE(e.OnStatusChange);
}

TEST(Event, SettersNormalise) {
  // Volume is clamped to the range -60 to 0, including the extreme int32_t values.
  const std::pair<int32_t, int32_t> volumes[] = {{5, 0},           {0, 0},        {-1, -1},
                                                 {-60, -60},       {-61, -60},    {-100, -60},
                                                 {INT32_MIN, -60}, {INT32_MAX, 0}};
  TEvent e;
  for (const auto& [given, stored] : volumes) {
    e.SetVolume(given);
    EXPECT_EQ(e.Volume(), stored) << "SetVolume(" << given << ")";
  }
  // Names lose leading and trailing whitespace and control characters but keep inner spaces, inner
  // line breaks and non-ASCII bytes.
  const std::pair<std::string, std::string> names[] = {
      {"  Bell\t", "Bell"},
      {"   ", ""},
      {"", ""},
      {"\r\nMorning  bell \x01\x1f", "Morning  bell"},
      {"inner\r\nbreak", "inner\r\nbreak"},
      {"\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [given, stored] : names) {
    e.SetName(given);
    EXPECT_EQ(e.Name(), stored) << "SetName(\"" << given << "\")";
  }
}

TEST(Event, DayFlagFollowsIsoWeekdays) {
  // Day 1 is Monday and 7 is Sunday; 0 and 8 lie outside that range and read false here.
  TEvent e;
  bool* flags[] = {&e.Mon, &e.Tue, &e.Wed, &e.Thu, &e.Fri, &e.Sat, &e.Sun};
  for (int day = 1; day <= 7; ++day) {
    *flags[day - 1] = true;
    for (int asked = 0; asked <= 8; ++asked) {
      EXPECT_EQ(e.DayFlag(asked), asked == day) << "set " << day << ", asked " << asked;
    }
    *flags[day - 1] = false;
  }
}

TEST(Event, StatusNotifiesOnlyRealChangesAfterStoring) {
  TEvent e;
  std::vector<Notice> notices;
  std::vector<TCueStatus> seen;
  // The handler records e.Status() as well, which proves the new status is stored before the
  // notice. Repeating a status sends nothing, and UID stays -1 because the event is in no list.
  e.OnStatusChange = [&](int32_t UID, TCueStatus Status) {
    notices.emplace_back(UID, Status);
    seen.push_back(e.Status());
  };
  e.SetStatus(csStopped);
  EXPECT_TRUE(notices.empty());
  e.SetStatus(csPlaying);
  e.SetStatus(csPlaying);
  e.SetStatus(csPaused);
  e.SetStatus(csStopped);
  EXPECT_EQ(notices, (std::vector<Notice>{{-1, csPlaying}, {-1, csPaused}, {-1, csStopped}}));
  EXPECT_EQ(seen, (std::vector<TCueStatus>{csPlaying, csPaused, csStopped}));

  // The placeholder-independent part of Stop: nothing to do on a stopped event.
  EXPECT_FALSE(e.Stop());
  EXPECT_EQ(notices.size(), 3u);
}

TEST(Event, AssignCopiesContentAndHandlerButKeepsTheTargetsNumber) {
  TEventList list;
  list.Add(std::make_unique<TEvent>());
  list.Add(std::make_unique<TEvent>());
  list.SetUIDs();
  // The target is UID 1 and playing. Assign copies the content and the source's handler, then
  // resets the status to stopped. The single notice therefore goes to the source's handler,
  // carrying the target's UID 1.
  TEvent& target = *list.GetItem(1);
  std::vector<Notice> targetNotices;
  target.OnStatusChange = [&](int32_t UID, TCueStatus S) { targetNotices.emplace_back(UID, S); };
  target.SetStatus(csPlaying);
  targetNotices.clear();

  TEvent source;
  std::vector<Notice> sourceNotices;
  source.OnStatusChange = [&](int32_t UID, TCueStatus S) { sourceNotices.emplace_back(UID, S); };
  source.TimeSeconds = 4294967295u;
  source.SetName("  Closing ");
  source.Tue = source.Sun = true;
  source.AudioFile = " C:\\Sounds\\closing.wav";
  source.AudioDevice = 3;
  source.RangeStart = 1500;
  source.RangeEnd = -5;
  source.FadeInTime = 500;
  source.FadeOutTime = 2000;
  source.SetVolume(-12);
  source.Zone = "Whole school";
  source.Outputs = {"HallA", ""};
  source.Priority = TPriority::Alarm;

  target.Assign(source);

  EXPECT_TRUE(targetNotices.empty()) << "the old handler is replaced before the status changes";
  EXPECT_EQ(sourceNotices, (std::vector<Notice>{{1, csStopped}}));
  EXPECT_EQ(target.UID(), 1);
  EXPECT_EQ(target.Status(), csStopped);
  EXPECT_EQ(target.TimeSeconds, 4294967295u);
  EXPECT_EQ(target.Name(), "Closing");
  EXPECT_FALSE(target.Mon);
  EXPECT_TRUE(target.Tue);
  EXPECT_TRUE(target.Sun);
  // AudioFile is copied exactly, leading space included, whereas the name went through the
  // trimming setter.
  EXPECT_EQ(target.AudioFile, " C:\\Sounds\\closing.wav");
  EXPECT_EQ(target.AudioDevice, 3);
  EXPECT_EQ(target.RangeStart, 1500);
  EXPECT_EQ(target.RangeEnd, -5);
  EXPECT_EQ(target.FadeInTime, 500);
  EXPECT_EQ(target.FadeOutTime, 2000);
  EXPECT_EQ(target.Volume(), -12);
  EXPECT_EQ(target.Zone, "Whole school");
  EXPECT_EQ(target.Outputs, (std::vector<std::string>{"HallA", ""}));
  EXPECT_EQ(target.Priority, TPriority::Alarm);
  EXPECT_EQ(source.UID(), -1);

  // Clear also resets Zone, Outputs and Priority.
  target.Clear();
  EXPECT_EQ(target.Zone, "");
  EXPECT_TRUE(target.Outputs.empty());
  EXPECT_EQ(target.Priority, TPriority::Normal);
}

TEST(Event, AssignCopiesAnUnassignedHandler) {
  TEvent target;
  int calls = 0;
  target.OnStatusChange = [&](int32_t, TCueStatus) { ++calls; };
  target.SetStatus(csPaused);
  calls = 0;
  const TEvent source;
  // An empty handler is copied too, so the old handler is dropped before the status is reset, and
  // no call is made.
  target.Assign(source);
  EXPECT_FALSE(target.OnStatusChange);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(target.Status(), csStopped);
}

TEST(Event, ClearResetsContentOnly) {
  TEventList list;
  // Add returns the new index, which is used here to fetch the event back.
  TEvent& e = *list.GetItem(list.Add(std::make_unique<TEvent>()));
  list.SetUIDs();
  int calls = 0;
  e.OnStatusChange = [&](int32_t, TCueStatus) { ++calls; };
  e.SetStatus(csPlaying);
  e.TimeSeconds = 100;
  e.SetName("x");
  e.Mon = e.Sat = true;
  e.AudioFile = "f";
  e.AudioDevice = 2;
  e.RangeStart = e.RangeEnd = e.FadeInTime = e.FadeOutTime = 9;
  e.SetVolume(-9);

  // Clear empties the schedule content but keeps AudioDevice, status, UID and handler. calls stays
  // at 1 from the earlier SetStatus, so Clear sends no notice.
  e.Clear();

  EXPECT_EQ(e.TimeSeconds, 0u);
  EXPECT_EQ(e.Name(), "");
  EXPECT_FALSE(e.Mon);
  EXPECT_FALSE(e.Sat);
  EXPECT_EQ(e.AudioFile, "");
  EXPECT_EQ(e.RangeStart + e.RangeEnd + e.FadeInTime + e.FadeOutTime, 0);
  EXPECT_EQ(e.Volume(), 0);
  EXPECT_EQ(e.AudioDevice, 2);
  EXPECT_EQ(e.Status(), csPlaying);
  EXPECT_EQ(e.UID(), 0);
  EXPECT_TRUE(e.OnStatusChange);
  EXPECT_EQ(calls, 1);
}

}  // namespace
