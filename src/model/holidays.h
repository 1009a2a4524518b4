#pragma once

// Holidays: named ranges of local calendar dates on which the schedule stays silent, and the
// rule the ticker asks before each firing.

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_node;
}

class TEvent;
class TDayTypeList;

// The days a holiday can name: what the file's four-digit dates can hold.
inline const QDate kFirstHolidayDay{1, 1, 1};
inline const QDate kLastHolidayDay{9999, 12, 31};

// Inclusive: a single day has From == To.
struct THoliday {
  QDate From;
  QDate To;
  std::string Name;

  bool Contains(QDate Day) const { return From <= Day && Day <= To; }
  bool IsValid() const {
    return From.isValid() && To.isValid() && From <= To && kFirstHolidayDay <= From &&
           To <= kLastHolidayDay;
  }
  bool operator==(const THoliday& Other) const = default;
};

// A Holiday element of the file that cannot be used (a date that cannot be read, the last day
// before the first): it silences nothing, but is kept as it was and written back where it
// stood, so that a mistake made by hand is reported rather than lost.
struct TKeptHoliday {
  // Name and value of each attribute, in the file's order.
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Why;
  // The usable holiday it followed in the file, and which of the holidays equal to that one
  // (0: the first); none when it came before every usable one.
  std::optional<THoliday> After;
  int32_t AfterEqual = 0;
};

// Kept in order of first day, then last day, then name, so where ranges overlap the one
// that began first gives the day its name.
class THolidayList {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // Throws std::out_of_range outside 0..Count-1.
  const THoliday& Item(int32_t Index) const;
  const std::vector<THoliday>& Items() const { return fItems; }

  // Throws std::invalid_argument for a range without valid dates, ending before it begins or
  // outside kFirstHolidayDay..kLastHolidayDay. Returns the new index.
  int32_t Add(THoliday Item);
  // Adds nothing when an equal holiday is there already, so an import run twice adds nothing
  // the second time. True when added.
  bool AddUnique(THoliday Item);
  // AddUnique for many at once, in n log n; returns how many were added. Throws as Add does,
  // before adding any, when one of them is refused.
  int32_t AddAll(std::vector<THoliday> Items);
  // Returns the index the changed holiday moved to.
  int32_t Replace(int32_t Index, THoliday Item);
  void Delete(int32_t Index);
  // The kept unusable entries go too.
  void Clear() {
    fItems.clear();
    fKept.clear();
  }

  // The holiday Day falls in, or nullptr.
  const THoliday* HolidayOn(QDate Day) const;

  // Unusable entries of the file, in the file's order.
  const std::vector<TKeptHoliday>& Kept() const { return fKept; }

  // Root is the document's root element; entries that cannot be used are kept apart.
  void LoadFromXML(pugi::xml_node Root);
  // Writes nothing at all while the list is empty.
  void SaveToXML(pugi::xml_node Root) const;

 private:
  std::vector<THoliday> fItems;
  std::vector<TKeptHoliday> fKept;
};

// One sentence per entry that needs the user: each kept unusable entry, each holiday without
// a name. In the file's order of the kept ones, then the list's.
std::vector<std::string> HolidayProblems(const THolidayList& List);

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
  // Not owned; none means every date is a normal day. An event not of the day's kind is not
  // due that day: neither played nor told as skipped.
  const TDayTypeList* DayTypes = nullptr;
  // Told once per event and second, though the ticker asks twice a second. Empty means
  // unassigned. The as-played log records skips from here.
  TOnHolidaySkip OnHolidaySkip;

  // False on a holiday for an event not marked to play on holidays, for an event not of the
  // day's kind, and on the second pass through a repeated hour, which already played.
  bool Allows(const TEvent& Event, const QDateTime& Now);

 private:
  qint64 fSkipSecond = -1;
  std::vector<const TEvent*> fSkipped;
};
