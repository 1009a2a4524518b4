#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <QTimeZone>
#include <QTimer>

#include <pugixml.hpp>

#include "model/clock.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "model/xml_helpers.h"
#include "support/time_display.h"

namespace {

constexpr int kReconcileIntervalMs = 1000;
// Seconds walked at most after a long gap (a suspend, a clock set days ahead).
constexpr qint64 kWalkLimitS = 86400;
// A change between wall and steady clock beyond this is a clock set, not drift.
constexpr qint64 kClockJumpMs = 250;

}  // namespace

TEventList::TEventList()
    : fTicker(std::make_unique<TTicker>([this] { TickerTimer(); })),
      fReconcileTimer(std::make_unique<QTimer>()) {
  fReconcileTimer->callOnTimeout([this] { ReconcileStatuses(); });
  fReconcileTimer->start(kReconcileIntervalMs);
}

TEventList::~TEventList() {
  // No tick may reach a list whose events are going.
  fTicker.reset();
  fReconcileTimer.reset();
  fItems.clear();
}

int32_t TEventList::Add(TEvent* Item) {
  return Add(std::unique_ptr<TEvent>(Item));
}

int32_t TEventList::Add(std::unique_ptr<TEvent> Item) {
  if (!Item) {
    throw std::invalid_argument("TEventList::Add: no event");
  }
  fItems.push_back(std::move(Item));
  return Count() - 1;
}

void TEventList::Delete(int32_t Index) {
  GetItem(Index);
  fItems.erase(fItems.begin() + Index);
}

void TEventList::Clear() {
  fItems.clear();
}

TEvent* TEventList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return fItems[static_cast<size_t>(Index)].get();
}

void TEventList::SortByTime() {
  if (fItems.empty()) {
    return;
  }
  std::sort(fItems.begin(), fItems.end(),
            [](const std::unique_ptr<TEvent>& A, const std::unique_ptr<TEvent>& B) {
              return CompareEventTimes(*A, *B) < 0;
            });
  SetUIDs();
}

void TEventList::SetUIDs() {
  for (size_t i = 0; i < fItems.size(); ++i) {
    fItems[i]->fUID = static_cast<int32_t>(i);
  }
}

void TEventList::StopAll() {
  for (const auto& item : fItems) {
    item->Stop();
  }
}

bool TEventList::AllStopped() const {
  return std::all_of(fItems.begin(), fItems.end(), [](const std::unique_ptr<TEvent>& Item) {
    return Item->Status() == csStopped;
  });
}

void TEventList::ReconcileStatuses() {
  // By index: a stop may notify the window, which must not invalidate this walk.
  for (size_t i = 0; i < fItems.size(); ++i) {
    fItems[i]->ReconcileStatus();
  }
}

void TEventList::UpdateAudioDevice(int32_t Value) {
  for (const auto& item : fItems) {
    item->AudioDevice = Value;
  }
}

void ReportFiring(const TEvent& Item, const QDateTime& Due, const QDateTime& Heard,
                  TPlayResult Result, const std::string& Reason, const std::string& Device) {
  TPlayReport report;
  report.Due = Due;
  report.Heard = Heard;
  report.Event = Item.Name();
  report.File = Item.AudioFile;
  report.AudioDevice = Item.AudioDevice;
  report.Device = Device;
  report.Result = Result;
  report.Reason = Reason;
  ReportPlay(report);
}

void TEventList::FireDue(TEvent& Item, const QDateTime& Due, const QDateTime& Now) {
  if (Item.FiredAt(Due) || !Gate.Allows(Item, Due)) {
    return;
  }
  const qint64 missedS = Due.secsTo(Now);
  if (missedS > kCatchUpS) {
    // Prepared before the clock jumped over it: it must not sound now.
    if (Item.PreparedDue() == Due) {
      Item.Unprepare();
    }
    Item.MarkFired(Due);
    ReportFiring(Item, Due, QDateTime(), TPlayResult::Skipped,
                 "missed by " + std::to_string(missedS) + " s");
    return;
  }
  // A prepared event starts by itself, and tells of it when it is heard.
  if (Item.PreparedDue() == Due) {
    Item.MarkFired(Due);
    return;
  }
  const bool wasStopped = Item.Status() == csStopped;
  // A retry within the second of a failure already told stays quiet.
  Item.fQuietFailures = Item.fFailureReportedDue == Due;
  Item.fFiring = true;
  const bool played = Item.Play();
  Item.fFiring = false;
  Item.fQuietFailures = false;
  const bool late = missedS >= 1;
  if (played) {
    Item.MarkFired(Due);
    if (Item.fPlayer && Item.fPlayer->ReportsStart()) {
      Item.fAwaitingStart = true;
      Item.fAwaitedDue = Due;
      Item.fAwaitedFiredAt = Now;
      Item.fAwaitedFiredSteadyNs = SteadyClockNs();
      Item.fAwaitedLate = late;
    } else {
      ReportFiring(
          Item, Due, Now, late ? TPlayResult::Late : TPlayResult::Played,
          late ? "late by " + std::to_string(Due.msecsTo(Now) / 1000) + " s" : std::string());
    }
  } else if (wasStopped && Item.LastFailureShort() == TEvent::kNoOutput) {
    // An output that is away may be back within the catch-up time (a sound server
    // restarting): tried again by the ticks until then, told once.
    Item.MarkFired(Due);
    Item.fRestartDue = Due;
    Item.fRestartReason = Item.LastFailureShort();
  } else if (wasStopped && Item.fFailureReportedDue != Due) {
    // Tried again by the next tick of its second; told once.
    Item.fFailureReportedDue = Due;
    ReportFiring(Item, Due, QDateTime(), TPlayResult::Failed, Item.LastFailureShort());
  }
}

