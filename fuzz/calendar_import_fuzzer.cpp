// Calendar import from arbitrary bytes: it never crashes and stays bounded (libFuzzer's
// -timeout and -rss_limit_mb catch the rest); whatever it imports is a range the holiday
// list takes, and whatever it refuses says why.

#include <QDate>
#include <QTimeZone>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "model/holiday_import.h"

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "calendar fuzzer: %s: %s\n", What, Detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const QTimeZone zone("Europe/Berlin");
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const QDate today(2026, 12, 13);
  THolidayImport import;
  try {
    import = ReadICalendar(input, today, zone);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).empty()) {
      Fail("refused without a reason", "");
    }
    return 0;
  }
  for (const THoliday& holiday : import.Holidays) {
    if (!holiday.IsValid()) {
      Fail("imported a range the list refuses",
           holiday.From.toString(Qt::ISODate).toStdString() + ".." +
               holiday.To.toString(Qt::ISODate).toStdString());
    }
    if (holiday.To < today) {
      Fail("imported a range already over", holiday.Name);
    }
  }
  for (const TUnusableEntry& entry : import.Unusable) {
    if (entry.Summary.empty() || entry.Reason.empty()) {
      Fail("an entry refused without its name or reason", entry.Summary + ": " + entry.Reason);
    }
  }
  THolidayList list;
  const int32_t added = AddImported(list, import);
  if (added != list.Count() || AddImported(list, import) != 0) {
    Fail("importing twice added again", std::to_string(added));
  }
  return 0;
}
