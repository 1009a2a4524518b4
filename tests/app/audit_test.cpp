// The audit over a planted log: a week of two bells a school day with a holiday, every line as
// the program writes it, then entries taken out, doubled, made late, failed or skipped.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/audit.h"
#include "model/play_log.h"
#include "model/project_classes.h"

namespace {

// Every due time, planted line and expected string is read in this zone, whose January offset
// gives the +01:00 in the expected texts.
const QTimeZone kBerlin("Europe/Berlin");
// Monday to Sunday is the planted week, and also the default range the audit is asked about.
const QDate kMonday(2027, 1, 18);
const QDate kSunday(2027, 1, 24);

// Two bells each school day; Wednesday is a holiday.
const char* const kSchedule = R"(<Schedule><Settings><AudioDevice>0</AudioDevice></Settings>
<Events>
<Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" AudioFile="/srv/bells/morning.wav"/>
<Event TimeSeconds="45000" Name="Lunch" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" AudioFile="/srv/bells/lunch.wav"/>
</Events>
<Holidays><Holiday From="2027-01-20" To="2027-01-20" Name="Staff day"/></Holidays>
</Schedule>)";

// Builds one bell report due at Hour:Minute on Day. Only Played and Late reports get a Heard time,
// LateMs after Due; the others keep a default one. The default of 3 ms keeps an ordinary played
// bell far inside the 1000 ms late threshold the audit is given.
TPlayReport Line(const QDate& Day, int Hour, int Minute, const std::string& Event,
                 const std::string& File, TPlayResult Result, int LateMs = 3,
                 const std::string& Reason = {}) {
  TPlayReport report;
  report.Due = QDateTime(Day, QTime(Hour, Minute), kBerlin);
  if (Result == TPlayResult::Played || Result == TPlayResult::Late) {
    report.Heard = report.Due.addMSecs(LateMs);
  }
  report.Event = Event;
  report.File = File;
  report.Result = Result;
  report.Reason = Reason;
  return report;
}

// Each test gets a fresh temporary folder for the log files and a schedule read from kSchedule.
// Plant fills the folder and Differences runs the audit over it, so Plant must come first.
class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the temporary folder could not be made, every later write would fail, so the test stops
    // here.
    ASSERT_TRUE(fDir.isValid());
    fDocument.LoadFromText(kSchedule, "audit test");
  }

  // The week as it played: every bell on its second, the holiday's as skipped, a start and
  // a stop line, and an output line between.
  std::vector<TPlayReport> PlayedWeek() const {
    std::vector<TPlayReport> week;
    TPlayReport start;
    start.Result = TPlayResult::Start;
    week.push_back(start);
    for (QDate day = kMonday; day <= kSunday; day = day.addDays(1)) {
      // dayOfWeek counts Monday as 1, so values 6 and 7 skip the weekend, where the schedule has
      // no bell.
      if (day.dayOfWeek() > 5) {
        continue;
      }
      // The holiday's two bells are logged as Skipped with the reason holiday, and the clean-week
      // test expects no difference from them.
      const bool holiday = day == QDate(2027, 1, 20);
      const TPlayResult result = holiday ? TPlayResult::Skipped : TPlayResult::Played;
      const std::string reason = holiday ? "holiday" : "";
      week.push_back(Line(day, 8, 0, "Morning bell", "/srv/bells/morning.wav", result, 3, reason));
      week.push_back(Line(day, 12, 30, "Lunch", "/srv/bells/lunch.wav", result, 3, reason));
    }
    TPlayReport output;
    output.Result = TPlayResult::Output;
    output.Reason = "USB Audio lost";
    // Position 3 puts the output line after Monday's two bells, among bell lines. The week then
    // holds 12 lines: a start, ten bells and this one.
    week.insert(week.begin() + 3, output);
    return week;
  }

  // Written as the log writes them: the older half rotated to played.1.jsonl.
  void Plant(const std::vector<TPlayReport>& Reports) {
    // One device name and one write stamp serve every line, so the planted lines differ only by
    // their reports.
    const QDateTime stamp(kMonday, QTime(7, 0), kBerlin);
    // With 12 lines, half is 6. The start, Monday's bells, the output line and Tuesday's bells go
    // to played.1.jsonl, and the rest to played.jsonl, so a clean week needs both files read. With
    // an odd count, the newer file takes the extra line.
    const size_t half = Reports.size() / 2;
    for (const auto& [name, from, to] : {std::tuple{"played.1.jsonl", size_t{0}, half},
                                         std::tuple{"played.jsonl", half, Reports.size()}}) {
      QFile file(fDir.filePath(QString::fromUtf8(name)));
      // Truncate matters because one test calls Plant several times in the same folder; each call
      // must replace the files, not add to them.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      for (size_t i = from; i < to; ++i) {
        file.write(QByteArray::fromStdString(PlayLogLine(Reports[i], "Speakers", stamp) + "\n"));
      }
    }
  }

  // Runs the audit over the firings due From..To from the schedule, against the firings and paused
  // spans read back from the folder, with 1000 ms as the late threshold. The result is one text
  // per difference, and every expectation below lists them by due time.
  std::vector<std::string> Differences(QDate From = kMonday, QDate To = kSunday) const {
    // The far-off "now" makes every firing in the range already due.
    return AuditFirings(
        DueFirings(fDocument, From, To, kBerlin, QDateTime(QDate(2030, 1, 1), QTime(0, 0))),
        ReadLoggedFirings(fDir.path().toStdString()), From, To, 1000,
        ReadPausedSpans(fDir.path().toStdString()));
  }

  QTemporaryDir fDir;
  TSchedule fDocument;
};

