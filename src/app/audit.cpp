/*
 * Sets what the timetable says should have played against what the as-played log says did, over
 * whole days. DueFirings plans each day as the ticker does and keeps the firings already past a
 * cut-off. ReadLoggedFirings and ReadPausedSpans read every log file, the rotated ones first.
 * AuditFirings and MissedFirings then match due against logged by one key: local wall-clock
 * second, event name and file. AuditFirings gives one line per difference, sorted by that second,
 * which RunAudit prints for --audit; RecentDueFirings gives yesterday's and today's due firings
 * for History.
 */
#include "app/audit.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <tuple>

#include "model/clock.h"
#include "model/day_plan.h"
#include "model/play_log.h"
#include "model/project_classes.h"

namespace {

// A firing's lasting identity across runs: the wall-clock second it was due (without the
// offset, which the repeated autumn hour makes ambiguous), its name and its file.
using TKey = std::tuple<std::string, std::string, std::string>;

// Cuts a due time to its local "yyyy-MM-ddTHH:mm:ss", with no offset, so it compares equal with
// the first 19 characters of a logged due text.
std::string LocalSecond(const QDateTime& Due) {
  return Due.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

// For lines from ReadLoggedFirings, which drops due texts shorter than 19 characters, only the
// offset after the seconds is cut off.
std::string LocalSecond(const std::string& Logged) {
  return Logged.substr(0, 19);
}

// Both results mean the file did sound, so both count towards "twice" and "unexpected".
bool Sounded(const TLoggedFiring& Line) {
  return Line.Result == "played" || Line.Result == "late";
}

// A line that says what became of a firing; anything else (a dropped entry) leaves it missed.
bool Settles(const TLoggedFiring& Line) {
  return Sounded(Line) || Line.Result == "failed" || Line.Result == "skipped";
}

// A firing within its catch-up time may still sound: not yet due for the audit.
constexpr int kNotYetDueS = 10;

// One decimal: 1500 ms gives "1.5 s"; 32 characters hold any int64 value in this form.
std::string Seconds(int64_t Ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f s", static_cast<double>(Ms) / 1000.0);
  return text;
}

}  // namespace

// Days run From to To inclusive; the isValid test ends the loop should addDays leave the valid
// range.
std::vector<TDueFiring> DueFirings(const TSchedule& Document, QDate From, QDate To,
                                   const QTimeZone& Zone, const QDateTime& Before) {
  std::vector<TDueFiring> due;
  for (QDate day = From; day.isValid() && day <= To; day = day.addDays(1)) {
    // The plan of a day as the ticker makes it (week days, holidays, day types, the clocks'
    // changes). A pause is now, not then: the past is planned unpaused.
    const TDayPlan plan =
        PlanDay(*Document.Events, Document.Holidays, Document.DayTypes, false, day, Zone);
    for (const TFiring& firing : plan.Firings) {
      TDueFiring item;
      // Midnight plus the firing's seconds into the day: 28800 gives 08:00:00 on that day in Zone.
      item.Due = QDateTime(day, QTime(0, 0).addSecs(static_cast<int>(firing.TimeSeconds)), Zone);
      item.Event = firing.Name;
      item.File = firing.AudioFile;
      item.Exists = firing.Kind != TFiringKind::Skipped;
      // A firing the clocks jump over is kept whatever its time, so AuditFirings can take its log
      // lines out of the match; an existing one is kept only when strictly before Before.
      if (!item.Exists || item.Due < Before) {
        due.push_back(std::move(item));
      }
    }
  }
  return due;
}

namespace {

// Each line of played.jsonl and its rotated files, oldest first (played.3.jsonl is the
// oldest, played.jsonl the newest).
template <typename TVisit>
void ForEachLogLine(const std::string& Folder, TVisit Visit) {
  // Rotated files sort by the number between the first and second dots, highest first, so
  // played.3.jsonl is read before played.2.jsonl; a middle part that is not a number sorts as 0.
  // The live file is appended last.
  const QDir dir(QString::fromStdString(Folder));
  QStringList names = dir.entryList({QStringLiteral("played.*.jsonl")}, QDir::Files);
  std::sort(names.begin(), names.end(), [](const QString& A, const QString& B) {
    return A.section(QLatin1Char('.'), 1, 1).toInt() > B.section(QLatin1Char('.'), 1, 1).toInt();
  });
  names << QStringLiteral("played.jsonl");
  for (const QString& name : names) {
    QFile file(dir.filePath(name));
    // A file that cannot be opened is passed over; the others are still read.
    if (!file.open(QIODevice::ReadOnly)) {
      continue;
    }
    while (!file.atEnd()) {
      // Each line is parsed on its own; one that is not a JSON object gives an empty object, whose
      // fields then read as empty strings.
      Visit(QJsonDocument::fromJson(file.readLine()).object());
    }
  }
}

// False for no spans.
bool InSomeSpan(const std::vector<TPausedSpan>& Spans, const QDateTime& At) {
  return std::any_of(Spans.begin(), Spans.end(),
                     [&At](const TPausedSpan& Span) { return Span.Holds(At); });
}

}  // namespace

// From is included and To excluded; a span without a valid From holds nothing, and an invalid To
// leaves it open to any later time.
bool TPausedSpan::Holds(const QDateTime& At) const {
  return From.isValid() && At >= From && (!To.isValid() || At < To);
}

// open says the last span has no end yet. An ending line closes it at its own time; a "paused"
// line closes an open span and opens a new one, so two "paused" lines in a row give back-to-back
// spans. Other results, and times that cannot be read, are passed over. Example: paused 10:00,
// running 10:30, paused 11:00 and nothing after give [10:00, 10:30) and [11:00, open).
std::vector<TPausedSpan> PausedSpans(
    const std::vector<std::pair<std::string, std::string>>& ResultsAndTimes) {
  std::vector<TPausedSpan> spans;
  bool open = false;
  for (const auto& [result, time] : ResultsAndTimes) {
    const bool pauses = result == "paused";
    const bool ends =
        result == "running" || result == "start" || result == "stop" || result == "unclean-end";
    if (!pauses && !ends) {
      continue;
    }
    const QDateTime at = QDateTime::fromString(QString::fromStdString(time), Qt::ISODateWithMs);
    if (!at.isValid()) {
      continue;
    }
    if (open) {
      spans.back().To = at;
      open = false;
    }
    if (pauses) {
      spans.push_back(TPausedSpan{at, QDateTime()});
      open = true;
    }
  }
  return spans;
}

std::vector<TPausedSpan> ReadPausedSpans(const std::string& Folder) {
  std::vector<std::pair<std::string, std::string>> lines;
  // "heard" is when the line was written, which is what a pause is timed by.
  ForEachLogLine(Folder, [&lines](const QJsonObject& Object) {
    lines.emplace_back(Object.value(QLatin1String("result")).toString().toStdString(),
                       Object.value(QLatin1String("heard")).toString().toStdString());
  });
  return PausedSpans(lines);
}

std::vector<TLoggedFiring> ReadLoggedFirings(const std::string& Folder) {
  std::vector<TLoggedFiring> lines;
  ForEachLogLine(Folder, [&lines](const QJsonObject& object) {
    const QString dueText = object.value(QLatin1String("due")).toString();
    // A line whose due is missing or shorter than the wall-clock second cannot be keyed to a
    // firing and is dropped.
    if (dueText.size() < 19) {
      return;
    }
    TLoggedFiring line;
    line.Due = dueText.toStdString();
    line.Event = object.value(QLatin1String("event")).toString().toStdString();
    line.File = object.value(QLatin1String("file")).toString().toStdString();
    line.Result = object.value(QLatin1String("result")).toString().toStdString();
    // JSON numbers arrive as double; a missing late_ms gives 0.
    line.LateMs = static_cast<int64_t>(object.value(QLatin1String("late_ms")).toDouble());
    line.Reason = object.value(QLatin1String("reason")).toString().toStdString();
    lines.push_back(std::move(line));
  });
  return lines;
}

// Logged lines of days From..To are grouped by key; the day is compared as text, which orders
// correctly for yyyy-MM-dd. Each due firing extracts its key's group, so a group is matched at
// most once, and a second due firing with the same key finds nothing. Groups left at the end had
// no due firing.
std::vector<std::string> AuditFirings(const std::vector<TDueFiring>& Due,
                                      const std::vector<TLoggedFiring>& Logged, QDate From,
                                      QDate To, int64_t LateMs,
                                      const std::vector<TPausedSpan>& Paused) {
  const std::string first = From.toString(Qt::ISODate).toStdString();
  const std::string last = To.toString(Qt::ISODate).toStdString();
  std::map<TKey, std::vector<const TLoggedFiring*>> byKey;
  for (const TLoggedFiring& line : Logged) {
    const std::string day = line.Due.substr(0, 10);
    if (day >= first && day <= last) {
      byKey[{LocalSecond(line.Due), line.Event, line.File}].push_back(&line);
    }
  }
  // Sorted by the wall-clock second, then the order found.
  std::vector<std::pair<std::string, std::string>> found;
  const auto add = [&found](const std::string& Second, const std::string& Line) {
    found.emplace_back(Second, Line);
  };
  for (const TDueFiring& firing : Due) {
    const std::string second = LocalSecond(firing.Due);
    // Extracted before the Exists test, so the lines of a firing the clocks jump over are removed
    // and never reported as unexpected.
    const auto lines = byKey.extract({second, firing.Event, firing.File});
    if (!firing.Exists) {
      // The clocks jump over it: nothing to play, whatever the log says of it.
      continue;
    }
    const std::string what = IsoWithOffset(firing.Due, false) + " " + firing.Event;
    // No line that settles the firing: "paused" when it fell in a paused span, else "missed".
    if (lines.empty() || lines.mapped().empty() ||
        std::none_of(lines.mapped().begin(), lines.mapped().end(),
                     [](const TLoggedFiring* Line) { return Settles(*Line); })) {
      add(second, InSomeSpan(Paused, firing.Due) ? "paused " + what + " (the schedule was paused)"
                                                 : "missed " + what);
      continue;
    }
    int sounded = 0;
    const TLoggedFiring* late = nullptr;
    const TLoggedFiring* failed = nullptr;
    const TLoggedFiring* skipped = nullptr;
    // The last late, failed or skipped line wins. Two or more sounding lines give "twice" even
    // when one was late; "late" needs exactly one sounding line past LateMs; failed and skipped
    // count only when nothing sounded; a single on-time play adds nothing. Example: played plus
    // late by 1500 ms with LateMs 1000 gives "twice".
    for (const TLoggedFiring* line : lines.mapped()) {
      if (Sounded(*line)) {
        ++sounded;
        if (line->Result == "late" && line->LateMs > LateMs) {
          late = line;
        }
      } else if (line->Result == "failed") {
        failed = line;
      } else if (line->Result == "skipped") {
        skipped = line;
      }
    }
    if (sounded > 1) {
      add(second, "twice " + what + " (played " + std::to_string(sounded) + " times)");
    } else if (sounded == 1 && late != nullptr) {
      add(second, "late " + what + " (by " + Seconds(late->LateMs) + ")");
    } else if (sounded == 0 && failed != nullptr) {
      add(second, "failed " + what + " (" + failed->Reason + ")");
    } else if (sounded == 0 && skipped != nullptr) {
      add(second, "skipped " + what + " (" + skipped->Reason + ")");
    }
  }
  // What is left sounded though nothing asked for it.
  for (const auto& [key, lines] : byKey) {
    for (const TLoggedFiring* line : lines) {
      if (Sounded(*line)) {
        add(std::get<0>(key),
            "unexpected " + line->Due + " " + line->Event + " (" + line->File + ")");
      }
    }
  }
  // Stable, so lines of one second keep their found order, due ones before unexpected ones; the
  // autumn repeated hour's two passes share their seconds here.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<std::string> result;
  result.reserve(found.size());
  for (auto& [second, line] : found) {
    result.push_back(std::move(line));
  }
  return result;
}

// A key counts as settled when any of its lines settles it; days are not limited to a range and
// nothing is extracted, so one settling line answers every due firing with that key.
std::vector<TDueFiring> MissedFirings(const std::vector<TDueFiring>& Due,
                                      const std::vector<TLoggedFiring>& Logged,
                                      const std::vector<TPausedSpan>& Paused) {
  std::map<TKey, bool> settled;
  for (const TLoggedFiring& line : Logged) {
    bool& known = settled[{LocalSecond(line.Due), line.Event, line.File}];
    // operator[] creates the entry as false first, then any settling line turns it true.
    known = known || Settles(line);
  }
  std::vector<TDueFiring> missed;
  for (const TDueFiring& firing : Due) {
    const auto found = settled.find({LocalSecond(firing.Due), firing.Event, firing.File});
    // A firing the clocks jump over, or due while paused, is never missed.
    if (firing.Exists && (found == settled.end() || !found->second) &&
        !InSomeSpan(Paused, firing.Due)) {
      missed.push_back(firing);
    }
  }
  return missed;
}

// Before is Now less kNotYetDueS: a firing due 5 s ago is not listed yet, one due 15 s ago is.
std::vector<TDueFiring> RecentDueFirings(const TSchedule& Document, const QDateTime& Now) {
  const QTimeZone zone = QTimeZone::systemTimeZone();
  const QDate today = Now.toTimeZone(zone).date();
  return DueFirings(Document, today.addDays(-1), today, zone, Now.addSecs(-kNotYetDueS));
}

// An empty To audits the one day From. Bad dates return 2 before any file is read.
int RunAudit(const TSchedule& Document, const QString& From, const QString& To,
             const std::string& Folder, std::ostream& Out, std::ostream& Err) {
  const QDate first = QDate::fromString(From, Qt::ISODate);
  const QDate last = To.isEmpty() ? first : QDate::fromString(To, Qt::ISODate);
  if (!first.isValid() || !last.isValid() || last < first) {
    Err << "sonarelle: --audit takes two dates, YYYY-MM-DD, the first not after the second\n";
    return 2;
  }
  // One reading of the clock for the cut-off, so the audit sees a single moment.
  const QDateTime now = WallClockNow();
  const std::vector<std::string> lines = AuditFirings(
      DueFirings(Document, first, last, QTimeZone::systemTimeZone(), now.addSecs(-kNotYetDueS)),
      ReadLoggedFirings(Folder), first, last, Document.Alerts.LateMs, ReadPausedSpans(Folder));
  for (const std::string& line : lines) {
    Out << line << '\n';
  }
  Out.flush();
  return lines.empty() ? 0 : 1;
}
