/*
 * Builds iCalendar text in memory or in a file and checks what ReadICalendar makes of it for a
 * fixed today in the Berlin zone: the holiday ranges, the entries set aside as unusable with their
 * reasons, and the count of entries that are already over. DescribeImport turns a result into
 * report lines. AddImported and AddImportedCalendar place a result into a THolidayList and a
 * TDayTypeList, and the tests check that a second import adds nothing. The cases cover all-day,
 * timed, zoned, recurring, far-out and cut-short entries, and input that is not a calendar at all.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/holiday_import.h"

namespace fs = std::filesystem;

namespace {

// Timed entries become days by this zone's clock, so a UTC time late in the evening can land on
// the next local day.
const QTimeZone kBerlin("Europe/Berlin");
// A fixed today keeps the results the same whenever the tests run. It decides which entries count
// as past and which recurrences fall inside the window that is imported.
const QDate kToday(2026, 12, 13);

// One calendar around the given entries, with CR LF line ends as the format has them.
std::string Calendar(const std::vector<std::string>& Events) {
  // The header that every test calendar shares; the reader must accept an empty body after it.
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Holidays//EN\r\n";
  for (const std::string& event : Events) {
    // The UID is taken from the current length of the text, which grows with each entry, so no two
    // entries in one calendar share a UID.
    text += "BEGIN:VEVENT\r\nUID:" + std::to_string(text.size()) + "@test\r\n" + event +
            "END:VEVENT\r\n";
  }
  return text + "END:VCALENDAR\r\n";
}

// Writes each holiday as "From..To Name" with ISO dates, so one vector comparison checks order,
// both bounds and the name.
std::vector<std::string> Ranges(const THolidayImport& Import) {
  std::vector<std::string> out;
  for (const THoliday& h : Import.Holidays) {
    out.push_back(h.From.toString(Qt::ISODate).toStdString() + ".." +
                  h.To.toString(Qt::ISODate).toStdString() + " " + h.Name);
  }
  return out;
}

// Collects only the summaries; where a test needs the reasons, it reads them from the entries
// directly.
std::vector<std::string> Unusable(const THolidayImport& Import) {
  std::vector<std::string> out;
  for (const TUnusableEntry& e : Import.Unusable) {
    out.push_back(e.Summary);
  }
  return out;
}

// From the cases: an all-day DTEND is exclusive, so DTEND 20270109 ends on 2027-01-08. A timed end
// at exactly midnight does not reach the next day. 23:30Z is 00:30 the next day in Berlin in
// winter. For the yearly rule with COUNT=4 from 2025, the 2025 range is past, the 2026 range (10th
// to 14th) still runs on today (the 13th), EXDATE removes 2027, and 2028 stays.
TEST(HolidayImport, EachKindOfEntryBecomesItsRanges) {
  ASSERT_TRUE(kBerlin.isValid());
  const struct {
    const char* Name;
    std::string Entry;
    std::vector<std::string> Ranges;
  } cases[] = {
      {"all-day, one day",
       "SUMMARY:Staff day\r\nDTSTART;VALUE=DATE:20270108\r\n",
       {"2027-01-08..2027-01-08 Staff day"}},
      {"all-day with its exclusive end",
       "SUMMARY:Day\r\nDTSTART;VALUE=DATE:20270108\r\nDTEND;VALUE=DATE:20270109\r\n",
       {"2027-01-08..2027-01-08 Day"}},
      {"multi-day: DTEND is the day after",
       "SUMMARY:Winter break\r\nDTSTART;VALUE=DATE:20261224\r\nDTEND;VALUE=DATE:20270102\r\n",
       {"2026-12-24..2027-01-01 Winter break"}},
      {"multi-day by DURATION",
       "SUMMARY:Week\r\nDTSTART;VALUE=DATE:20270201\r\nDURATION:P5D\r\n",
       {"2027-02-01..2027-02-05 Week"}},
      {"timed within a day",
       "SUMMARY:Assembly\r\nDTSTART:20270115T080000\r\nDTEND:20270115T120000\r\n",
       {"2027-01-15..2027-01-15 Assembly"}},
      {"timed across midnight touches both days",
       "SUMMARY:Night works\r\nDTSTART:20270115T220000\r\nDTEND:20270116T020000\r\n",
       {"2027-01-15..2027-01-16 Night works"}},
      {"timed ending at midnight stays on its day",
       "SUMMARY:Evening\r\nDTSTART:20270115T180000\r\nDTEND:20270116T000000\r\n",
       {"2027-01-15..2027-01-15 Evening"}},
      {"UTC time taken to the local day",
       "SUMMARY:Late\r\nDTSTART:20270115T233000Z\r\nDTEND:20270115T234500Z\r\n",
       {"2027-01-16..2027-01-16 Late"}},
      {"time with a TZID taken to the local day",
       "SUMMARY:Overseas\r\nDTSTART;TZID=America/New_York:20270115T200000\r\n"
       "DTEND;TZID=America/New_York:20270115T210000\r\n",
       {"2027-01-16..2027-01-16 Overseas"}},
      {"yearly, over the next two years only",
       "SUMMARY:National day\r\nDTSTART;VALUE=DATE:20201003\r\nRRULE:FREQ=YEARLY\r\n",
       {"2027-10-03..2027-10-03 National day", "2028-10-03..2028-10-03 National day"}},
      {"yearly multi-day, one left out, one running today",
       "SUMMARY:Mid-winter\r\nDTSTART;VALUE=DATE:20251210\r\nDTEND;VALUE=DATE:20251215\r\n"
       "RRULE:FREQ=YEARLY;COUNT=4\r\nEXDATE;VALUE=DATE:20271210\r\n",
       {"2026-12-10..2026-12-14 Mid-winter", "2028-12-10..2028-12-14 Mid-winter"}},
      {"already over", "SUMMARY:Old\r\nDTSTART;VALUE=DATE:20250101\r\n", {}},
      {"no summary", "DTSTART;VALUE=DATE:20270301\r\n", {"2027-03-01..2027-03-01 Holiday"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case is read as a calendar holding only that entry, so its counts are its own.
    const THolidayImport import = ReadICalendar(Calendar({c.Entry}), kToday, kBerlin);
    EXPECT_EQ(Ranges(import), c.Ranges);
    EXPECT_TRUE(import.Unusable.empty());
    // Past counts only entries with nothing left to import. The yearly entries have earlier, past
    // occurrences and still expect 0, because later occurrences of them are imported.
    EXPECT_EQ(import.Past, c.Ranges.empty() ? 1 : 0);
  }
}

// Each bad entry is named by its summary, in file order, while the good entries before and after
// it are still imported. A cancelled entry is set aside like a broken one.
TEST(HolidayImport, BadEntriesAreNamedAndTheRestIsUsed) {
  const std::string text = Calendar({
      "SUMMARY:Good\r\nDTSTART;VALUE=DATE:20270301\r\n",
      "SUMMARY:No start\r\nDESCRIPTION:forgot it\r\n",
      "SUMMARY:Bad date\r\nDTSTART;VALUE=DATE:20271345\r\n",
      "SUMMARY:Garbled start\r\nDTSTART;VALUE=DATE:tomorrow\r\n",
      "SUMMARY:Backwards\r\nDTSTART;VALUE=DATE:20270310\r\nDTEND;VALUE=DATE:20270305\r\n",
      "SUMMARY:Bad rule\r\nDTSTART;VALUE=DATE:20270401\r\nRRULE:FREQ=SOMETIMES\r\n",
      "SUMMARY:Called off\r\nSTATUS:CANCELLED\r\nDTSTART;VALUE=DATE:20270402\r\n",
      "SUMMARY:Also good\r\nDTSTART;VALUE=DATE:20270501\r\n",
  });
  const THolidayImport import = ReadICalendar(text, kToday, kBerlin);
  EXPECT_EQ(Ranges(import), (std::vector<std::string>{"2027-03-01..2027-03-01 Good",
                                                      "2027-05-01..2027-05-01 Also good"}));
  EXPECT_EQ(Unusable(import), (std::vector<std::string>{"No start", "Bad date", "Garbled start",
                                                        "Backwards", "Bad rule", "Called off"}));
  // The second argument is the number of holidays actually added. The report is one count line
  // followed by one line per unusable entry, so 1 + 6 = 7 lines.
  const std::vector<std::string> report = DescribeImport(import, 2);
  ASSERT_EQ(report.size(), 7u);
  EXPECT_EQ(report[0], "2 holidays added.");
  EXPECT_EQ(report[1], "Not imported: \"No start\": it has no start date.");
  // The reason given for a bad recurrence rule is the parser's own message, quoted after the
  // summary.
  EXPECT_EQ(report[5], "Not imported: \"Bad rule\": Can't parse as RECUR value in RRULE property.");
}

TEST(HolidayImport, FileCutShortKeepsTheEntriesBeforeTheCut) {
  std::string text = Calendar({"SUMMARY:Whole\r\nDTSTART;VALUE=DATE:20270301\r\n",
                               "SUMMARY:Cut\r\nDTSTART;VALUE=DATE:20270401\r\n"});
  // 15 characters past the start of "DTSTART;VALUE=DATE:20270401" keeps "DTSTART;VALUE=D", so the
  // cut falls inside a property name. It also leaves no END:VEVENT or END:VCALENDAR.
  text.resize(text.find("DTSTART;VALUE=DATE:20270401") + 15);
  const THolidayImport import = ReadICalendar(text, kToday, kBerlin);
  EXPECT_EQ(Ranges(import), (std::vector<std::string>{"2027-03-01..2027-03-01 Whole"}));
  // The cut entry is listed as unusable rather than making the whole read throw.
  EXPECT_EQ(Unusable(import), (std::vector<std::string>{"Cut"}));
}

TEST(HolidayImport, EmptyCalendarAndUnreadableFiles) {
  const THolidayImport empty = ReadICalendar(Calendar({}), kToday, kBerlin);
  EXPECT_TRUE(empty.Holidays.empty());
  EXPECT_TRUE(empty.Unusable.empty());
  // An empty calendar is not an error: it reports zero added.
  EXPECT_EQ(DescribeImport(empty, 0), (std::vector<std::string>{"0 holidays added."}));

  // Input that holds no calendar at all throws instead of returning an empty result: empty text,
  // plain text, a vCard and binary data.
  for (const std::string& text : {std::string(), std::string("not a calendar\nat all\n"),
                                  std::string("BEGIN:VCARD\r\nFN:Someone\r\nEND:VCARD\r\n"),
                                  std::string("\x89PNG\r\n\x1a\n\0\0\0", 12)}) {
    EXPECT_THROW(ReadICalendar(text, kToday, kBerlin), std::runtime_error) << text;
  }
  // The directory is created first, so that the later failures come from the paths being read, not
  // from a missing parent.
  const fs::path dir = fs::path(SONARELLE_TEST_DATA_DIR) / "model";
  fs::create_directories(dir);
  EXPECT_THROW(ReadICalendarFile((dir / "no-such.ics").string(), kToday, kBerlin),
               std::runtime_error);
  // A directory path must throw just like a missing file.
  EXPECT_THROW(ReadICalendarFile(dir.string(), kToday, kBerlin), std::runtime_error);

  const fs::path file = dir / "holidays.ics";
  // Binary mode writes the CR LF line ends unchanged.
  std::ofstream(file, std::ios::binary)
      << Calendar({"SUMMARY:From a file\r\nDTSTART;VALUE=DATE:20270301\r\n"});
  EXPECT_EQ(Ranges(ReadICalendarFile(file.string(), kToday, kBerlin)),
            (std::vector<std::string>{"2027-03-01..2027-03-01 From a file"}));
}

// The list already holds an entry identical to B, so the first import adds only A. A second import
// adds nothing, and the list keeps two entries.
TEST(HolidayImport, ImportingTwiceAddsNothingNew) {
  const THolidayImport import =
      ReadICalendar(Calendar({"SUMMARY:A\r\nDTSTART;VALUE=DATE:20270301\r\n",
                              "SUMMARY:B\r\nDTSTART;VALUE=DATE:20270302\r\n"}),
                    kToday, kBerlin);
  THolidayList list;
  list.Add({QDate(2027, 3, 2), QDate(2027, 3, 2), "B"});
  EXPECT_EQ(AddImported(list, import), 1);
  EXPECT_EQ(AddImported(list, import), 0);
  EXPECT_EQ(list.Count(), 2);
  // Given 0 added, DescribeImport reports the difference from the 2 imported ranges as "already
  // there".
  EXPECT_EQ(DescribeImport(import, 0),
            (std::vector<std::string>{"0 holidays added, 2 already there."}));
}

// An entry goes to a day type when its summary matches a type's name in any letter case, or when
// any one of its categories does. A category matches after surrounding spaces are trimmed and from
// a second CATEGORIES line too. "Sports" does not equal "Sports day", so that entry goes to Half
// day only through its category.
TEST(HolidayImport, EntriesNamingADayTypeGoToItsDates) {
  const THolidayImport import =
      ReadICalendar(Calendar({"SUMMARY:Winter break\r\nDTSTART;VALUE=DATE:20261221\r\n"
                              "DTEND;VALUE=DATE:20270102\r\n",
                              // By its summary, in any letter case.
                              "SUMMARY:EXAM DAY\r\nDTSTART;VALUE=DATE:20270118\r\n"
                              "DTEND;VALUE=DATE:20270120\r\n",
                              // By one of its categories; the summary says what it is.
                              "SUMMARY:Maths paper\r\nCATEGORIES:School,Exam day\r\n"
                              "DTSTART;VALUE=DATE:20270614\r\n",
                              "SUMMARY:Sports\r\nCATEGORIES:Outdoor\r\nCATEGORIES: half day \r\n"
                              "DTSTART;VALUE=DATE:20270520\r\n",
                              // A category no type has leaves it a holiday.
                              "SUMMARY:Staff training\r\nCATEGORIES:Late start\r\n"
                              "DTSTART;VALUE=DATE:20270301\r\n"}),
                    kToday, kBerlin);
  TDayTypeList types;
  types.Items.push_back({"Half day", {}, {}});
  // Exam day already holds 2027-06-14, so the Maths paper entry on that day must count as already
  // there, not be added again.
  types.Items.push_back({"Exam day", {{QDate(2027, 6, 14), QDate(2027, 6, 14)}}, {}});
  types.Items.push_back({"Sports day", {}, {}});
  THolidayList holidays;
  const TCalendarPlacement placement = AddImportedCalendar(holidays, types, import);
  ASSERT_EQ(holidays.Count(), 2);
  EXPECT_EQ(holidays.Item(0).Name, "Winter break");
  EXPECT_EQ(holidays.Item(1).Name, "Staff training");
  // The exclusive DTEND of 20270120 gives the Exam day range 2027-01-18..2027-01-19, seen in the
  // next check.
  EXPECT_EQ(types.Items[0].Dates,
            (std::vector<TDayRange>{{QDate(2027, 5, 20), QDate(2027, 5, 20)}}));
  // The new range is appended after the existing one, not sorted in among it.
  EXPECT_EQ(types.Items[1].Dates,
            (std::vector<TDayRange>{{QDate(2027, 6, 14), QDate(2027, 6, 14)},
                                    {QDate(2027, 1, 18), QDate(2027, 1, 19)}}));
  EXPECT_TRUE(types.Items[2].Dates.empty());
  // Only the types that received an entry get a report line; Sports day, left empty, gets none.
  EXPECT_EQ(
      DescribeImport(import, placement),
      (std::vector<std::string>{"2 holidays added.", "Day type \"Half day\": 1 date range added.",
                                "Day type \"Exam day\": 1 date range added, 1 already there."}));
  // Again: nothing is added twice.
  const TCalendarPlacement again = AddImportedCalendar(holidays, types, import);
  EXPECT_EQ(again.HolidaysAdded, 0);
  // The second placement still lists both matched types, each with zero added.
  EXPECT_EQ(again.DayTypes.size(), 2u);
  EXPECT_EQ(again.DayTypes[0].Added + again.DayTypes[1].Added, 0);
  EXPECT_EQ(holidays.Count(), 2);
  EXPECT_EQ(types.Items[1].Dates.size(), 2u);
}

// Many dates as one property value, as calendar programs write long exception lists.
std::string DateList(QDate First, int Count) {
  std::string list;
  for (int i = 0; i < Count; ++i) {
    list += (i == 0 ? "" : ",") + First.addDays(i).toString(u"yyyyMMdd").toStdString();
  }
  return list;
}

// Spans running to or past the year 9999 must keep both ends. An all-day DTEND of 25000101 is
// exclusive and ends on 2499-12-31, while a timed end at 08:00 on 2500-01-01 touches that day. An
// end of 23:59:59Z on 9999-12-31 is already the next day in Berlin, so that entry is refused.
// Recurrences first held in the 1800s still yield only the two years in the window.
TEST(HolidayImport, DatesFarApartOrFarOutStayWhole) {
  const struct {
    const char* Name;
    std::string Entry;
    std::vector<std::string> Ranges;
    std::string Refused;  // the reason, when the entry is refused
  } cases[] = {
      {"a span of five centuries",
       "SUMMARY:Long\r\nDTSTART;VALUE=DATE:20270101\r\nDTEND;VALUE=DATE:25000101\r\n",
       {"2027-01-01..2499-12-31 Long"},
       ""},
      {"a timed span of five centuries",
       "SUMMARY:Long timed\r\nDTSTART:20270101T080000Z\r\nDTEND:25000101T080000Z\r\n",
       {"2027-01-01..2500-01-01 Long timed"},
       ""},
      {"a yearly multi-day holiday first held in 1890",
       "SUMMARY:Founders\r\nDTSTART;VALUE=DATE:18900701\r\nDTEND;VALUE=DATE:18900711\r\n"
       "RRULE:FREQ=YEARLY\r\n",
       {"2027-07-01..2027-07-10 Founders", "2028-07-01..2028-07-10 Founders"},
       ""},
      {"a yearly timed holiday first held in 1850",
       "SUMMARY:Fair\r\nDTSTART:18500301T090000\r\nDTEND:18500303T170000\r\n"
       "RRULE:FREQ=YEARLY\r\n",
       {"2027-03-01..2027-03-03 Fair", "2028-03-01..2028-03-03 Fair"},
       ""},
      {"from today to the last day there is",
       "SUMMARY:For good\r\nDTSTART;VALUE=DATE:20261213\r\nDTEND;VALUE=DATE:99991231\r\n",
       {"2026-12-13..9999-12-30 For good"},
       ""},
      {"from today to the last day there is, timed in UTC",
       "SUMMARY:For good\r\nDTSTART:20261213T080000Z\r\nDTEND:99991231T080000Z\r\n",
       {"2026-12-13..9999-12-31 For good"},
       ""},
      {"from today to the last day there is, by its zone",
       "SUMMARY:For good\r\nDTSTART;TZID=Europe/Berlin:20261213T080000\r\n"
       "DTEND;TZID=Europe/Berlin:99991231T080000\r\n",
       {"2026-12-13..9999-12-31 For good"},
       ""},
      {"past the year 9999 by a duration",
       "SUMMARY:Beyond\r\nDTSTART;VALUE=DATE:99991230\r\nDURATION:P10D\r\n",
       {},
       "it ends after 9999-12-31"},
      {"past the year 9999 by its end",
       "SUMMARY:Beyond\r\nDTSTART:99991231T120000Z\r\nDTEND:99991231T235959Z\r\n",
       {},
       "it ends after 9999-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const THolidayImport import = ReadICalendar(Calendar({c.Entry}), kToday, kBerlin);
    EXPECT_EQ(Ranges(import), c.Ranges);
    if (c.Refused.empty()) {
      EXPECT_TRUE(import.Unusable.empty());
    } else {
      ASSERT_EQ(import.Unusable.size(), 1u);
      EXPECT_EQ(import.Unusable[0].Summary, "Beyond");
      EXPECT_EQ(import.Unusable[0].Reason, c.Refused);
    }
  }
  // Whatever was imported is a range the list takes and the file can hold.
  for (const auto& c : cases) {
    THolidayList list;
    // Every range the import produced must also be accepted by THolidayList, which refuses days
    // outside 0001-01-01..9999-12-31.
    EXPECT_NO_THROW(AddImported(list, ReadICalendar(Calendar({c.Entry}), kToday, kBerlin)))
        << c.Name;
  }
}

TEST(HolidayImport, EveryExceptionOfALongListIsHonoured) {
  // A daily rule of 651 days with all but the last excepted, listed in one property and
  // spread over many.
  const QDate first(2027, 1, 1);
  // 651 daily occurrences from 2027-01-01; the first 650 are excepted, leaving only the one at
  // index 650.
  const std::string rule =
      "SUMMARY:Rest\r\nDTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=DAILY;COUNT=651\r\n";
  std::string spread;
  for (int i = 0; i < 650; ++i) {
    spread += "EXDATE;VALUE=DATE:" + DateList(first.addDays(i), 1) + "\r\n";
  }
  const std::string last = first.addDays(650).toString(Qt::ISODate).toStdString();
  // The same 650 exceptions are given first as a single comma-separated EXDATE and then as 650
  // separate EXDATE lines. Both forms must leave the same single day.
  for (const std::string& exceptions :
       {"EXDATE;VALUE=DATE:" + DateList(first, 650) + "\r\n", spread}) {
    const THolidayImport import = ReadICalendar(Calendar({rule + exceptions}), kToday, kBerlin);
    EXPECT_EQ(Ranges(import), (std::vector<std::string>{last + ".." + last + " Rest"}));
    EXPECT_TRUE(import.Unusable.empty());
  }
}

}  // namespace