TEST_F(Audit, AWeekAsPlayedHasNoDifference) {
  Plant(PlayedWeek());
  EXPECT_EQ(Differences(), std::vector<std::string>{});
}

// Thursday's bell is gone from the log, and Tuesday's lunch is logged a second time.
TEST_F(Audit, AMissedAndADoubledEntryAreTheOnlyDifferences) {
  std::vector<TPlayReport> week = PlayedWeek();
  // Thursday's morning bell never logged (the program was not running); Tuesday's lunch twice.
  std::erase_if(week, [](const TPlayReport& R) {
    return R.Event == "Morning bell" && R.Due.date() == QDate(2027, 1, 21);
  });
  // The extra entry is 2.4 s late, past the threshold, yet the expected result names it only as
  // twice, not also as late.
  week.push_back(
      Line(QDate(2027, 1, 19), 12, 30, "Lunch", "/srv/bells/lunch.wav", TPlayResult::Late, 2400));
  Plant(week);
  // Tuesday's doubled lunch comes before Thursday's missed bell because the differences follow due
  // time.
  const std::vector<std::string> expected{
      "twice 2027-01-19T12:30:00+01:00 Lunch (played 2 times)",
      "missed 2027-01-21T08:00:00+01:00 Morning bell",
  };
  EXPECT_EQ(Differences(), expected);
  // Only the days asked for are looked at.
  EXPECT_EQ(Differences(QDate(2027, 1, 20), QDate(2027, 1, 20)), std::vector<std::string>{});
  // From Thursday on, Tuesday's double is outside the range, so only the missed bell is left.
  EXPECT_EQ(Differences(QDate(2027, 1, 21), kSunday),
            std::vector<std::string>{"missed 2027-01-21T08:00:00+01:00 Morning bell"});
}

