/*
 * Keeps holidays sorted by first day, last day and name, and moves them to and from the project's
 * XML. LoadFromXML splits the Holiday elements into usable ones (fItems) and unusable ones
 * (fKept). Each kept entry remembers which usable one it followed, so that WriteOrder can rebuild
 * the file's order for SaveToXML and HolidayProblems. WallClockInstants turns a wall-clock time
 * into real instants across daylight-saving changes. TFiringGate combines that with the day kind
 * and holidays to decide whether a due event plays.
 */
#include "model/holidays.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include <QLocale>

#include <pugixml.hpp>

#include "model/day_types.h"
#include "model/project_classes.h"
#include "model/xml_helpers.h"
#include "support/time_display.h"

namespace {

// A strict weak ordering. Holidays equivalent under it match in all three fields, so binary_search
// on it finds exact duplicates.
bool Before(const THoliday& A, const THoliday& B) {
  return std::tie(A.From, A.To, A.Name) < std::tie(B.From, B.To, B.Name);
}

// A missing or unreadable attribute gives an invalid QDate, which WhyUnusable then reports.
QDate ReadDateAttr(pugi::xml_node Node, const char* Name) {
  return QDate::fromString(QString::fromUtf8(Node.attribute(Name).value()), Qt::ISODate);
}

const char* const kRefused =
    "A holiday needs a first and a last day from 0001-01-01 to 9999-12-31, the last not "
    "before the first";

// Why the element cannot be used; empty when it can.
std::string WhyUnusable(pugi::xml_node Node, const THoliday& Item) {
  // Checks From before To, so the reason names the first day when both are wrong; a missing
  // attribute is told apart from one that is there but unreadable.
  for (const auto& [attribute, day, which] :
       {std::tuple{"From", Item.From, "first"}, std::tuple{"To", Item.To, "last"}}) {
    if (!Node.attribute(attribute)) {
      return std::string("it has no ") + which + " day";
    }
    if (!day.isValid() || day < kFirstHolidayDay || day > kLastHolidayDay) {
      return std::string("its ") + which + " day \"" +
             ToXmlChars(Node.attribute(attribute).value()) + "\" is not a date";
    }
  }
  // Both dates are valid and in range by now, so IsValid can only fail through the last day coming
  // before the first.
  return Item.IsValid() ? std::string() : "it ends before it begins";
}

// What SaveToXML writes, in order: an index into the usable items, or (negative) -1 - the
// index of a kept entry. A kept entry follows the usable one it followed in the file; with
// that one gone, it stands where that one would.
std::vector<int64_t> WriteOrder(const std::vector<THoliday>& Items,
                                const std::vector<TKeptHoliday>& Kept) {
  // The number of usable items written before each kept one.
  std::vector<std::pair<size_t, size_t>> places;
  places.reserve(Kept.size());
  for (size_t k = 0; k < Kept.size(); ++k) {
    size_t slot = 0;
    // Example: copies of After sit at indices 5 to 7 (begin 5, equal 3). AfterEqual 1 gives slot
    // 7, after the second copy. AfterEqual 4 gives slot 8, after all copies. With every copy
    // deleted, equal is 0 and the slot is where After would be inserted.
    if (const std::optional<THoliday>& after = Kept[k].After) {
      const auto [first, last] = std::equal_range(Items.begin(), Items.end(), *after, Before);
      const auto equal = static_cast<size_t>(last - first);
      const auto begin = static_cast<size_t>(first - Items.begin());
      slot = static_cast<size_t>(Kept[k].AfterEqual) < equal
                 ? begin + static_cast<size_t>(Kept[k].AfterEqual) + 1
                 : begin + equal;
    }
    places.emplace_back(slot, k);
  }
  // Stable, so kept entries that share a slot stay in the file's order.
  std::stable_sort(places.begin(), places.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<int64_t> order;
  order.reserve(Items.size() + Kept.size());
  size_t next = 0;
  // Runs one past the last item, so that kept entries with slot Items.size() are written at the
  // end.
  for (size_t i = 0; i <= Items.size(); ++i) {
    for (; next < places.size() && places[next].first == i; ++next) {
      order.push_back(-1 - static_cast<int64_t>(places[next].second));
    }
    if (i < Items.size()) {
      order.push_back(static_cast<int64_t>(i));
    }
  }
  return order;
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
    throw std::invalid_argument(kRefused);
  }
  // upper_bound puts a new item after any equal ones, so equal holidays keep the order they were
  // added in.
  const auto at = std::upper_bound(fItems.begin(), fItems.end(), Item, Before);
  const auto added = fItems.insert(at, std::move(Item));
  return static_cast<int32_t>(added - fItems.begin());
}

bool THolidayList::AddUnique(THoliday Item) {
  // Equal holidays are the ones neither before nor after each other.
  if (std::binary_search(fItems.begin(), fItems.end(), Item, Before)) {
    return false;
  }
  Add(std::move(Item));
  return true;
}

int32_t THolidayList::AddAll(std::vector<THoliday> Items) {
  for (const THoliday& item : Items) {
    if (!item.IsValid()) {
      throw std::invalid_argument(kRefused);
    }
  }
  // Validation above runs before anything changes, so a refused item leaves the list untouched.
  // std::unique compares with operator==, which matches equivalence under Before.
  std::sort(Items.begin(), Items.end(), Before);
  Items.erase(std::unique(Items.begin(), Items.end()), Items.end());
  std::erase_if(Items, [this](const THoliday& Item) {
    return std::binary_search(fItems.begin(), fItems.end(), Item, Before);
  });
  const auto added = static_cast<int32_t>(Items.size());
  const auto middle = static_cast<std::ptrdiff_t>(fItems.size());
  fItems.insert(fItems.end(), std::make_move_iterator(Items.begin()),
                std::make_move_iterator(Items.end()));
  // The appended part is sorted and holds nothing equal to an existing item, so one merge restores
  // the order.
  std::inplace_merge(fItems.begin(), fItems.begin() + middle, fItems.end(), Before);
  return added;
}

int32_t THolidayList::Replace(int32_t Index, THoliday Item) {
  // Called only for its bounds check. Validity is checked before the erase, so either throw leaves
  // the list unchanged.
  this->Item(Index);
  if (!Item.IsValid()) {
    throw std::invalid_argument(kRefused);
  }
  fItems.erase(fItems.begin() + Index);
  return Add(std::move(Item));
}

void THolidayList::Delete(int32_t Index) {
  // Throws std::out_of_range before the erase on a bad index.
  Item(Index);
  fItems.erase(fItems.begin() + Index);
}

const THoliday* THolidayList::HolidayOn(QDate Day) const {
  // Stops at the first holiday beginning after Day. Among overlapping ranges, it returns the one
  // that begins earliest.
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
  Clear();
  const pugi::xml_node holidays = FirstChildElem(Root, "Holidays");
  // How many equal to each usable one came before it, to place the kept ones again.
  std::map<std::tuple<QDate, QDate, std::string>, int32_t> seen;
  std::optional<THoliday> last;
  int32_t lastEqual = 0;
  for (pugi::xml_node child = holidays.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::string_view(child.name()) != "Holiday") {
      continue;
    }
    THoliday item{ReadDateAttr(child, "From"), ReadDateAttr(child, "To"),
                  ReadStrAttr(child, "Name", std::string())};
    std::string why = WhyUnusable(child, item);
    if (why.empty()) {
      lastEqual = seen[std::tie(item.From, item.To, item.Name)]++;
      last = item;
      fItems.push_back(std::move(item));
      continue;
    }
    // last is empty before the first usable item, which gives such a kept entry slot 0.
    TKeptHoliday kept{{}, std::move(why), last, lastEqual};
    for (const pugi::xml_attribute attribute : child.attributes()) {
      // Only what can be written back as XML: a name of bytes that are no characters goes.
      if (const std::string name = attribute.name(); ToXmlChars(name) == name) {
        kept.Attributes.emplace_back(name, ToXmlChars(attribute.value()));
      }
    }
    fKept.push_back(std::move(kept));
  }
  // Sorted once rather than inserted one by one: a long list in reverse order loads in
  // n log n. Stable, so equal ones keep the file's order as Add would.
  std::stable_sort(fItems.begin(), fItems.end(), Before);
}

