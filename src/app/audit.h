#pragma once

// The audit: what the as-played log (every rotated file) says played, against what the
// timetable and the holidays say should have, over whole days.

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class TSchedule;

// One firing the timetable asks for.
struct TDueFiring {
  QDateTime Due;
  std::string Event;
  std::string File;
  bool Exists = true;  // false: the clocks jump over its time that day
};

// One firing line of the log.
struct TLoggedFiring {
  std::string Due;  // as written: "2027-01-18T08:00:00+01:00"
  std::string Event;
  std::string File;
  std::string Result;
  int64_t LateMs = 0;
  std::string Reason;
};

// A stretch the schedule stood paused by hand: from a "paused" line to the line that ends it
// ("running", or a run's "start", "stop" or "unclean-end"); To is invalid while it lasts.
struct TPausedSpan {
  QDateTime From;
  QDateTime To;
  bool Holds(const QDateTime& At) const;
};

// Every firing due from From to To (both included), before Before (a firing still to come, or
// within its catch-up time, is not yet due), by the same rules as the ticker.
std::vector<TDueFiring> DueFirings(const TSchedule& Document, QDate From, QDate To,
                                   const QTimeZone& Zone, const QDateTime& Before);

// The firing lines of played.jsonl and its rotated files in Folder, oldest first.
std::vector<TLoggedFiring> ReadLoggedFirings(const std::string& Folder);

// The spans from the log's lines, each its result and when it was written ("heard"), in the
// order written.
std::vector<TPausedSpan> PausedSpans(
    const std::vector<std::pair<std::string, std::string>>& ResultsAndTimes);
// The paused spans of played.jsonl and its rotated files in Folder.
std::vector<TPausedSpan> ReadPausedSpans(const std::string& Folder);

// One line per difference, in due order: "missed 2027-01-18T08:00:00+01:00 Morning bell",
// kinds missed, paused (not played while the schedule was paused), failed, skipped, late (past
// LateMs), twice, unexpected. Lines outside From..To are not looked at.
std::vector<std::string> AuditFirings(const std::vector<TDueFiring>& Due,
                                      const std::vector<TLoggedFiring>& Logged, QDate From,
                                      QDate To, int64_t LateMs,
                                      const std::vector<TPausedSpan>& Paused = {});

// Why a missed firing has no line, as History and the remote page say it.
inline constexpr const char* kMissedReason =
    "nothing was recorded: the program was not running, or the computer slept";

// The firings of Due that exist and have no line saying what became of them (played, late,
// failed, skipped) and were not due while the schedule was paused: the audit's "missed", by
// the same match.
std::vector<TDueFiring> MissedFirings(const std::vector<TDueFiring>& Due,
                                      const std::vector<TLoggedFiring>& Logged,
                                      const std::vector<TPausedSpan>& Paused = {});

// What should have played yesterday and today up to Now (less the catch-up time), by the
// schedule's rules in the system's time zone: what History sets against the log.
std::vector<TDueFiring> RecentDueFirings(const TSchedule& Document, const QDateTime& Now);

// --audit FROM TO: prints the differences; 0 when there is none, 1 when there are, 2 when the
// dates cannot be read.
int RunAudit(const TSchedule& Document, const QString& From, const QString& To,
             const std::string& Folder, std::ostream& Out, std::ostream& Err);
