/*
 * Converts times of day between seconds, QTime and the double date-time form, and formats
 * durations, times and dates for display. Doubles are read through MillisecondsOfDay, which rounds
 * before splitting. FormatMilliseconds takes its separator from the system locale's long time
 * format through TimeSeparatorOf. RegionalTime, RegionalDate and FiringWhenText build on
 * LongTimeFormatWithoutZone and RegionalDateFormat, so they follow the locale they are given.
 */
#include "support/time_display.h"

#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "support/time_separator.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr int64_t kMsPerDay = 86400000;
// 1 January 2012 as a date-time value.
constexpr double kFixedDate = 40909.0;

// The time of day of a date-time value in whole milliseconds. Rounded to the millisecond first,
// as the value is a double: 45296 seconds must not come back as 45295.999.
int64_t MillisecondsOfDay(TDateTime Value) {
  // Only the fraction counts, and fabs keeps it positive for values before the base day.
  double fraction = std::fabs(Value - std::trunc(Value));
  int64_t ms = std::llround(fraction * static_cast<double>(kMsPerDay));
  // A fraction just under 1 can round to a whole day, which is folded back to midnight:
  // 0.9999999999 × 86400000 rounds to 86400000 and gives 0.
  return ms >= kMsPerDay ? 0 : ms;
}

std::string TwoDigits(int64_t Value) {
  std::string text = std::to_string(Value);
  return Value < 10 ? "0" + text : text;
}

std::string ThreeDigits(int64_t Value) {
  std::string text = std::to_string(Value);
  // Pads to three digits: 7 gives "007", 42 gives "042".
  return std::string(3 - std::min<size_t>(3, text.size()), '0') + text;
}

}  // namespace

TDateTime SecondsToTime(uint32_t Seconds) {
  if (Seconds >= kSecondsPerDay) {
    throw std::invalid_argument("Invalid argument to time encode: " + std::to_string(Seconds) +
                                " seconds is not a time of day");
  }
  const uint32_t hours = Seconds / 3600;
  const uint32_t minutes = (Seconds - hours * 3600) / 60;
  const uint32_t secs = Seconds % 60;
  // 45296 seconds gives 12 h 34 min 56 s, which is 40909 + 45296/86400, about 40909.524259.
  return kFixedDate + static_cast<double>(hours * 3600 + minutes * 60 + secs) / kSecondsPerDay;
}

uint32_t SecondsSinceMidnight(TDateTime Value) {
  return static_cast<uint32_t>(MillisecondsOfDay(Value) / 1000);
}

uint32_t SecondsSinceMidnight(const QTime& Value) {
  // An invalid QTime reads as midnight.
  return Value.isValid() ? static_cast<uint32_t>(Value.msecsSinceStartOfDay() / 1000) : 0;
}

uint32_t SecondsSinceMidnight(const QDateTime& Value) {
  return SecondsSinceMidnight(Value.time());
}

QTime TimeOfDay(TDateTime Value) {
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(MillisecondsOfDay(Value)));
}

std::string TimeSeparatorOf(const QString& TimeFormat) {
  qsizetype i = 0;
  // Skips to the hour letters, past them, then to the first 'm'. Exactly one character between
  // hours and minutes counts as the separator: "HH:mm:ss" gives ":" and "H.mm" gives ".". No hour
  // or minute, a longer gap, or a letter, digit, space or quote there all fall back to ":".
  while (i < TimeFormat.size() && TimeFormat[i] != u'h' && TimeFormat[i] != u'H') {
    ++i;
  }
  while (i < TimeFormat.size() && (TimeFormat[i] == u'h' || TimeFormat[i] == u'H')) {
    ++i;
  }
  const qsizetype start = i;
  while (i < TimeFormat.size() && TimeFormat[i] != u'm') {
    ++i;
  }
  if (i == TimeFormat.size() || i - start != 1) {
    return ":";
  }
  const QChar separator = TimeFormat[start];
  if (separator.isLetterOrNumber() || separator.isSpace() || separator == u'\'') {
    return ":";
  }
  return QString(separator).toStdString();
}

std::string LocaleTimeSeparator() {
  return TimeSeparatorOf(QLocale::system().timeFormat(QLocale::LongFormat));
}

