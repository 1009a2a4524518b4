#pragma once

// An event as the remote API reads and writes it: JSON with readable names. Decoding checks
// every field before anything of the schedule is touched, and names the first bad one.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TEvent;
class TSchedule;
enum class TPriority : uint8_t;

// The fields a request gives; those it leaves out keep what the event had (or the defaults of
// a new one).
struct TEventFields {
  std::optional<std::string> Name;
  std::optional<uint32_t> TimeSeconds;
  // Monday first.
  std::optional<std::array<bool, 7>> Days;
  std::optional<std::string> File;
  std::optional<int32_t> VolumeDb;
  std::optional<int32_t> StartMs;
  std::optional<int32_t> StopMs;
  std::optional<int32_t> FadeInMs;
  std::optional<int32_t> FadeOutMs;
  std::optional<bool> OnHolidays;
  // "" for none; a zone wins over outputs, as when the event plays.
  std::optional<std::string> Zone;
  std::optional<std::vector<std::string>> Outputs;
  std::optional<TPriority> Priority;
  // "Normal" and day types' names; never empty.
  std::optional<std::vector<std::string>> DayTypes;
};

// A request the API refuses: what is wrong, and the field it is in ("" for the body as a
// whole).
struct TFieldError {
  std::string Error;
  std::string Field;
};

// Body is the request's text. On failure returns false and fills Error.
bool DecodeEventFields(std::string_view Body, TEventFields& Fields, TFieldError& Error);

// Writes the given fields into Event. Then checks what only the whole event can tell (a stop
// before the start, fades longer than the sound) and what only Document can (its zones and
// day types); false with Error when it is wrong.
bool ApplyEventFields(const TEventFields& Fields, const TSchedule& Document, TEvent& Event,
                      TFieldError& Error);

// "HH:MM:SS"; a stored time of a day or more reads as it would fire: never, shown as is.
std::string EventTimeText(uint32_t Seconds);
nlohmann::ordered_json EventJson(const TEvent& Event);
// The id as the API shows it: an opaque string.
std::string EventIdText(uint64_t Id);
// The id in a path; nullopt when it cannot be one (any such id is unknown: 404).
std::optional<uint64_t> EventIdFromText(std::string_view Text);

// {"error": ..., "field": ...}
std::string ErrorBody(const TFieldError& Error);

// Compact text; bytes that are not UTF-8 (a name from an old file) are replaced, never thrown.
template <class TJson>
std::string JsonText(const TJson& Value) {
  return Value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}
