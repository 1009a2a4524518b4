// TEvent's playing side: the model's rules, the sound itself left to the player.

#include "model/event_player.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "model/project_classes.h"

namespace {

TEventPlayerFactory& PlayerFactory() {
  static TEventPlayerFactory factory;
  return factory;
}

}  // namespace

void SetEventPlayerFactory(TEventPlayerFactory Factory) {
  PlayerFactory() = std::move(Factory);
}

bool HasEventPlayerFactory() {
  return static_cast<bool>(PlayerFactory());
}

TEvent::~TEvent() = default;

bool TEvent::Fail(std::string Reason, std::string Short) {
  fLastFailure = std::move(Reason);
  fLastFailureShort = std::move(Short);
  if (OnPlayFailed && !fQuietFailures) {
    OnPlayFailed(fUID, fLastFailure);
  }
  return false;
}

namespace {

// Whole seconds, as skips are told.
std::string LateReason(qint64 Ms) {
  return "late by " + std::to_string(Ms / 1000) + " s";
}

}  // namespace

TEvent::TSoundFields TEvent::SoundFields() const {
  const int days = Mon | Tue << 1 | Wed << 2 | Thu << 3 | Fri << 4 | Sat << 5 | Sun << 6;
  return {TimeSeconds, days,    AudioFile,  AudioDevice, RangeStart, RangeEnd, FadeInTime,
          FadeOutTime, FVolume, OnHolidays, Zone,        Outputs,    Priority};
}

bool TEvent::FiredAt(const QDateTime& Due) const {
  return fFiredDate.isValid() && fFiredDate == Due.date() &&
         fFiredSecond == static_cast<uint32_t>(Due.time().msecsSinceStartOfDay() / 1000);
}

void TEvent::MarkFired(const QDateTime& Due) {
  fFiredDate = Due.date();
  fFiredSecond = static_cast<uint32_t>(Due.time().msecsSinceStartOfDay() / 1000);
}

bool TEvent::Prepare(const QDateTime& Due, int64_t DueSteadyNs) {
  std::error_code error;
  if (fPreparedDue == Due && fPreparedFields == SoundFields()) {
    return true;
  }
  Unprepare();
  if (Status() != csStopped || AudioFile.empty() || fPrepareFailedDue == Due) {
    return false;
  }
  if (!fPlayer && PlayerFactory()) {
    fPlayer = PlayerFactory()(*this);
  }
  // A player that checks the file does so off this (the ticker's) thread.
  if (!fPlayer || (!fPlayer->ChecksFile() &&
                   !std::filesystem::exists(std::filesystem::path(AudioFile), error))) {
    return false;
  }
  if (!fPlayer->Prepare(Due, DueSteadyNs)) {
    return false;
  }
  fPreparedDue = Due;
  fPreparedSteadyNs = DueSteadyNs;
  fPreparedFields = SoundFields();
  return true;
}

void TEvent::Unprepare() {
  if (!fPreparedDue.isValid()) {
    return;
  }
  fPreparedDue = QDateTime();
  if (fPlayer) {
    fPlayer->Unprepare();
  }
}

void TEvent::SoundStarted(int64_t HeardSteadyNs) {
  if (fPreparedDue.isValid()) {
    const QDateTime due = fPreparedDue;
    fPreparedDue = QDateTime();
    MarkFired(due);
    fLastFailure.clear();
    fLastFailureShort.clear();
    const qint64 lateMs = (HeardSteadyNs - fPreparedSteadyNs) / 1000000;
    const QDateTime heard = due.addMSecs(lateMs);
    SetStatus(csPlaying);
    // Prepared seconds ahead, a start is late only when the output held it back.
    const bool late = lateMs >= 1000;
    ReportFiring(*this, due, heard, late ? TPlayResult::Late : TPlayResult::Played,
                 late ? LateReason(lateMs) : std::string(),
                 fPlayer ? fPlayer->OutputName() : std::string());
    return;
  }
  if (fAwaitingStart) {
    fAwaitingStart = false;
    fRestarting = false;
    const QDateTime heard =
        fAwaitedFiredAt.addMSecs((HeardSteadyNs - fAwaitedFiredSteadyNs) / 1000000);
    const qint64 lateMs = fAwaitedDue.msecsTo(heard);
    ReportFiring(*this, fAwaitedDue, heard, fAwaitedLate ? TPlayResult::Late : TPlayResult::Played,
                 fAwaitedLate ? LateReason(lateMs) : std::string(),
                 fPlayer ? fPlayer->OutputName() : std::string());
  }
  SetStatus(csPlaying);
}

