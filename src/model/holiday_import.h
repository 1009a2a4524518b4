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

#include "model/holidays.h"

struct TUnusableEntry {
  std::string Summary;
  std::string Reason;
};

struct THolidayImport {
  std::vector<THoliday> Holidays;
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