void TEventList::TickerTimer() {
  if (fItems.empty()) {
    fLastTickSecond = -1;
    return;
  }
  const QDateTime now = fTicker->Now();
  const qint64 nowSecond = now.toSecsSinceEpoch();
  // The seconds since the last tick, this one's included; a clock set back walks only its
  // own second (what fired already that day stays fired).
  qint64 from = nowSecond;
  if (fLastTickSecond >= 0 && fLastTickSecond < nowSecond) {
    from = std::max(fLastTickSecond + 1, nowSecond - kWalkLimitS);
  }
  fLastTickSecond = nowSecond;
  const QTimeZone zone = now.timeZone();
  for (qint64 second = from; second <= nowSecond; ++second) {
    const QDateTime due = QDateTime::fromSecsSinceEpoch(second, zone);
    const uint32_t ofDay = SecondsSinceMidnight(due);
    const int weekday = due.date().dayOfWeek();
    // By index: a Play may notify the window, which must not invalidate this walk.
    for (size_t i = 0; i < fItems.size(); ++i) {
      TEvent& item = *fItems[i];
      if (item.TimeSeconds == ofDay && item.DayFlag(weekday)) {
        FireDue(item, due, now);
      }
    }
  }
  SettleStarts(now);
  RefreshPreparation(now);
}

void TEventList::SettleStarts(const QDateTime& Now) {
  for (size_t i = 0; i < fItems.size(); ++i) {
    SettleStart(*fItems[i], Now);
  }
}

void TEventList::SettleStart(TEvent& Item, const QDateTime& Now) {
  // A start whose second has come, or one asked of Play, that will never be heard.
  const bool preparedStarting = Item.fPreparedDue.isValid() && Item.fPreparedDue <= Now;
  std::string why;
  if ((preparedStarting || Item.fAwaitingStart) && Item.fPlayer && Item.fPlayer->StartLost(why)) {
    const QDateTime due = preparedStarting ? Item.fPreparedDue : Item.fAwaitedDue;
    Item.fPreparedDue = QDateTime();
    Item.fAwaitingStart = false;
    Item.fRestarting = false;
    Item.fPlayer->Stop();
    Item.SetStatus(csStopped);
    if (why == "missed") {
      ReportFiring(Item, due, QDateTime(), TPlayResult::Skipped,
                   "missed by " + std::to_string(due.secsTo(Now)) + " s");
      return;
    }
    if (why == TEventPlayer::kAlarmSounding) {
      ReportFiring(Item, due, QDateTime(), TPlayResult::Skipped, why);
      return;
    }
    if (why == TEventPlayer::kLostWhileSounding) {
      ReportFiring(Item, due, QDateTime(), TPlayResult::Failed, "output lost");
      return;
    }
    Item.fRestartDue = due;
    Item.fRestartReason = why;
  }
  if (!Item.fRestartDue.isValid()) {
    return;
  }
  const QDateTime due = Item.fRestartDue;
  const qint64 missedS = due.secsTo(Now);
  if (missedS > kCatchUpS) {
    Item.fRestartDue = QDateTime();
    ReportFiring(Item, due, QDateTime(), TPlayResult::Failed, Item.fRestartReason);
    return;
  }
  // From its beginning, on whatever output answers now; a refusal is tried again next tick.
  Item.fQuietFailures = true;
  Item.fFiring = true;
  const bool played = Item.Status() == csStopped && Item.Play();
  Item.fFiring = false;
  Item.fQuietFailures = false;
  if (!played) {
    return;
  }
  Item.fRestartDue = QDateTime();
  if (Item.fPlayer->ReportsStart()) {
    Item.fAwaitingStart = true;
    Item.fRestarting = true;
    Item.fAwaitedDue = due;
    Item.fAwaitedFiredAt = Now;
    Item.fAwaitedFiredSteadyNs = SteadyClockNs();
    Item.fAwaitedLate = missedS >= 1;
  } else {
    ReportFiring(
        Item, due, Now, missedS >= 1 ? TPlayResult::Late : TPlayResult::Played,
        missedS >= 1 ? "late by " + std::to_string(due.msecsTo(Now) / 1000) + " s" : std::string());
  }
}