void TEvent::SoundFailed(std::string Reason, std::string Short) {
  if (fPreparedDue.isValid()) {
    // Told quietly: the event is played when its second comes, and fails then if it must.
    fPrepareFailedDue = fPreparedDue;
    fPreparedDue = QDateTime();
    return;
  }
  if (fAwaitingStart && (fRestarting || Short == kNoOutput)) {
    // The output is not there (yet): tried again by the next tick while the time lasts.
    if (!fRestarting) {
      fRestartReason = Short;
    }
    fAwaitingStart = false;
    fRestarting = false;
    fRestartDue = fAwaitedDue;
    fLastFailure = std::move(Reason);
    fLastFailureShort = std::move(Short);
    SetStatus(csStopped);
    return;
  }
  SetStatus(csStopped);
  Fail(std::move(Reason), std::move(Short));
  if (fAwaitingStart) {
    fAwaitingStart = false;
    ReportFiring(*this, fAwaitedDue, QDateTime(), TPlayResult::Failed, fLastFailureShort);
  }
}

bool TEvent::Play() {
  std::error_code error;
  Unprepare();
  if (AudioFile.empty()) {
    return Fail("No audio file is chosen.", "no file chosen");
  }
  if (!fPlayer && PlayerFactory()) {
    fPlayer = PlayerFactory()(*this);
  }
  // A firing leaves the file to a player that checks it off the ticker's thread; asked by a
  // person, the answer comes at once.
  if (!(fFiring && fPlayer && fPlayer->ChecksFile()) &&
      !std::filesystem::exists(std::filesystem::path(AudioFile), error)) {
    return Fail("The audio file \"" + AudioFile + "\" does not exist.", "file missing");
  }
  if (Status() != csStopped) {
    return false;
  }
  if (!fPlayer) {
    return Fail("There is no audio output to play on.", kNoOutput);
  }
  if (!fPlayer->Play()) {
    return Fail(fPlayer->WhyNotPlayed(), fPlayer->WhyNotPlayedShort());
  }
  fLastFailure.clear();
  fLastFailureShort.clear();
  SetStatus(csPlaying);
  return true;
}

bool TEvent::Stop() {
  Unprepare();
  fAwaitingStart = false;
  fRestarting = false;
  fRestartDue = QDateTime();
  if (Status() == csStopped) {
    return false;
  }
  if (fPlayer) {
    fPlayer->Stop();
  }
  SetStatus(csStopped);
  return true;
}

bool TEvent::StartFadeVolume(int32_t EndValue, int32_t FadeTimeMs) {
  return fPlayer && fPlayer->Fade(EndValue, FadeTimeMs);
}

int32_t TEvent::GetPosition() const {
  const TCueStatus status = Status();
  if (!fPlayer || (status != csPlaying && status != csPaused)) {
    return 0;
  }
  return fPlayer->Position();
}

int32_t TEvent::GetLiveVolume() {
  int32_t level = 0;
  if (fPlayer && fPlayer->LiveVolume(level)) {
    FLiveVolume = level;
  }
  return FLiveVolume;
}

void TEvent::SetLiveVolume(int32_t Value) {
  FLiveVolume = Value;
  if (fPlayer) {
    fPlayer->SetLiveVolume(Value);
  }
}

void TEvent::RefreshStatus() {
  // Without a player nothing ever sounded.
  TCueStatus status = csStopped;
  if (!fPlayer || fPlayer->Activity(status)) {
    SetStatus(status);
  }
}

void TEvent::ReconcileStatus() {
  // A start that lost its output, or is to be made again, is the ticker's to settle.
  std::string lost;
  if (fRestartDue.isValid() || (fAwaitingStart && fPlayer && fPlayer->StartLost(lost))) {
    return;
  }
  TCueStatus status = csStopped;
  if (Status() == csPlaying && fPlayer && fPlayer->Activity(status) && status == csStopped) {
    Stop();
  }
}
