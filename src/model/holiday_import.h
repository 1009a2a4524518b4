#pragma once

// Holidays from an iCalendar file (.ics), as schools and authorities publish their term dates.
//
// Every VEVENT becomes one range of local dates: an all-day event runs from DTSTART up to the
// day before DTEND (one day without DTEND); a timed event covers each local day it touches,
// its end being exclusive (08:00 to 12:00 is that one day; 22:00 to 02:00 is two). Times in
// UTC or with a TZID are taken to the given zone first; floating times are read as written.
// A recurring event (RRULE, RDATE, less EXDATE) gives one range per occurrence that touches
// the two years from Today. Entries that ended before Today are left out and counted.

#include <QDate>
#include <QTimeZone>

#include <cstdint>
#include <string>
#include <vector>

#include "model/day_types.h"
#include "model/holidays.h"

struct TUnusableEntry {
  std::string Summary;
  std::string Reason;
};

struct THolidayImport {
  std::vector<THoliday> Holidays;
  // Each range's entry's CATEGORIES, by the index of Holidays.
  std::vector<std::vector<std::string>> Categories;
  std::vector<TUnusableEntry> Unusable;
  int32_t Past = 0;
};

// Throws std::runtime_error when the text holds no calendar at all; a calendar with bad
// entries gives what is usable and names the rest.
THolidayImport ReadICalendar(const std::string& Text, QDate Today, const QTimeZone& Zone);
// Also throws when the file cannot be read.
THolidayImport ReadICalendarFile(const std::string& FileName, QDate Today, const QTimeZone& Zone);

// Adds the imported holidays not already in List; returns how many were added.
int32_t AddImported(THolidayList& List, const THolidayImport& Import);

// A report for the user: how many were added, then one line per unusable entry.
std::vector<std::string> DescribeImport(const THolidayImport& Import, int32_t Added);

// Where an import's ranges went: to a day type, or to the holidays.
struct TCalendarPlacement {
  int32_t HolidaysAdded = 0;
  int32_t HolidaysGiven = 0;
  struct TToType {
    std::string Type;
    int32_t Added = 0;
    int32_t Given = 0;
  };
  // In the order of the schedule's day types; only types that were given dates.
  std::vector<TToType> DayTypes;
};

// The day type an imported range belongs to: its summary or one of its categories names a
// known type, ignoring letter case. nullptr: it is a holiday.
const TDayType* DayTypeOfEntry(const TDayTypeList& Types, const std::string& Summary,
                               const std::vector<std::string>& Categories);
// Adds each range to the day type it names, or else to the holidays; what is already there is
// not added twice.
TCalendarPlacement AddImportedCalendar(THolidayList& Holidays, TDayTypeList& Types,
                                       const THolidayImport& Import);
// The report: DescribeImport's lines, then one line per day type that was given dates.
std::vector<std::string> DescribeImport(const THolidayImport& Import,
                                        const TCalendarPlacement& Placement);
