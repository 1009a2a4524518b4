/*
 * Connects a schedule session to an MQTT broker so the buildings of one site share one timetable.
 * A leader publishes its exported timetable as a retained message on connecting and after each
 * successful save, and subscribes to every building's status; a follower subscribes to the
 * timetable, parses it and applies it only between firings. Mosquitto callbacks run on the
 * library's network thread and only post work to this object's thread through queued invocations;
 * a separate connector thread makes the first connection. Each building publishes a retained
 * status object when it changes and on every status-timer tick, and a will marks it offline if it
 * drops.
 */
#include "site/site_link.h"

#include <mosquitto.h>
#include <sodium.h>

#include <QMetaObject>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <mutex>
#include <utility>

#include "app/schedule_session.h"
#include "audio/output_choice.h"
#include "model/clock.h"
#include "model/clock_state.h"
#include "model/next_firings.h"
#include "model/play_report.h"
#include "support/product_info.h"

namespace {

using ojson = nlohmann::ordered_json;

// Payload of both the broker-held will and the clean-shutdown publish; NoteBuilding recognises it
// and keeps the building's last known status, marked offline.
constexpr const char* kOffline = R"({"state":"offline"})";
// A timetable held back while something sounds or is about to is applied anyway after this:
// a schedule that always has a bell pending must still follow its site.
constexpr int64_t kLongestHoldMs = 60000;
// A building behind the leader's timetable for longer than this is marked.
constexpr int64_t kBehindMs = 60000;

// Re-expressed at its own UTC offset so the ISO text carries that offset; an invalid time gives an
// empty string, which NullOrText turns into JSON null.
std::string IsoText(const QDateTime& At) {
  return At.isValid() ? At.toOffsetFromUtc(At.offsetFromUtc()).toString(Qt::ISODate).toStdString()
                      : std::string();
}

ojson NullOrText(const std::string& Text) {
  return Text.empty() ? ojson(nullptr) : ojson(Text);
}

// Failed always counts; Skipped counts only when the reason is not a holiday skip; every other
// result is not a failure.
bool IsFailure(const TPlayReport& Report) {
  switch (Report.Result) {
    case TPlayResult::Failed:
      return true;
    case TPlayResult::Skipped:
      return !IsHolidaySkipReason(Report.Reason);
    default:
      return false;
  }
}

}  // namespace

// SHA-256 of the exact bytes as 64 lowercase hex characters: identical exports give equal
// versions, and any byte difference, whitespace included, gives a new one.
std::string TSiteLink::TimetableVersion(const std::string& Message) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(Message.data()), Message.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

TSiteLink::TSiteLink(TScheduleSession& Session, TSiteOptions Options, QObject* Parent)
    : QObject(Parent), fSession(Session), fOptions(std::move(Options)) {
  // Seeded from the loaded document, so a follower receiving the same retained timetable on
  // connecting finds version == fRunning and ignores it.
  fRunning = TimetableVersion(ExportTimetableJson(fSession.Document()));
  fStatusTimer = new QTimer(this);
  fStatusTimer->setInterval(kStatusIntervalMs);
  // Clearing fLastStatus makes the next PublishStatus send even an unchanged status, which is what
  // turns change-only publishing into a periodic beat.
  connect(fStatusTimer, &QTimer::timeout, this, [this] {
    fLastStatus.clear();
    PublishStatus();
  });
  fApplyTimer = new QTimer(this);
  // Polls every 250 ms while a received timetable waits for a quiet moment; TryApply stops it once
  // nothing is pending.
  fApplyTimer->setInterval(250);
  connect(fApplyTimer, &QTimer::timeout, this, &TSiteLink::TryApply);
  connect(&fSession, &TScheduleSession::FiringReported, this, &TSiteLink::OnFiring);
  connect(&fSession, &TScheduleSession::PausedChanged, this, &TSiteLink::PublishStatus);
  connect(&fSession, &TScheduleSession::NextFiringChanged, this, &TSiteLink::PublishStatus);
  // Only the leader republishes, and PublishTimetable sends nothing when the new export hashes to
  // the version already published.
  connect(&fSession, &TScheduleSession::Saved, this, [this](const QString& Error) {
    if (Error.isEmpty() && fOptions.Leader) {
      PublishTimetable();
    }
  });
}

