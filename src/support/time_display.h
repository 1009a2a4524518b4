#pragma once

// Times of day and durations as the windows show them.

#include <QString>

#include <cstdint>
#include <string>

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
