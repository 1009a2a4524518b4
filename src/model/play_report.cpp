/*
 * Sends each play report to one process-wide reporter and to any number of listeners, and gives
 * each result its name in the log. ReportPlay calls the reporter set by SetPlayReporter first,
 * then every listener while holding the shared side of the lock, so reports from several threads
 * can run listeners at once. AddPlayListener and RemovePlayListener take the lock alone. The
 * reporter itself is read and replaced without any lock.
 */
#include "model/play_report.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "model/play_listeners.h"

namespace {

TPlayReporter& Reporter() {
  static TPlayReporter reporter;
  return reporter;
}

struct TListeners {
  // Shared by reports from any thread; taken alone only to add or remove, which is rare.
  std::shared_mutex Mutex;
  std::vector<std::pair<uint64_t, TPlayReporter>> Items;
  uint64_t LastId = 0;
};

TListeners& Listeners() {
  static TListeners listeners;
  return listeners;
}

}  // namespace

bool IsFiring(TPlayResult Result) {
  return Result == TPlayResult::Played || Result == TPlayResult::Late ||
         Result == TPlayResult::Skipped || Result == TPlayResult::Failed;
}

bool IsHolidaySkipReason(const std::string& Reason) {
  // rfind from position 0 can only match at the start, so this is a starts-with test: "holiday:
  // Christmas" matches, "holidays" does not.
  return Reason == "holiday" || Reason.rfind("holiday: ", 0) == 0;
}

const char* PlayResultName(TPlayResult Result) {
  switch (Result) {
    case TPlayResult::Played:
      return "played";
    case TPlayResult::Late:
      return "late";
    case TPlayResult::Skipped:
      return "skipped";
    case TPlayResult::Failed:
      return "failed";
    case TPlayResult::Output:
      return "output";
    case TPlayResult::Clock:
      return "clock";
    case TPlayResult::Ducked:
      return "ducked";
    case TPlayResult::Ended:
      return "ended";
    case TPlayResult::Start:
      return "start";
    case TPlayResult::Stop:
      return "stop";
    case TPlayResult::UncleanEnd:
      return "unclean-end";
    case TPlayResult::TimetableRefused:
      return "timetable-refused";
    case TPlayResult::Paused:
      return "paused";
    case TPlayResult::Running:
      return "running";
  }
  // Reached only by a value outside the enumerators, which is then named "failed".
  return "failed";
}

void SetPlayReporter(TPlayReporter Value) {
  Reporter() = std::move(Value);
}

void ReportPlay(const TPlayReport& Report) {
  if (const TPlayReporter& reporter = Reporter()) {
    reporter(Report);
  }
  TListeners& listeners = Listeners();
  const std::shared_lock lock(listeners.Mutex);
  for (const auto& [id, listener] : listeners.Items) {
    listener(Report);
  }
}

uint64_t AddPlayListener(TPlayReporter Listener) {
  TListeners& listeners = Listeners();
  const std::unique_lock lock(listeners.Mutex);
  // Pre-increment makes the first id 1, so 0 is never returned, and a removed id is not reused.
  listeners.Items.emplace_back(++listeners.LastId, std::move(Listener));
  return listeners.LastId;
}

void RemovePlayListener(uint64_t Id) {
  TListeners& listeners = Listeners();
  const std::unique_lock lock(listeners.Mutex);
  // An id that is not present removes nothing.
  std::erase_if(listeners.Items, [Id](const auto& Item) { return Item.first == Id; });
}