void THolidayList::SaveToXML(pugi::xml_node Root) const {
  // Writes no empty Holidays element.
  if (fItems.empty() && fKept.empty()) {
    return;
  }
  pugi::xml_node holidays = Root.append_child("Holidays");
  for (const int64_t at : WriteOrder(fItems, fKept)) {
    pugi::xml_node node = holidays.append_child("Holiday");
    // A kept entry is written back from its saved attributes only; its Why is not written.
    if (at < 0) {
      for (const auto& [name, value] : fKept[static_cast<size_t>(-1 - at)].Attributes) {
        node.append_attribute(name.c_str()).set_value(value.c_str());
      }
      continue;
    }
    const THoliday& item = fItems[static_cast<size_t>(at)];
    WriteStrAttr(node, "From", DateText(item.From));
    WriteStrAttr(node, "To", DateText(item.To));
    WriteStrAttr(node, "Name", item.Name);
  }
}

std::vector<std::string> HolidayProblems(const THolidayList& List) {
  std::vector<std::string> problems;
  for (const int64_t at : WriteOrder(List.Items(), List.Kept())) {
    if (at < 0) {
      const TKeptHoliday& kept = List.Kept()[static_cast<size_t>(-1 - at)];
      std::string name;
      for (const auto& [attribute, value] : kept.Attributes) {
        // The name comes from the first Name attribute; it stays empty when there is none.
        if (attribute == "Name") {
          name = DecodeLineBreaks(value);
          break;
        }
      }
      problems.push_back("Holiday \"" + name + "\" is not used: " + kept.Why + ".");
      continue;
    }
    const THoliday& item = List.Items()[static_cast<size_t>(at)];
    if (item.Name.empty()) {
      const QLocale locale;
      problems.push_back("The holiday from " + RegionalDate(item.From, locale).toStdString() +
                         " to " + RegionalDate(item.To, locale).toStdString() + " has no name.");
    }
  }
  return problems;
}

