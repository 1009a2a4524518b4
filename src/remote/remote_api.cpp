/*
 * Answers the remote API's requests against the schedule session and pushes change messages to
 * connected clients through fPublish, which may be unset and is checked before each push.
 * TRemoteApi listens to the session's signals. Event, pause, output, next-firing and Play Now
 * changes go through Changed, which folds them into one status message 100 ms later. Event-list,
 * holiday and day-type changes also push a short typed notice, and each reported firing is counted
 * for Metrics and pushed as a log line. Handlers find events by id through the session and check
 * fields with ApplyEventFields before the session sees a draft. A refused outcome becomes 409, an
 * unknown id 404 and bad fields 400.
 */
#include "remote/remote_api.h"

#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/audit.h"
#include "app/schedule_session.h"
#include "audio/output_choice.h"
#include "audio/output_state.h"
#include "model/clock.h"
#include "model/clock_state.h"
#include "model/day_plan.h"
#include "model/next_firings.h"
#include "model/play_log.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"

namespace {

using ojson = nlohmann::ordered_json;

// Changes told within this are sent as one status message.
constexpr int kStatusCoalesceMs = 100;
// A paused schedule has no ticks; this timer vouches for the thread instead.
constexpr int kAliveTimerMs = 1000;
// The status lists at most this many upcoming firings.
constexpr int kNextShown = 10;
// Seconds; the last bucket is +Inf.
constexpr double kLatenessBounds[] = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
// Rotated logs kept beside played.jsonl, so ReadHistory opens up to four files: played.jsonl and
// played.1 to played.3.
constexpr int kKeptLogs = 3;

// Empty text becomes JSON null, so clients see no value instead of "".
ojson NullOr(const std::string& Text) {
  return Text.empty() ? ojson(nullptr) : ojson(Text);
}

std::string Iso(const QDateTime& At) {
  return IsoWithOffset(At, true);
}

// "none" without a device, "fallback" when playing on another output than the chosen one,
// otherwise "ok".
const char* OutputStateName(const TOutputState& State) {
  if (State.Device.empty()) {
    return "none";
  }
  return State.Fallback ? "fallback" : "ok";
}

// Parsed without exceptions: a malformed line is discarded, is no object, and so is no failure. A
// skipped line with no string reason counts as a failure.
bool IsFailureLine(const std::string& Line) {
  const nlohmann::json line = nlohmann::json::parse(Line, nullptr, false);
  if (!line.is_object() || !line.contains("result") || !line["result"].is_string()) {
    return false;
  }
  const std::string result = line["result"].get<std::string>();
  if (result == "skipped") {
    const auto reason = line.find("reason");
    // A holiday's silence is the schedule working, not a failure.
    return reason == line.end() || !reason->is_string() ||
           !IsHolidaySkipReason(reason->get<std::string>());
  }
  return result == "failed" || result == "dropped";
}

// Makes text fit a Prometheus label value: backslash and double quote get a backslash and newlines
// become spaces, so a"b turns into a\"b and each sample stays on one line.
std::string PrometheusText(const std::string& Text) {
  std::string escaped;
  for (const char c : Text) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
    }
    escaped += c == '\n' ? ' ' : c;
  }
  return escaped;
}

}  // namespace

// Only status and body are set here; callers such as AddEvent add headers themselves.
TReply JsonReply(unsigned Status, const std::string& Body) {
  TReply reply;
  reply.Status = Status;
  reply.Body = Body;
  return reply;
}

// Only a 400 carries the field, through ErrorBody; every other status gives just {"error": ...},
// and Field is ignored for it.
TReply ErrorReply(unsigned Status, const std::string& Error, const std::string& Field) {
  if (Status == 400) {
    return JsonReply(Status, ErrorBody(TFieldError{Error, Field}));
  }
  return JsonReply(Status, JsonText(ojson{{"error", Error}}));
}