std::string FormatMilliseconds(int32_t Milliseconds, const std::string& ZeroText,
                               uint8_t Precision) {
  const bool negative = Milliseconds < 0;
  const int64_t value = std::llabs(static_cast<int64_t>(Milliseconds));
  // Zero returns ZeroText untouched, with no sign and no formatting.
  if (value == 0) {
    return ZeroText;
  }
  const std::string separator = LocaleTimeSeparator();
  // Only the time of day is shown: 25 hours read as 1 hour.
  const int64_t ofDay = value % kMsPerDay;
  const int64_t hours = ofDay / 3600000;
  const int64_t minutes = ofDay / 60000 % 60;
  const int64_t seconds = ofDay / 1000 % 60;
  const int64_t millis = ofDay % 1000;

  // Appended piece by piece: GCC 12 misreads chained concatenation as overlapping copies.
  std::string text;
  // The layout follows the whole value, the digits follow ofDay: 90061000 ms (25 h 1 min 1 s)
  // shows as 1:01:01.000, and 59999 ms as 59.999.
  if (value < 60000) {
    text.append(std::to_string(seconds));
  } else if (value < 3600000) {
    text.append(std::to_string(minutes)).append(separator).append(TwoDigits(seconds));
  } else {
    text.append(std::to_string(hours)).append(separator).append(TwoDigits(minutes));
    text.append(separator).append(TwoDigits(seconds));
  }
  text.append(".").append(ThreeDigits(millis));

  // Cut, never rounded: the point goes with the last digit.
  size_t drop = 0;
  // Precision 0 drops ".zzz", 1 keeps one digit, 2 keeps two, 3 or more keeps all three: 61234 ms
  // at Precision 1 gives "1:01.2".
  switch (Precision) {
    case 0:
      drop = 4;
      break;
    case 1:
      drop = 2;
      break;
    case 2:
      drop = 1;
      break;
    default:
      break;
  }
  text.resize(text.size() - drop);
  // The sign goes on after the cut, so it is never dropped.
  return negative ? "-" + text : text;
}

QString LongTimeFormatWithoutZone(const QLocale& Locale) {
  const QString format = Locale.timeFormat(QLocale::LongFormat);
  QString result;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    // Quoted literal text is copied with its quotes, so a 't' inside quotes stays.
    if (c == QLatin1Char('\'')) {
      quoted = !quoted;
    } else if (!quoted && c == QLatin1Char('t')) {
      // A run of 't' letters is one zone field. It and the spaces before it are dropped, so
      // "HH:mm:ss t" gives "HH:mm:ss".
      while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('t')) {
        ++i;
      }
      // The zone's own separator goes with it.
      while (!result.isEmpty() && result.back().isSpace()) {
        result.chop(1);
      }
      continue;
    }
    result.append(c);
  }
  // Trimming removes the spaces left when the zone came first.
  return result.trimmed();
}

QString RegionalTime(const QTime& Time, const QLocale& Locale) {
  return Locale.toString(Time, LongTimeFormatWithoutZone(Locale));
}

QString RegionalDateFormat(const QLocale& Locale) {
  QString format = Locale.dateFormat(QLocale::ShortFormat);
  // Only a format without a four-digit year is widened: "M/d/yy" becomes "M/d/yyyy", and
  // "d.M.yyyy" is left as it is.
  if (!format.contains(QLatin1String("yyyy"))) {
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  }
  return format;
}

QString RegionalDate(const QDate& Day, const QLocale& Locale) {
  return Locale.toString(Day, RegionalDateFormat(Locale));
}

QString FiringWhenText(const QDateTime& At, const QDateTime& Now, const QLocale& Locale,
                       bool WithDate) {
  QString when = Locale.toString(At.date(), QStringLiteral("ddd"));
  // daysTo counts the midnights between the two instants, so a firing seven calendar days ahead
  // gets its date even when it is under 168 hours away.
  if (WithDate || Now.daysTo(At) >= 7) {
    when += QLatin1Char(' ') + RegionalDate(At.date(), Locale);
  }
  return when + QLatin1Char(' ') + RegionalTime(At.time(), Locale);
}
