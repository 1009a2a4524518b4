#pragma once

// Day types: named timetables ("Exam day") switched on by date. A date with no day type is a
// normal day; each event says which kinds of day it plays on.

#include <QDate>

#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_node;
}

class TEvent;

// The name an event's list uses for a date without a day type.
inline constexpr const char* kNormalDay = "Normal";

// Inclusive: a single day has From == To.
struct TDayRange {
  QDate From;
  QDate To;

  bool Contains(QDate Day) const { return From <= Day && Day <= To; }
  bool IsValid() const;
  bool operator==(const TDayRange& Other) const = default;
};

struct TDayType {
  std::string Name;
  std::vector<TDayRange> Dates;
  // Dates elements that could not be read, as their attributes: written back after the
  // others, so a mistake made by hand is not lost.
  std::vector<std::vector<std::pair<std::string, std::string>>> KeptDates;
  bool operator==(const TDayType& Other) const = default;
};

class TDayTypeList {
 public:
  // In the file's order; where ranges of two types overlap, the earlier type names the day.
  std::vector<TDayType> Items;

  bool Empty() const { return Items.empty(); }
  // The type by its exact name, or nullptr.
  const TDayType* Find(const std::string& Name) const;
  TDayType* Find(const std::string& Name);
  // The same ignoring letter case (calendars spell names as they like).
  const TDayType* FindIgnoringCase(const std::string& Name) const;
  // The type Day has, or nullptr on a normal day.
  const TDayType* TypeOn(QDate Day) const;

  // Root is the document's root element.
  void LoadFromXML(pugi::xml_node Root);
  // Writes nothing at all while the list is empty; after Holidays when there is one.
  void SaveToXML(pugi::xml_node Root) const;

  bool operator==(const TDayTypeList& Other) const = default;
};

// The name of the kind of day Day is: a type's name, or kNormalDay.
std::string DayKindName(const TDayTypeList* Types, QDate Day);

// The rule: on a date of type T exactly the events marked T play, on a normal date the events
// marked Normal (an event marked with nothing is Normal only). Week-day flags and holidays
// are asked apart. None means no day types: every date is normal.
bool PlaysOnDayKind(const TEvent& Event, const TDayTypeList* Types, QDate Day);

// One sentence per Dates element that cannot be used (kept as it was), in the file's order.
std::vector<std::string> DayTypeProblems(const TDayTypeList& List);

// The file's DayTypes attribute: names joined by "|".
std::string JoinDayTypeNames(const std::vector<std::string>& Names);
std::vector<std::string> SplitDayTypeNames(const std::string& Text);