void TEventList::UnprepareAll() {
  for (size_t i = 0; i < fItems.size(); ++i) {
    fItems[i]->Unprepare();
  }
}

void TEventList::UnprepareComing() {
  const qint64 nowSecond = fTicker->Now().toSecsSinceEpoch();
  for (size_t i = 0; i < fItems.size(); ++i) {
    TEvent& item = *fItems[i];
    if (item.PreparedDue().isValid() && item.PreparedDue().toSecsSinceEpoch() > nowSecond) {
      item.Unprepare();
    }
  }
}

void TEventList::RefreshPreparation() {
  RefreshPreparation(fTicker->Now());
}

void TEventList::RefreshPreparation(const QDateTime& Now) {
  const int64_t steadyNs = SteadyClockNs();
  // A wall clock set or stepped moves every prepared instant: all are made again.
  const qint64 offsetMs = Now.toMSecsSinceEpoch() - steadyNs / 1000000;
  const qint64 nowSecond = Now.toSecsSinceEpoch();
  if (fPrepOffsetKnown && std::abs(offsetMs - fPrepOffsetMs) > kClockJumpMs) {
    if (OnClockJump) {
      OnClockJump(offsetMs - fPrepOffsetMs);
    }
    for (size_t i = 0; i < fItems.size(); ++i) {
      if (fItems[i]->PreparedDue().isValid() &&
          fItems[i]->PreparedDue().toSecsSinceEpoch() > nowSecond) {
        fItems[i]->Unprepare();
      }
    }
  }
  fPrepOffsetKnown = true;
  fPrepOffsetMs = offsetMs;

  std::vector<QDateTime> wanted(fItems.size());
  const QTimeZone zone = Now.timeZone();
  for (qint64 second = nowSecond + 1; second <= nowSecond + kPrepareAheadS; ++second) {
    const QDateTime due = QDateTime::fromSecsSinceEpoch(second, zone);
    const uint32_t ofDay = SecondsSinceMidnight(due);
    const int weekday = due.date().dayOfWeek();
    for (size_t i = 0; i < fItems.size(); ++i) {
      const TEvent& item = *fItems[i];
      if (item.TimeSeconds != ofDay || !item.DayFlag(weekday) || wanted[i].isValid() ||
          item.FiredAt(due) || IsRepeatedWallSecond(due) ||
          !PlaysOnDayKind(item, Gate.DayTypes, due.date()) ||
          (Gate.Holidays != nullptr && SilencingHoliday(*Gate.Holidays, item, due.date()))) {
        continue;
      }
      wanted[i] = due;
    }
  }
  for (size_t i = 0; i < fItems.size(); ++i) {
    TEvent& item = *fItems[i];
    // One whose second has come is starting, or has started: it is left to tell of it. One
    // still to come whose output went away is readied again on the output there now.
    std::string lost;
    if (item.PreparedDue().isValid() && item.PreparedDue().toSecsSinceEpoch() > nowSecond &&
        (item.PreparedDue() != wanted[i] || item.fPreparedFields != item.SoundFields() ||
         (item.fPlayer && item.fPlayer->StartLost(lost)))) {
      item.Unprepare();
    }
    if (wanted[i].isValid() && !item.PreparedDue().isValid()) {
      item.Prepare(wanted[i], steadyNs + Now.msecsTo(wanted[i]) * 1000000);
    }
  }
}

// Settings file

void TEventList::LoadFromXML(pugi::xml_node Node) {
  const pugi::xml_node events = FirstChildElem(Node, "Events");
  if (!events) {
    return;
  }
  for (pugi::xml_node child = events.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    auto item = std::make_unique<TEvent>();
    item->LoadFromXML(child);
    Add(std::move(item));
  }
}

void TEventList::SaveToXML(pugi::xml_node Node) const {
  pugi::xml_node events = Node.append_child("Events");
  for (const auto& item : fItems) {
    item->SaveToXML(events.append_child("Event"));
  }
}
