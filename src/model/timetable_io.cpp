/*
 * Converts a schedule's events, holidays, day types and zones to and from a JSON timetable and a
 * CSV list of events, and applies a parsed timetable to a schedule. Both readers end in
 * EventFromJson: each CSV row is first turned into a JSON object, so one set of checks covers both
 * formats. Every error is a TTimetableError that says where it was found, as a JSON pointer or as
 * a record and column. Parsing builds a TTimetable and leaves the schedule alone; only
 * ApplyTimetable changes the schedule, by replacing or by merging.
 */
#include "model/timetable_io.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "model/project_classes.h"

namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// A stored time at or above this is not a second of the day, and EventToJson refuses any event
// that has one.
constexpr uint32_t kSecondsPerDay = 86400;
// Index 0 is Monday. SetDay's flag array and EventToJson's loop over days 1 to 7 both map to these
// names by index.
constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// These give the CSV header's column order, and together with kTargetColumns they are the only
// keys IsEventField accepts.
const std::vector<std::string> kCsvColumns = {
    "name",    "time",       "days",        "file",        "volume_db", "start_ms",
    "stop_ms", "fade_in_ms", "fade_out_ms", "on_holidays", "day_types"};
// Where an event plays and its priority: written only by a timetable that uses them, so one
// that does not is written as before.
const std::vector<std::string> kTargetColumns = {"zone", "outputs", "priority"};

bool IsEventField(const std::string& Name) {
  return std::find(kCsvColumns.begin(), kCsvColumns.end(), Name) != kCsvColumns.end() ||
         std::find(kTargetColumns.begin(), kTargetColumns.end(), Name) != kTargetColumns.end();
}

// A single event with a target is enough for ExportTimetableCsv to add the three target columns to
// every row.
bool HasTarget(const TEvent& Event) {
  return !Event.Zone.empty() || !Event.Outputs.empty() || Event.Priority != TPriority::Normal;
}

// Output ids joined by "|" in a CSV cell; "" (the default output) stays a place of its own.
std::string JoinOutputs(const std::vector<std::string>& Ids) {
  // For example, {"a","","b"} gives "a||b", which SplitOutputs turns back into the same three ids.
  std::string text;
  for (size_t i = 0; i < Ids.size(); ++i) {
    text += (i == 0 ? "" : "|") + Ids[i];
  }
  return text;
}

std::vector<std::string> SplitOutputs(const std::string& Text) {
  std::vector<std::string> ids;
  // An empty cell means no outputs at all, not one empty id.
  if (Text.empty()) {
    return ids;
  }
  size_t from = 0;
  // Trace for "a||b": the bars at 1 and 2 give "a" and "", and the tail after the last bar gives
  // "b".
  for (size_t bar = Text.find('|'); bar != std::string::npos; bar = Text.find('|', from)) {
    ids.push_back(Text.substr(from, bar - from));
    from = bar + 1;
  }
  ids.push_back(Text.substr(from));
  return ids;
}

std::string DateText(QDate Day) {
  return Day.toString(Qt::ISODate).toStdString();
}

// Seconds must be below kSecondsPerDay. For example, 3725 gives 01:02:05.
std::string TimeText(uint32_t Seconds) {
  return QTime(0, 0).addSecs(static_cast<int>(Seconds)).toString(u"HH:mm:ss").toStdString();
}

std::vector<std::string> DayKinds(const TEvent& Event) {
  // An event with no day types plays on normal days, so exports always list at least kNormalDay;
  // SetDayKinds turns that list back into the empty form.
  return Event.DayTypes.empty() ? std::vector<std::string>{kNormalDay} : Event.DayTypes;
}

// Being [[noreturn]] lets every check below be a bare if with no return after it.
[[noreturn]] void Bad(const std::string& Where, const std::string& What) {
  throw TTimetableError(Where + ": " + What);
}

const json& Member(const json& Object, const std::string& Pointer, const char* Name) {
  const auto at = Object.find(Name);
  if (at == Object.end()) {
    Bad(Pointer, std::string("\"") + Name + "\" is missing");
  }
  return *at;
}

