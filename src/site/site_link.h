#pragma once

// One building of a site, linked to the others through an MQTT broker (libmosquitto, MQTT
// 3.1.1, on its own network thread). A leader publishes its timetable, retained, after each
// automatic save and at each connection; a follower takes the retained timetable, checks it
// whole, applies it through the session between firings and keeps it in its own settings
// file. Every building publishes its status, retained, every 10 s and on change; the broker
// publishes {"state":"offline"} for one that went silent past its keep-alive. The leader
// gathers every building's status for /api/buildings. Lives on the session's thread; the
// network thread only posts to it.

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/timetable_io.h"
#include "site/site_options.h"

class QTimer;
class TScheduleSession;
struct TPlayReport;
struct mosquitto;

class TSiteLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int kKeepAliveSeconds = 30;
  static constexpr int kStatusIntervalMs = 10000;

  TSiteLink(TScheduleSession& Session, TSiteOptions Options, QObject* Parent = nullptr);
  // Publishes the offline state itself and disconnects.
  ~TSiteLink() override;
  TSiteLink(const TSiteLink&) = delete;
  TSiteLink& operator=(const TSiteLink&) = delete;

  // Starts connecting (and reconnecting, forever); false with Error when the client cannot
  // even be made (a CA file that cannot be read).
  bool Start(std::string& Error);

  // This building's status as published.
  nlohmann::ordered_json Status() const;
  // Every building heard of, this one included: for /api/buildings. Any thread.
  nlohmann::ordered_json Buildings() const;

  // The SHA-256 of a timetable message, hex.
  static std::string TimetableVersion(const std::string& Message);

 private:
  void OnConnected(int Result);
  void OnMessage(const std::string& Topic, const std::string& Payload);
  void OnTimetable(const std::string& Payload);
  void TryApply();
  void Refuse(const std::string& Version, const std::string& Reason);
  void PublishTimetable();
  void PublishStatus();
  void OnFiring(const TPlayReport& Report);
  void Publish(const std::string& Topic, const std::string& Payload, bool Retain);
  void NoteBuilding(const std::string& Name, const std::string& Payload);

  TScheduleSession& fSession;
  TSiteOptions fOptions;
  mosquitto* fClient = nullptr;
  bool fConnected = false;
  // The first connection's thread; fLoopStarted once the network thread runs.
  std::thread fConnector;
  std::mutex fConnectLock;
  std::condition_variable fConnectWake;
  bool fStopping = false;
  bool fLoopStarted = false;
  QTimer* fStatusTimer = nullptr;
  QTimer* fApplyTimer = nullptr;
  // The timetable this building runs (its export's hash) and, for the leader, last sent.
  std::string fRunning;
  std::string fPublished;
  std::string fLastStatus;
  // A follower's timetable waiting for the sound to end, with its hash and when it came.
  std::optional<TTimetable> fPending;
  std::string fPendingVersion;
  QDateTime fPendingSince;
  // Told once per refused message, not at every reconnection that brings it again.
  std::string fRefused;
  // The last firing and the failures of today.
  nlohmann::ordered_json fLastFiring;
  QDate fFailuresDay;
  int fFailuresToday = 0;
  // Every building's last status, when it was last heard, since when it runs another
  // timetable than this one; under fLock.
  struct TBuilding {
    nlohmann::ordered_json Status;
    QDateTime LastSeen;
    QDateTime BehindSince;
  };
  mutable std::mutex fLock;
  std::map<std::string, TBuilding> fBuildings;
};

// Started on the run's session when a site is asked for: nullptr (said why on standard
// error) when it cannot start. The session is made read-only for a follower.
std::shared_ptr<TSiteLink> StartSiteLink(TScheduleSession& Session, const TSiteOptions& Options);