// fLatenessBuckets has one slot per bound plus a last one for +Inf.
TRemoteApi::TRemoteApi(TScheduleSession& Session, QObject* Parent)
    : QObject(Parent), fSession(Session), fLatenessBuckets(std::size(kLatenessBounds) + 1, 0) {
  // The stamp is renewed on each tick. The timer renews it only while paused, since a running
  // schedule's ticks already do.
  fAliveNs = SteadyClockNs();
  connect(&fSession.Document().Events->Ticker(), &TTicker::Ticked, this,
          [this] { fAliveNs = SteadyClockNs(); });
  auto* alive = new QTimer(this);
  alive->callOnTimeout(this, [this] {
    if (fSession.Document().Paused()) {
      fAliveNs = SteadyClockNs();
    }
  });
  alive->start(kAliveTimerMs);

  // The signal gives a list index; it is turned into the event's id so fSince stays right when the
  // list is reordered. An index out of range still leads to a status message.
  connect(&fSession, &TScheduleSession::EventStatusChanged, this,
          [this](int32_t UID, TCueStatus Status) {
            const TEventList& events = *fSession.Document().Events;
            if (UID >= 0 && UID < events.Count()) {
              const uint64_t id = events.GetItem(UID)->Id();
              if (Status == csPlaying) {
                // emplace leaves an existing start time in place if the id is already there.
                fSince.emplace(id, WallClockNow());
              } else {
                fSince.erase(id);
              }
            }
            Changed();
          });
  connect(&fSession, &TScheduleSession::PausedChanged, this, [this] { Changed(); });
  connect(&fSession, &TScheduleSession::OutputStateChanged, this, [this] { Changed(); });
  connect(&fSession, &TScheduleSession::NextFiringChanged, this, [this] { Changed(); });
  connect(&fSession, &TScheduleSession::PlayNowChanged, this, [this] { Changed(); });
  auto eventsChanged = [this] {
    // A whole timetable going in is one message, told at its end: thousands would push
    // everything else out of the clients' queues.
    if (fSession.ReplacingTimetable()) {
      return;
    }
    if (fPublish) {
      fPublish(R"({"type":"events"})");
    }
    Changed();
  };
  connect(&fSession, &TScheduleSession::EventAdded, this, eventsChanged);
  connect(&fSession, &TScheduleSession::EventChanged, this, eventsChanged);
  connect(&fSession, &TScheduleSession::EventRemoved, this, eventsChanged);
  connect(&fSession, &TScheduleSession::EventsReplaced, this, eventsChanged);
  connect(&fSession, &TScheduleSession::HolidaysChanged, this, [this] {
    if (fPublish) {
      fPublish(R"({"type":"holidays"})");
    }
  });
  connect(&fSession, &TScheduleSession::DayTypesChanged, this, [this] {
    if (fPublish) {
      fPublish(R"({"type":"day_types"})");
    }
    // Which events come next may have changed with the kinds of day.
    Changed();
  });
  // Counted runs first, so metrics include firings even when no client listens. The log line names
  // the report's device, or else the output playing its audio device.
  connect(&fSession, &TScheduleSession::FiringReported, this, [this](const TPlayReport& Report) {
    Counted(Report);
    if (fPublish) {
      const std::string line = PlayLogLine(
          Report, Report.Device.empty() ? PlayingOutputName(Report.AudioDevice) : Report.Device,
          WallClockNow());
      fPublish(R"({"type":"log","line":)" + line + "}");
    }
  });
}

TRemoteApi::~TRemoteApi() = default;

// The first call in a window schedules one single shot, and later calls return while fStatusDue is
// set. The message is built when the timer fires, so five changes within 100 ms give one status
// showing the state at that moment.
void TRemoteApi::Changed() {
  if (fStatusDue) {
    return;
  }
  fStatusDue = true;
  QTimer::singleShot(kStatusCoalesceMs, this, [this] {
    fStatusDue = false;
    if (fPublish) {
      fPublish(StatusMessage());
    }
  });
}