std::string StringAt(const json& Value, const std::string& Pointer) {
  if (!Value.is_string()) {
    Bad(Pointer, "not a text");
  }
  return Value.get<std::string>();
}

// The range is checked on the 64-bit value before narrowing, so the int32_t cast never wraps for
// the ranges used here. For example, -61 for volume_db reports "-61 is not from -60 to 0".
int32_t IntAt(const json& Value, const std::string& Pointer, int64_t Min, int64_t Max) {
  if (!Value.is_number_integer()) {
    Bad(Pointer, "not a whole number");
  }
  const auto value = Value.get<int64_t>();
  if (value < Min || value > Max) {
    Bad(Pointer, std::to_string(value) + " is not from " + std::to_string(Min) + " to " +
                     std::to_string(Max));
  }
  return static_cast<int32_t>(value);
}

QDate DateAt(const json& Value, const std::string& Pointer) {
  const std::string text = StringAt(Value, Pointer);
  const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
  // Besides Qt's ISO parse, the text must be exactly ten characters long, and the date must lie
  // from kFirstHolidayDay to kLastHolidayDay. This applies to both holidays and day-type ranges.
  if (text.size() != 10 || !day.isValid() || day < kFirstHolidayDay || day > kLastHolidayDay) {
    Bad(Pointer, "\"" + text + "\" is not a date as YYYY-MM-DD");
  }
  return day;
}

uint32_t ParseTime(const std::string& Text, const std::string& Where) {
  const QTime time = QTime::fromString(QString::fromStdString(Text), u"HH:mm:ss");
  // The text must be exactly eight characters. For example, "07:05:00" gives 7*3600+5*60 = 25500
  // seconds.
  if (Text.size() != 8 || !time.isValid()) {
    Bad(Where, "\"" + Text + "\" is not a time as HH:MM:SS");
  }
  return static_cast<uint32_t>(time.msecsSinceStartOfDay() / 1000);
}

void SetDay(TEvent& Event, size_t Index, bool Value) {
  // The pointers follow kDayNames order; Index must be below 7.
  bool* const flags[] = {&Event.Mon, &Event.Tue, &Event.Wed, &Event.Thu,
                         &Event.Fri, &Event.Sat, &Event.Sun};
  *flags[Index] = Value;
}

void SetDays(TEvent& Event, const std::vector<std::string>& Names, const std::string& Where) {
  // All seven days are cleared first, so only the listed days end up set. A repeated name just
  // sets its flag again, and an empty list leaves the event on no weekday.
  for (size_t i = 0; i < kDayNames.size(); ++i) {
    SetDay(Event, i, false);
  }
  for (const std::string& name : Names) {
    const auto at = std::find(kDayNames.begin(), kDayNames.end(), name);
    if (at == kDayNames.end()) {
      Bad(Where, "\"" + name + "\" is not a day (Mon Tue Wed Thu Fri Sat Sun)");
    }
    SetDay(Event, static_cast<size_t>(at - kDayNames.begin()), true);
  }
}

void SetDayKinds(TEvent& Event, const std::vector<std::string>& Names,
                 const std::vector<std::string>& Known, const std::string& Where) {
  for (const std::string& name : Names) {
    // Every name must be kNormalDay or one of Known; unknown names are reported before an empty
    // list is.
    if (name != kNormalDay && std::find(Known.begin(), Known.end(), name) == Known.end()) {
      Bad(Where, "\"" + name + "\" is no day type of the timetable");
    }
  }
  if (Names.empty()) {
    Bad(Where, "an event needs at least one kind of day");
  }
  // A list holding kNormalDay alone is stored as empty, the form DayKinds expands again, so
  // exporting and re-importing keeps the field as it was.
  Event.DayTypes =
      Names == std::vector<std::string>{kNormalDay} ? std::vector<std::string>{} : Names;
}

std::vector<std::string> NamesOf(const TDayTypeList& Types) {
  std::vector<std::string> names;
  for (const TDayType& type : Types.Items) {
    names.push_back(type.Name);
  }
  return names;
}

// A day type's name: used in the file's "|"-joined lists, so it cannot hold one.
void CheckTypeName(const std::string& Name, const std::string& Where) {
  // kNormalDay is reserved, because an event's empty DayTypes already stands for it.
  if (Name.empty() || Name.find('|') != std::string::npos || Name == kNormalDay) {
    Bad(Where, "a day type needs a name without \"|\", other than \"Normal\"");
  }
}

