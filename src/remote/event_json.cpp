/*
 * Turns a JSON request body into an event's changed fields, and an event back into JSON.
 * DecodeEventFields checks each key's type and range on its own and fills the TEventFields members
 * for the keys present. ApplyEventFields then runs the checks that need the schedule and the
 * event's current values. It writes nothing until every check passes, so a rejected request leaves
 * the event as it was. EventJson gives the reply for one event under the same field names, and
 * ErrorBody gives the reply for a TFieldError.
 */
#include "remote/event_json.h"

#include <strings.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "model/project_classes.h"

namespace {

using json = nlohmann::json;

// Index 0 is Monday, which sets the order of days in EventJson and of the flags ApplyEventFields
// writes.
constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The editor's range for the volume.
constexpr int32_t kMinVolumeDb = -60;
constexpr int32_t kMaxVolumeDb = 0;
// Positions and fades are stored as 32-bit milliseconds.
constexpr int64_t kMaxMs = INT32_MAX;

// Always returns false, so callers can end with return Fail(...). Field is "" when the error is
// not about one key.
bool Fail(TFieldError& Error, std::string Text, std::string Field) {
  Error.Error = std::move(Text);
  Error.Field = std::move(Field);
  return false;
}

// Needs exactly eight characters with the colons in place. "07:30:05" gives 7*3600+30*60+5 = 27005
// seconds, and "24:00:00" fails.
bool ReadTime(const std::string& Text, uint32_t& Seconds) {
  if (Text.size() != 8 || Text[2] != ':' || Text[5] != ':') {
    return false;
  }
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const char* first = Text.data() + i * 3;
    const auto [end, ec] = std::from_chars(first, first + 2, parts[i]);
    if (ec != std::errc() || end != first + 2) {
      return false;
    }
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) {
    return false;
  }
  Seconds = static_cast<uint32_t>(parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

// Accepts integers only, so 1.5 and "100" fail. The range 0 to INT32_MAX fits the int32 members.
bool ReadMs(const json& Value, const char* Field, int32_t& Ms, TFieldError& Error) {
  if (!Value.is_number_integer() || Value.get<int64_t>() < 0 || Value.get<int64_t>() > kMaxMs) {
    return Fail(Error, std::string(Field) + " must be a whole number of milliseconds, 0 or more",
                Field);
  }
  Ms = static_cast<int32_t>(Value.get<int64_t>());
  return true;
}

// A list of strings, else nullopt.
std::optional<std::vector<std::string>> Strings(const json& Value) {
  if (!Value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> list;
  for (const json& item : Value) {
    // One item that is not a string rejects the whole list. An empty array gives an empty list.
    if (!item.is_string()) {
      return std::nullopt;
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

}  // namespace

bool DecodeEventFields(std::string_view Body, TEventFields& Fields, TFieldError& Error) {
  // Parsed without exceptions, so invalid JSON yields a discarded value instead of throwing.
  const json body = json::parse(Body.begin(), Body.end(), nullptr, false);
  if (body.is_discarded()) {
    return Fail(Error, "The body is not JSON", "");
  }
  if (!body.is_object()) {
    return Fail(Error, "The body must be a JSON object", "");
  }
  // Built in a local and moved into Fields only at the end, so a failure leaves the caller's
  // Fields unchanged.
  TEventFields fields;
  // Keys are handled in the body's order, and the first bad one ends the call. A key not listed
  // below is an error, not ignored.
  for (const auto& [key, value] : body.items()) {
    if (key == "id") {
      // The server gives ids; one sent back with an event is ignored.
      if (!value.is_string()) {
        return Fail(Error, "id must be a string", key);
      }
    } else if (key == "name") {
      if (!value.is_string()) {
        return Fail(Error, "name must be a string", key);
      }
      fields.Name = value.get<std::string>();
    } else if (key == "time") {
      uint32_t seconds = 0;
      if (!value.is_string() || !ReadTime(value.get<std::string>(), seconds)) {
        return Fail(Error, "time must be \"HH:MM:SS\" within a day", key);
      }
      fields.TimeSeconds = seconds;
    } else if (key == "days") {
      if (!value.is_array()) {
        return Fail(Error, "days must be a list such as [\"Mon\", \"Tue\"]", key);
      }
      // The list replaces all seven flags: a day not named becomes false, an empty list clears
      // every day, and a name given twice is harmless.
      std::array<bool, 7> days{};
      for (const json& day : value) {
        bool known = false;
        for (size_t i = 0; i < kDayNames.size(); ++i) {
          if (day.is_string() && day.get<std::string>() == kDayNames[i]) {
            days[i] = true;
            known = true;
          }
        }
        if (!known) {
          return Fail(Error, "days may hold only Mon, Tue, Wed, Thu, Fri, Sat and Sun", key);
        }
      }
      fields.Days = days;
    } else if (key == "file") {
      if (!value.is_string()) {
        return Fail(Error, "file must be a string", key);
      }
      fields.File = value.get<std::string>();
    } else if (key == "volume_db") {
      if (!value.is_number_integer() || value.get<int64_t>() < kMinVolumeDb ||
          value.get<int64_t>() > kMaxVolumeDb) {
        return Fail(Error, "volume_db must be a whole number from -60 to 0", key);
      }
      fields.VolumeDb = static_cast<int32_t>(value.get<int64_t>());
    } else if (key == "start_ms" || key == "stop_ms" || key == "fade_in_ms" ||
               key == "fade_out_ms") {
      // ReadMs fills Error itself. The conditional below chooses which member receives the checked
      // value.
      int32_t ms = 0;
      if (!ReadMs(value, key.c_str(), ms, Error)) {
        return false;
      }
      (key == "start_ms"     ? fields.StartMs
       : key == "stop_ms"    ? fields.StopMs
       : key == "fade_in_ms" ? fields.FadeInMs
                             : fields.FadeOutMs) = ms;
    } else if (key == "on_holidays") {
      if (!value.is_boolean()) {
        return Fail(Error, "on_holidays must be true or false", key);
      }
      fields.OnHolidays = value.get<bool>();
    } else if (key == "zone") {
      if (!value.is_string()) {
        return Fail(Error, "zone must be a zone's name, or \"\" for none", key);
      }
      fields.Zone = value.get<std::string>();
    } else if (key == "outputs") {
      fields.Outputs = Strings(value);
      if (!fields.Outputs) {
        return Fail(Error, "outputs must be a list of outputs' ids (\"\" for the default output)",
                    key);
      }
    } else if (key == "priority") {
      // Compared with PriorityName in any letter case, so "alarm" is accepted. A value that is not
      // a string matches nothing.
      bool known = false;
      for (const TPriority priority :
           {TPriority::Normal, TPriority::Announcement, TPriority::Alarm}) {
        if (value.is_string() &&
            strcasecmp(value.get<std::string>().c_str(), PriorityName(priority)) == 0) {
          fields.Priority = priority;
          known = true;
        }
      }
      if (!known) {
        return Fail(Error, "priority must be Normal, Announcement or Alarm", key);
      }
    } else if (key == "day_types") {
      fields.DayTypes = Strings(value);
      // An empty list is refused here. Whether the names exist is checked later, in
      // ApplyEventFields, against the schedule.
      if (!fields.DayTypes || fields.DayTypes->empty()) {
        return Fail(Error, "day_types must be a list of kinds of day, such as [\"Normal\"]", key);
      }
    } else {
      return Fail(Error, "Unknown field", key);
    }
  }
  Fields = std::move(fields);
  return true;
}

bool ApplyEventFields(const TEventFields& Fields, const TSchedule& Document, TEvent& Event,
                      TFieldError& Error) {
  // An empty zone means none and needs no lookup.
  if (Fields.Zone && !Fields.Zone->empty() && Document.FindZone(*Fields.Zone) == nullptr) {
    return Fail(Error, "zone \"" + *Fields.Zone + "\" is no zone of the schedule", "zone");
  }
  if (Fields.DayTypes) {
    for (const std::string& name : *Fields.DayTypes) {
      const auto& types = Document.DayTypes.Items;
      // kNormalDay is always allowed. Any other name must equal, case included, the name of a day
      // type of the schedule.
      if (name != kNormalDay && std::none_of(types.begin(), types.end(),
                                             [&name](const auto& T) { return T.Name == name; })) {
        return Fail(Error, "\"" + name + "\" is no day type of the timetable", "day_types");
      }
    }
  }
  // Values not sent fall back to the event's current ones, so a request that changes only
  // fade_in_ms is checked against the stored start and stop. Using int64 keeps start + fadeIn from
  // overflowing.
  const int64_t start = Fields.StartMs.value_or(Event.RangeStart);
  const int64_t stop = Fields.StopMs.value_or(Event.RangeEnd);
  const int64_t fadeIn = Fields.FadeInMs.value_or(Event.FadeInTime);
  const int64_t fadeOut = Fields.FadeOutMs.value_or(Event.FadeOutTime);
  // A stop of 0 plays to the end of the file, whose length is not known here.
  if (stop != 0 && stop <= start) {
    return Fail(Error, "stop_ms must be after start_ms (or 0: the end of the file)", "stop_ms");
  }
  // For example, start 1000, stop 5000, fade-in 3000 and fade-out 1500 fail, since 4000 > 3500.
  // The error names fade_out_ms when it was sent, else fade_in_ms.
  if (stop != 0 && start + fadeIn > stop - fadeOut) {
    return Fail(Error, "The fades are longer than the sound between start_ms and stop_ms",
                Fields.FadeOutMs ? "fade_out_ms" : "fade_in_ms");
  }
  // Every check has passed by this point, so the writes below are never left half done.
  if (Fields.Name) {
    Event.SetName(*Fields.Name);
  }
  if (Fields.TimeSeconds) {
    Event.TimeSeconds = *Fields.TimeSeconds;
  }
  if (Fields.Days) {
    bool* flags[7] = {&Event.Mon, &Event.Tue, &Event.Wed, &Event.Thu,
                      &Event.Fri, &Event.Sat, &Event.Sun};
    for (size_t i = 0; i < 7; ++i) {
      *flags[i] = (*Fields.Days)[i];
    }
  }
  if (Fields.File) {
    Event.AudioFile = *Fields.File;
  }
  if (Fields.VolumeDb) {
    Event.SetVolume(*Fields.VolumeDb);
  }
  // Written even when unchanged, from the merged values checked above.
  Event.RangeStart = static_cast<int32_t>(start);
  Event.RangeEnd = static_cast<int32_t>(stop);
  Event.FadeInTime = static_cast<int32_t>(fadeIn);
  Event.FadeOutTime = static_cast<int32_t>(fadeOut);
  if (Fields.OnHolidays) {
    Event.OnHolidays = *Fields.OnHolidays;
  }
  if (Fields.Zone) {
    Event.Zone = *Fields.Zone;
  }
  if (Fields.Outputs) {
    Event.Outputs = *Fields.Outputs;
  }
  if (Fields.Priority) {
    Event.Priority = *Fields.Priority;
  }
  if (Fields.DayTypes) {
    // Normal days alone are stored as none, as the editor stores them.
    Event.DayTypes = *Fields.DayTypes == std::vector<std::string>{kNormalDay}
                         ? std::vector<std::string>{}
                         : *Fields.DayTypes;
  }
  return true;
}

// 27005 gives "07:30:05". Hours are not wrapped, so 86400 seconds or more shows 24 or more.
std::string EventTimeText(uint32_t Seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", Seconds / 3600, Seconds / 60 % 60,
                Seconds % 60);
  return text;
}

std::string EventIdText(uint64_t Id) {
  return std::to_string(Id);
}

// Accepts only the form EventIdText produces: digits with no sign, no leading zero and nothing
// after them, within 64 bits. So "", "0" and "007" are rejected.
std::optional<uint64_t> EventIdFromText(std::string_view Text) {
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), id);
  if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || Text[0] == '0') {
    return std::nullopt;
  }
  return id;
}

// ordered_json keeps the keys in the order written here. Empty day types are shown as ["Normal"],
// the reverse of what ApplyEventFields stores.
nlohmann::ordered_json EventJson(const TEvent& Event) {
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  // Weekday 1 is named Mon, so days come out Monday first.
  for (int weekday = 1; weekday <= 7; ++weekday) {
    if (Event.DayFlag(weekday)) {
      days.push_back(kDayNames[static_cast<size_t>(weekday - 1)]);
    }
  }
  return {{"id", EventIdText(Event.Id())},
          {"name", Event.Name()},
          {"time", EventTimeText(Event.TimeSeconds)},
          {"days", days},
          {"file", Event.AudioFile},
          {"volume_db", Event.Volume()},
          {"start_ms", Event.RangeStart},
          {"stop_ms", Event.RangeEnd},
          {"fade_in_ms", Event.FadeInTime},
          {"fade_out_ms", Event.FadeOutTime},
          {"on_holidays", Event.OnHolidays},
          {"zone", Event.Zone},
          {"outputs", Event.Outputs},
          {"priority", PriorityName(Event.Priority)},
          {"day_types",
           Event.DayTypes.empty() ? std::vector<std::string>{kNormalDay} : Event.DayTypes}};
}

// Field is "" for an error not tied to a key, such as a body that is not JSON.
std::string ErrorBody(const TFieldError& Error) {
  return JsonText(nlohmann::ordered_json{{"error", Error.Error}, {"field", Error.Field}});
}
