#include "model/holiday_import.h"

#include <libical/ical.h>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// Bounds the walk through a rule that started long ago or never ends.
constexpr int kMaxOccurrences = 100000;
constexpr int kWindowYears = 2;

struct TComponentFree {
  void operator()(icalcomponent* C) const { icalcomponent_free(C); }
};
using TComponentPtr = std::unique_ptr<icalcomponent, TComponentFree>;

struct TRecurFree {
  void operator()(icalrecur_iterator* I) const { icalrecur_iterator_free(I); }
};

// Hands the parser the text a line at a time.
struct TLineSource {
  std::string_view Rest;
};

char* NextLine(char* Buffer, size_t Size, void* Data) {
  auto& source = *static_cast<TLineSource*>(Data);
  if (source.Rest.empty() || Size < 2) {
    return nullptr;
  }
  const size_t end = source.Rest.find('\n');
  const size_t length =
      std::min(end == std::string_view::npos ? source.Rest.size() : end + 1, Size - 1);
  std::memcpy(Buffer, source.Rest.data(), length);
  Buffer[length] = '\0';
  source.Rest.remove_prefix(length);
  return Buffer;
}

class TUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsUsable(const icaltimetype& T) {
  return !icaltime_is_null_time(T) && QDate(T.year, T.month, T.day).isValid() &&
         (T.is_date || QTime(T.hour, T.minute, T.second).isValid());
}

// The wall clock of Zone at T; a floating time as written. As a UTC value, so the day
// arithmetic below sees no clock changes.
QDateTime WallTime(const icaltimetype& T, const QTimeZone& Zone) {
  if (T.is_date) {
    return QDateTime(QDate(T.year, T.month, T.day), QTime(0, 0), Qt::UTC);
  }
  if (T.zone == nullptr) {
    return QDateTime(QDate(T.year, T.month, T.day), QTime(T.hour, T.minute, T.second), Qt::UTC);
  }
  const qint64 instant = icaltime_as_timet_with_zone(T, T.zone);
  const QDateTime local = QDateTime::fromSecsSinceEpoch(instant, Zone);
  return QDateTime(local.date(), local.time(), Qt::UTC);
}

// Start and end (exclusive, possibly null) of one occurrence as a range of local days.
THoliday RangeOf(const icaltimetype& Start, const icaltimetype& End, const QTimeZone& Zone,
                 const std::string& Name) {
  const QDateTime from = WallTime(Start, Zone);
  THoliday range{from.date(), from.date(), Name};
  if (!icaltime_is_null_time(End)) {
    const QDateTime to = WallTime(End, Zone);
    if (to < from) {
      throw TUnusable("it ends before it begins");
    }
    if (to > from) {
      range.To = to.addSecs(-1).date();
    }
  }
  if (!range.IsValid()) {
    throw TUnusable("its dates cannot be read");
  }
  return range;
}

