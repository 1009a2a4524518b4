#include "model/holiday_import.h"

#include <libical/ical.h>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace {

// Bounds on what a calendar may make the import do, whatever it holds. Real calendars stay far
// below each: a school's or an authority's holidays are a few hundred lines.
constexpr int kMaxPerEntry = 10000;     // dates one entry's rule and list give
constexpr int kMaxPerFile = 100000;     // dates all entries' rules and lists give
constexpr int kMaxListed = 100000;      // RDATE and EXDATE values in the file
constexpr size_t kMaxLineValues = 100;  // values per list line handed to the parser
constexpr int kMaxDepth = 32;           // components within components
constexpr size_t kMaxFileBytes = 20 << 20;
constexpr size_t kMaxLineBytes = 1 << 20;
constexpr size_t kMaxLines = 200000;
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

bool SameName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::toupper(static_cast<unsigned char>(X)) ==
                  std::toupper(static_cast<unsigned char>(Y));
         });
}

// Where a content line's value begins: after the first colon outside quotes.
size_t ValueStart(std::string_view Line) {
  bool quoted = false;
  for (size_t i = 0; i < Line.size(); ++i) {
    if (Line[i] == '"') {
      quoted = !quoted;
    } else if (Line[i] == ':' && !quoted) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The text as the parser is to see it, after the checks that keep it bounded: folded lines
// joined, and long lists of dates cut into lines the parser reads whole (it keeps only the
// first 500 values of one line). Throws what it refuses.
std::string Prepared(const std::string& Text) {
  if (Text.size() > kMaxFileBytes) {
    throw std::runtime_error("it is larger than 20 MB");
  }
  std::string out;
  out.reserve(Text.size() + Text.size() / 8);
  size_t lines = 0;
  int depth = 0;
  int zoneAt = 0;  // the depth of the time zone being read; 0 outside
  int listed = 0;
  const auto take = [&](const std::string& Line) {
    if (++lines > kMaxLines) {
      throw std::runtime_error("it has more than " + std::to_string(kMaxLines) + " lines");
    }
    const std::string_view name = std::string_view(Line).substr(0, Line.find_first_of(";:"));
    const size_t valueAt = ValueStart(Line);
    if (valueAt == std::string_view::npos) {
      out.append(Line).append("\r\n");
      return;
    }
    const std::string_view value = std::string_view(Line).substr(valueAt);
    if (SameName(name, "BEGIN")) {
      if (++depth > kMaxDepth) {
        throw std::runtime_error("it has components nested deeper than " +
                                 std::to_string(kMaxDepth) + " levels");
      }
      if (zoneAt == 0 && SameName(value, "VTIMEZONE")) {
        zoneAt = depth;
      }
    } else if (SameName(name, "END")) {
      if (depth == zoneAt) {
        zoneAt = 0;
      }
      depth = std::max(depth - 1, 0);
    } else if (zoneAt != 0 && SameName(name, "RRULE")) {
      // The library works out a zone's clock changes up to the year asked for, each one kept:
      // a zone that changes by the second would fill the memory. Real zones change yearly.
      std::string upper(value);
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
      if (upper.find("FREQ=YEARLY") == std::string::npos) {
        throw std::runtime_error("it has a time zone whose clocks change more often than yearly");
      }
    } else if (SameName(name, "RDATE") || SameName(name, "EXDATE")) {
      const std::string_view head = std::string_view(Line).substr(0, valueAt);
      listed += static_cast<int>(std::count(value.begin(), value.end(), ',')) + 1;
      if (listed > kMaxListed) {
        throw std::runtime_error("it lists more than " + std::to_string(kMaxListed) +
                                 " dates (RDATE, EXDATE)");
      }
      size_t from = 0;
      while (from <= value.size()) {
        size_t cut = from;
        for (size_t n = 0; n < kMaxLineValues && cut != std::string_view::npos; ++n) {
          cut = value.find(',', n == 0 ? cut : cut + 1);
        }
        out.append(head).append(value.substr(from, cut - from)).append("\r\n");
        if (cut == std::string_view::npos) {
          return;
        }
        from = cut + 1;
      }
      return;
    }
    out.append(Line).append("\r\n");
  };
  std::string line;
  bool any = false;
  for (size_t at = 0; at < Text.size();) {
    size_t end = Text.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) {
      end = Text.size();
    }
    std::string_view physical(Text.data() + at, end - at);
    if (!physical.empty() && physical.back() == '\r') {
      physical.remove_suffix(1);
    }
    at = last ? Text.size() : end + 1;
    if (any && !physical.empty() && (physical.front() == ' ' || physical.front() == '\t')) {
      physical.remove_prefix(1);
    } else {
      if (any) {
        take(line);
      }
      line.clear();
      any = true;
    }
    if (line.size() + physical.size() > kMaxLineBytes) {
      throw std::runtime_error("it has a line longer than 1 MB (" + std::to_string(lines + 1) +
                               ". line)");
    }
    line.append(physical);
  }
  if (any) {
    take(line);
  }
  return out;
}

class TUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsUsable(const icaltimetype& T) {
  return !icaltime_is_null_time(T) && QDate(T.year, T.month, T.day).isValid() &&
         (T.is_date || QTime(T.hour, T.minute, T.second).isValid());
}

// A moment as the calendar wrote it: the clock fields as a UTC value (so arithmetic on them
// sees no clock changes and no 32-bit limit), and the zone they are read in.
struct TWhen {
  QDateTime Fields;
  const icaltimezone* Zone = nullptr;  // none: floating, or a date
  bool IsDate = false;
};

TWhen WhenOf(const icaltimetype& T) {
  return {QDateTime(QDate(T.year, T.month, T.day),
                    T.is_date ? QTime(0, 0) : QTime(T.hour, T.minute, T.second), Qt::UTC),
          T.is_date ? nullptr : T.zone, T.is_date != 0};
}

// The instant of W, as a UTC value; a floating time as written.
QDateTime InstantOf(const TWhen& W) {
  if (W.Zone == nullptr) {
    return W.Fields;
  }
  const QDate day = W.Fields.date();
  const QTime time = W.Fields.time();
  // The zone's offset for a year past its last change is that change's.
  icaltimetype fields = icaltime_null_time();
  fields.year = std::min(day.year(), 9999);
  fields.month = day.month();
  fields.day = day.day();
  fields.hour = time.hour();
  fields.minute = time.minute();
  fields.second = time.second();
  int daylight = 0;
  const int offset =
      icaltimezone_get_utc_offset(const_cast<icaltimezone*>(W.Zone), &fields, &daylight);
  return W.Fields.addSecs(-offset);
}

// The wall clock of Zone at W; a floating time or a date as written. As a UTC value, so the
// day arithmetic below sees no clock changes.
QDateTime WallTime(const TWhen& W, const QTimeZone& Zone) {
  if (W.Zone == nullptr) {
    return W.Fields;
  }
  const QDateTime local = InstantOf(W).toTimeZone(Zone);
  return QDateTime(local.date(), local.time(), Qt::UTC);
}

// Start and end (exclusive, none for a single day) of one occurrence as a range of local days.
THoliday RangeOf(const TWhen& Start, const std::optional<TWhen>& End, const QTimeZone& Zone,
                 const std::string& Name) {
  const QDateTime from = WallTime(Start, Zone);
  THoliday range{from.date(), from.date(), Name};
  if (End) {
    const QDateTime to = WallTime(*End, Zone);
    if (to < from) {
      throw TUnusable("it ends before it begins");
    }
    if (to > from) {
      range.To = to.addSecs(-1).date();
    }
  }
  if (range.From.isValid() && range.From < kFirstHolidayDay) {
    throw TUnusable("it begins before 0001-01-01");
  }
  if (range.To.isValid() && range.To > kLastHolidayDay) {
    throw TUnusable("it ends after 9999-12-31");
  }
  if (!range.IsValid()) {
    throw TUnusable("its dates cannot be read");
  }
  return range;
}

// How long an entry lasts: whole days between dates, else seconds between instants, in 64 bits.
struct TLength {
  qint64 Days = 0;
  qint64 Seconds = 0;
};

TWhen Plus(TWhen W, const TLength& Length) {
  W.Fields = W.Fields.addDays(Length.Days).addSecs(Length.Seconds);
  W.IsDate = W.IsDate && Length.Seconds == 0;
  return W;
}

TLength Between(const TWhen& Start, const TWhen& End) {
  if (Start.IsDate && End.IsDate) {
    return {Start.Fields.daysTo(End.Fields), 0};
  }
  return {0, InstantOf(Start).secsTo(InstantOf(End))};
}

std::string SummaryOf(icalcomponent* Event) {
  const char* summary = icalcomponent_get_summary(Event);
  std::string text = summary != nullptr ? summary : "";
  const auto blank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

std::vector<std::string> CategoriesOf(icalcomponent* Event) {
  std::vector<std::string> categories;
  for (icalproperty* property = icalcomponent_get_first_property(Event, ICAL_CATEGORIES_PROPERTY);
       property != nullptr;
       property = icalcomponent_get_next_property(Event, ICAL_CATEGORIES_PROPERTY)) {
    const char* value = icalproperty_get_categories(property);
    // One property may list several, separated by commas.
    for (const QString& part : QString::fromUtf8(value != nullptr ? value : "").split(u',')) {
      if (const QString name = part.trimmed(); !name.isEmpty()) {
        categories.push_back(name.toStdString());
      }
    }
  }
  return categories;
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

bool HasAny(const short* By, size_t Size) {
  return Size > 0 && By[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// A rule that repeats within a day and filters its dates can spin inside the library for hours
// without giving a date we could count (every second until it gives up in the 26th century).
bool MaySpin(const icalrecurrencetype& Rule) {
  if (Rule.freq != ICAL_SECONDLY_RECURRENCE && Rule.freq != ICAL_MINUTELY_RECURRENCE &&
      Rule.freq != ICAL_HOURLY_RECURRENCE) {
    return false;
  }
  return HasAny(Rule.by_second, ICAL_BY_SECOND_SIZE) ||
         HasAny(Rule.by_minute, ICAL_BY_MINUTE_SIZE) || HasAny(Rule.by_hour, ICAL_BY_HOUR_SIZE) ||
         HasAny(Rule.by_day, ICAL_BY_DAY_SIZE) ||
         HasAny(Rule.by_month_day, ICAL_BY_MONTHDAY_SIZE) ||
         HasAny(Rule.by_year_day, ICAL_BY_YEARDAY_SIZE) ||
         HasAny(Rule.by_week_no, ICAL_BY_WEEKNO_SIZE) ||
         HasAny(Rule.by_month, ICAL_BY_MONTH_SIZE) || HasAny(Rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
}

// Dates the file's rules and lists have given so far.
struct TBudget {
  int Used = 0;
};

bool Earlier(const icaltimetype& A, const icaltimetype& B) {
  return icaltime_compare(A, B) < 0;
}

bool EarlierDay(const icaltimetype& A, const icaltimetype& B) {
  return std::tie(A.year, A.month, A.day) < std::tie(B.year, B.month, B.day);
}

std::vector<icaltimetype> Starts(icalcomponent* Event, const icaltimetype& Start, QDate WindowEnd,
                                 TBudget& Budget) {
  icalproperty* rrule = icalcomponent_get_first_property(Event, ICAL_RRULE_PROPERTY);
  icalproperty* rdate = icalcomponent_get_first_property(Event, ICAL_RDATE_PROPERTY);
  if (rrule == nullptr && rdate == nullptr) {
    return {Start};
  }
  std::vector<icaltimetype> starts{Start};
  int given = 0;
  // Counted as they come, so that neither a rule nor a list can make the walk long.
  const auto take = [&](const icaltimetype& T) {
    if (given == kMaxPerEntry) {
      throw TUnusable("it repeats more than " + std::to_string(kMaxPerEntry) + " times");
    }
    if (Budget.Used == kMaxPerFile) {
      throw TUnusable("the file's limit of " + std::to_string(kMaxPerFile) + " dates was reached");
    }
    ++given;
    ++Budget.Used;
    starts.push_back(T);
  };
  for (; rrule != nullptr; rrule = icalcomponent_get_next_property(Event, ICAL_RRULE_PROPERTY)) {
    icalrecurrencetype rule = icalproperty_get_rrule(rrule);
    if (MaySpin(rule)) {
      throw TUnusable("its repeat rule picks times within a day, which a holiday cannot use");
    }
    // Nothing past the window is used, so the rule may end there: a rule no date matches
    // then stops there rather than in the 26th century. Its count is kept here instead,
    // since the library takes a rule with both as malformed.
    const int count = rule.count;
    rule.count = 0;
    icaltimetype until = icaltime_null_time();
    until.year = WindowEnd.year();
    until.month = WindowEnd.month();
    until.day = WindowEnd.day();
    until.is_date = Start.is_date;
    until.zone = Start.is_date ? nullptr : icaltimezone_get_utc_timezone();
    if (icaltime_is_null_time(rule.until) || icaltime_compare(until, rule.until) < 0) {
      rule.until = until;
    }
    const std::unique_ptr<icalrecur_iterator, TRecurFree> walk(icalrecur_iterator_new(rule, Start));
    if (!walk) {
      throw TUnusable("its repeat rule cannot be used");
    }
    for (int n = 0; count <= 0 || n < count; ++n) {
      const icaltimetype next = icalrecur_iterator_next(walk.get());
      if (icaltime_is_null_time(next) || QDate(next.year, next.month, next.day) >= WindowEnd) {
        break;
      }
      take(next);
    }
  }
  for (; rdate != nullptr; rdate = icalcomponent_get_next_property(Event, ICAL_RDATE_PROPERTY)) {
    const icaltimetype extra = icalproperty_get_rdate(rdate).time;
    if (IsUsable(extra)) {
      take(extra);
    }
  }
  // Sorted once, so that a long list of exceptions costs n log n.
  std::vector<icaltimetype> goneTimes;
  std::vector<icaltimetype> goneDays;
  for (icalproperty* exdate = icalcomponent_get_first_property(Event, ICAL_EXDATE_PROPERTY);
       exdate != nullptr; exdate = icalcomponent_get_next_property(Event, ICAL_EXDATE_PROPERTY)) {
    const icaltimetype gone = icalproperty_get_exdate(exdate);
    (gone.is_date ? goneDays : goneTimes).push_back(gone);
  }
  std::sort(goneTimes.begin(), goneTimes.end(), Earlier);
  std::vector<icaltimetype> allDays = goneDays;
  allDays.insert(allDays.end(), goneTimes.begin(), goneTimes.end());
  std::sort(allDays.begin(), allDays.end(), EarlierDay);
  std::sort(goneDays.begin(), goneDays.end(), EarlierDay);
  std::erase_if(starts, [&](const icaltimetype& T) {
    // A date matches any exception on its day; a time, an exception at that instant or on
    // its day when the exception is a date.
    if (T.is_date) {
      return std::binary_search(allDays.begin(), allDays.end(), T, EarlierDay);
    }
    return std::binary_search(goneDays.begin(), goneDays.end(), T, EarlierDay) ||
           std::binary_search(goneTimes.begin(), goneTimes.end(), T, Earlier);
  });
  std::sort(starts.begin(), starts.end(), Earlier);
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const icaltimetype& A, const icaltimetype& B) {
                             return icaltime_compare(A, B) == 0;
                           }),
               starts.end());
  return starts;
}

// The end of Event as written, by DTEND or by DURATION; none without either.
std::optional<TWhen> EndOf(icalcomponent* Event, const icaltimetype& Start) {
  if (icalcomponent_get_first_property(Event, ICAL_DTEND_PROPERTY) != nullptr) {
    const icaltimetype end = icalcomponent_get_dtend(Event);
    if (!IsUsable(end)) {
      throw TUnusable("its end cannot be read");
    }
    return WhenOf(end);
  }
  if (icalproperty* duration = icalcomponent_get_first_property(Event, ICAL_DURATION_PROPERTY)) {
    // Added here rather than by the library, whose sum wraps after 68 years.
    const icaldurationtype d = icalproperty_get_duration(duration);
    if (icaldurationtype_is_bad_duration(d)) {
      throw TUnusable("its end cannot be read");
    }
    const qint64 sign = d.is_neg ? -1 : 1;
    const TLength length{sign * (qint64{d.weeks} * 7 + d.days),
                         sign * (qint64{d.hours} * 3600 + qint64{d.minutes} * 60 + d.seconds)};
    const TWhen end = Plus(WhenOf(Start), length);
    if (!end.Fields.isValid()) {
      throw TUnusable("its end cannot be read");
    }
    return end;
  }
  return std::nullopt;
}

void ReadEvent(icalcomponent* Event, QDate Today, const QTimeZone& Zone, TBudget& Budget,
               THolidayImport& Result) {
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
    const std::optional<TWhen> end = EndOf(Event, start);
    const QDate windowEnd = Today.addYears(kWindowYears);
    const bool recurring =
        icalcomponent_get_first_property(Event, ICAL_RRULE_PROPERTY) != nullptr ||
        icalcomponent_get_first_property(Event, ICAL_RDATE_PROPERTY) != nullptr;
    const TLength length = end ? Between(WhenOf(start), *end) : TLength{};
    // Checked on the first occurrence, so a bad entry is named even when none is in range.
    RangeOf(WhenOf(start), end, Zone, name);
    bool anyPast = false;
    bool anyUsed = false;
    std::vector<THoliday> ranges;
    for (const icaltimetype& occurrence : Starts(Event, start, windowEnd, Budget)) {
      const TWhen from = WhenOf(occurrence);
      const THoliday range =
          RangeOf(from, end ? std::optional<TWhen>(Plus(from, length)) : std::nullopt, Zone, name);
      if (range.To < Today) {
        anyPast = true;
      } else if (!recurring || range.From < windowEnd) {
        ranges.push_back(range);
        anyUsed = true;
      }
    }
    // All of the entry or none of it.
    Result.Holidays.insert(Result.Holidays.end(), ranges.begin(), ranges.end());
    Result.Categories.resize(Result.Holidays.size(), CategoriesOf(Event));
    if (anyPast && !anyUsed) {
      ++Result.Past;
    }
  } catch (const TUnusable& error) {
    Result.Unusable.push_back({summary.empty() ? "(no summary)" : summary, error.what()});
  }
}

void ReadCalendar(icalcomponent* Calendar, QDate Today, const QTimeZone& Zone, TBudget& Budget,
                  THolidayImport& Result) {
  for (icalcomponent* event = icalcomponent_get_first_component(Calendar, ICAL_VEVENT_COMPONENT);
       event != nullptr;
       event = icalcomponent_get_next_component(Calendar, ICAL_VEVENT_COMPONENT)) {
    ReadEvent(event, Today, Zone, Budget, Result);
  }
}

}  // namespace

THolidayImport ReadICalendar(const std::string& Text, QDate Today, const QTimeZone& Zone) {
  const std::string prepared = Prepared(Text);
  // Line by line, so a file cut short still gives the entries before the cut.
  const std::unique_ptr<icalparser, decltype(&icalparser_free)> parser(icalparser_new(),
                                                                       icalparser_free);
  TLineSource source{prepared};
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
  TBudget budget;
  bool any = false;
  for (icalcomponent* calendar : calendars) {
    if (icalcomponent_isa(calendar) == ICAL_VCALENDAR_COMPONENT) {
      any = true;
      ReadCalendar(calendar, Today, Zone, budget, result);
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
  // Read no further than the limit: a device or a huge file is refused without reading it all.
  const QByteArray bytes = file.read(static_cast<qint64>(kMaxFileBytes) + 1);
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
  return List.AddAll(Import.Holidays);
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

const TDayType* DayTypeOfEntry(const TDayTypeList& Types, const std::string& Summary,
                               const std::vector<std::string>& Categories) {
  if (const TDayType* type = Types.FindIgnoringCase(Summary)) {
    return type;
  }
  for (const std::string& category : Categories) {
    if (const TDayType* type = Types.FindIgnoringCase(category)) {
      return type;
    }
  }
  return nullptr;
}

TCalendarPlacement AddImportedCalendar(THolidayList& Holidays, TDayTypeList& Types,
                                       const THolidayImport& Import) {
  TCalendarPlacement placement;
  std::vector<THoliday> holidays;
  std::vector<TCalendarPlacement::TToType> toTypes(Types.Items.size());
  for (size_t i = 0; i < Import.Holidays.size(); ++i) {
    const THoliday& range = Import.Holidays[i];
    const std::vector<std::string> none;
    const TDayType* type = DayTypeOfEntry(
        Types, range.Name, i < Import.Categories.size() ? Import.Categories[i] : none);
    if (type == nullptr) {
      holidays.push_back(range);
      continue;
    }
    const auto at = static_cast<size_t>(type - Types.Items.data());
    TDayType& target = Types.Items[at];
    toTypes[at].Type = target.Name;
    ++toTypes[at].Given;
    const TDayRange dates{range.From, range.To};
    if (std::find(target.Dates.begin(), target.Dates.end(), dates) == target.Dates.end()) {
      target.Dates.push_back(dates);
      ++toTypes[at].Added;
    }
  }
  placement.HolidaysGiven = static_cast<int32_t>(holidays.size());
  placement.HolidaysAdded = Holidays.AddAll(std::move(holidays));
  for (TCalendarPlacement::TToType& toType : toTypes) {
    if (toType.Given > 0) {
      placement.DayTypes.push_back(std::move(toType));
    }
  }
  return placement;
}

std::vector<std::string> DescribeImport(const THolidayImport& Import,
                                        const TCalendarPlacement& Placement) {
  THolidayImport holidaysOnly = Import;
  // The first line counts only what went to the holidays.
  holidaysOnly.Holidays.resize(static_cast<size_t>(Placement.HolidaysGiven));
  std::vector<std::string> lines = DescribeImport(holidaysOnly, Placement.HolidaysAdded);
  for (const TCalendarPlacement::TToType& toType : Placement.DayTypes) {
    std::string line = "Day type \"" + toType.Type + "\": " + std::to_string(toType.Added) +
                       (toType.Added == 1 ? " date range" : " date ranges") + " added";
    if (toType.Given > toType.Added) {
      line += ", " + std::to_string(toType.Given - toType.Added) + " already there";
    }
    lines.push_back(line + ".");
  }
  return lines;
}