std::string Dump(const ojson& Value) {
  // Text that is no UTF-8 is written with U+FFFD, never refused.
  return Value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Every field that an event's file and sound depend on, to find an equal one.
auto Fields(const TEvent& E) {
  // Tuple comparison gives the std::set in ApplyTimetable its order. DayKinds(E) is used instead
  // of DayTypes, so an empty list and {kNormalDay} count as equal. AudioDevice is not compared.
  return std::tuple(E.Name(), E.TimeSeconds, E.Mon, E.Tue, E.Wed, E.Thu, E.Fri, E.Sat, E.Sun,
                    E.AudioFile, E.Volume(), E.RangeStart, E.RangeEnd, E.FadeInTime, E.FadeOutTime,
                    E.OnHolidays, DayKinds(E), E.Zone, E.Outputs, E.Priority);
}

}  // namespace

ojson EventToJson(const TEvent& Event) {
  // Such an event is refused rather than written, because QTime::addSecs in TimeText would wrap
  // the value past midnight into an ordinary-looking time.
  if (Event.TimeSeconds >= kSecondsPerDay) {
    throw TTimetableError("The event \"" + Event.Name() +
                          "\" has no time of day; set its time before exporting");
  }
  ojson days = ojson::array();
  for (int day = 1; day <= 7; ++day) {
    // Day 1 is written as kDayNames[0], "Mon", and day 7 as "Sun".
    if (Event.DayFlag(day)) {
      days.push_back(kDayNames[static_cast<size_t>(day - 1)]);
    }
  }
  // ordered_json keeps keys in insertion order, so the written object lists its fields in the
  // order set below.
  ojson out;
  out["name"] = Event.Name();
  out["time"] = TimeText(Event.TimeSeconds);
  out["days"] = days;
  out["file"] = Event.AudioFile;
  out["volume_db"] = Event.Volume();
  out["start_ms"] = Event.RangeStart;
  out["stop_ms"] = Event.RangeEnd;
  out["fade_in_ms"] = Event.FadeInTime;
  out["fade_out_ms"] = Event.FadeOutTime;
  out["on_holidays"] = Event.OnHolidays;
  out["day_types"] = DayKinds(Event);
  // Target fields are written only when they are set, so an event without them produces the same
  // object as before.
  if (!Event.Zone.empty()) {
    out["zone"] = Event.Zone;
  }
  if (!Event.Outputs.empty()) {
    out["outputs"] = Event.Outputs;
  }
  if (Event.Priority != TPriority::Normal) {
    out["priority"] = PriorityName(Event.Priority);
  }
  return out;
}

