/*
 * Polls, through a reader, whether the system clock is synchronised and reports only changes, both
 * to a callback and as a "clock" line in the as-played log. WatchJumps sets the event list's jump
 * callback so each wall-clock jump is logged with its size. Polling begins only once Start is
 * called.
 */
#include "app/clock_watch.h"

#include "model/play_report.h"
#include "model/project_classes.h"

namespace {

void LogClockLine(const std::string& Reason) {
  TPlayReport report;
  report.Result = TPlayResult::Clock;
  report.Reason = Reason;
  ReportPlay(report);
}

}  // namespace

TClockWatch::TClockWatch(TTell Tell, TReader Reader, QObject* Parent)
    : QObject(Parent), fTell(std::move(Tell)), fReader(std::move(Reader)) {
  fTimer.callOnTimeout(this, &TClockWatch::Check);
}

void TClockWatch::Start() {
  Check();
  fTimer.start(kCheckIntervalMs);
}

void TClockWatch::Check() {
  const std::optional<TClockSync> sync = fReader ? fReader() : std::nullopt;
  const bool synchronised = sync && sync->Synchronised;
  // The first Check always tells, since fSynchronised starts empty; a missing reader counts as
  // unreadable, hence not synchronised.
  if (fSynchronised == synchronised) {
    return;
  }
  fSynchronised = synchronised;
  if (fTell) {
    fTell(ClockSyncText(synchronised));
  }
  LogClockLine(sync ? ClockSyncReason(*sync)
                    : ClockSyncText(false) + " (its state cannot be read)");
}

void TClockWatch::WatchJumps(TEventList& Events) {
  Events.OnClockJump = [](int64_t JumpMs) { LogClockLine(ClockJumpText(JumpMs)); };
}
