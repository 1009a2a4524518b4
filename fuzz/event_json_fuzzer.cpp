// The remote API's decoding of an event from a request body: any bytes give either fields
// that fit an event or a refusal naming the field, never a crash, and a decoded event writes
// back out as JSON that decodes to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/project_classes.h"
#include "remote/event_json.h"

namespace {

// A schedule with a zone and a day type for events to name.
const TSchedule& Document() {
  static const TSchedule* document = [] {
    auto* made = new TSchedule;
    made->Zones.push_back({"Hall", {"hall_speakers"}});
    made->DayTypes.Items.push_back({"Exam", {}, {}});
    return made;
  }();
  return *document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view body(reinterpret_cast<const char*>(Data), Size);
  TEventFields fields;
  TFieldError error;
  if (!DecodeEventFields(body, fields, error)) {
    if (error.Error.empty()) {
      std::abort();
    }
    return 0;
  }
  TEvent event;
  if (!ApplyEventFields(fields, Document(), event, error)) {
    return 0;
  }
  // What the API answers with must be taken back as it is.
  TEventFields again;
  if (!DecodeEventFields(JsonText(EventJson(event)), again, error)) {
    std::abort();
  }
  TEvent copy;
  if (!ApplyEventFields(again, Document(), copy, error) || copy.Name() != event.Name() ||
      copy.TimeSeconds != event.TimeSeconds || copy.RangeStart != event.RangeStart ||
      copy.RangeEnd != event.RangeEnd || copy.Volume() != event.Volume() ||
      copy.AudioFile != event.AudioFile || copy.Mon != event.Mon || copy.Sun != event.Sun ||
      copy.Zone != event.Zone || copy.Outputs != event.Outputs || copy.Priority != event.Priority ||
      copy.DayTypes != event.DayTypes) {
    std::abort();
  }
  return 0;
}