void EventFromJson(const json& Json, const std::string& Pointer,
                   const std::vector<std::string>& KnownDayTypes, TEvent& Event) {
  if (!Json.is_object()) {
    Bad(Pointer, "not an object");
  }
  // Unknown keys are refused before anything is read, so a misspelt optional field is an error
  // instead of being silently dropped.
  for (const auto& [key, value] : Json.items()) {
    if (!IsEventField(key)) {
      Bad(Pointer + "/" + key, "not a field of an event");
    }
  }
  // This builds child pointers such as "/events/3/time" for error messages.
  const auto at = [&Pointer](const char* Name) { return Pointer + "/" + Name; };
  Event.SetName(StringAt(Member(Json, Pointer, "name"), at("name")));
  Event.TimeSeconds = ParseTime(StringAt(Member(Json, Pointer, "time"), at("time")), at("time"));
  const json& days = Member(Json, Pointer, "days");
  if (!days.is_array()) {
    Bad(at("days"), "not a list");
  }
  std::vector<std::string> dayNames;
  for (size_t i = 0; i < days.size(); ++i) {
    dayNames.push_back(StringAt(days[i], at("days") + "/" + std::to_string(i)));
  }
  SetDays(Event, dayNames, at("days"));
  Event.AudioFile = StringAt(Member(Json, Pointer, "file"), at("file"));
  // An absent number reads as 0; a present one must be a whole number within Min to Max.
  const auto optionalInt = [&](const char* Name, int64_t Min, int64_t Max) {
    return Json.contains(Name) ? IntAt(Json[Name], at(Name), Min, Max) : 0;
  };
  Event.SetVolume(optionalInt("volume_db", -60, 0));
  Event.RangeStart = optionalInt("start_ms", 0, INT32_MAX);
  Event.RangeEnd = optionalInt("stop_ms", 0, INT32_MAX);
  Event.FadeInTime = optionalInt("fade_in_ms", 0, INT32_MAX);
  Event.FadeOutTime = optionalInt("fade_out_ms", 0, INT32_MAX);
  // Each absent optional field is reset here instead of keeping whatever Event held before.
  Event.OnHolidays = false;
  if (Json.contains("on_holidays")) {
    if (!Json["on_holidays"].is_boolean()) {
      Bad(at("on_holidays"), "not true or false");
    }
    Event.OnHolidays = Json["on_holidays"].get<bool>();
  }
  // Without day_types the event plays on normal days. An explicitly empty list reaches SetDayKinds
  // and is refused there.
  std::vector<std::string> kinds{kNormalDay};
  if (Json.contains("day_types")) {
    const json& list = Json["day_types"];
    if (!list.is_array()) {
      Bad(at("day_types"), "not a list");
    }
    kinds.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      kinds.push_back(StringAt(list[i], at("day_types") + "/" + std::to_string(i)));
    }
  }
  SetDayKinds(Event, kinds, KnownDayTypes, at("day_types"));
  Event.Zone = Json.contains("zone") ? StringAt(Json["zone"], at("zone")) : std::string();
  Event.Outputs.clear();
  if (Json.contains("outputs")) {
    const json& list = Json["outputs"];
    if (!list.is_array()) {
      Bad(at("outputs"), "not a list");
    }
    for (size_t i = 0; i < list.size(); ++i) {
      Event.Outputs.push_back(StringAt(list[i], at("outputs") + "/" + std::to_string(i)));
    }
  }
  Event.Priority = TPriority::Normal;
  if (Json.contains("priority")) {
    const std::string name = StringAt(Json["priority"], at("priority"));
    Event.Priority = PriorityFromName(name);
    // A result of Normal is accepted only when the text itself is "Normal" in any letter case; any
    // other name that yields Normal is refused.
    if (Event.Priority == TPriority::Normal && strcasecmp(name.c_str(), "Normal") != 0) {
      Bad(at("priority"), "\"" + name + "\" is not Normal, Announcement or Alarm");
    }
  }
}

// A single event without a time of day makes EventToJson throw and stops the whole export.
// Holidays, day types and zones are written in the schedule's order.
std::string ExportTimetableJson(const TSchedule& Document) {
  ojson out;
  out["format"] = "sonarelle-timetable";
  out["version"] = 1;
  out["events"] = ojson::array();
  for (int32_t i = 0; i < Document.Events->Count(); ++i) {
    out["events"].push_back(EventToJson(*Document.Events->GetItem(i)));
  }
  out["holidays"] = ojson::array();
  for (const THoliday& holiday : Document.Holidays.Items()) {
    out["holidays"].push_back(
        {{"name", holiday.Name}, {"from", DateText(holiday.From)}, {"to", DateText(holiday.To)}});
  }
  out["day_types"] = ojson::array();
  for (const TDayType& type : Document.DayTypes.Items) {
    ojson dates = ojson::array();
    for (const TDayRange& range : type.Dates) {
      dates.push_back({{"from", DateText(range.From)}, {"to", DateText(range.To)}});
    }
    out["day_types"].push_back({{"name", type.Name}, {"dates", dates}});
  }
  out["zones"] = ojson::array();
  for (const TZone& zone : Document.Zones) {
    out["zones"].push_back({{"name", zone.Name}, {"outputs", zone.Outputs}});
  }
  return Dump(out);
}

