#pragma once

// A player that sounds nothing: it records what the events asked and reports what the test
// sets, so the model's playing rules are tested without audio.

#include <map>
#include <memory>

#include "model/event_player.h"
#include "model/project_classes.h"

namespace fakeplayer {

// What one event's player was asked and what it reports.
struct Sound {
  int Plays = 0;
  int Stops = 0;
  bool RefusePlay = false;
  bool Sounding = false;
  // What the output reports; false stands for a report that says nothing (stalled).
  bool Reports = true;
  TCueStatus Reported = csStopped;
  int32_t PositionMs = 0;
  int32_t LevelDB = 0;
  int32_t FadeEndDB = 0;
  int32_t FadeMs = -1;
};

class Player final : public TEventPlayer {
 public:
  explicit Player(Sound& ASound) : fSound(ASound) {}

  bool Play() override {
    ++fSound.Plays;
    if (fSound.RefusePlay) {
      return false;
    }
    fSound.Sounding = true;
    fSound.Reported = csPlaying;
    return true;
  }
  void Stop() override {
    ++fSound.Stops;
    fSound.Sounding = false;
    fSound.Reported = csStopped;
  }
  bool Fade(int32_t EndDB, int32_t Ms) override {
    if (!fSound.Sounding) {
      return false;
    }
    fSound.FadeEndDB = EndDB;
    fSound.FadeMs = Ms;
    return true;
  }
  int32_t Position() override { return fSound.PositionMs; }
  bool LiveVolume(int32_t& DB) override {
    if (!fSound.Sounding) {
      return false;
    }
    DB = fSound.LevelDB;
    return true;
  }
  void SetLiveVolume(int32_t DB) override {
    if (fSound.Sounding) {
      fSound.LevelDB = DB;
    }
  }
  bool Activity(TCueStatus& Status) override {
    if (fSound.Reports) {
      Status = fSound.Reported;
    }
    return fSound.Reports;
  }

 private:
  Sound& fSound;
};

// Installs fake players for the events played while it lives; one Sound per event.
class Scope {
 public:
  Scope() {
    SetEventPlayerFactory([this](TEvent& Event) -> std::unique_ptr<TEventPlayer> {
      return std::make_unique<Player>(Sounds[&Event]);
    });
  }
  ~Scope() { SetEventPlayerFactory(nullptr); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  Sound& Of(const TEvent& Event) { return Sounds[&Event]; }

  std::map<const TEvent*, Sound> Sounds;
};

}  // namespace fakeplayer