TSiteLink::~TSiteLink() {
  // The buildings source captures a raw pointer to this object, so it is cleared before anything
  // else is torn down.
  fSession.SetBuildingsSource({});
  fSession.SetFollowing("");
  if (fClient == nullptr) {
    return;
  }
  // A clean end says offline at once; the will is for the ends that cannot.
  if (fConnected) {
    // Sent while the network loop still runs, so the retained offline status can go out before the
    // disconnect below.
    mosquitto_publish(fClient, nullptr, fOptions.StatusTopic(fOptions.Building).c_str(),
                      static_cast<int>(std::char_traits<char>::length(kOffline)), kOffline, 1,
                      true);
  }
  {
    // Set under the same lock the connector waits with, so its wait predicate cannot miss the
    // change; the notify then ends its 2 s sleep early and the join returns promptly.
    const std::lock_guard lock(fConnectLock);
    fStopping = true;
  }
  fConnectWake.notify_all();
  if (fConnector.joinable()) {
    fConnector.join();
  }
  // The loop thread exists only if the connector started it; fLoopStarted is read after the join,
  // so the connector's write is seen here.
  if (fLoopStarted) {
    mosquitto_disconnect(fClient);
    mosquitto_loop_stop(fClient, false);
  }
  mosquitto_destroy(fClient);
}