TTimetable ParseTimetableJson(const std::string& Text) {
  json document;
  try {
    // Parse errors are rethrown as TTimetableError, so callers catch a single type.
    document = json::parse(Text);
  } catch (const json::parse_error& error) {
    throw TTimetableError(std::string("Not JSON: ") + error.what());
  }
  if (!document.is_object()) {
    Bad("/", "not an object");
  }
  // Comparing the JSON value with a string also fails when the value is not a string at all.
  if (!document.contains("format") || document["format"] != "sonarelle-timetable") {
    Bad("/format", "not \"sonarelle-timetable\"");
  }
  if (!document.contains("version") || document["version"] != 1) {
    Bad("/version", "only version 1 can be read");
  }
  // An absent list reads as empty. The static empty array outlives each call, so the returned
  // reference stays valid.
  const auto list = [&document](const char* Name) -> const json& {
    static const json empty = json::array();
    if (!document.contains(Name)) {
      return empty;
    }
    if (!document[Name].is_array()) {
      Bad(std::string("/") + Name, "not a list");
    }
    return document[Name];
  };
  TTimetable result;
  // HasCalendar tells ApplyTimetable to replace or merge holidays and day types; ParseTimetableCsv
  // does not set it.
  result.HasCalendar = true;
  const json& types = list("day_types");
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string at = "/day_types/" + std::to_string(i);
    if (!types[i].is_object()) {
      Bad(at, "not an object");
    }
    TDayType type;
    type.Name = StringAt(Member(types[i], at, "name"), at + "/name");
    CheckTypeName(type.Name, at + "/name");
    // Day-type names must be unique within the file, because events refer to them by name.
    if (result.DayTypes.Find(type.Name) != nullptr) {
      Bad(at + "/name", "\"" + type.Name + "\" is named twice");
    }
    const json& dates = Member(types[i], at, "dates");
    if (!dates.is_array()) {
      Bad(at + "/dates", "not a list");
    }
    for (size_t d = 0; d < dates.size(); ++d) {
      const std::string dat = at + "/dates/" + std::to_string(d);
      if (!dates[d].is_object()) {
        Bad(dat, "not an object");
      }
      const TDayRange range{DateAt(Member(dates[d], dat, "from"), dat + "/from"),
                            DateAt(Member(dates[d], dat, "to"), dat + "/to")};
      if (!range.IsValid()) {
        Bad(dat + "/to", "the last day is before the first");
      }
      type.Dates.push_back(range);
    }
    result.DayTypes.Items.push_back(std::move(type));
  }
  const json& holidays = list("holidays");
  for (size_t i = 0; i < holidays.size(); ++i) {
    const std::string at = "/holidays/" + std::to_string(i);
    if (!holidays[i].is_object()) {
      Bad(at, "not an object");
    }
    THoliday holiday{DateAt(Member(holidays[i], at, "from"), at + "/from"),
                     DateAt(Member(holidays[i], at, "to"), at + "/to"),
                     StringAt(Member(holidays[i], at, "name"), at + "/name")};
    if (!holiday.IsValid()) {
      Bad(at + "/to", "the last day is before the first");
    }
    result.Holidays.push_back(std::move(holiday));
  }
  const json& zones = list("zones");
  for (size_t i = 0; i < zones.size(); ++i) {
    const std::string at = "/zones/" + std::to_string(i);
    if (!zones[i].is_object()) {
      Bad(at, "not an object");
    }
    TZone zone;
    zone.Name = StringAt(Member(zones[i], at, "name"), at + "/name");
    if (zone.Name.empty()) {
      Bad(at + "/name", "a zone needs a name");
    }
    // Duplicate zone names are found by comparing with every zone read so far.
    for (const TZone& there : result.Zones) {
      if (there.Name == zone.Name) {
        Bad(at + "/name", "\"" + zone.Name + "\" is named twice");
      }
    }
    const json& outputs = Member(zones[i], at, "outputs");
    if (!outputs.is_array()) {
      Bad(at + "/outputs", "not a list");
    }
    for (size_t o = 0; o < outputs.size(); ++o) {
      zone.Outputs.push_back(StringAt(outputs[o], at + "/outputs/" + std::to_string(o)));
    }
    result.Zones.push_back(std::move(zone));
  }
  // Day types are read before events, so each event's day types are checked against the names from
  // this same file.
  const std::vector<std::string> known = NamesOf(result.DayTypes);
  const json& events = list("events");
  for (size_t i = 0; i < events.size(); ++i) {
    // The first bad event throws, and no partial timetable is returned.
    auto event = std::make_unique<TEvent>();
    EventFromJson(events[i], "/events/" + std::to_string(i), known, *event);
    result.Events.push_back(std::move(event));
  }
  return result;
}

