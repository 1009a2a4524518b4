/*
 * Holds named day types with their inclusive date ranges, reads and writes them in the schedule's
 * XML, and answers which kind of day a date is. Loading puts each usable range in Dates and the
 * attributes of each unusable Dates element in KeptDates. SaveToXML writes both back, and
 * DayTypeProblems explains each kept one. TypeOn scans types in list order, and DayKindName and
 * PlaysOnDayKind build on it. JoinDayTypeNames and SplitDayTypeNames turn an event's list of kinds
 * into a bar-separated attribute and back.
 */
#include "model/day_types.h"

#include <QString>

#include <algorithm>
#include <string_view>

#include <pugixml.hpp>

#include "model/holidays.h"
#include "model/project_classes.h"
#include "model/xml_helpers.h"

namespace {

QDate ReadDateAttr(pugi::xml_node Node, const char* Name) {
  // A missing or malformed attribute gives an invalid QDate, which IsValid then rejects.
  return QDate::fromString(QString::fromUtf8(Node.attribute(Name).value()), Qt::ISODate);
}

std::string DateText(QDate Day) {
  // The ISO form written here is the one ReadDateAttr reads back.
  return Day.toString(Qt::ISODate).toStdString();
}

}  // namespace

bool TDayRange::IsValid() const {
  // The range must run forward and lie within kFirstHolidayDay..kLastHolidayDay; From equal to To
  // is a one-day range.
  return From.isValid() && To.isValid() && From <= To && kFirstHolidayDay <= From &&
         To <= kLastHolidayDay;
}

const TDayType* TDayTypeList::Find(const std::string& Name) const {
  for (const TDayType& type : Items) {
    if (type.Name == Name) {
      return &type;
    }
  }
  return nullptr;
}

TDayType* TDayTypeList::Find(const std::string& Name) {
  // This removes const only from the const search's result; the list itself is not const in this
  // overload.
  return const_cast<TDayType*>(std::as_const(*this).Find(Name));
}

const TDayType* TDayTypeList::FindIgnoringCase(const std::string& Name) const {
  // Only the wanted name is trimmed; stored names are compared as they stand, so a stored " Exam"
  // never matches "exam".
  const QString wanted = QString::fromUtf8(Name).trimmed();
  for (const TDayType& type : Items) {
    if (QString::fromUtf8(type.Name).compare(wanted, Qt::CaseInsensitive) == 0) {
      return &type;
    }
  }
  return nullptr;
}

const TDayType* TDayTypeList::TypeOn(QDate Day) const {
  // The first type in Items with any matching range names the day, whatever later types say.
  for (const TDayType& type : Items) {
    for (const TDayRange& range : type.Dates) {
      if (range.Contains(Day)) {
        return &type;
      }
    }
  }
  return nullptr;
}

void TDayTypeList::LoadFromXML(pugi::xml_node Root) {
  // Cleared first, so a load replaces the list; when the DayTypes node is empty, its first_child
  // is empty too and the list stays empty.
  Items.clear();
  const pugi::xml_node list = FirstChildElem(Root, "DayTypes");
  for (pugi::xml_node node = list.first_child(); node; node = node.next_sibling()) {
    // Text, comments and other elements are passed over and are not kept for saving.
    if (node.type() != pugi::node_element || std::string_view(node.name()) != "DayType") {
      continue;
    }
    TDayType type;
    type.Name = ReadStrAttr(node, "Name", std::string());
    for (pugi::xml_node dates = node.first_child(); dates; dates = dates.next_sibling()) {
      if (dates.type() != pugi::node_element || std::string_view(dates.name()) != "Dates") {
        continue;
      }
      const TDayRange range{ReadDateAttr(dates, "From"), ReadDateAttr(dates, "To")};
      if (range.IsValid()) {
        type.Dates.push_back(range);
        continue;
      }
      // A name that ToXmlChars would change is dropped; values are stored as ToXmlChars returns
      // them.
      std::vector<std::pair<std::string, std::string>> kept;
      for (const pugi::xml_attribute attribute : dates.attributes()) {
        if (const std::string name = attribute.name(); ToXmlChars(name) == name) {
          kept.emplace_back(name, ToXmlChars(attribute.value()));
        }
      }
      type.KeptDates.push_back(std::move(kept));
    }
    Items.push_back(std::move(type));
  }
}