std::string SummaryOf(icalcomponent* Event) {
  const char* summary = icalcomponent_get_summary(Event);
  std::string text = summary != nullptr ? summary : "";
  const auto blank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

std::optional<std::string> ParseError(icalcomponent* Event) {
  icalproperty* error = icalcomponent_get_first_property(Event, ICAL_XLICERROR_PROPERTY);
  if (error == nullptr) {
    return std::nullopt;
  }
  const char* text = icalproperty_get_xlicerror(error);
  std::string reason = text != nullptr ? text : "";
  // The first sentence says what is wrong; the rest tells what the parser did about it.
  reason = reason.substr(0, reason.find(". "));
  return reason.empty() ? "a line cannot be read" : reason;
}

std::vector<icaltimetype> Starts(icalcomponent* Event, const icaltimetype& Start, QDate WindowEnd) {
  std::vector<icaltimetype> starts;
  icalproperty* rrule = icalcomponent_get_first_property(Event, ICAL_RRULE_PROPERTY);
  icalproperty* rdate = icalcomponent_get_first_property(Event, ICAL_RDATE_PROPERTY);
  if (rrule == nullptr && rdate == nullptr) {
    return {Start};
  }
  starts.push_back(Start);
  for (; rrule != nullptr; rrule = icalcomponent_get_next_property(Event, ICAL_RRULE_PROPERTY)) {
    const std::unique_ptr<icalrecur_iterator, TRecurFree> walk(
        icalrecur_iterator_new(icalproperty_get_rrule(rrule), Start));
    if (!walk) {
      throw TUnusable("its repeat rule cannot be used");
    }
    for (int n = 0; n < kMaxOccurrences; ++n) {
      const icaltimetype next = icalrecur_iterator_next(walk.get());
      if (icaltime_is_null_time(next) || QDate(next.year, next.month, next.day) >= WindowEnd) {
        break;
      }
      starts.push_back(next);
    }
  }
  for (; rdate != nullptr; rdate = icalcomponent_get_next_property(Event, ICAL_RDATE_PROPERTY)) {
    const icaltimetype extra = icalproperty_get_rdate(rdate).time;
    if (IsUsable(extra)) {
      starts.push_back(extra);
    }
  }
  for (icalproperty* exdate = icalcomponent_get_first_property(Event, ICAL_EXDATE_PROPERTY);
       exdate != nullptr; exdate = icalcomponent_get_next_property(Event, ICAL_EXDATE_PROPERTY)) {
    const icaltimetype gone = icalproperty_get_exdate(exdate);
    std::erase_if(starts, [&gone](const icaltimetype& T) {
      return (T.is_date || gone.is_date) ? icaltime_compare_date_only(T, gone) == 0
                                         : icaltime_compare(T, gone) == 0;
    });
  }
  std::sort(starts.begin(), starts.end(), [](const icaltimetype& A, const icaltimetype& B) {
    return icaltime_compare(A, B) < 0;
  });
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const icaltimetype& A, const icaltimetype& B) {
                             return icaltime_compare(A, B) == 0;
                           }),
               starts.end());
  return starts;
}

void ReadEvent(icalcomponent* Event, QDate Today, const QTimeZone& Zone, THolidayImport& Result) {
  const std::string summary = SummaryOf(Event);
  const std::string name = summary.empty() ? "Holiday" : summary;
  try {
    if (const std::optional<std::string> error = ParseError(Event)) {
      throw TUnusable(*error);
    }
    if (icalcomponent_get_status(Event) == ICAL_STATUS_CANCELLED) {
      throw TUnusable("it is cancelled");
    }
    const icaltimetype start = icalcomponent_get_dtstart(Event);
    if (!IsUsable(start)) {
      throw TUnusable("it has no start date");
    }
    icaltimetype end = icaltime_null_time();
    if (icalcomponent_get_first_property(Event, ICAL_DTEND_PROPERTY) != nullptr ||
        icalcomponent_get_first_property(Event, ICAL_DURATION_PROPERTY) != nullptr) {
      end = icalcomponent_get_dtend(Event);
      if (!IsUsable(end)) {
        throw TUnusable("its end cannot be read");
      }
    }
    const QDate windowEnd = Today.addYears(kWindowYears);
    const bool recurring =
        icalcomponent_get_first_property(Event, ICAL_RRULE_PROPERTY) != nullptr ||
        icalcomponent_get_first_property(Event, ICAL_RDATE_PROPERTY) != nullptr;
    const icaldurationtype length = icaltime_is_null_time(end) ? icaldurationtype_null_duration()
                                                               : icaltime_subtract(end, start);
    // Checked on the first occurrence, so a bad entry is named even when none is in range.
    RangeOf(start, end, Zone, name);
    bool anyPast = false;
    bool anyUsed = false;
    for (const icaltimetype& occurrence : Starts(Event, start, windowEnd)) {
      const icaltimetype occurrenceEnd =
          icaltime_is_null_time(end) ? end : icaltime_add(occurrence, length);
      const THoliday range = RangeOf(occurrence, occurrenceEnd, Zone, name);
      if (range.To < Today) {
        anyPast = true;
      } else if (!recurring || range.From < windowEnd) {
        Result.Holidays.push_back(range);
        anyUsed = true;
      }
    }
    if (anyPast && !anyUsed) {
      ++Result.Past;
    }
  } catch (const TUnusable& error) {
    Result.Unusable.push_back({summary.empty() ? "(no summary)" : summary, error.what()});
  }
}