// Each case swaps Monday's morning bell for one altered report, then checks the first difference,
// which is Monday's because that is the earliest due time of the week.
TEST_F(Audit, EachKindOfDifferenceIsNamedWithItsDueTime) {
  const QDate monday = kMonday;
  const QDate saturday(2027, 1, 23);
  const struct {
    const char* Name;
    TPlayReport Instead;  // replaces Monday's morning bell
    std::string Expected;
  } cases[] = {
      {"late past the threshold",
       Line(monday, 8, 0, "Morning bell", "/srv/bells/morning.wav", TPlayResult::Late, 2500),
       "late 2027-01-18T08:00:00+01:00 Morning bell (by 2.5 s)"},
      {"failed",
       Line(monday, 8, 0, "Morning bell", "/srv/bells/morning.wav", TPlayResult::Failed, 0,
            "file missing"),
       "failed 2027-01-18T08:00:00+01:00 Morning bell (file missing)"},
      {"skipped",
       Line(monday, 8, 0, "Morning bell", "/srv/bells/morning.wav", TPlayResult::Skipped, 0,
            "missed by 37 s"),
       "skipped 2027-01-18T08:00:00+01:00 Morning bell (missed by 37 s)"},
      {"another file at its second is not it",
       Line(monday, 8, 0, "Morning bell", "/srv/bells/other.wav", TPlayResult::Played),
       "missed 2027-01-18T08:00:00+01:00 Morning bell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TPlayReport> week = PlayedWeek();
    for (TPlayReport& report : week) {
      // The report is replaced in place, so the line keeps its position and the split between the
      // two files stays the same.
      if (report.Event == "Morning bell" && report.Due.date() == monday) {
        report = c.Instead;
      }
    }
    Plant(week);
    const std::vector<std::string> found = Differences();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], c.Expected);
    // A bell with the right name and second but another file does not count as the due firing. The
    // due one is reported missed and the logged one unexpected, both at the same due time, with
    // missed first.
    if (c.Instead.File == "/srv/bells/other.wav") {
      EXPECT_EQ(found,
                (std::vector<std::string>{c.Expected,
                                          "unexpected 2027-01-18T08:00:00+01:00 Morning bell "
                                          "(/srv/bells/other.wav)"}));
    } else {
      // Every other case alters only Monday's bell, so it must be the one difference.
      EXPECT_EQ(found.size(), 1u);
    }
  }
  // Late within the threshold is no difference; a bell on a Saturday or the holiday is.
  std::vector<TPlayReport> week = PlayedWeek();
  // Friday's bell, 900 ms late, stays under the 1000 ms threshold. The played copy is removed
  // next, so the bell is logged once.
  week.push_back(Line(QDate(2027, 1, 22), 8, 0, "Morning bell", "/srv/bells/morning.wav",
                      TPlayResult::Late, 900));
  std::erase_if(week, [](const TPlayReport& R) {
    return R.Due.date() == QDate(2027, 1, 22) && R.Event == "Morning bell" &&
           R.Result == TPlayResult::Played;
  });
  // Saturday and the holiday have nothing due, so a bell played on either is reported as
  // unexpected, with its file in brackets. The holiday's skipped line stays beside the added one.
  week.push_back(
      Line(saturday, 8, 0, "Morning bell", "/srv/bells/morning.wav", TPlayResult::Played));
  week.push_back(
      Line(QDate(2027, 1, 20), 12, 30, "Lunch", "/srv/bells/lunch.wav", TPlayResult::Played));
  Plant(week);
  const std::vector<std::string> expected{
      "unexpected 2027-01-20T12:30:00+01:00 Lunch (/srv/bells/lunch.wav)",
      "unexpected 2027-01-23T08:00:00+01:00 Morning bell (/srv/bells/morning.wav)",
  };
  EXPECT_EQ(Differences(), expected);
}

// A line about the program or the schedule, written at Day Hour:Minute.
TPlayReport StateLine(TPlayResult Result, const QDate& Day, int Hour, int Minute) {
  TPlayReport report;
  report.Result = Result;
  // A state line has only a Heard time, when it was written; Due stays invalid, unlike on a bell
  // line.
  report.Heard = QDateTime(Day, QTime(Hour, Minute), kBerlin);
  return report;
}