void TDayTypeList::SaveToXML(pugi::xml_node Root) const {
  // An empty list writes no DayTypes element, so files without day types stay as they were.
  if (Items.empty()) {
    return;
  }
  pugi::xml_node list = Root.append_child("DayTypes");
  for (const TDayType& type : Items) {
    pugi::xml_node node = list.append_child("DayType");
    WriteStrAttr(node, "Name", type.Name);
    for (const TDayRange& range : type.Dates) {
      pugi::xml_node dates = node.append_child("Dates");
      WriteStrAttr(dates, "From", DateText(range.From));
      WriteStrAttr(dates, "To", DateText(range.To));
    }
    // Kept elements follow every valid range, so a bad range written before a good one comes back
    // after it.
    for (const auto& kept : type.KeptDates) {
      pugi::xml_node dates = node.append_child("Dates");
      for (const auto& [name, value] : kept) {
        dates.append_attribute(name.c_str()).set_value(value.c_str());
      }
    }
  }
}

std::vector<std::string> DayTypeProblems(const TDayTypeList& List) {
  std::vector<std::string> problems;
  for (const TDayType& type : List.Items) {
    for (const auto& kept : type.KeptDates) {
      // Returns the first pair with that attribute name, or nullptr when the element lacked it.
      const auto valueOf = [&kept](std::string_view Name) -> const std::string* {
        for (const auto& [name, value] : kept) {
          if (name == Name) {
            return &value;
          }
        }
        return nullptr;
      };
      std::string why;
      // From is checked before To, and the first problem found ends the loop, so a range wrong on
      // both sides reports only its first day.
      for (const auto& [attribute, which] : {std::pair{"From", "first"}, {"To", "last"}}) {
        const std::string* value = valueOf(attribute);
        const QDate day = value != nullptr
                              ? QDate::fromString(QString::fromStdString(*value), Qt::ISODate)
                              : QDate();
        if (value == nullptr) {
          why = std::string("it has no ") + which + " day";
        } else if (!day.isValid() || day < kFirstHolidayDay || day > kLastHolidayDay) {
          why = std::string("its ") + which + " day \"" + *value + "\" is not a date";
        }
        if (!why.empty()) {
          break;
        }
      }
      problems.push_back("A date range of day type \"" + type.Name + "\" is not used: " +
                         (why.empty() ? "it ends before it begins" : why) + ".");
    }
  }
  return problems;
}

std::string DayKindName(const TDayTypeList* Types, QDate Day) {
  // Null Types means no day types, so every date is normal.
  const TDayType* type = Types != nullptr ? Types->TypeOn(Day) : nullptr;
  return type != nullptr ? type->Name : std::string(kNormalDay);
}

bool PlaysOnDayKind(const TEvent& Event, const TDayTypeList* Types, QDate Day) {
  const std::string kind = DayKindName(Types, Day);
  // An event with an empty list plays only on normal days; otherwise the match is by exact name,
  // so {"Normal", "Exam day"} plays on both.
  if (Event.DayTypes.empty()) {
    return kind == kNormalDay;
  }
  return std::find(Event.DayTypes.begin(), Event.DayTypes.end(), kind) != Event.DayTypes.end();
}

// {"Normal", "Exam day"} gives "Normal|Exam day"; an empty list gives "".
std::string JoinDayTypeNames(const std::vector<std::string>& Names) {
  std::string text;
  for (const std::string& name : Names) {
    if (!text.empty()) {
      text += '|';
    }
    text += name;
  }
  return text;
}

std::vector<std::string> SplitDayTypeNames(const std::string& Text) {
  std::vector<std::string> names;
  size_t from = 0;
  // Empty text gives no names, so Join of {""} does not round-trip. Otherwise each bar splits:
  // "A|" finds the bar at 1 and pushes "A", then from 2 finds none and pushes "", then stops at 3.
  while (from <= Text.size() && !Text.empty()) {
    const size_t bar = std::min(Text.find('|', from), Text.size());
    names.push_back(Text.substr(from, bar - from));
    from = bar + 1;
  }
  return names;
}