void ReadCalendar(icalcomponent* Calendar, QDate Today, const QTimeZone& Zone,
                  THolidayImport& Result) {
  for (icalcomponent* event = icalcomponent_get_first_component(Calendar, ICAL_VEVENT_COMPONENT);
       event != nullptr;
       event = icalcomponent_get_next_component(Calendar, ICAL_VEVENT_COMPONENT)) {
    ReadEvent(event, Today, Zone, Result);
  }
}

}  // namespace

THolidayImport ReadICalendar(const std::string& Text, QDate Today, const QTimeZone& Zone) {
  // Line by line, so a file cut short still gives the entries before the cut.
  const std::unique_ptr<icalparser, decltype(&icalparser_free)> parser(icalparser_new(),
                                                                       icalparser_free);
  TLineSource source{Text};
  icalparser_set_gen_data(parser.get(), &source);
  std::vector<TComponentPtr> roots;
  for (;;) {
    char* line = icalparser_get_line(parser.get(), NextLine);
    if (icalcomponent* done = icalparser_add_line(parser.get(), line)) {
      roots.emplace_back(done);
    }
    if (line == nullptr) {
      break;
    }
    // Each line is the caller's to free.
    icalmemory_free_buffer(line);
  }
  std::vector<icalcomponent*> calendars;
  for (const TComponentPtr& root : roots) {
    calendars.push_back(root.get());
  }
  // What a cut-short file leaves open; the parser keeps owning it.
  if (icalcomponent* unfinished = icalparser_clean(parser.get())) {
    calendars.push_back(unfinished);
  }
  THolidayImport result;
  bool any = false;
  for (icalcomponent* calendar : calendars) {
    if (icalcomponent_isa(calendar) == ICAL_VCALENDAR_COMPONENT) {
      any = true;
      ReadCalendar(calendar, Today, Zone, result);
    }
  }
  if (!any) {
    throw std::runtime_error("The file holds no calendar");
  }
  return result;
}

THolidayImport ReadICalendarFile(const std::string& FileName, QDate Today, const QTimeZone& Zone) {
  QFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Cannot read \"" + FileName +
                             "\": " + file.errorString().toStdString());
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw std::runtime_error("Cannot read \"" + FileName +
                             "\": " + file.errorString().toStdString());
  }
  try {
    return ReadICalendar(bytes.toStdString(), Today, Zone);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cannot import \"" + FileName + "\": " + error.what());
  }
}

int32_t AddImported(THolidayList& List, const THolidayImport& Import) {
  int32_t added = 0;
  for (const THoliday& holiday : Import.Holidays) {
    if (List.AddUnique(holiday)) {
      ++added;
    }
  }
  return added;
}

std::vector<std::string> DescribeImport(const THolidayImport& Import, int32_t Added) {
  std::vector<std::string> lines;
  std::string summary = std::to_string(Added) + (Added == 1 ? " holiday" : " holidays") + " added";
  const int32_t known = static_cast<int32_t>(Import.Holidays.size()) - Added;
  if (known > 0) {
    summary += ", " + std::to_string(known) + " already there";
  }
  if (Import.Past > 0) {
    summary += ", " + std::to_string(Import.Past) + " already over";
  }
  lines.push_back(summary + ".");
  for (const TUnusableEntry& entry : Import.Unusable) {
    lines.push_back("Not imported: \"" + entry.Summary + "\": " + entry.Reason + ".");
  }
  return lines;
}
