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
  if (OnPlayFailed) {
    OnPlayFailed(fUID, fLastFailure);
  }
  return false;
}

bool TEvent::Play() {
  std::error_code error;
  if (AudioFile.empty()) {
    return Fail("No audio file is chosen.", "no file chosen");
  }
  if (!std::filesystem::exists(std::filesystem::path(AudioFile), error)) {
    return Fail("The audio file \"" + AudioFile + "\" does not exist.", "file missing");
  }
  if (Status() != csStopped) {
    return false;
  }
  if (!fPlayer && PlayerFactory()) {
    fPlayer = PlayerFactory()(*this);
  }
  if (!fPlayer) {
    return Fail("There is no audio output to play on.", "no output");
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
  TCueStatus status = csStopped;
  if (Status() == csPlaying && fPlayer && fPlayer->Activity(status) && status == csStopped) {
    Stop();
  }
}
