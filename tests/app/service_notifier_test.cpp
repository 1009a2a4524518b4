/*
 * Tests the one-line status that ServiceStatusText builds from a schedule and a moment. Each case
 * fills a fresh TSchedule, fixes "now" in Berlin time and compares the text with an expected line.
 * The expected firing's wording comes from When, so only the chosen firing and whether its date
 * appears are checked.
 */
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/service_notifier.h"
#include "model/holidays.h"
#include "model/project_classes.h"
#include "support/time_display.h"

namespace {

// A fixed zone keeps the expected firings independent of the host's zone; an unknown zone id would
// make it invalid, which the test asserts first.
const QTimeZone kBerlin("Europe/Berlin");

QDateTime Berlin(int Y, int M, int D, int H, int Min, int S) {
  return QDateTime(QDate(Y, M, D), QTime(H, Min, S), kBerlin);
}

// Days as "MTWTFSS", a letter where the event plays.
void AddEvent(TSchedule& Document, const std::string& Name, int H, int M, const char* Days) {
  auto event = std::make_unique<TEvent>();
  event->SetName(Name);
  // Seconds since midnight, e.g. 12:30 gives 12*3600 + 30*60 = 45000.
  event->TimeSeconds = static_cast<uint32_t>(H * 3600 + M * 60);
  // Ordered Monday first to match the Days string; any character but '-' sets the day, so Days
  // needs at least seven characters.
  bool* flags[] = {&event->Mon, &event->Tue, &event->Wed, &event->Thu,
                   &event->Fri, &event->Sat, &event->Sun};
  for (int i = 0; i < 7; ++i) {
    *flags[i] = Days[i] != '-';
  }
  Document.Events->Add(std::move(event));
}

// How the line names a firing in the regional formats (the formats have tests of their own;
// here it matters which firing, and whether its date is given).
std::string When(const QDateTime& At, bool WithDate) {
  const QLocale locale = QLocale::system();
  // "ddd" is the locale's short weekday name.
  QString when = locale.toString(At.date(), QStringLiteral("ddd"));
  if (WithDate) {
    // The date is added only where the expected text asks for it: when the firing is a week or
    // more away.
    when += QLatin1Char(' ') + RegionalDate(At.date(), locale);
  }
  return (when + QLatin1Char(' ') + RegionalTime(At.time(), locale)).toStdString();
}

TEST(ServiceStatusText, NamesTheNextFiringOnOneLineOrWhyNothingPlays) {
  ASSERT_TRUE(kBerlin.isValid());
  // 2026-03-02 is a Monday.
  const QDateTime mondayMorning = Berlin(2026, 3, 2, 7, 0, 0);
  // Fill is a captureless lambda that turns into a plain function pointer, so the cases can sit in
  // one const array.
  const struct {
    const char* Name;
    void (*Fill)(TSchedule&);
    QDateTime Now;
    std::string Expected;
  } cases[] = {
      {"no events", [](TSchedule&) {}, mondayMorning, "Nothing plays: the schedule has no events."},
      {"no day set", [](TSchedule& D) { AddEvent(D, "Bell", 8, 0, "-------"); }, mondayMorning,
       "Nothing plays: no event is set for any day."},
      {"paused",
       [](TSchedule& D) {
         AddEvent(D, "Bell", 8, 0, "MTWTFSS");
         D.SetPaused(true);
       },
       mondayMorning, "Paused: nothing plays."},
      {"the earliest, not the first listed",
       [](TSchedule& D) {
         AddEvent(D, "Lunch", 12, 30, "MTWTF--");
         // Listed after Lunch but earlier in the day, so it is expected as next.
         AddEvent(D, "Morning bell", 8, 0, "MTWTF--");
       },
       mondayMorning, "Next: Morning bell, " + When(Berlin(2026, 3, 2, 8, 0, 0), false)},
      {"one that fires at now has happened",
       [](TSchedule& D) {
         // At exactly 08:00 the bell counts as already played, so Lunch is next.
         AddEvent(D, "Morning bell", 8, 0, "MTWTF--");
         AddEvent(D, "Lunch", 12, 30, "MTWTF--");
       },
       Berlin(2026, 3, 2, 8, 0, 0), "Next: Lunch, " + When(Berlin(2026, 3, 2, 12, 30, 0), false)},
      {"over the weekend, within the week",
       [](TSchedule& D) { AddEvent(D, "Morning bell", 8, 0, "MTWTF--"); },
       Berlin(2026, 3, 6, 9, 0, 0),
       "Next: Morning bell, " + When(Berlin(2026, 3, 9, 8, 0, 0), false)},
      {"a week away: the weekday alone would be today's",
       [](TSchedule& D) { AddEvent(D, "Morning bell", 8, 0, "M------"); },
       Berlin(2026, 3, 2, 9, 0, 0),
       "Next: Morning bell, " + When(Berlin(2026, 3, 9, 8, 0, 0), true)},
      {"after holidays",
       [](TSchedule& D) {
         AddEvent(D, "Morning bell", 8, 0, "MTWTF--");
         // The holiday covers 2 to 20 March, so the next firing is Monday 23 March, three weeks
         // off, and its date is shown.
         D.Holidays.Add({QDate(2026, 3, 2), QDate(2026, 3, 20), "Spring"});
       },
       mondayMorning, "Next: Morning bell, " + When(Berlin(2026, 3, 23, 8, 0, 0), true)},
      // A line break would start another assignment of the message.
      {"a name with line breaks",
       [](TSchedule& D) { AddEvent(D, "Bell\nREADY=1\r\tx", 8, 0, "MTWTF--"); }, mondayMorning,
       "Next: Bell READY=1  x, " + When(Berlin(2026, 3, 2, 8, 0, 0), false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh document per case keeps events, pause or holidays from one case out of the next.
    TSchedule document;
    c.Fill(document);
    EXPECT_EQ(ServiceStatusText(document, c.Now), c.Expected);
  }
}

}  // namespace
