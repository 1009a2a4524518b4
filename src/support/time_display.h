#pragma once

// Times of day and durations as the windows show them.

#include <QString>

#include <cstdint>
#include <string>

class QDate;
class QDateTime;
class QLocale;
class QTime;

// A date-time value: days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

// 1 January 2012 at the given time of day. Throws std::invalid_argument from 86400 on.
TDateTime SecondsToTime(uint32_t Seconds);
// Whole seconds since midnight, milliseconds dropped.
uint32_t SecondsSinceMidnight(TDateTime Value);
uint32_t SecondsSinceMidnight(const QTime& Value);
uint32_t SecondsSinceMidnight(const QDateTime& Value);
QTime TimeOfDay(TDateTime Value);

// "s.zzz", "n:ss.zzz" or "h:nn:ss.zzz" with the user's time separator, cut to Precision
// fraction digits; ZeroText for 0.
std::string FormatMilliseconds(int32_t Milliseconds, const std::string& ZeroText,
                               uint8_t Precision);

// The locale's long time format with any time-zone part taken out: an event's time of day has
// no zone.
QString LongTimeFormatWithoutZone(const QLocale& Locale);

// A time of day as a person reads it: the locale's format with seconds and no zone.
QString RegionalTime(const QTime& Time, const QLocale& Locale);
// The locale's short date format with the year whole ("M/d/yyyy" for "M/d/yy"): dates run
// from year 1 to 9999, and a two-digit year cannot be typed back unambiguously.
QString RegionalDateFormat(const QLocale& Locale);
// A date as a person reads it, in RegionalDateFormat.
QString RegionalDate(const QDate& Day, const QLocale& Locale);
// When a firing is due, as a person reads it: the day's short name, its date when the day is
// a week or more after Now (a name alone would be ambiguous) or WithDate asks for it, and the
// time of day.
QString FiringWhenText(const QDateTime& At, const QDateTime& Now, const QLocale& Locale,
                       bool WithDate = false);