// Only firings are counted, by result name. Lateness is recorded only when both times are valid,
// and a sound heard early counts as 0 s.
void TRemoteApi::Counted(const TPlayReport& Report) {
  if (!IsFiring(Report.Result)) {
    return;
  }
  ++fFirings[PlayResultName(Report.Result)];
  if (Report.Due.isValid() && Report.Heard.isValid()) {
    const double late =
        std::max<double>(0, static_cast<double>(Report.Due.msecsTo(Report.Heard)) / 1000.0);
    size_t bucket = 0;
    // The lateness goes to the first bound not below it. For 0.03 s, it passes 0.001 to 0.025 and
    // stops at index 4 (0.05); anything over 5 s reaches index 11, the +Inf slot.
    while (bucket < std::size(kLatenessBounds) && late > kLatenessBounds[bucket]) {
      ++bucket;
    }
    ++fLatenessBuckets[bucket];
    ++fLatenessCount;
    fLatenessSum += late;
  }
}

// Negative when no event has the id.
int32_t TRemoteApi::IndexOf(uint64_t Id) const {
  return fSession.IndexOfId(Id);
}

TReply TRemoteApi::Refused(const std::string& Reason, unsigned Status) {
  return ErrorReply(Status, Reason);
}

// Push clients get the same body the Status request returns, inside a typed envelope.
std::string TRemoteApi::StatusMessage() {
  return R"({"type":"status","status":)" + Status().Body + "}";
}

TReply TRemoteApi::Status() {
  const TSchedule& document = fSession.Document();
  const QDateTime now = WallClockNow();
  // Both stay null when ReadClockSync gives nothing; the error goes from microseconds to
  // milliseconds, so 2500 becomes 2.5.
  ojson clock = {{"synchronized", nullptr}, {"error_ms", nullptr}};
  if (const std::optional<TClockSync> sync = ReadClockSync()) {
    clock["synchronized"] = sync->Synchronised;
    clock["error_ms"] = static_cast<double>(sync->MaxErrorUs) / 1000.0;
  }
  const TOutputState output = OutputState();
  ojson playing = ojson::array();
  const TEventList& events = *document.Events;
  for (int32_t i = 0; i < events.Count(); ++i) {
    const TEvent& event = *events.GetItem(i);
    if (event.Status() == csPlaying) {
      // "since" is null when no start was recorded for this id.
      const auto since = fSince.find(event.Id());
      playing.push_back(
          {{"id", EventIdText(event.Id())},
           {"event", event.Name()},
           {"since", since == fSince.end() ? ojson(nullptr) : ojson(Iso(since->second))}});
    }
  }
  // Play Now sounds a copy of the event, not the event itself.
  if (fSession.PlayingNow()) {
    // The copy is listed only if its event still exists and is not already listed as playing, so
    // an event appears once.
    const int32_t index = IndexOf(fPlayNowId);
    if (index >= 0 && events.GetItem(index)->Status() != csPlaying) {
      playing.push_back({{"id", EventIdText(fPlayNowId)},
                         {"event", events.GetItem(index)->Name()},
                         {"since", Iso(fPlayNowSince)}});
    }
  }
  ojson next = ojson::array();
  // A paused schedule shows no upcoming firings.
  if (!document.Paused()) {
    for (const TNextFiring& firing :
         NextFirings(events, &document.Holidays, now, kNextShown, &document.DayTypes)) {
      next.push_back({{"due", IsoWithOffset(firing.At, false)},
                      {"id", EventIdText(firing.Event->Id())},
                      {"event", firing.Event->Name()}});
    }
  }
  // ordered_json keeps the keys in the order written here.
  const ojson status = {{"now", Iso(now)},
                        {"paused", document.Paused()},
                        {"clock", clock},
                        {"output",
                         {{"name", NullOr(output.Device)},
                          {"state", OutputStateName(output)},
                          {"reason", NullOr(output.Why)}}},
                        {"playing", playing},
                        {"next", next}};
  return JsonReply(200, JsonText(status));
}