std::string CsvField(const std::string& Value) {
  // A field is quoted only when it holds a comma, quote, CR or LF. For example, the value say
  // "hi", now becomes "say ""hi"", now" with the outer quotes added.
  if (Value.find_first_of(",\"\r\n") == std::string::npos) {
    return Value;
  }
  std::string out = "\"";
  for (const char c : Value) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  return out + "\"";
}

// Returns each record as raw field strings. Inside quotes, commas and newlines belong to the
// field; outside quotes, LF or CRLF ends the record.
std::vector<std::vector<std::string>> ParseCsv(const std::string& Text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;     // inside a quoted field
  bool wasQuoted = false;  // the field began with a quote
  bool any = false;        // the record has begun
  // Counts the records already finished, so errors in the header read "Record 0", matching
  // ParseTimetableCsv's numbering.
  const auto record_no = [&records] { return std::to_string(records.size()); };
  const auto endField = [&] {
    record.push_back(std::move(field));
    field.clear();
    wasQuoted = false;
  };
  const auto endRecord = [&] {
    endField();
    records.push_back(std::move(record));
    record.clear();
    any = false;
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < Text.size() && Text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == ',') {
      endField();
      any = true;
    } else if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      endRecord();
    } else if (c == '"') {
      // A quote may only open a field; one appearing after the field's text or after a closed
      // quoted part is refused.
      if (!field.empty() || wasQuoted) {
        throw TTimetableError("Record " + record_no() + ": a quote inside a field not quoted");
      }
      quoted = true;
      wasQuoted = true;
      any = true;
    } else {
      // Once a quoted part has closed, only a comma or a line end may follow.
      if (wasQuoted) {
        throw TTimetableError("Record " + record_no() + ": text after a quoted field's end");
      }
      field += c;
      any = true;
    }
  }
  if (quoted) {
    throw TTimetableError("Record " + record_no() + ": a quoted field is not closed");
  }
  // Text that does not end with a line break still gives its last record. A final line break adds
  // no empty record, because any is false and field is empty by then.
  if (any || !field.empty()) {
    endRecord();
  }
  return records;
}

std::string ExportTimetableCsv(const TSchedule& Document) {
  std::string out;
  const auto row = [&out](const std::vector<std::string>& Fields) {
    for (size_t i = 0; i < Fields.size(); ++i) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely on "text" + std::string&&.
      if (i > 0) {
        out += ',';
      }
      out += CsvField(Fields[i]);
    }
    out += "\r\n";
  };
  // Targets are looked for first, so the header and every row end up with the same number of
  // fields.
  bool targets = false;
  for (int32_t i = 0; i < Document.Events->Count(); ++i) {
    targets = targets || HasTarget(*Document.Events->GetItem(i));
  }
  std::vector<std::string> header = kCsvColumns;
  if (targets) {
    header.insert(header.end(), kTargetColumns.begin(), kTargetColumns.end());
  }
  row(header);
  for (int32_t i = 0; i < Document.Events->Count(); ++i) {
    const TEvent& item = *Document.Events->GetItem(i);
    // Going through EventToJson makes the CSV export refuse the same events as the JSON export and
    // format values the same way.
    const ojson event = EventToJson(item);
    std::string days;
    // Days are joined by spaces, for example "Mon Tue Fri", which the reader splits on spaces
    // again.
    for (const auto& day : event["days"]) {
      if (!days.empty()) {
        days += ' ';
      }
      days += day.get<std::string>();
    }
    std::vector<std::string> fields = {
        event["name"].get<std::string>(),
        event["time"].get<std::string>(),
        days,
        event["file"].get<std::string>(),
        std::to_string(event["volume_db"].get<int>()),
        std::to_string(event["start_ms"].get<int>()),
        std::to_string(event["stop_ms"].get<int>()),
        std::to_string(event["fade_in_ms"].get<int>()),
        std::to_string(event["fade_out_ms"].get<int>()),
        event["on_holidays"].get<bool>() ? "true" : "false",
        JoinDayTypeNames(event["day_types"].get<std::vector<std::string>>())};
    if (targets) {
      fields.push_back(item.Zone);
      fields.push_back(JoinOutputs(item.Outputs));
      fields.push_back(PriorityName(item.Priority));
    }
    row(fields);
  }
  return out;
}

