/*
 * Checks the conversions between seconds since midnight, a day-fraction double and QTime, and the
 * text FormatMilliseconds makes. SecondsToTime adds the time of day, as a fraction of a day, to a
 * whole part that is 40909 for every second, and SecondsSinceMidnight reads it back. Expected
 * FormatMilliseconds text is written with ':', which is swapped for LocaleTimeSeparator before
 * comparing.
 */
#include "support/time_display.h"

#include <QDateTime>
#include <QTime>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/time_separator.h"

namespace {

TEST(SecondsToTime, FixedDateAndTimeOfDay) {
  EXPECT_DOUBLE_EQ(SecondsToTime(0), 40909.0);
  // 45296 seconds is 12:34:56, and 45296 / 86400 = 0.52425925926, so the value is the fixed whole
  // part plus that fraction.
  EXPECT_DOUBLE_EQ(SecondsToTime(45296), 40909.52425925926);
  EXPECT_DOUBLE_EQ(SecondsToTime(86399), 40909.0 + 86399.0 / 86400.0);
  EXPECT_EQ(TimeOfDay(SecondsToTime(45296)), QTime(12, 34, 56));
  EXPECT_EQ(TimeOfDay(SecondsToTime(86399)), QTime(23, 59, 59));
  // 86400 is already the next midnight, so only 0 to 86399 are accepted; the largest uint32_t is
  // refused as well, not wrapped.
  EXPECT_THROW(SecondsToTime(86400), std::invalid_argument);
  EXPECT_THROW(SecondsToTime(4294967295u), std::invalid_argument);
}

TEST(SecondsToTime, EverySecondOfTheDayComesBack) {
  // The double is inexact: reading it back must not fall into the previous second.
  for (uint32_t s = 0; s < 86400; ++s) {
    // ASSERT stops at the first second that reads back wrong, so a rounding fault is reported
    // once, not for every later second.
    ASSERT_EQ(SecondsSinceMidnight(SecondsToTime(s)), s);
  }
}

TEST(SecondsSinceMidnight, DropsMilliseconds) {
  EXPECT_EQ(SecondsSinceMidnight(QTime(8, 0, 0, 999)), 28800u);
  EXPECT_EQ(SecondsSinceMidnight(QTime(23, 59, 59, 999)), 86399u);
  EXPECT_EQ(SecondsSinceMidnight(QDateTime(QDate(2026, 3, 29), QTime(0, 0, 0, 500))), 0u);
  EXPECT_EQ(SecondsSinceMidnight(QDateTime(QDate(2026, 3, 29), QTime(12, 34, 56, 1))), 45296u);
  // 28800.999 seconds stored as a day fraction still reads as 28800, because the fraction is cut
  // to whole seconds, not rounded up.
  EXPECT_EQ(SecondsSinceMidnight(40909.0 + 28800.999 / 86400.0), 28800u);
  // 0.75 of a day is 64800 seconds (18:00); the 12 before the point changes nothing.
  EXPECT_EQ(SecondsSinceMidnight(12.75), 64800u) << "the date part is ignored";
}

// Digits are cut, not rounded: 999 ms with one digit is 0.9. Hours wrap modulo 24, so 90000000 ms
// (25 h) shows as 1:00:00. Zero gives the placeholder. INT32_MIN ms is 2147483.648 s, which is 24
// days and 20:31:23.648.
TEST(FormatMilliseconds, PatternsAndCutDigits) {
  struct Case {
    int32_t ms;
    const char* p0;
    const char* p1;
    const char* p2;
    const char* p3;
  };
  // ':' stands for the user's time separator.
  const Case cases[] = {
      {0, "--", "--", "--", "--"},
      {1, "0", "0.0", "0.00", "0.001"},
      {999, "0", "0.9", "0.99", "0.999"},
      {59999, "59", "59.9", "59.99", "59.999"},
      {60000, "1:00", "1:00.0", "1:00.00", "1:00.000"},
      {605040, "10:05", "10:05.0", "10:05.04", "10:05.040"},
      {3599999, "59:59", "59:59.9", "59:59.99", "59:59.999"},
      {3600000, "1:00:00", "1:00:00.0", "1:00:00.00", "1:00:00.000"},
      {86399999, "23:59:59", "23:59:59.9", "23:59:59.99", "23:59:59.999"},
      {86400000, "0:00:00", "0:00:00.0", "0:00:00.00", "0:00:00.000"},
      {90000000, "1:00:00", "1:00:00.0", "1:00:00.00", "1:00:00.000"},
      {-1500, "-1", "-1.5", "-1.50", "-1.500"},
      {-3600000, "-1:00:00", "-1:00:00.0", "-1:00:00.00", "-1:00:00.000"},
      {INT32_MIN, "-20:31:23", "-20:31:23.6", "-20:31:23.64", "-20:31:23.648"},
  };
  const std::string separator = LocaleTimeSeparator();
  const auto local = [&](std::string Text) {
    for (size_t at = Text.find(':'); at != std::string::npos;
         at = Text.find(':', at + separator.size())) {
      Text.replace(at, 1, separator);
    }
    return Text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FormatMilliseconds(c.ms, "--", 0), local(c.p0));
    EXPECT_EQ(FormatMilliseconds(c.ms, "--", 1), local(c.p1));
    EXPECT_EQ(FormatMilliseconds(c.ms, "--", 2), local(c.p2));
    EXPECT_EQ(FormatMilliseconds(c.ms, "--", 3), local(c.p3));
    // Any digit count above 3, up to 255, gives the same text as 3.
    EXPECT_EQ(FormatMilliseconds(c.ms, "--", 4), local(c.p3));
    EXPECT_EQ(FormatMilliseconds(c.ms, "--", 255), local(c.p3));
  }
  EXPECT_EQ(FormatMilliseconds(0, "", 2), "");
}

// The '.' of H.mm.ss is taken; formats split by spaces or quoted words, and the empty format, give
// ':'.
TEST(TimeSeparator, TakenFromTheTimeFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"HH:mm:ss", ":"},        {"h:mm:ss AP t", ":"}, {"H.mm.ss", "."},
      {"HH 'h' mm 'min'", ":"}, {"HH mm ss", ":"},     {"", ":"},
      {"mm:ss", ":"},
  };
  for (const auto& [format, separator] : cases) {
    EXPECT_EQ(TimeSeparatorOf(QString::fromUtf8(format)), separator) << format;
  }
}

}  // namespace