TReply TRemoteApi::Events() {
  ojson list = ojson::array();
  const TEventList& events = *fSession.Document().Events;
  for (int32_t i = 0; i < events.Count(); ++i) {
    list.push_back(EventJson(*events.GetItem(i)));
  }
  return JsonReply(200, JsonText(list));
}

// The edit refusal is checked before any draft is built. The draft starts from the session's
// defaults, and the reply reads the added event back at outcome.Index, since the session decides
// where it goes. Its id gives the Location header of the 201.
TReply TRemoteApi::AddEvent(const TEventFields& Fields) {
  if (const std::optional<std::string> refusal = fSession.EditRefusal()) {
    return Refused(*refusal, 409);
  }
  TEvent draft;
  fSession.FillNew(draft);
  TFieldError error;
  if (!ApplyEventFields(Fields, fSession.Document(), draft, error)) {
    return JsonReply(400, ErrorBody(error));
  }
  const TSessionOutcome outcome = fSession.Add(draft);
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  const TEvent& added = *fSession.Document().Events->GetItem(outcome.Index);
  TReply reply = JsonReply(201, JsonText(EventJson(added)));
  reply.Headers.emplace_back("Location", "/api/events/" + EventIdText(added.Id()));
  return reply;
}

// An unknown id is reported (404) before an edit refusal (409). The draft is a copy of the current
// event, so fields the request leaves out keep their values.
TReply TRemoteApi::ReplaceEvent(uint64_t Id, const TEventFields& Fields) {
  const int32_t index = IndexOf(Id);
  if (index < 0) {
    return ErrorReply(404, "No event has this id");
  }
  if (const std::optional<std::string> refusal = fSession.EditRefusal()) {
    return Refused(*refusal, 409);
  }
  TEvent draft;
  if (const TSessionOutcome filled = fSession.FillFrom(index, draft, false); !filled) {
    return Refused(filled.Reason, 409);
  }
  TFieldError error;
  if (!ApplyEventFields(Fields, fSession.Document(), draft, error)) {
    return JsonReply(400, ErrorBody(error));
  }
  const TSessionOutcome outcome = fSession.Replace(index, draft);
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  // Read back at outcome.Index, since the replaced event may have moved.
  return JsonReply(200, JsonText(EventJson(*fSession.Document().Events->GetItem(outcome.Index))));
}

// No EditRefusal check here; only the session's Delete outcome can refuse.
TReply TRemoteApi::DeleteEvent(uint64_t Id) {
  const int32_t index = IndexOf(Id);
  if (index < 0) {
    return ErrorReply(404, "No event has this id");
  }
  const TSessionOutcome outcome = fSession.Delete(index);
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  return JsonReply(204, "");
}

TReply TRemoteApi::Run() {
  const TSessionOutcome outcome = fSession.Run();
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  // The session's notes are returned as warnings along with the paused state.
  ojson body = {{"paused", fSession.Document().Paused()}, {"warnings", outcome.Notes}};
  return JsonReply(200, JsonText(body));
}

TReply TRemoteApi::Pause() {
  const TSessionOutcome outcome = fSession.Pause();
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  return JsonReply(204, "");
}

TReply TRemoteApi::StopAll() {
  const TSessionOutcome outcome = fSession.StopAll();
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  return JsonReply(204, "");
}

TReply TRemoteApi::PlayEvent(uint64_t Id) {
  const int32_t index = IndexOf(Id);
  if (index < 0) {
    return ErrorReply(404, "No event has this id");
  }
  // The session's Play Now stops a copy already sounding instead of starting one.
  if (fSession.PlayingNow()) {
    fSession.StopPlayNow();
  }
  const TSessionOutcome outcome = fSession.PlayNow(index);
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  // Recorded only once Play Now started; Status uses them to list the copy.
  fPlayNowId = Id;
  fPlayNowSince = WallClockNow();
  return JsonReply(204, "");
}

