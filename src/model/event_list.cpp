#include <algorithm>
#include <stdexcept>

#include <QTimer>

#include <pugixml.hpp>

#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "model/xml_helpers.h"
#include "support/time_display.h"

namespace {

constexpr int kReconcileIntervalMs = 1000;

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

void TEventList::ReportFiring(const TEvent& Item, const QDateTime& Now, bool Played) {
  TPlayReport report;
  report.Due = QDateTime(Now.date(), QTime(0, 0).addSecs(static_cast<int>(Item.TimeSeconds)),
                         Now.timeZone());
  report.Event = Item.Name();
  report.File = Item.AudioFile;
  report.AudioDevice = Item.AudioDevice;
  if (Played) {
    report.Heard = Now;
    report.Result = TPlayResult::Played;
  } else {
    report.Result = TPlayResult::Failed;
    report.Reason = Item.LastFailureShort();
  }
  ReportPlay(report);
}

void TEventList::TickerTimer() {
  if (fItems.empty()) {
    return;
  }
  const QDateTime now = fTicker->Now();
  const uint32_t second = SecondsSinceMidnight(now);
  const int weekday = now.date().dayOfWeek();
  // By index: a Play may notify the window, which must not invalidate this walk.
  for (size_t i = 0; i < fItems.size(); ++i) {
    TEvent& item = *fItems[i];
    if (item.TimeSeconds == second && item.DayFlag(weekday)) {
      if (!Gate.Allows(item, now)) {
        continue;
      }
      const bool wasStopped = item.Status() == csStopped;
      const bool played = item.Play();
      // A sound still going from the first tick of this second is not a new firing.
      if (played || wasStopped) {
        ReportFiring(item, now, played);
      }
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
