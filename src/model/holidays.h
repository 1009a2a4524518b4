#pragma once

// Holidays: named ranges of local calendar dates on which the schedule stays silent, and the
// rule the ticker asks before each firing.

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

class TEvent;

// Inclusive: a single day has From == To.
struct THoliday {
  QDate From;
  QDate To;
  std::string Name;

  bool Contains(QDate Day) const { return From <= Day && Day <= To; }
  bool IsValid() const { return From.isValid() && To.isValid() && From <= To; }
  bool operator==(const THoliday& Other) const = default;
};

// Kept in order of first day, then last day, then name, so where ranges overlap the one
// that began first gives the day its name.
class THolidayList {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // Throws std::out_of_range outside 0..Count-1.
  const THoliday& Item(int32_t Index) const;
  const std::vector<THoliday>& Items() const { return fItems; }

  // Throws std::invalid_argument for a range without valid dates or ending before it begins.
  // Returns the new index.
  int32_t Add(THoliday Item);
  // Adds nothing when an equal holiday is there already, so an import run twice adds nothing
  // the second time. True when added.
  bool AddUnique(THoliday Item);
  // Returns the index the changed holiday moved to.
  int32_t Replace(int32_t Index, THoliday Item);
  void Delete(int32_t Index);
  void Clear() { fItems.clear(); }

  // The holiday Day falls in, or nullptr.
  const THoliday* HolidayOn(QDate Day) const;

  // Root is the document's root element; entries with unreadable dates are left out.
  void LoadFromXML(pugi::xml_node Root);
  // Writes nothing at all while the list is empty.
  void SaveToXML(pugi::xml_node Root) const;

 private:
  std::vector<THoliday> fItems;
};

// The holiday that keeps Event silent on Day; nullptr when it plays.
const THoliday* SilencingHoliday(const THolidayList& Holidays, const TEvent& Event, QDate Day);

// Every instant (seconds since the epoch, earliest first) at which the clocks of Zone show Time
// on Day: none when the clocks jump over it, two in an hour that is repeated.
std::vector<qint64> WallClockInstants(QDate Day, QTime Time, const QTimeZone& Zone);
// True on the second pass through a repeated hour: Now's wall-clock second was shown already.
bool IsRepeatedWallSecond(const QDateTime& Now);

// An event left silent by a holiday, at the second it was due.
using TOnHolidaySkip =
    std::function<void(const TEvent& Event, const THoliday& Holiday, const QDateTime& At)>;

// What the ticker asks before it plays a due event.
class TFiringGate {
 public:
  // Not owned; none means no holidays.
  const THolidayList* Holidays = nullptr;
  // Told once per event and second, though the ticker asks twice a second. Empty means
  // unassigned. The as-played log records skips from here.
  TOnHolidaySkip OnHolidaySkip;

  // False on a holiday for an event not marked to play on holidays, and on the second pass
  // through a repeated hour, which already played.
  bool Allows(const TEvent& Event, const QDateTime& Now);

 private:
  qint64 fSkipSecond = -1;
  std::vector<const TEvent*> fSkipped;
};