TReply TRemoteApi::StopEvent(uint64_t Id) {
  const int32_t index = IndexOf(Id);
  if (index < 0) {
    return ErrorReply(404, "No event has this id");
  }
  const TSessionOutcome outcome = fSession.Stop(index);
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  // Also silences the Play Now copy when it is of this event.
  if (fPlayNowId == Id && fSession.PlayingNow()) {
    fSession.StopPlayNow();
  }
  return JsonReply(204, "");
}

TReply TRemoteApi::Buildings() {
  const std::string buildings = fSession.BuildingsJson();
  // An empty answer from the session means no site, hence 404.
  if (buildings.empty()) {
    return ErrorReply(404, "This program leads no site");
  }
  return JsonReply(200, buildings);
}

TReply TRemoteApi::Holidays() {
  ojson list = ojson::array();
  for (const THoliday& holiday : fSession.Document().Holidays.Items()) {
    list.push_back({{"first", holiday.From.toString(Qt::ISODate).toStdString()},
                    {"last", holiday.To.toString(Qt::ISODate).toStdString()},
                    {"name", holiday.Name}});
  }
  return JsonReply(200, JsonText(list));
}

TReply TRemoteApi::DayTypes() {
  ojson list = ojson::array();
  for (const TDayType& type : fSession.Document().DayTypes.Items) {
    ojson dates = ojson::array();
    for (const TDayRange& range : type.Dates) {
      dates.push_back({{"first", range.From.toString(Qt::ISODate).toStdString()},
                       {"last", range.To.toString(Qt::ISODate).toStdString()}});
    }
    list.push_back({{"name", type.Name}, {"dates", dates}});
  }
  return JsonReply(200, JsonText(list));
}

TReply TRemoteApi::SetHolidays(const std::vector<THoliday>& Holidays) {
  // Entries of the file that cannot be used stay as they were, as the Holidays window keeps
  // them.
  THolidayList list = fSession.Document().Holidays;
  while (list.Count() > 0) {
    list.Delete(list.Count() - 1);
  }
  // The request's holidays replace every entry of the copied list.
  list.AddAll(Holidays);
  const TSessionOutcome outcome = fSession.SetHolidays(list);
  if (!outcome) {
    return Refused(outcome.Reason, 409);
  }
  // The reply is read back from the document after the session stored the list.
  return TRemoteApi::Holidays();
}

TReply TRemoteApi::Day(QDate Day) {
  // The day is planned in the system's time zone.
  const TDayPlan plan = PlanDay(fSession.Document(), Day, QTimeZone::systemTimeZone());
  ojson firings = ojson::array();
  for (const TFiring& firing : plan.Firings) {
    firings.push_back({{"time", EventTimeText(firing.TimeSeconds)},
                       {"event", firing.Name},
                       {"file", firing.AudioFile},
                       {"note", NullOr(FiringNote(firing.Kind))}});
  }
  const ojson body = {{"date", Day.toString(Qt::ISODate).toStdString()},
                      {"paused", plan.Paused},
                      {"holiday", plan.Holiday ? ojson(plan.Holiday->Name) : ojson(nullptr)},
                      {"day_type", plan.DayKind},
                      {"plays", plan.AnythingPlays()},
                      {"lines", DescribeDayPlan(plan)},
                      {"firings", firings}};
  return JsonReply(200, JsonText(body));
}

