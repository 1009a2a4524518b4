// Export and import of a 2,000-event timetable, as JSON and as CSV, and a merge of it into
// itself (every event compared with every one there).

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "model/project_classes.h"
#include "model/timetable_io.h"

namespace {

constexpr int kEvents = 2000;

using Clock = std::chrono::steady_clock;

// Times one call of Body on the steady clock, in milliseconds.
double MillisecondsOf(const std::function<void()>& Body) {
  const auto start = Clock::now();
  Body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Fill(TSchedule& S) {
  S.DayTypes.Items.push_back({"Exam day", {{QDate(2027, 1, 18), QDate(2027, 1, 19)}}, {}});
  S.Holidays.Add({QDate(2026, 12, 21), QDate(2027, 1, 1), "Winter break"});
  for (int i = 0; i < kEvents; ++i) {
    auto e = std::make_unique<TEvent>();
    // The times are i*37 seconds. Since 37*1999 is 73963, below 86400, every event gets a distinct
    // time and none wraps.
    e->TimeSeconds = static_cast<uint32_t>((i * 37) % 86400);
    // The names contain a double quote and a comma, so both formats must carry those characters
    // through.
    e->SetName("Bell \"" + std::to_string(i) + "\", room " + std::to_string(i % 40));
    e->AudioFile = "/srv/bells/chime " + std::to_string(i % 12) + ".mp3";
    e->Mon = e->Tue = e->Wed = e->Thu = e->Fri = true;
    e->FadeOutTime = 500;
    // Every fifth event gets day types: 400 of the 2,000.
    if (i % 5 == 0) {
      e->DayTypes = {"Normal", "Exam day"};
    }
    S.Events->Add(std::move(e));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TSchedule source;
  Fill(source);
  for (const char* format : {"json", "csv"}) {
    const bool json = std::string(format) == "json";
    std::string text;
    const double exportMs = MillisecondsOf(
        [&] { text = json ? ExportTimetableJson(source) : ExportTimetableCsv(source); });
    TSchedule target;
    // The day types are copied before parsing, because the CSV parser is given the target.
    target.DayTypes = source.DayTypes;
    // The import applies the parsed events with false into the empty target. The merge below then
    // applies them with true into the full target, comparing each against the 2,000 already there;
    // added keeps -1 unless ApplyTimetable returns.
    const double importMs = MillisecondsOf([&] {
      ApplyTimetable(target, json ? ParseTimetableJson(text) : ParseTimetableCsv(text, target),
                     false);
    });
    int32_t added = -1;
    const double mergeMs = MillisecondsOf([&] {
      added = ApplyTimetable(
          target, json ? ParseTimetableJson(text) : ParseTimetableCsv(text, target), true);
    });
    std::printf(
        "%s, %d events, %zu bytes: export %.1f ms, import %.1f ms, merge into itself %.1f ms "
        "(%d added)\n",
        format, kEvents, text.size(), exportMs, importMs, mergeMs, added);
  }
  return 0;
}