TTimetable ParseTimetableCsv(const std::string& Text, const TSchedule& Document) {
  // A copy is made so that a leading byte-order mark can be removed.
  std::string body = Text;
  // A byte-order mark, as spreadsheets write one.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) {
    body.erase(0, 3);
  }
  const std::vector<std::vector<std::string>> records = ParseCsv(body);
  if (records.empty()) {
    throw TTimetableError("Record 0: the header row is missing");
  }
  const std::vector<std::string>& header = records[0];
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < header.size(); ++i) {
    // Header names must be known fields and unique; column maps each name to its position in the
    // row.
    if (!IsEventField(header[i])) {
      throw TTimetableError("Record 0, column \"" + header[i] + "\": not a field of an event");
    }
    if (!column.emplace(header[i], i).second) {
      throw TTimetableError("Record 0, column \"" + header[i] + "\": named twice");
    }
  }
  // Only these four columns are required; any optional column left out takes EventFromJson's
  // default.
  for (const char* required : {"name", "time", "days", "file"}) {
    if (column.count(required) == 0) {
      throw TTimetableError(std::string("Record 0: the column \"") + required + "\" is missing");
    }
  }
  // CSV carries no day types, so events are checked against the schedule's own.
  const std::vector<std::string> known = NamesOf(Document.DayTypes);
  TTimetable result;
  for (size_t r = 1; r < records.size(); ++r) {
    const std::vector<std::string>& fields = records[r];
    const std::string where = "Record " + std::to_string(r);
    // A blank line between records is no event.
    if (fields.size() == 1 && fields[0].empty()) {
      continue;
    }
    // Every record must have as many fields as the header, so each column index is valid for the
    // lookup below.
    if (fields.size() != header.size()) {
      Bad(where, std::to_string(fields.size()) + " fields where the header has " +
                     std::to_string(header.size()));
    }
    // Through the JSON form, so both formats check fields by one set of rules.
    json event = json::object();
    for (const auto& [name, index] : column) {
      const std::string& value = fields[index];
      const std::string at = where + ", column \"" + name + "\"";
      // Text cells go in as they stand. An empty zone cell gives the empty zone, while an empty
      // priority cell is left out so it reads as Normal.
      if (name == "name" || name == "time" || name == "file" || name == "zone") {
        event[name] = value;
      } else if (name == "outputs") {
        event[name] = SplitOutputs(value);
      } else if (name == "priority") {
        if (!value.empty()) {
          event[name] = value;
        }
      } else if (name == "days") {
        std::vector<std::string> days;
        for (const QString& day : QString::fromStdString(value).split(u' ', Qt::SkipEmptyParts)) {
          days.push_back(day.toStdString());
        }
        event[name] = days;
      } else if (name == "on_holidays") {
        if (value != "true" && value != "false") {
          Bad(at, "\"" + value + "\" is not true or false");
        }
        event[name] = value == "true";
      } else if (name == "day_types") {
        event[name] = SplitDayTypeNames(value);
      } else {
        bool ok = false;
        const qlonglong number = QString::fromStdString(value).toLongLong(&ok);
        // Besides toLongLong's own check, an empty cell, a leading "+" or a leading space is
        // refused. The range is checked afterwards by IntAt.
        if (!ok || value.empty() || value.front() == '+' || value.front() == ' ') {
          Bad(at, "\"" + value + "\" is not a whole number");
        }
        event[name] = number;
      }
    }
    auto item = std::make_unique<TEvent>();
    try {
      // An empty Pointer makes messages begin with "/field", which the handler below rewrites.
      EventFromJson(event, "", known, *item);
    } catch (const TTimetableError& error) {
      // "/time: ..." becomes the record and the column.
      const std::string message = error.what();
      // Trace: "/days/2: \"Xyz\" is not a day ..." gives "days/2" after dropping the leading
      // slash, then "days" once cut at the next slash, and the text after ": " is kept.
      const size_t colon = message.find(": ");
      std::string field =
          colon > 0 && colon != std::string::npos ? message.substr(1, colon - 1) : "";
      field = field.substr(0, field.find('/'));
      throw TTimetableError(where + ", column \"" + field + "\": " + message.substr(colon + 2));
    }
    result.Events.push_back(std::move(item));
  }
  return result;
}