const THoliday* SilencingHoliday(const THolidayList& Holidays, const TEvent& Event, QDate Day) {
  // An event marked to play on holidays is never silenced, whatever the list holds.
  return Event.OnHolidays ? nullptr : Holidays.HolidayOn(Day);
}

std::vector<qint64> WallClockInstants(QDate Day, QTime Time, const QTimeZone& Zone) {
  // The wall time read as if it were UTC; subtracting a zone offset from it gives a candidate
  // instant.
  const qint64 asUtc = QDateTime(Day, Time, Qt::UTC).toSecsSinceEpoch();
  // Without a valid zone, the wall time is taken as UTC.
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
    // Example: the clocks go back at 01:00 UTC from +2h to +1h, and wall time 02:30 is asked for.
    // 02:30 minus 2h is 00:30 UTC, where +2h holds, so it is kept. Minus 1h is 01:30 UTC, where
    // +1h holds, so it is kept too. That gives two instants. In a jump forward, both candidates
    // fail, giving none.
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
  // Milliseconds are dropped, so every moment within the repeated second counts.
  const std::vector<qint64> instants = WallClockInstants(
      Now.date(), QTime(wall.hour(), wall.minute(), wall.second()), Now.timeZone());
  // Only a later pass counts as repeated; the earliest instant of a repeated second still plays.
  return instants.size() > 1 && Now.toSecsSinceEpoch() > instants.front();
}

bool TFiringGate::Allows(const TEvent& Event, const QDateTime& Now) {
  // These two are checked before holidays, so they never reach OnHolidaySkip.
  if (IsRepeatedWallSecond(Now) || !PlaysOnDayKind(Event, DayTypes, Now.date())) {
    return false;
  }
  if (Holidays != nullptr) {
    if (const THoliday* holiday = SilencingHoliday(*Holidays, Event, Now.date())) {
      const qint64 second = Now.toSecsSinceEpoch();
      // A new second starts a fresh list. Within one second, each event, compared by address, is
      // reported once however often the ticker asks.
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
