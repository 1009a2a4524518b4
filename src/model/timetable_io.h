#pragma once

// The timetable in and out of the program: events, holidays, day types and their dates as one
// JSON object ("sonarelle-timetable", version 1; docs/timetable.schema.json), or the events
// alone as CSV for spreadsheets. The settings (window, output) are never part of it.

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/day_types.h"
#include "model/holidays.h"

class TEvent;
class TSchedule;
struct TZone;

// A file that cannot be imported; the message names the record and column, or the JSON
// pointer, of the first bad field.
class TTimetableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One event with the remote API's field names (no id): name, time ("HH:MM:SS"), days
// (["Mon", ...]), file, volume_db, start_ms, stop_ms, fade_in_ms, fade_out_ms, on_holidays,
// day_types (["Normal", ...]), and zone, outputs (ids) and priority when they are set. Throws
// TTimetableError for a time that is no second of a day.
nlohmann::ordered_json EventToJson(const TEvent& Event);
// Fills Event from Json, checking every field; Pointer is where Json stands in its document
// ("/events/3"), for the message. KnownDayTypes: the names an event may use besides Normal.
void EventFromJson(const nlohmann::json& Json, const std::string& Pointer,
                   const std::vector<std::string>& KnownDayTypes, TEvent& Event);

struct TTimetable {
  std::vector<std::unique_ptr<TEvent>> Events;
  // Only in JSON: a CSV file holds events alone and leaves the rest as it is.
  bool HasCalendar = false;
  std::vector<THoliday> Holidays;
  TDayTypeList DayTypes;
  // Zones by name with their outputs' ids; only zones the schedule lacks are added.
  std::vector<TZone> Zones;
};

std::string ExportTimetableJson(const TSchedule& Document);
std::string ExportTimetableCsv(const TSchedule& Document);
// "json" or "csv" by the file name's extension, any letter case; empty for another.
std::string TimetableFormatOf(const std::string& FileName);

// Check the whole text before anything is changed; throw TTimetableError naming the first
// bad field. Document gives the day types a CSV's events may name.
TTimetable ParseTimetableJson(const std::string& Text);
TTimetable ParseTimetableCsv(const std::string& Text, const TSchedule& Document);

// Replaces the events (and, from JSON, the holidays and day types) or, with Merge, adds what
// is not there yet: an event equal in every field to one there is not added twice. Returns
// how many events were added.
int32_t ApplyTimetable(TSchedule& Document, TTimetable Timetable, bool Merge);

// RFC 4180: one field as written, and a whole text as records of fields (CR LF or LF ends).
// Throws TTimetableError naming the record for a quote out of place or left open.
std::string CsvField(const std::string& Value);
std::vector<std::vector<std::string>> ParseCsv(const std::string& Text);