std::string TimetableFormatOf(const std::string& FileName) {
  // Letter case is ignored, so "Plan.JSON" gives "json"; any other ending gives the empty string.
  const QString name = QString::fromStdString(FileName).toLower();
  if (name.endsWith(u".json")) {
    return "json";
  }
  if (name.endsWith(u".csv")) {
    return "csv";
  }
  return {};
}

int32_t ApplyTimetable(TSchedule& Document, TTimetable Timetable, bool Merge) {
  TEventList& events = *Document.Events;
  if (!Merge) {
    // Events that are playing are stopped before the list is emptied.
    events.StopAll();
    events.Clear();
    // A timetable without a calendar (a CSV) replaces only events and leaves the schedule's
    // holidays and day types as they are.
    if (Timetable.HasCalendar) {
      Document.Holidays.Clear();
      // In the list's order first, so that each lands at its end: n log n for a file in any
      // order, where adding them as they come is quadratic. Stable, so equal ones keep the
      // file's order as they would.
      std::stable_sort(Timetable.Holidays.begin(), Timetable.Holidays.end(),
                       [](const THoliday& A, const THoliday& B) {
                         return std::tie(A.From, A.To, A.Name) < std::tie(B.From, B.To, B.Name);
                       });
      for (THoliday& holiday : Timetable.Holidays) {
        Document.Holidays.Add(std::move(holiday));
      }
      // Day types are replaced as a whole, matching the events just imported, which were checked
      // against them.
      Document.DayTypes = std::move(Timetable.DayTypes);
    }
  } else if (Timetable.HasCalendar) {
    // When merging, day types are matched by name: a new name is added whole, and a known name
    // gains only the ranges it lacks.
    Document.Holidays.AddAll(std::move(Timetable.Holidays));
    for (TDayType& type : Timetable.DayTypes.Items) {
      TDayType* there = Document.DayTypes.Find(type.Name);
      if (there == nullptr) {
        Document.DayTypes.Items.push_back(std::move(type));
        continue;
      }
      for (const TDayRange& range : type.Dates) {
        // Only an exact copy of a range is skipped; overlapping but different ranges are both
        // kept.
        if (std::find(there->Dates.begin(), there->Dates.end(), range) == there->Dates.end()) {
          there->Dates.push_back(range);
        }
      }
    }
  }
  // A zone the schedule has keeps its own outputs: each building wires its zones to its own
  // speakers, and a site's leader sends its own.
  for (TZone& zone : Timetable.Zones) {
    if (Document.FindZone(zone.Name) == nullptr) {
      Document.Zones.push_back(std::move(zone));
    }
  }
  int32_t added = 0;
  // Sorted, so a merge of thousands of events compares each with a few, not with all.
  std::set<decltype(Fields(std::declval<const TEvent&>()))> there;
  // The set is filled only when merging; on replace the list has just been emptied.
  for (int32_t i = 0; Merge && i < events.Count(); ++i) {
    there.insert(Fields(*events.GetItem(i)));
  }
  for (std::unique_ptr<TEvent>& event : Timetable.Events) {
    // When merging, insert reports false for an event equal in every Fields entry to one already
    // in the schedule or earlier in this timetable, so such duplicates are dropped; on replace
    // every event is added.
    if (!Merge || there.insert(Fields(*event)).second) {
      // The timetable holds no audio device, so each added event takes the schedule's.
      event->AudioDevice = Document.AudioDevice();
      events.Add(std::move(event));
      ++added;
    }
  }
  // UIDs are set once, after all events have been added.
  events.SetUIDs();
  // The schedule is marked modified even when no event was added.
  Document.SetModified(true);
  return added;
}