bool TSiteLink::Start(std::string& Error) {
  // Library initialisation runs once per process even when several links are started.
  static std::once_flag started;
  std::call_once(started, [] {
    mosquitto_lib_init();
    if (sodium_init() < 0) {
      std::cerr << "sonarelle: libsodium cannot start" << std::endl;
    }
  });
  // The client id joins site and building; this object is passed as user data to every callback
  // below.
  const std::string id = "sonarelle-" + fOptions.Site + "-" + fOptions.Building;
  fClient = mosquitto_new(id.c_str(), true, this);
  if (fClient == nullptr) {
    Error = "cannot make an MQTT client";
    return false;
  }
  mosquitto_int_option(fClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (!fOptions.User.empty()) {
    mosquitto_username_pw_set(fClient, fOptions.User.c_str(),
                              fOptions.Password.empty() ? nullptr : fOptions.Password.c_str());
  }
  // Registered before connecting: the broker publishes this retained offline status itself if the
  // connection is lost without a clean disconnect.
  const std::string statusTopic = fOptions.StatusTopic(fOptions.Building);
  mosquitto_will_set(fClient, statusTopic.c_str(),
                     static_cast<int>(std::char_traits<char>::length(kOffline)), kOffline, 1, true);
  // A given CA file is used alone; otherwise the system certificate directory is searched.
  if (fOptions.Tls) {
    const int rc = mosquitto_tls_set(
        fClient, fOptions.CaFile.empty() ? nullptr : fOptions.CaFile.c_str(),
        fOptions.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      Error = std::string("TLS: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  // Back within 10 s of the broker's return, without every building knocking at once.
  mosquitto_reconnect_delay_set(fClient, 1, 10, true);
  // The network thread posts; the session's thread does everything else. The thread is
  // joined before this object goes, and Qt drops what was posted to it then.
  mosquitto_connect_callback_set(fClient, [](mosquitto*, void* Self, int Result) {
    auto* link = static_cast<TSiteLink*>(Self);
    QMetaObject::invokeMethod(
        link, [link, Result] { link->OnConnected(Result); }, Qt::QueuedConnection);
  });
  // Only clears fConnected: the network thread reconnects by itself, and OnConnected sets the flag
  // again and resubscribes.
  mosquitto_disconnect_callback_set(fClient, [](mosquitto*, void* Self, int) {
    auto* link = static_cast<TSiteLink*>(Self);
    QMetaObject::invokeMethod(
        link, [link] { link->fConnected = false; }, Qt::QueuedConnection);
  });
  mosquitto_message_callback_set(
      fClient, [](mosquitto*, void* Self, const mosquitto_message* Message) {
        auto* link = static_cast<TSiteLink*>(Self);
        // Topic and payload are copied on the network thread because the library owns the message
        // only for the duration of the callback.
        std::string topic = Message->topic != nullptr ? Message->topic : "";
        std::string payload(static_cast<const char*>(Message->payload),
                            static_cast<size_t>(Message->payloadlen));
        QMetaObject::invokeMethod(
            link,
            [link, topic = std::move(topic), payload = std::move(payload)] {
              link->OnMessage(topic, payload);
            },
            Qt::QueuedConnection);
      });
  // The first connection is made on a thread of its own (a name lookup may wait), tried
  // every 2 s until the broker answers; from then on the network thread reconnects by
  // itself after any loss.
  fConnector = std::thread([this] {
    // Only the first failure is logged, so an absent broker does not print every 2 s.
    bool told = false;
    std::unique_lock lock(fConnectLock);
    while (!fStopping) {
      const int rc =
          mosquitto_connect_async(fClient, fOptions.Host.c_str(), fOptions.Port, kKeepAliveSeconds);
      if (rc == MOSQ_ERR_SUCCESS) {
        // Once the asynchronous connect is accepted, the network loop thread takes over and this
        // thread ends; later losses are handled by the loop's own reconnects.
        const int loop = mosquitto_loop_start(fClient);
        if (loop == MOSQ_ERR_SUCCESS) {
          fLoopStarted = true;
          return;
        }
        std::cerr << "sonarelle: the MQTT client's thread: " << mosquitto_strerror(loop)
                  << std::endl;
        return;
      }
      if (!told) {
        told = true;
        std::cerr << "sonarelle: the MQTT broker " << fOptions.Host << ":" << fOptions.Port
                  << " cannot be reached yet (" << mosquitto_strerror(rc)
                  << "); trying again every 2 s." << std::endl;
      }
      // Returns early when fStopping is set, so the destructor never waits out a full 2 s.
      fConnectWake.wait_for(lock, std::chrono::seconds(2), [this] { return fStopping; });
    }
  });
  fStatusTimer->start();
  return true;
}

void TSiteLink::OnConnected(int Result) {
  // A non-zero result is the broker's refusal; fConnected stays false and nothing is subscribed.
  if (Result != 0) {
    std::cerr << "sonarelle: the MQTT broker refused the connection: "
              << mosquitto_connack_string(Result) << std::endl;
    return;
  }
  fConnected = true;
  std::cerr << "sonarelle: connected to site " << fOptions.Site << " as "
            << (fOptions.Leader ? "leader" : "follower") << " \"" << fOptions.Building << "\""
            << std::endl;
  if (fOptions.Leader) {
    // The + wildcard delivers every building's status, the leader's own included; fPublished is
    // cleared so each new connection republishes the timetable even when unchanged.
    mosquitto_subscribe(fClient, nullptr, (fOptions.TopicPrefix() + "status/+").c_str(), 1);
    fPublished.clear();
    PublishTimetable();
  } else {
    // Subscribing makes the broker deliver the retained timetable, which OnTimetable compares with
    // the running version.
    mosquitto_subscribe(fClient, nullptr, fOptions.TimetableTopic().c_str(), 1);
  }
  fLastStatus.clear();
  PublishStatus();
}

void TSiteLink::OnMessage(const std::string& Topic, const std::string& Payload) {
  const std::string statusPrefix = fOptions.TopicPrefix() + "status/";
  if (Topic == fOptions.TimetableTopic()) {
    if (!fOptions.Leader) {
      OnTimetable(Payload);
    }
  } else if (Topic.rfind(statusPrefix, 0) == 0) {
    // The rest of the topic after the status prefix is taken as the building name.
    NoteBuilding(Topic.substr(statusPrefix.size()), Payload);
  }
}

void TSiteLink::OnTimetable(const std::string& Payload) {
  // An empty retained message only clears the broker's copy: the last good one stays.
  if (Payload.empty()) {
    return;
  }
  const std::string version = TimetableVersion(Payload);
  // Nothing to do only when the running version arrives and nothing is pending; if a different
  // version is pending, the running one replaces it, so a leader reverting a change is followed.
  if (version == fRunning && !fPending) {
    return;
  }
  TTimetable timetable;
  try {
    timetable = ParseTimetableJson(Payload);
  } catch (const std::exception& error) {
    Refuse(version, error.what());
    return;
  }
  fRefused.clear();
  fPending = std::move(timetable);
  fPendingVersion = version;
  // Each accepted version restarts the hold, so the 60 s limit counts from the newest timetable
  // received.
  fPendingSince = WallClockNow();
  TryApply();
}

void TSiteLink::Refuse(const std::string& Version, const std::string& Reason) {
  // A refused version is reported once, so the retained copy delivered again on every reconnect
  // does not log or report anew; while fRefused is set the status reads warning.
  if (Version == fRefused) {
    return;
  }
  fRefused = Version;
  TPlayReport report;
  report.Result = TPlayResult::TimetableRefused;
  report.Reason = "site " + fOptions.Site + ": " + Reason;
  ReportPlay(report);
  std::cerr << "sonarelle: the timetable of site " << fOptions.Site
            << " was refused, the last good copy plays on: " << Reason << std::endl;
  fLastStatus.clear();
  PublishStatus();
}

void TSiteLink::TryApply() {
  if (!fPending) {
    fApplyTimer->stop();
    return;
  }
  // Between firings: nothing sounding, nothing prepared to sound in the next seconds.
  const TEventList& events = *fSession.Document().Events;
  // Busy means the session is playing, or any event is playing or holds a valid prepared due time.
  bool busy = fSession.PlayingNow();
  for (int32_t i = 0; i < events.Count() && !busy; ++i) {
    const TEvent& event = *events.GetItem(i);
    busy = event.Status() == csPlaying || event.PreparedDue().isValid();
  }
  // Held while busy for under kLongestHoldMs: received at 08:00:00 with a bell pending, it waits
  // until quiet or is applied at the first tick after 08:01:00.
  if (busy && fPendingSince.msecsTo(WallClockNow()) < kLongestHoldMs) {
    fApplyTimer->start();
    return;
  }
  fApplyTimer->stop();
  // Counted before the move empties the pending timetable.
  const int32_t count = static_cast<int32_t>(fPending->Events.size());
  fSession.ReplaceTimetable(std::move(*fPending));
  fPending.reset();
  fRunning = fPendingVersion;
  std::cerr << "sonarelle: the timetable of site " << fOptions.Site << " applied (" << count
            << " events)" << std::endl;
  fLastStatus.clear();
  PublishStatus();
}

void TSiteLink::PublishTimetable() {
  // While disconnected nothing is published; OnConnected calls this again on connecting.
  if (!fConnected) {
    return;
  }
  const std::string message = ExportTimetableJson(fSession.Document());
  const std::string version = TimetableVersion(message);
  // Set even when nothing is sent, so the leader's own status and the behind marks compare against
  // what the document now holds.
  fRunning = version;
  if (version == fPublished) {
    return;
  }
  Publish(fOptions.TimetableTopic(), message, true);
  fPublished = version;
  fLastStatus.clear();
  PublishStatus();
}

ojson TSiteLink::Status() const {
  const QDateTime now = WallClockNow();
  const std::optional<TClockSync> clock = ReadClockSync();
  const std::optional<TNextFiring> next = fSession.NextFiring(now);
  ojson status;
  status["name"] = fOptions.Building;
  status["role"] = fOptions.Leader ? "leader" : "follower";
  status["version"] = product_info::FileVersion;
  const bool paused = fSession.Document().Paused();
  // A count kept for an earlier date reads as 0, so failures reset at midnight without waiting for
  // a firing.
  const int failures = fFailuresDay == now.date() ? fFailuresToday : 0;
  const bool synchronised = clock && clock->Synchronised;
  // Warning on any failure today, a refused timetable, or a clock that is unsynchronised or could
  // not be read.
  status["state"] = failures > 0 || !fRefused.empty() || !synchronised ? "warning" : "ok";
  status["paused"] = paused;
  status["clock_synchronized"] = synchronised;
  status["clock_error_ms"] =
      clock ? ojson(static_cast<double>(clock->MaxErrorUs) / 1000.0) : ojson(nullptr);
  status["output"] = PlayingOutputName(fSession.Document().AudioDevice());
  status["last_firing"] = fLastFiring.is_null() ? ojson(nullptr) : fLastFiring;
  status["failures_today"] = failures;
  // Null while paused, as well as when nothing is scheduled.
  if (next && next->Event != nullptr && !paused) {
    status["next_firing"] = {{"due", IsoText(next->At)}, {"event", next->Event->Name()}};
  } else {
    status["next_firing"] = nullptr;
  }
  status["timetable_version"] = fRunning;
  return status;
}

void TSiteLink::PublishStatus() {
  const ojson status = Status();
  // Recorded locally before the connection check, so the leader's building list includes itself
  // even while offline.
  NoteBuilding(fOptions.Building, status.dump());
  if (!fConnected) {
    return;
  }
  // Told on change; the timer clears what was told, so the 10 s beat always goes out.
  const std::string text = status.dump();
  if (text == fLastStatus) {
    return;
  }
  fLastStatus = text;
  Publish(fOptions.StatusTopic(fOptions.Building), text, true);
}

void TSiteLink::OnFiring(const TPlayReport& Report) {
  // Results that are not firings leave the last firing and the counter unchanged.
  if (!IsFiring(Report.Result)) {
    return;
  }
  fLastFiring = {{"due", IsoText(Report.Due)},
                 {"event", Report.Event},
                 {"result", PlayResultName(Report.Result)}};
  const QDate today = WallClockNow().date();
  // First firing of a new day resets the counter before this one is counted.
  if (fFailuresDay != today) {
    fFailuresDay = today;
    fFailuresToday = 0;
  }
  if (IsFailure(Report)) {
    ++fFailuresToday;
  }
  PublishStatus();
}

void TSiteLink::Publish(const std::string& Topic, const std::string& Payload, bool Retain) {
  // QoS 1; a failed publish is only logged, and a dropped status is resent on the next tick.
  const int rc = mosquitto_publish(fClient, nullptr, Topic.c_str(),
                                   static_cast<int>(Payload.size()), Payload.data(), 1, Retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::cerr << "sonarelle: cannot publish on " << Topic << ": " << mosquitto_strerror(rc)
              << std::endl;
  }
}

void TSiteLink::NoteBuilding(const std::string& Name, const std::string& Payload) {
  ojson status = ojson::parse(Payload, nullptr, false);
  // Malformed JSON or a non-object payload is ignored, leaving the previous status in place.
  if (status.is_discarded() || !status.is_object()) {
    return;
  }
  const QDateTime now = WallClockNow();
  const std::lock_guard lock(fLock);
  TBuilding& building = fBuildings[Name];
  // The will carries the state alone: what was known before stays, marked offline.
  if (status.value("state", "") == "offline") {
    // The will carries the state alone, so a building never seen before keeps just that; LastSeen
    // and BehindSince are left unchanged.
    if (!building.Status.is_object()) {
      building.Status = std::move(status);
    }
    building.Status["state"] = "offline";
    return;
  }
  building.Status = std::move(status);
  building.LastSeen = now;
  // BehindSince marks the first status whose version differs from fRunning and is cleared once it
  // matches, so the timetable mark measures continuous lag.
  if (building.Status.value("timetable_version", "") == fRunning) {
    building.BehindSince = QDateTime();
  } else if (!building.BehindSince.isValid()) {
    building.BehindSince = now;
  }
}

ojson TSiteLink::Buildings() const {
  const QDateTime now = WallClockNow();
  ojson list = ojson::array();
  const std::lock_guard lock(fLock);
  for (const auto& [name, entry] : fBuildings) {
    const ojson& status = entry.Status;
    ojson building;
    building["name"] = name;
    // A building whose status lacks state is shown offline, and offline buildings get no marks.
    std::string state = status.value("state", "offline");
    const std::string version = status.value("timetable_version", "");
    // A missing or non-numeric error becomes -1, which never passes the 50 ms test and is shown as
    // null.
    const double error = status.contains("clock_error_ms") && status["clock_error_ms"].is_number()
                             ? status["clock_error_ms"].get<double>()
                             : -1;
    std::vector<std::string> marks;
    if (state != "offline") {
      // An error above 50 ms marks the clock even when it reports synchronised.
      if (!status.value("clock_synchronized", false) || error > 50) {
        marks.emplace_back("clock");
      }
      if (status.value("failures_today", 0) > 0) {
        marks.emplace_back("failures");
      }
      // A building reporting another version since 10:00:00 is marked only after 10:01:00.
      if (version != fRunning && entry.BehindSince.isValid() &&
          entry.BehindSince.msecsTo(now) > kBehindMs) {
        marks.emplace_back("timetable");
      }
      if (!marks.empty()) {
        state = "warning";
      }
    }
    building["state"] = state;
    building["role"] = status.value("role", "");
    building["last_seen"] = NullOrText(IsoText(entry.LastSeen));
    building["clock_synchronized"] = status.value("clock_synchronized", false);
    building["clock_error_ms"] = error >= 0 ? ojson(error) : ojson(nullptr);
    building["paused"] = status.value("paused", false);
    building["output"] = status.value("output", "");
    building["failures_today"] = status.value("failures_today", 0);
    building["timetable_version"] = version;
    building["marks"] = marks;
    list.push_back(std::move(building));
  }
  return list;
}

std::shared_ptr<TSiteLink> StartSiteLink(TScheduleSession& Session, const TSiteOptions& Options) {
  // Following is set on the session before the link exists; if Start fails, the discarded link's
  // destructor clears it again.
  if (!Options.Leader) {
    Session.SetFollowing(Options.Site);
  }
  auto link = std::make_shared<TSiteLink>(Session, Options);
  std::string error;
  if (!link->Start(error)) {
    std::cerr << "sonarelle: site " << Options.Site << ": " << error << std::endl;
    return nullptr;
  }
  if (Options.Leader) {
    TSiteLink* leader = link.get();
    // The raw pointer stays valid because the link's destructor clears this source first.
    Session.SetBuildingsSource([leader] { return leader->Buildings().dump(); });
  }
  return link;
}
