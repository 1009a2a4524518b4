/*
 * Builds the list of what sounds on one calendar date and turns it into printable lines. PlanDay
 * keeps the events whose time, week-day flag and day type fit the date and that no holiday
 * silences. It sets each one's kind from how many wall-clock instants its time has that date in
 * Zone, then sorts them stably by time. DescribeDayPlan reads only the finished plan: it gives a
 * day-type line, then either why nothing plays or one line per firing with its FiringNote and
 * TargetNote.
 */
#include "model/day_plan.h"

#include <QLocale>
#include <QTime>

#include <algorithm>

#include "model/project_classes.h"
#include "support/time_display.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

// Read by people, on the command line and in the Holidays window: the regional formats.
std::string TimeText(uint32_t TimeSeconds) {
  // Only times below a day reach this, so adding them to midnight gives the time of day: 30600
  // becomes 08:30:00, in the regional format.
  return RegionalTime(QTime(0, 0).addSecs(static_cast<int>(TimeSeconds)), QLocale()).toStdString();
}

std::string DateText(QDate Day) {
  return RegionalDate(Day, QLocale()).toStdString();
}

}  // namespace

bool TDayPlan::AnythingPlays() const {
  // Paused counts as silent even with firings listed, and so does a day whose firings are all
  // Skipped.
  return !Paused && std::any_of(Firings.begin(), Firings.end(),
                                [](const TFiring& F) { return F.Kind != TFiringKind::Skipped; });
}

TDayPlan PlanDay(const TEventList& Events, const THolidayList& Holidays,
                 const TDayTypeList& DayTypes, bool Paused, QDate Day, const QTimeZone& Zone) {
  TDayPlan plan;
  plan.Day = Day;
  plan.DayKind = DayKindName(&DayTypes, Day);
  plan.AnyDayTypes = !DayTypes.Empty();
  plan.Paused = Paused;
  if (const THoliday* holiday = Holidays.HolidayOn(Day)) {
    plan.Holiday = *holiday;
  }
  for (int32_t i = 0; i < Events.Count(); ++i) {
    const TEvent& event = *Events.GetItem(i);
    // A time of a day or more, such as 4294967295 from an unreadable time, matches no second of
    // the day and is dropped; dayOfWeek counts Monday as 1, as DayFlag does.
    if (event.TimeSeconds >= kSecondsPerDay || !event.DayFlag(Day.dayOfWeek()) ||
        !PlaysOnDayKind(event, &DayTypes, Day) ||
        SilencingHoliday(Holidays, event, Day) != nullptr) {
      continue;
    }
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(event.TimeSeconds));
    // The number of instants returned picks the kind: 0 gives Skipped, 1 gives Plays, and any more
    // gives PlaysOnce.
    const size_t shown = WallClockInstants(Day, time, Zone).size();
    const TFiringKind kind = shown == 0   ? TFiringKind::Skipped
                             : shown == 1 ? TFiringKind::Plays
                                          : TFiringKind::PlaysOnce;
    plan.Firings.push_back(
        {event.TimeSeconds, event.Name(), event.AudioFile, kind, TargetNote(event)});
  }
  // Stable, so two events at 28800 stay in their Events order.
  std::stable_sort(
      plan.Firings.begin(), plan.Firings.end(),
      [](const TFiring& A, const TFiring& B) { return A.TimeSeconds < B.TimeSeconds; });
  return plan;
}

TDayPlan PlanDay(const TSchedule& Document, QDate Day, const QTimeZone& Zone) {
  return PlanDay(*Document.Events, Document.Holidays, Document.DayTypes, Document.Paused(), Day,
                 Zone);
}

std::string FiringNote(TFiringKind Kind) {
  switch (Kind) {
    case TFiringKind::Skipped:
      return "skipped: the clocks jump over this time tonight";
    case TFiringKind::PlaysOnce:
      return "played once: this time comes twice tonight";
    case TFiringKind::Plays:
      break;
  }
  // An ordinary Plays firing gets no note, so its line ends after the file or target.
  return {};
}

std::string TargetNote(const TEvent& Event) {
  std::string note;
  // A zone hides any outputs; an empty output name prints as default, so outputs {"", "HallB"}
  // give `outputs default, HallB`.
  if (!Event.Zone.empty()) {
    note = "zone \"" + Event.Zone + "\"";
  } else if (!Event.Outputs.empty()) {
    note = "outputs ";
    for (size_t i = 0; i < Event.Outputs.size(); ++i) {
      note += (i == 0 ? "" : ", ") + (Event.Outputs[i].empty() ? "default" : Event.Outputs[i]);
    }
  }
  if (Event.Priority != TPriority::Normal) {
    // The priority takes a leading comma only when a zone or outputs came first.
    note += (note.empty() ? "" : ", ") + std::string(PriorityName(Event.Priority));
  }
  return note;
}

std::vector<std::string> DescribeDayPlan(const TDayPlan& Plan) {
  std::vector<std::string> lines;
  // A schedule without day types reads as it did before there were any.
  if (Plan.AnyDayTypes || Plan.DayKind != kNormalDay) {
    lines.push_back("Day type \"" + Plan.DayKind + "\": " + std::to_string(Plan.Firings.size()) +
                    (Plan.Firings.size() == 1 ? " event." : " events."));
  }
  const std::string nothing = "Nothing plays on " + DateText(Plan.Day) + ": ";
  // Checked first, so a paused holiday still gives the pause as its reason.
  if (Plan.Paused) {
    lines.push_back(nothing + "the schedule is paused.");
    return lines;
  }
  if (Plan.Firings.empty()) {
    if (Plan.Holiday) {
      lines.push_back(nothing + "holiday \"" + Plan.Holiday->Name + "\".");
    } else {
      lines.push_back(nothing + "no event is set for this day.");
    }
    return lines;
  }
  // With firings left on a holiday, its name comes before them rather than as a reason for
  // silence.
  if (Plan.Holiday) {
    lines.push_back("Holiday \"" + Plan.Holiday->Name +
                    "\": only events marked \"Also on holidays\" play.");
  }
  for (const TFiring& firing : Plan.Firings) {
    std::string line = TimeText(firing.TimeSeconds) + "  " + firing.Name + "  " + firing.AudioFile;
    if (const std::string note = FiringNote(firing.Kind); !note.empty()) {
      line += "  (" + note + ")";
    }
    if (!firing.Target.empty()) {
      line += "  [" + firing.Target + "]";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}
