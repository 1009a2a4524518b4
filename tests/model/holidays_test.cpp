/*
 * Covers the holiday list and how it decides whether an event plays. THolidayList keeps ranges
 * sorted, with equal starts shorter first and exact equals in the order added, and refuses
 * reversed, dateless or out-of-range entries. SilencingHoliday and TFiringGate decide by an
 * instant's local date, and the gate also handles the repeated hour when clocks fall back and
 * reports a holiday skip once per event and second. TSchedule writes a Holidays element after
 * Events and reads it back byte for byte. Hand-written, unusable and oddly encoded entries are
 * kept in their place, reported by HolidayProblems, and written back.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/xml_chars_check.h"
#include "model/holidays.h"
#include "model/project_classes.h"
#include "testsupport/scoped_locale.h"
#include "testsupport/test_files.h"

namespace fs = std::filesystem;

namespace {

using testfiles::FreshTestDir;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

const QTimeZone kBerlin("Europe/Berlin");

QDate D(int Y, int M, int Day) {
  return QDate(Y, M, Day);
}

// Wall-clock time in Berlin; during the repeated autumn hour this gives only one of the two
// instants, which is why FallBackPass exists.
QDateTime Berlin(QDate Day, int H, int M, int S) {
  return QDateTime(Day, QTime(H, M, S), kBerlin);
}

// The two instants at which Berlin's clocks show 02:30:00 on 25 October 2026.
QDateTime FallBackPass(int Pass) {
  // 00:30 UTC is 02:30 summer time; 01:30 UTC is 02:30 winter time.
  return QDateTime(D(2026, 10, 25), QTime(Pass == 1 ? 0 : 1, 30), Qt::UTC).toTimeZone(kBerlin);
}

// The ranges are added out of order, and Winter break and Exams overlap from 2026-12-30 to
// 2027-01-01.
THolidayList SchoolYear() {
  THolidayList list;
  list.Add({D(2026, 12, 24), D(2027, 1, 1), "Winter break"});
  list.Add({D(2026, 12, 30), D(2027, 1, 5), "Exams"});
  list.Add({D(2026, 10, 24), D(2026, 11, 1), "Autumn"});
  list.Add({D(2027, 3, 28), D(2027, 3, 28), "Open day"});
  return list;
}

// SilencingHoliday looks only at Now's local date, so every second of a range's first and last day
// counts as inside it, and a DST change inside a day does not matter. The gate must refuse exactly
// when a silencing holiday is found, and an event marked OnHolidays is never silenced.
TEST(Holidays, DateRuleAsTheTickerAsksIt) {
  ASSERT_TRUE(kBerlin.isValid());
  const THolidayList holidays = SchoolYear();
  const struct {
    const char* Name;
    QDateTime Now;
    bool Marked;
    const char* Holiday;  // nullptr: the event plays
  } cases[] = {
      {"the day before a range", Berlin(D(2026, 12, 23), 23, 59, 59), false, nullptr},
      {"a range's first second", Berlin(D(2026, 12, 24), 0, 0, 0), false, "Winter break"},
      {"inside, the old year's last second", Berlin(D(2026, 12, 31), 23, 59, 59), false,
       "Winter break"},
      {"inside, the new year's first second", Berlin(D(2027, 1, 1), 0, 0, 0), false,
       "Winter break"},
      {"a range's last second", Berlin(D(2027, 1, 1), 23, 59, 59), false, "Winter break"},
      {"overlap: the range begun first names the day", Berlin(D(2026, 12, 30), 8, 0, 0), false,
       "Winter break"},
      {"overlap: only the later range left", Berlin(D(2027, 1, 2), 0, 0, 0), false, "Exams"},
      {"midnight at the end of the last range", Berlin(D(2027, 1, 6), 0, 0, 0), false, nullptr},
      {"a single day", Berlin(D(2027, 3, 28), 12, 0, 0), false, "Open day"},
      {"an event marked to play on holidays", Berlin(D(2026, 12, 25), 8, 0, 0), true, nullptr},
      {"a repeated hour inside a range, first pass", FallBackPass(1), false, "Autumn"},
      {"the clocks jumped forward: the day after 01:59:59 is still 28 March",
       Berlin(D(2027, 3, 28), 3, 0, 0), false, "Open day"},
      {"the day after a single day", Berlin(D(2027, 3, 29), 0, 0, 0), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Now.isValid());
    TEvent event;
    event.OnHolidays = c.Marked;
    const THoliday* holiday = SilencingHoliday(holidays, event, c.Now.date());
    EXPECT_EQ(holiday ? holiday->Name : "(none)", c.Holiday ? c.Holiday : "(none)");
    // A new gate for each case, so skips or passes it recorded for one instant cannot affect the
    // next.
    TFiringGate gate;
    gate.Holidays = &holidays;
    EXPECT_EQ(gate.Allows(event, c.Now), c.Holiday == nullptr);
  }
}

TEST(Holidays, ListKeepsOrderAndRefusesBadRanges) {
  THolidayList list;
  // Add returns the index where the holiday was placed; the list is ordered by start date.
  EXPECT_EQ(list.Add({D(2027, 2, 1), D(2027, 2, 5), "B"}), 0);
  EXPECT_EQ(list.Add({D(2027, 1, 1), D(2027, 1, 1), "A"}), 0);
  // C shares B's start and is shorter, so it goes before B, at index 1 after A.
  EXPECT_EQ(list.Add({D(2027, 2, 1), D(2027, 2, 3), "C"}), 1) << "same start: shorter first";
  EXPECT_THROW(list.Add({D(2027, 2, 5), D(2027, 2, 4), "reversed"}), std::invalid_argument);
  EXPECT_THROW(list.Add({QDate(), D(2027, 2, 4), "no start"}), std::invalid_argument);
  // AddUnique refuses only an exact match; the same dates with another name count as new. That
  // makes the order A, "A again", C, B.
  EXPECT_FALSE(list.AddUnique({D(2027, 1, 1), D(2027, 1, 1), "A"}));
  EXPECT_TRUE(list.AddUnique({D(2027, 1, 1), D(2027, 1, 1), "A again"}));
  EXPECT_EQ(list.Count(), 4);

  // Replace places the entry again by its new dates. A moved to March sorts after C and B, so from
  // A, "A again", C, B it goes to index 3.
  EXPECT_EQ(list.Replace(0, {D(2027, 3, 1), D(2027, 3, 2), "A moved"}), 3);
  EXPECT_THROW(list.Replace(0, {D(2027, 3, 2), D(2027, 3, 1), "x"}), std::invalid_argument);
  EXPECT_THROW(list.Replace(4, {D(2027, 3, 1), D(2027, 3, 1), "x"}), std::out_of_range);
  list.Delete(0);
  std::vector<std::string> names;
  for (const THoliday& h : list.Items()) {
    names.push_back(h.Name);
  }
  // Delete(0) then removes "A again", leaving C, B, "A moved".
  EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A moved"}));
  EXPECT_THROW(list.Delete(3), std::out_of_range);
}

// The skip callback fires once for each event in each wall-clock second. 08:00:00.002 and
// 08:00:00.502 share a second, so only the first is told, while 08:00:01.002 is told again. An
// event that plays on holidays is never told.
TEST(FiringGate, SkipIsToldOncePerEventAndSecond) {
  THolidayList holidays;
  holidays.Add({D(2026, 12, 24), D(2026, 12, 26), "Winter break"});
  TFiringGate gate;
  gate.Holidays = &holidays;
  std::vector<std::string> told;
  gate.OnHolidaySkip = [&told](const TEvent& Event, const THoliday& Holiday, const QDateTime& At) {
    told.push_back(Event.Name() + "/" + Holiday.Name + "/" +
                   At.time().toString(u"HH:mm:ss.zzz").toStdString());
  };
  TEvent bell;
  bell.SetName("Bell");
  TEvent chime;
  chime.SetName("Chime");
  TEvent announcement;
  announcement.SetName("Announcement");
  announcement.OnHolidays = true;
  const QDate day = D(2026, 12, 24);
  for (const int ms : {2, 502}) {
    const QDateTime now(day, QTime(8, 0, 0, ms), kBerlin);
    EXPECT_FALSE(gate.Allows(bell, now));
    EXPECT_FALSE(gate.Allows(chime, now));
    EXPECT_TRUE(gate.Allows(announcement, now));
  }
  EXPECT_FALSE(gate.Allows(bell, QDateTime(day, QTime(8, 0, 1, 2), kBerlin)));
  EXPECT_EQ(told, (std::vector<std::string>{"Bell/Winter break/08:00:00.002",
                                            "Chime/Winter break/08:00:00.002",
                                            "Bell/Winter break/08:00:01.002"}));
  // Without holidays and without a listener nothing is skipped.
  TFiringGate open;
  // A gate with no Holidays set lets every event through.
  EXPECT_TRUE(open.Allows(bell, QDateTime(day, QTime(8, 0), kBerlin)));
}

// Here the gate has no holiday list and still tracks the repeated hour. 02:30 occurs twice on 25
// October 2026; only the first pass may play, and half a second into the second pass is refused
// too.
TEST(FiringGate, RepeatedHourPlaysAtItsFirstPassOnly) {
  TFiringGate gate;
  TEvent event;
  EXPECT_TRUE(gate.Allows(event, FallBackPass(1)));
  EXPECT_FALSE(gate.Allows(event, FallBackPass(2)));
  EXPECT_FALSE(gate.Allows(event, FallBackPass(2).addMSecs(500)));
  // The hours either side and the other night pass once.
  EXPECT_TRUE(gate.Allows(event, Berlin(D(2026, 10, 25), 1, 59, 59)));
  EXPECT_TRUE(gate.Allows(event, Berlin(D(2026, 10, 25), 3, 0, 0)));
  EXPECT_TRUE(gate.Allows(event, Berlin(D(2026, 3, 29), 3, 30, 0)));
  // 02:30 UTC is 03:30 Berlin winter time, outside the repeated hour, so it plays.
  EXPECT_TRUE(gate.Allows(event, QDateTime(D(2026, 10, 25), QTime(2, 30), Qt::UTC)));

  // WallClockInstants lists the epoch seconds at which the zone's clock shows the given time.
  // There are two during the repeated hour and none for 02:30 on the spring day, which the clocks
  // skip, but there is one on each side of that gap.
  EXPECT_EQ(WallClockInstants(D(2026, 10, 25), QTime(2, 30), kBerlin),
            (std::vector<qint64>{FallBackPass(1).toSecsSinceEpoch(),
                                 FallBackPass(2).toSecsSinceEpoch()}));
  EXPECT_TRUE(WallClockInstants(D(2026, 3, 29), QTime(2, 30), kBerlin).empty());
  EXPECT_EQ(WallClockInstants(D(2026, 3, 29), QTime(3, 0), kBerlin).size(), 1u);
  EXPECT_EQ(WallClockInstants(D(2026, 3, 29), QTime(1, 59, 59), kBerlin).size(), 1u);
}

// The expected text fixes the layout: CR LF line ends, two-space indentation, Holidays after
// Events, and holidays in date order. OnHolidays is written as "-1" on the event and left off
// Defaults, where it is false.
TEST(HolidaysFile, WrittenBesideEventsAndReadBack) {
  const fs::path dir = FreshTestDir();
  TSchedule saved;
  saved.FileName = (dir / "settings.xml").string();
  auto event = std::make_unique<TEvent>();
  event->TimeSeconds = 28800;
  event->SetName("Doors");
  event->OnHolidays = true;
  saved.Events->Add(std::move(event));
  saved.Holidays.Add({D(2026, 12, 24), D(2027, 1, 1), "Winter break"});
  // A name holding quotes, an ampersand and a line break must be escaped as shown below and still
  // read back equal.
  saved.Holidays.Add({D(2026, 11, 2), D(2026, 11, 2), "\"Staff\" day & co\r\nline two"});
  saved.SaveToFile();

  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Schedule>\r\n"
      "  <Settings>\r\n"
      "    <Window Top=\"0\" Left=\"0\" Height=\"0\" Width=\"0\" />\r\n"
      "    <AudioDevice>0</AudioDevice>\r\n"
      "    <MinimiseToTray>0</MinimiseToTray>\r\n"
      "    <StartMinimised>0</StartMinimised>\r\n"
      "    <Defaults TimeSeconds=\"0\" Name=\"\" Mon=\"0\" Tue=\"0\" Wed=\"0\" Thu=\"0\" "
      "Fri=\"0\" Sat=\"0\" Sun=\"0\" AudioFile=\"\" Volume=\"0\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"0\" Out=\"0\" />\r\n"
      "    </Defaults>\r\n"
      "  </Settings>\r\n"
      "  <Events>\r\n"
      "    <Event TimeSeconds=\"28800\" Name=\"Doors\" Mon=\"0\" Tue=\"0\" Wed=\"0\" Thu=\"0\" "
      "Fri=\"0\" Sat=\"0\" Sun=\"0\" AudioFile=\"\" Volume=\"0\" OnHolidays=\"-1\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"0\" Out=\"0\" />\r\n"
      "    </Event>\r\n"
      "  </Events>\r\n"
      "  <Holidays>\r\n"
      "    <Holiday From=\"2026-11-02\" To=\"2026-11-02\" "
      "Name=\"&quot;Staff&quot; day &amp; co&amp;#xD;line two\" />\r\n"
      "    <Holiday From=\"2026-12-24\" To=\"2027-01-01\" Name=\"Winter break\" />\r\n"
      "  </Holidays>\r\n"
      "</Schedule>\r\n";
  EXPECT_EQ(ReadBytes(saved.FileName), expected);

  TSchedule loaded;
  loaded.FileName = saved.FileName;
  loaded.LoadFromFile();
  EXPECT_EQ(loaded.Holidays.Items(), saved.Holidays.Items());
  ASSERT_EQ(loaded.Events->Count(), 1);
  EXPECT_TRUE(loaded.Events->GetItem(0)->OnHolidays);
  // The flag set on the saved event must not leak into the loaded Defaults.
  EXPECT_FALSE(loaded.Defaults->OnHolidays);
  // Saved again unchanged, byte for byte.
  loaded.FileName = (dir / "again.xml").string();
  loaded.SaveToFile();
  EXPECT_EQ(ReadBytes(loaded.FileName), expected);

  // Emptied, the list leaves no element behind.
  loaded.Holidays.Clear();
  loaded.SaveToFile();
  EXPECT_EQ(ReadBytes(loaded.FileName).find("<Holiday"), std::string::npos);
}

// Entries that are not usable are left out of the list: a nonexistent date, a reversed range, a
// non-ISO date and a missing start. Comments and other elements are ignored, and a missing Name
// becomes empty. For OnHolidays, "-1" and "True" count as set, while "0", "perhaps" and a missing
// attribute do not.
TEST(HolidaysFile, HandWrittenEntriesAndTheEventFlag) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  WriteBytes(s.FileName, R"(<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Holidays>
    <Holiday From="2027-01-05" To="2027-01-07" Name="Later" />
    <!-- a comment -->
    <Holiday From="2027-01-01" To="2027-01-01" />
    <Holiday From="2027-02-30" To="2027-03-01" Name="no such day" />
    <Holiday From="2027-03-05" To="2027-03-01" Name="reversed" />
    <Holiday From="05.03.2027" To="2027-03-06" Name="not ISO" />
    <Holiday To="2027-03-06" Name="no start" />
    <Other From="2027-04-01" To="2027-04-01" Name="not a holiday element" />
  </Holidays>
  <Events>
    <Event TimeSeconds="1" OnHolidays="-1" />
    <Event TimeSeconds="2" OnHolidays="True" />
    <Event TimeSeconds="3" OnHolidays="0" />
    <Event TimeSeconds="4" OnHolidays="perhaps" />
    <Event TimeSeconds="5" />
  </Events>
</Schedule>
)");
  s.LoadFromFile();
  ASSERT_EQ(s.Holidays.Count(), 2);
  // The entries are sorted on load, so the 1 January entry comes before "Later" even though the
  // file lists it second.
  EXPECT_EQ(s.Holidays.Item(0), (THoliday{D(2027, 1, 1), D(2027, 1, 1), ""}));
  EXPECT_EQ(s.Holidays.Item(1), (THoliday{D(2027, 1, 5), D(2027, 1, 7), "Later"}));
  const bool marked[] = {true, true, false, false, false};
  ASSERT_EQ(s.Events->Count(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.Events->GetItem(i)->OnHolidays, marked[i]) << i;
  }
  // A second load replaces the list rather than adding to it.
  s.LoadFromFile();
  EXPECT_EQ(s.Holidays.Count(), 2);
}

TEST(HolidaysFile, EventFlagIsCopiedAndCleared) {
  TEvent source;
  source.OnHolidays = true;
  TEvent copy;
  // Assign copies the flag and Clear resets it.
  copy.Assign(source);
  EXPECT_TRUE(copy.OnHolidays);
  copy.Clear();
  EXPECT_FALSE(copy.OnHolidays);

  pugi::xml_document doc;
  TEvent plain;
  plain.SaveToXML(doc.append_child("Event"));
  // A false flag writes no attribute at all, which keeps files without holidays unchanged.
  EXPECT_FALSE(doc.child("Event").attribute("OnHolidays")) << "written only when set";
}

// Both 0001-01-01 and 9999-12-31 are accepted as range ends. Anything beyond them is refused by
// Add and by Replace with an error naming those limits, and the refused attempts leave the count
// at 2.
TEST(Holidays, EveryDayFromYearOneTo9999AndNoFurther) {
  THolidayList list;
  EXPECT_EQ(list.Add({D(1, 1, 1), D(9999, 12, 31), "Always"}), 0);
  EXPECT_EQ(list.Add({D(2026, 12, 13), D(9999, 12, 31), "From today on"}), 1);
  const struct {
    const char* Name;
    THoliday Item;
  } refused[] = {
      {"after 9999", {D(9999, 12, 30), D(10000, 1, 8), "Beyond"}},
      {"before year one", {D(-1, 12, 31), D(1, 1, 1), "Before"}},
      {"both beyond", {D(12000, 1, 1), D(12000, 1, 2), "Far"}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    try {
      list.Add(c.Item);
      ADD_FAILURE() << "added";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("0001-01-01 to 9999-12-31"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(list.Replace(0, c.Item), std::invalid_argument);
  }
  EXPECT_EQ(list.Count(), 2);
  // Both entries cover the last day; "Always" starts first, so it names that day.
  EXPECT_EQ(list.HolidayOn(D(9999, 12, 31))->Name, "Always");

  // Both ends are written and read back.
  const fs::path dir = FreshTestDir();
  TSchedule saved;
  saved.FileName = (dir / "settings.xml").string();
  saved.Holidays = list;
  saved.SaveToFile();
  const std::string text = ReadBytes(saved.FileName);
  // Year one is written with four digits, so it reads back as the same date.
  EXPECT_NE(text.find("From=\"0001-01-01\" To=\"9999-12-31\""), std::string::npos) << text;
  TSchedule loaded;
  loaded.FileName = saved.FileName;
  loaded.LoadFromFile();
  EXPECT_EQ(loaded.Holidays.Items(), list.Items());
}

// 300 entries are built in descending start order, with lengths i % 3 and names cycling N0..N4,
// plus a repeat of entries[10] and two same-day entries B then A. Everything from index 100 on is
// shuffled with a fixed seed so the order is the same on every run. Loading the file must give the
// same order as adding the entries one at a time, so equal entries keep their file order.
TEST(HolidaysFile, ManyEntriesInAnyOrderLoadSortedWithEqualsInFileOrder) {
  // Reversed, shuffled and with repeats: the order the list keeps is the one one Add at a
  // time gives.
  std::vector<THoliday> entries;
  for (int i = 0; i < 300; ++i) {
    const QDate from = D(2027, 1, 1).addDays(299 - i);
    entries.push_back({from, from.addDays(i % 3), "N" + std::to_string(i % 5)});
  }
  entries.push_back(entries[10]);
  entries.push_back({D(2027, 3, 1), D(2027, 3, 1), "B"});
  entries.push_back({D(2027, 3, 1), D(2027, 3, 1), "A"});
  std::mt19937 random(7);
  std::shuffle(entries.begin() + 100, entries.end(), random);
  THolidayList oneByOne;
  std::string text = "<Schedule><Holidays>";
  for (const THoliday& h : entries) {
    oneByOne.Add(h);
    text += "<Holiday From=\"" + h.From.toString(Qt::ISODate).toStdString() + "\" To=\"" +
            h.To.toString(Qt::ISODate).toStdString() + "\" Name=\"" + h.Name + "\" />";
  }
  text += "</Holidays></Schedule>";
  TSchedule loaded;
  loaded.LoadFromText(text, "test");
  EXPECT_EQ(loaded.Holidays.Items(), oneByOne.Items());
  EXPECT_TRUE(HolidayProblems(loaded.Holidays).empty());

  // Added at once as an import adds them: each new one once, the known ones not again.
  THolidayList some;
  some.Add(entries[5]);
  some.Add({D(2020, 1, 1), D(2020, 1, 1), "older"});
  // There are 303 entries. AddAll skips entries[5], which is already present, and the second copy
  // of entries[10], so it adds 301: the count minus 2.
  EXPECT_EQ(some.AddAll(entries), static_cast<int32_t>(oneByOne.Count()) - 2);
  THolidayList expected = oneByOne;
  expected.Add({D(2020, 1, 1), D(2020, 1, 1), "older"});
  // Equal entries sit next to each other in sorted order, so dropping adjacent repeats gives what
  // a duplicate-free AddAll should leave.
  std::vector<THoliday> unique;
  for (const THoliday& h : expected.Items()) {
    if (unique.empty() || !(unique.back() == h)) {
      unique.push_back(h);
    }
  }
  EXPECT_EQ(some.Items(), unique);
  EXPECT_EQ(some.AddAll(entries), 0);
  // AddAll is all-or-nothing: one reversed entry throws, and the list stays as it was.
  EXPECT_THROW(some.AddAll({{D(2027, 1, 2), D(2027, 1, 1), "reversed"}}), std::invalid_argument);
  EXPECT_EQ(some.Items(), unique) << "nothing added when one is refused";
}

// Unusable entries are kept in their place, with their extra attributes such as Note, and written
// back byte for byte. HolidayProblems names them, along with a usable entry that has no name.
TEST(HolidaysFile, UnusableEntriesAreKeptWrittenBackAndNamed) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  // As the program writes it, with unusable entries at the start, between and at the end.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Schedule>\r\n"
      "  <Settings>\r\n"
      "    <Window Top=\"0\" Left=\"0\" Height=\"0\" Width=\"0\" />\r\n"
      "    <AudioDevice>0</AudioDevice>\r\n"
      "    <MinimiseToTray>0</MinimiseToTray>\r\n"
      "    <StartMinimised>0</StartMinimised>\r\n"
      "    <Defaults TimeSeconds=\"0\" Name=\"\" Mon=\"0\" Tue=\"0\" Wed=\"0\" Thu=\"0\" "
      "Fri=\"0\" Sat=\"0\" Sun=\"0\" AudioFile=\"\" Volume=\"0\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"0\" Out=\"0\" />\r\n"
      "    </Defaults>\r\n"
      "  </Settings>\r\n"
      "  <Events />\r\n"
      "  <Holidays>\r\n";
  const std::string first =
      "    <Holiday From=\"2027-13-01\" To=\"2027-01-02\" Name=\"Month 13\" />\r\n";
  const std::string a = "    <Holiday From=\"2027-01-05\" To=\"2027-01-07\" Name=\"A\" />\r\n";
  const std::string reversed =
      "    <Holiday From=\"2027-03-05\" To=\"2027-03-01\" Name=\"Reversed &amp; &quot;odd&quot;\" "
      "Note=\"kept too\" />\r\n";
  const std::string b = "    <Holiday From=\"2027-02-01\" To=\"2027-02-01\" Name=\"B\" />\r\n";
  const std::string nameless =
      "    <Holiday From=\"2027-02-03\" To=\"2027-02-04\" Name=\"\" />\r\n";
  const std::string noStart = "    <Holiday To=\"2027-03-06\" Name=\"No start\" />\r\n";
  const std::string beyond =
      "    <Holiday From=\"9999-12-30\" To=\"10000-01-08\" Name=\"Beyond\" />\r\n";
  const std::string tail = "  </Holidays>\r\n</Schedule>\r\n";
  const std::string file = head + first + a + reversed + b + nameless + noStart + beyond + tail;
  WriteBytes(s.FileName, file);
  s.LoadFromFile();

  // Only the usable ones silence days; the nameless one does, and is named as a problem.
  std::vector<std::string> names;
  for (const THoliday& h : s.Holidays.Items()) {
    names.push_back(h.Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", ""}));
  // The reversed range covering 3 March is kept but never silences a day.
  EXPECT_EQ(s.Holidays.HolidayOn(D(2027, 3, 3)), nullptr);
  // The problems are read by people: dates in the regional format, here the C locale's.
  const testsupport::ScopedLocale locale(QLocale::c());
  EXPECT_EQ(HolidayProblems(s.Holidays),
            (std::vector<std::string>{
                "Holiday \"Month 13\" is not used: its first day \"2027-13-01\" is not a date.",
                "Holiday \"Reversed & \"odd\"\" is not used: it ends before it begins.",
                "The holiday from 3 Feb 2027 to 4 Feb 2027 has no name.",
                "Holiday \"No start\" is not used: it has no first day.",
                "Holiday \"Beyond\" is not used: its last day \"10000-01-08\" is not a date.",
            }));

  // Saved unchanged: byte for byte.
  s.SaveToFile();
  EXPECT_EQ(ReadBytes(s.FileName), file);

  // Edited: each kept entry stays after the holiday it followed; with that one gone, after
  // the one before it.
  s.Holidays.Add({D(2027, 1, 10), D(2027, 1, 10), "C"});
  s.Holidays.Delete(0);
  s.SaveToFile();
  const std::string c = "    <Holiday From=\"2027-01-10\" To=\"2027-01-10\" Name=\"C\" />\r\n";
  EXPECT_EQ(ReadBytes(s.FileName),
            head + first + reversed + c + b + nameless + noStart + beyond + tail);

  // Cleared, nothing is left: the user emptied the list.
  s.Holidays.Clear();
  EXPECT_TRUE(HolidayProblems(s.Holidays).empty());

  // A kept entry that holds bytes XML does not allow is written back as XML, and then stays.
  WriteBytes(s.FileName,
             "<Schedule><Holidays><Holiday From=\"2027-01-02\" To=\"2027-01-01\" "
             "Name=\"a\xFF&#1;b\" N\xFF\xFEme=\"x\" /></Holidays></Schedule>");
  s.LoadFromFile();
  ASSERT_EQ(s.Holidays.Kept().size(), 1u);
  s.SaveToFile();
  const std::string written = ReadBytes(s.FileName);
  // Neither a character XML forbids nor a forbidden character reference may reach the written
  // file.
  EXPECT_EQ(FirstNonXmlChar(written), std::string::npos) << written;
  EXPECT_EQ(FirstForbiddenReference(written), std::string::npos) << written;
  // After the first rewrite the file is stable: loading and saving it again gives the same bytes.
  s.LoadFromFile();
  s.SaveToFile();
  EXPECT_EQ(ReadBytes(s.FileName), written);
  // The problem names the entry by its name as rewritten, not by the original bytes.
  EXPECT_EQ(HolidayProblems(s.Holidays),
            (std::vector<std::string>{"Holiday \"a\xEF\xBF\xBD\xEF\xBF\xBD"
                                      "b\" is not used: it ends before it begins."}));
}

}  // namespace