// A bell not played while someone had paused the schedule is what they wished: the audit
// names it paused, History does not show it as missed; once the pause ends it is missed again.
TEST_F(Audit, AFiringDueWhileTheScheduleStoodPausedIsPausedNotMissed) {
  const QDate wednesday(2027, 1, 20);
  const QDate thursday(2027, 1, 21);
  const std::string paused =
      "paused 2027-01-21T08:00:00+01:00 Morning bell (the schedule was paused)";
  const std::string missed = "missed 2027-01-21T08:00:00+01:00 Morning bell";
  using R = TPlayResult;
  // Thursday's morning bell is removed and the state lines are appended. As the expectations show,
  // a Running or Stop line ends a pause, and a Start alone does not bring back a pause from before
  // the Stop. A Paused line with no end lasts past the bell.
  const struct {
    const char* Name;
    std::vector<TPlayReport> States;
    std::string Expected;
  } cases[] = {
      {"paused over the bell",
       {StateLine(R::Paused, thursday, 7, 50), StateLine(R::Running, thursday, 8, 10)},
       paused},
      {"paused and run again before it",
       {StateLine(R::Paused, thursday, 7, 50), StateLine(R::Running, thursday, 7, 55)},
       missed},
      {"still paused", {StateLine(R::Paused, thursday, 7, 50)}, paused},
      {"stopped paused, started paused",
       {StateLine(R::Paused, wednesday, 16, 0), StateLine(R::Stop, wednesday, 17, 0),
        StateLine(R::Start, thursday, 7, 0), StateLine(R::Paused, thursday, 7, 0),
        StateLine(R::Running, thursday, 9, 0)},
       paused},
      {"stopped paused, started running",
       {StateLine(R::Paused, wednesday, 16, 0), StateLine(R::Stop, wednesday, 17, 0),
        StateLine(R::Start, thursday, 7, 0)},
       missed},
      {"the program ended while paused",
       {StateLine(R::Paused, thursday, 7, 50), StateLine(R::Stop, thursday, 7, 59)},
       missed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TPlayReport> week = PlayedWeek();
    std::erase_if(week, [&thursday](const TPlayReport& Report) {
      return Report.Event == "Morning bell" && Report.Due.date() == thursday;
    });
    week.insert(week.end(), c.States.begin(), c.States.end());
    Plant(week);
    EXPECT_EQ(Differences(), std::vector<std::string>{c.Expected});
    // History's missed rows follow the same spans.
    const std::vector<TDueFiring> due =
        DueFirings(fDocument, kMonday, kSunday, kBerlin, QDateTime(QDate(2030, 1, 1), QTime()));
    const std::string folder = fDir.path().toStdString();
    EXPECT_EQ(MissedFirings(due, ReadLoggedFirings(folder), ReadPausedSpans(folder)).size(),
              c.Expected == missed ? 1u : 0u);
  }
}

TEST_F(Audit, AFiringNotYetDueIsNotMissedAndBadDatesAreRefused) {
  // Both log files exist but are empty; RunAudit below reads this folder.
  Plant({});
  const QDateTime before(kMonday, QTime(10, 0), kBerlin);
  // With "now" at Monday 10:00, only the 08:00 bell is due. Lunch at 12:30 is not reported,
  // although nothing was logged. No paused spans are passed here.
  EXPECT_EQ(AuditFirings(DueFirings(fDocument, kMonday, kMonday, kBerlin, before), {}, kMonday,
                         kMonday, 1000),
            std::vector<std::string>{"missed 2027-01-18T08:00:00+01:00 Morning bell"});
  // A range that ends before it starts, a date not in year-month-day form, and a word instead of a
  // date are each refused with status 2 and the same message on the error stream.
  for (const auto& [from, to] :
       {std::pair{"2027-01-18", "2027-01-17"}, std::pair{"18.01.2027", "2027-01-19"},
        std::pair{"2027-01-18", "tomorrow"}}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunAudit(fDocument, from, to, fDir.path().toStdString(), out, err), 2) << from << to;
    EXPECT_NE(err.str().find("--audit takes two dates"), std::string::npos);
  }
}

}  // namespace