TReply TRemoteApi::Outputs(const std::vector<TAudioOutput>& Outputs) {
  std::vector<TListedOutput> listed;
  for (const TAudioOutput& output : Outputs) {
    listed.push_back(TListedOutput{output.Id, output.Name});
  }
  // The choice is the output the schedule would pick among those listed now; state below is what
  // actually plays, and the two can differ.
  const TOutputChoice choice = ChooseOutput(ScheduleOutput(fSession.Document()), listed);
  const TOutputState state = OutputState();
  ojson list = ojson::array();
  for (const TAudioOutput& output : Outputs) {
    list.push_back({{"position", output.Position},
                    {"id", output.Id},
                    {"name", output.Name},
                    {"present", output.Present},
                    {"chosen", !Outputs.empty() && output.Position == choice.Position}});
  }
  const ojson body = {{"outputs", list},
                      {"fallback", choice.Fallback},
                      {"why", NullOr(choice.Why)},
                      {"state",
                       {{"name", NullOr(state.Device)},
                        {"state", OutputStateName(state)},
                        {"reason", NullOr(state.Why)}}}};
  return JsonReply(200, JsonText(body));
}

TReply TRemoteApi::Missed(const std::vector<TLoggedFiring>& Logged) {
  // Recent due firings with no matching logged line, newest first.
  std::vector<TDueFiring> missed =
      MissedFirings(RecentDueFirings(fSession.Document(), WallClockNow()), Logged);
  std::sort(missed.begin(), missed.end(),
            [](const TDueFiring& A, const TDueFiring& B) { return A.Due > B.Due; });
  ojson list = ojson::array();
  for (const TDueFiring& firing : missed) {
    list.push_back({{"due", IsoWithOffset(firing.Due, false)},
                    {"event", firing.Event},
                    {"file", firing.File},
                    {"result", "missed"},
                    {"reason", kMissedReason}});
  }
  return JsonReply(200, JsonText(list));
}

TReply TRemoteApi::Metrics(double ProcessStartSeconds) {
  std::ostringstream out;
  // The classic locale keeps a '.' decimal point and no digit grouping in every number.
  out.imbue(std::locale::classic());
  out << "# HELP sonarelle_firings_total Firings told to the as-played record, by result.\n"
         "# TYPE sonarelle_firings_total counter\n";
  // These four results are always printed, with 0 when none was counted. Other names in fFirings
  // are not printed.
  for (const char* result : {"played", "late", "skipped", "failed"}) {
    const auto count = fFirings.find(result);
    out << "sonarelle_firings_total{result=\"" << PrometheusText(result) << "\"} "
        << (count == fFirings.end() ? 0 : count->second) << '\n';
  }
  out << "# HELP sonarelle_lateness_seconds When a firing was heard after its second.\n"
         "# TYPE sonarelle_lateness_seconds histogram\n";
  // Prometheus buckets are cumulative: counts 2, 0, 1 print as 2, 2, 3, and +Inf ends equal to the
  // count.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < fLatenessBuckets.size(); ++i) {
    cumulative += fLatenessBuckets[i];
    out << "sonarelle_lateness_seconds_bucket{le=\"";
    if (i < std::size(kLatenessBounds)) {
      out << kLatenessBounds[i];
    } else {
      out << "+Inf";
    }
    out << "\"} " << cumulative << '\n';
  }
  out << "sonarelle_lateness_seconds_sum " << fLatenessSum << '\n'
      << "sonarelle_lateness_seconds_count " << fLatenessCount << '\n';
  const TOutputState state = OutputState();
  out << "# HELP sonarelle_output_fallback 1 while the schedule plays on another output than "
         "the chosen one or on none.\n"
         "# TYPE sonarelle_output_fallback gauge\n"
      << "sonarelle_output_fallback " << (state.Fallback || state.Device.empty() ? 1 : 0) << '\n';
  out << "# HELP sonarelle_clock_synchronized 1 when the kernel says the clock is kept in "
         "time.\n"
         "# TYPE sonarelle_clock_synchronized gauge\n";
  const std::optional<TClockSync> sync = ReadClockSync();
  out << "sonarelle_clock_synchronized " << (sync && sync->Synchronised ? 1 : 0) << '\n';
  out << "# HELP sonarelle_next_firing_seconds Seconds until the next firing; absent when "
         "nothing is due.\n"
         "# TYPE sonarelle_next_firing_seconds gauge\n";
  const QDateTime now = WallClockNow();
  // The line is left out when nothing is due.
  if (const std::optional<TNextFiring> next = fSession.NextFiring(now)) {
    out << "sonarelle_next_firing_seconds " << static_cast<double>(now.msecsTo(next->At)) / 1000.0
        << '\n';
  }
  out << "# HELP process_start_time_seconds Start time of the process since the epoch.\n"
         "# TYPE process_start_time_seconds gauge\n"
      << "process_start_time_seconds " << static_cast<int64_t>(ProcessStartSeconds) << '\n';
  TReply reply;
  reply.Body = out.str();
  reply.ContentType = "text/plain; version=0.0.4; charset=utf-8";
  return reply;
}

