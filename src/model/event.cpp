/*
 * Implements TEvent's own operations: a process-wide id for each new event, copying and clearing
 * settings, trimming the name and clamping the volume. It tells OnStatusChange of real status
 * changes, answers week-day flags and orders events by time. It also reads and writes one Event
 * element of the schedule, with LoadFromXML and SaveToXML paired so that TimeSeconds keeps its
 * 32-bit pattern.
 */
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <pugixml.hpp>

#include "model/project_classes.h"
#include "model/xml_helpers.h"

namespace {

// Events are made on any thread that loads a schedule (tests load several at once).
std::atomic<uint64_t> NextEventId{1};

}  // namespace

// Relaxed order is enough because each id only needs to be distinct; ids start at 1.
TEvent::TEvent() : fId(NextEventId.fetch_add(1, std::memory_order_relaxed)) {}

// Copies settings, not identity: fId and fUID stay, the name is trimmed again, and the copied
// callback hears the reset to stopped if status changes.
void TEvent::Assign(const TEvent& Source) {
  TimeSeconds = Source.TimeSeconds;
  SetName(Source.Name());
  Mon = Source.Mon;
  Tue = Source.Tue;
  Wed = Source.Wed;
  Thu = Source.Thu;
  Fri = Source.Fri;
  Sat = Source.Sat;
  Sun = Source.Sun;
  AudioFile = Source.AudioFile;
  AudioDevice = Source.AudioDevice;
  OnStatusChange = Source.OnStatusChange;
  SetStatus(csStopped);
  RangeEnd = Source.RangeEnd;
  RangeStart = Source.RangeStart;
  FadeInTime = Source.FadeInTime;
  FadeOutTime = Source.FadeOutTime;
  SetVolume(Source.Volume());
  OnHolidays = Source.OnHolidays;
}

void TEvent::Clear() {
  // Week-day flags end all false, unlike a load's Monday-to-Friday default; AudioDevice,
  // OnStatusChange and status are left as they were.
  TimeSeconds = 0;
  SetName(std::string());
  Mon = Tue = Wed = Thu = Fri = Sat = Sun = false;
  AudioFile.clear();
  RangeEnd = 0;
  RangeStart = 0;
  FadeInTime = 0;
  FadeOutTime = 0;
  SetVolume(0);
  OnHolidays = false;
}

void TEvent::SetName(const std::string& Value) {
  // Every byte up to U+0020 is blank here; UTF-8 continuation bytes are all above it.
  const auto blank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
  auto first = std::find_if_not(Value.begin(), Value.end(), blank);
  // The reverse search stops at first, so an all-blank name becomes empty; "  Bell \t" becomes
  // "Bell".
  auto last = std::find_if_not(Value.rbegin(), std::make_reverse_iterator(first), blank).base();
  fName.assign(first, last);
}

void TEvent::SetVolume(int32_t Value) {
  // A value of 5 becomes 0, and -80 becomes -60.
  FVolume = std::clamp(Value, -60, 0);
}

void TEvent::SetStatus(TCueStatus Value) {
  // An unchanged status calls nothing, so repeated stops do not notify again.
  if (fStatus == Value) {
    return;
  }
  fStatus = Value;
  if (OnStatusChange) {
    OnStatusChange(fUID, Value);
  }
}

bool TEvent::DayFlag(int Weekday) const {
  // Uses the numbering of QDate::dayOfWeek, with Monday as 1; 0 from an invalid date, or any other
  // number, gives false.
  switch (Weekday) {
    case 1:
      return Mon;
    case 2:
      return Tue;
    case 3:
      return Wed;
    case 4:
      return Thu;
    case 5:
      return Fri;
    case 6:
      return Sat;
    case 7:
      return Sun;
    default:
      return false;
  }
}

// Gives a three-way result (-1, 0 or 1); SortByTime keeps the pairs that compare below 0.
int32_t CompareEventTimes(const TEvent& A, const TEvent& B) {
  if (A.TimeSeconds == B.TimeSeconds) {
    return 0;
  }
  return A.TimeSeconds > B.TimeSeconds ? 1 : -1;
}

// Settings file

void TEvent::LoadFromXML(pugi::xml_node Node) {
  // The unsigned field keeps the 32-bit pattern, so "-1" reads as 4294967295; so does a time
  // that cannot be read, which must never ring at midnight.
  TimeSeconds = static_cast<uint32_t>(
      ReadIntAttr(Node, "TimeSeconds", Node.attribute("TimeSeconds") ? -1 : 0));
  SetName(ReadStrAttr(Node, "Name", std::string()));
  // A missing flag plays Monday to Friday and not at weekends.
  Mon = ReadBoolAttr(Node, "Mon", true);
  Tue = ReadBoolAttr(Node, "Tue", true);
  Wed = ReadBoolAttr(Node, "Wed", true);
  Thu = ReadBoolAttr(Node, "Thu", true);
  Fri = ReadBoolAttr(Node, "Fri", true);
  Sat = ReadBoolAttr(Node, "Sat", false);
  Sun = ReadBoolAttr(Node, "Sun", false);
  AudioFile = ReadStrAttr(Node, "AudioFile", std::string());
  // Clamped on reading, so an out-of-range volume in the file is changed at the next save.
  SetVolume(ReadIntAttr(Node, "Volume", 0));
  OnHolidays = ReadBoolAttr(Node, "OnHolidays", false);
  // Range and Fade change their fields only when present; otherwise the previous values stay.
  if (const pugi::xml_node range = FirstChildElem(Node, "Range")) {
    RangeStart = ReadIntAttr(range, "Start", 0);
    RangeEnd = ReadIntAttr(range, "End", 0);
  }
  if (const pugi::xml_node fade = FirstChildElem(Node, "Fade")) {
    FadeInTime = ReadIntAttr(fade, "In", 0);
    FadeOutTime = ReadIntAttr(fade, "Out", 0);
  }
}

void TEvent::SaveToXML(pugi::xml_node Node) const {
  // Written as its signed value so that times above 2147483647 read back unchanged.
  WriteIntAttr(Node, "TimeSeconds", static_cast<int32_t>(TimeSeconds));
  WriteStrAttr(Node, "Name", Name());
  WriteBoolAttr(Node, "Mon", Mon);
  WriteBoolAttr(Node, "Tue", Tue);
  WriteBoolAttr(Node, "Wed", Wed);
  WriteBoolAttr(Node, "Thu", Thu);
  WriteBoolAttr(Node, "Fri", Fri);
  WriteBoolAttr(Node, "Sat", Sat);
  WriteBoolAttr(Node, "Sun", Sun);
  WriteStrAttr(Node, "AudioFile", AudioFile);
  WriteIntAttr(Node, "Volume", FVolume);
  // Written only when true; reading defaults to false, so the round trip holds.
  if (OnHolidays) {
    WriteBoolAttr(Node, "OnHolidays", true);
  }
  // Range and Fade are always written, even when all their values are zero.
  pugi::xml_node range = Node.append_child("Range");
  WriteIntAttr(range, "Start", RangeStart);
  WriteIntAttr(range, "End", RangeEnd);
  pugi::xml_node fade = Node.append_child("Fade");
  WriteIntAttr(fade, "In", FadeInTime);
  WriteIntAttr(fade, "Out", FadeOutTime);
}
