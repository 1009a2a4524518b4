#include "model/holidays.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>

#include <pugixml.hpp>

#include "model/project_classes.h"
#include "model/xml_helpers.h"

namespace {

bool Before(const THoliday& A, const THoliday& B) {
  return std::tie(A.From, A.To, A.Name) < std::tie(B.From, B.To, B.Name);
}

QDate ReadDateAttr(pugi::xml_node Node, const char* Name) {
  return QDate::fromString(QString::fromUtf8(Node.attribute(Name).value()), Qt::ISODate);
}

std::string DateText(QDate Day) {
  return Day.toString(Qt::ISODate).toStdString();
}

}  // namespace

const THoliday& THolidayList::Item(int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw std::out_of_range("Holiday index out of bounds (" + std::to_string(Index) + ")");
  }
  return fItems[static_cast<size_t>(Index)];
}

int32_t THolidayList::Add(THoliday Item) {
  if (!Item.IsValid()) {
    throw std::invalid_argument(
        "A holiday needs a first and a last day, the last not before "
        "the first");
  }
  const auto at = std::upper_bound(fItems.begin(), fItems.end(), Item, Before);
  const auto added = fItems.insert(at, std::move(Item));
  return static_cast<int32_t>(added - fItems.begin());
}

bool THolidayList::AddUnique(THoliday Item) {
  if (std::find(fItems.begin(), fItems.end(), Item) != fItems.end()) {
    return false;
  }
  Add(std::move(Item));
  return true;
}

int32_t THolidayList::Replace(int32_t Index, THoliday Item) {
  this->Item(Index);
  if (!Item.IsValid()) {
    throw std::invalid_argument(
        "A holiday needs a first and a last day, the last not before "
        "the first");
  }
  fItems.erase(fItems.begin() + Index);
  return Add(std::move(Item));
}

void THolidayList::Delete(int32_t Index) {
  Item(Index);
  fItems.erase(fItems.begin() + Index);
}

const THoliday* THolidayList::HolidayOn(QDate Day) const {
  for (const THoliday& item : fItems) {
    if (item.From > Day) {
      break;
    }
    if (item.Contains(Day)) {
      return &item;
    }
  }
  return nullptr;
}

void THolidayList::LoadFromXML(pugi::xml_node Root) {
  fItems.clear();
  const pugi::xml_node holidays = FirstChildElem(Root, "Holidays");
  for (pugi::xml_node child = holidays.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::string_view(child.name()) != "Holiday") {
      continue;
    }
    THoliday item{ReadDateAttr(child, "From"), ReadDateAttr(child, "To"),
                  ReadStrAttr(child, "Name", std::string())};
    if (item.IsValid()) {
      Add(std::move(item));
    }
  }
}

void THolidayList::SaveToXML(pugi::xml_node Root) const {
  if (fItems.empty()) {
    return;
  }
  pugi::xml_node holidays = Root.append_child("Holidays");
  for (const THoliday& item : fItems) {
    pugi::xml_node node = holidays.append_child("Holiday");
    WriteStrAttr(node, "From", DateText(item.From));
    WriteStrAttr(node, "To", DateText(item.To));
    WriteStrAttr(node, "Name", item.Name);
  }
}

const THoliday* SilencingHoliday(const THolidayList& Holidays, const TEvent& Event, QDate Day) {
  return Event.OnHolidays ? nullptr : Holidays.HolidayOn(Day);
}

std::vector<qint64> WallClockInstants(QDate Day, QTime Time, const QTimeZone& Zone) {
  const qint64 asUtc = QDateTime(Day, Time, Qt::UTC).toSecsSinceEpoch();
  if (!Zone.isValid()) {
    return {asUtc};
  }
  // Every offset in force within a day either side; a wall time belongs to an offset when
  // that offset is really in force at the instant it gives.
  const QDateTime from(Day.addDays(-1), QTime(0, 0), Qt::UTC);
  const QDateTime to(Day.addDays(2), QTime(0, 0), Qt::UTC);
  std::set<int> offsets = {Zone.offsetFromUtc(from), Zone.offsetFromUtc(to)};
  for (const QTimeZone::OffsetData& change : Zone.transitions(from, to)) {
    offsets.insert(change.offsetFromUtc);
  }
  std::vector<qint64> instants;
  for (const int offset : offsets) {
    const qint64 instant = asUtc - offset;
    if (Zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(instant, Qt::UTC)) == offset) {
      instants.push_back(instant);
    }
  }
  std::sort(instants.begin(), instants.end());
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  return instants;
}

bool IsRepeatedWallSecond(const QDateTime& Now) {
  const QTime wall = Now.time();
  const std::vector<qint64> instants = WallClockInstants(
      Now.date(), QTime(wall.hour(), wall.minute(), wall.second()), Now.timeZone());
  return instants.size() > 1 && Now.toSecsSinceEpoch() > instants.front();
}

bool TFiringGate::Allows(const TEvent& Event, const QDateTime& Now) {
  if (IsRepeatedWallSecond(Now)) {
    return false;
  }
  if (Holidays != nullptr) {
    if (const THoliday* holiday = SilencingHoliday(*Holidays, Event, Now.date())) {
      const qint64 second = Now.toSecsSinceEpoch();
      if (second != fSkipSecond) {
        fSkipSecond = second;
        fSkipped.clear();
      }
      if (std::find(fSkipped.begin(), fSkipped.end(), &Event) == fSkipped.end()) {
        fSkipped.push_back(&Event);
        if (OnHolidaySkip) {
          OnHolidaySkip(Event, *holiday, Now);
        }
      }
      return false;
    }
  }
  return true;
}