// Parsed without exceptions. The whole list is checked before Holidays is written, so on any error
// Holidays keeps what it had.
bool DecodeHolidays(std::string_view Body, std::vector<THoliday>& Holidays, TFieldError& Error) {
  const nlohmann::json body = nlohmann::json::parse(Body.begin(), Body.end(), nullptr, false);
  if (body.is_discarded()) {
    Error = {"The body is not JSON", ""};
    return false;
  }
  if (!body.is_array()) {
    Error = {"The body must be a list of holidays", ""};
    return false;
  }
  std::vector<THoliday> holidays;
  for (const nlohmann::json& item : body) {
    if (!item.is_object()) {
      Error = {"Each holiday must be an object with first, last and name", ""};
      return false;
    }
    THoliday holiday;
    for (const auto& [key, value] : item.items()) {
      if (key == "first" || key == "last") {
        // A non-string value becomes an empty text, which gives an invalid date and the same
        // error.
        const QString text =
            value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
        const QDate day = QDate::fromString(text, Qt::ISODate);
        // The length check turns down texts Qt's ISODate still reads but that are not exactly
        // YYYY-MM-DD, such as one with a time part.
        if (!day.isValid() || text.size() != 10) {
          Error = {key + " must be a date as YYYY-MM-DD", key};
          return false;
        }
        (key == "first" ? holiday.From : holiday.To) = day;
      } else if (key == "name") {
        if (!value.is_string()) {
          Error = {"name must be a string", key};
          return false;
        }
        holiday.Name = value.get<std::string>();
      } else {
        Error = {"Unknown field", key};
        return false;
      }
    }
    if (!holiday.From.isValid() || !holiday.To.isValid()) {
      // When both are missing, first is named.
      Error = {"A holiday needs its first and last day", holiday.From.isValid() ? "last" : "first"};
      return false;
    }
    if (holiday.To < holiday.From) {
      Error = {"last must not be before first", "last"};
      return false;
    }
    holidays.push_back(std::move(holiday));
  }
  Holidays = std::move(holidays);
  return true;
}

// Returns lines newest first. Each file is read whole, then walked backwards, and older files are
// not opened once Limit is reached. With Limit 5, three matches in played.jsonl and ten in
// played.1.jsonl give those three newest first, then the last two of played.1.jsonl; Limit 0 gives
// nothing.
std::vector<std::string> ReadHistory(const std::string& Folder, size_t Limit, bool FailuresOnly) {
  std::vector<std::string> lines;
  // played.jsonl holds the newest lines, at its end; played.1.jsonl the ones before.
  for (int i = 0; i <= kKeptLogs && lines.size() < Limit; ++i) {
    const std::string file = Folder + (i == 0 ? std::string("/played.jsonl")
                                              : "/played." + std::to_string(i) + ".jsonl");
    // A file that does not exist gives no lines, and the older ones are still tried.
    std::ifstream in(file);
    std::vector<std::string> fileLines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && (!FailuresOnly || IsFailureLine(line))) {
        fileLines.push_back(std::move(line));
      }
    }
    for (auto line = fileLines.rbegin(); line != fileLines.rend() && lines.size() < Limit; ++line) {
      lines.push_back(std::move(*line));
    }
  }
  return lines;
}
