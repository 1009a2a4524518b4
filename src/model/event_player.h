#pragma once

// What an event needs from whatever sounds it. The model declares it and the audio side
// implements it, so the model builds and runs without any audio.

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TEvent;
enum TCueStatus : uint8_t;

// One per event, made at its first Play and kept for its life. Called on the UI thread only;
// later status changes (the sound ended) come back on the UI thread through
// TEvent::SetStatus.
class TEventPlayer {
 public:
  virtual ~TEventPlayer() = default;

  // Starts the sound the event's fields describe; false when nothing can sound.
  virtual bool Play() = 0;
  // Why the last Play could not sound, as a sentence.
  virtual std::string WhyNotPlayed() const { return "The sound could not be started."; }
  // The same in a few words ("cannot decode").
  virtual std::string WhyNotPlayedShort() const { return "cannot start"; }
  // Silences the sound and gives its resources back; what it still had to report is dropped.
  virtual void Stop() = 0;
  // Glides the sounding level to EndDB over Ms; false without a sound.
  virtual bool Fade(int32_t EndDB, int32_t Ms) = 0;
  // Milliseconds of the file being heard.
  virtual int32_t Position() = 0;
  // The level being applied now; false without a sound.
  virtual bool LiveVolume(int32_t& DB) = 0;
  virtual void SetLiveVolume(int32_t DB) = 0;
  // What the output reports of the sound; false when that says nothing about the status.
  virtual bool Activity(TCueStatus& Status) = 0;

  // Readies the sound off the UI thread so that it starts by itself when the wall clock
  // shows Due, DueSteadyNs on the steady clock (nanoseconds). Its start comes back through
  // TEvent::SoundStarted, a failure through TEvent::SoundFailed. False when this player
  // cannot prepare: the event is then played when its second comes.
  virtual bool Prepare(const QDateTime& Due, int64_t DueSteadyNs) {
    (void)Due;
    (void)DueSteadyNs;
    return false;
  }
  // Drops what Prepare readied; nothing of it sounds or reports.
  virtual void Unprepare() {}
  // True when Play returns before the sound is heard and the start (or a failure) comes
  // back later through TEvent::SoundStarted or TEvent::SoundFailed.
  virtual bool ReportsStart() const { return false; }
  // True when the player looks for the file itself, off the calling thread, and tells a
  // missing one through TEvent::SoundFailed ("file missing"): the ticker then makes no file
  // check of its own.
  virtual bool ChecksFile() const { return false; }
  // The name of the output the started sound is heard on; empty when the report names it
  // by the event's output.
  virtual std::string OutputName() const { return {}; }
  // True when the start readied by Prepare, or asked by Play, will never be heard and no
  // report of it will come: its output went away first (Why "output lost"), or it was held
  // back past its catch-up time (Why "missed"), or it went while the start was being heard
  // (Why kLostWhileSounding: not started again, since part of it may have sounded).
  static constexpr const char* kLostWhileSounding = "output lost while sounding";
  // Or an alarm sounded on its output when it was due: skipped, never started later.
  static constexpr const char* kAlarmSounding = "alarm sounding";
  virtual bool StartLost(std::string& Why) {
    (void)Why;
    return false;
  }
};

using TEventPlayerFactory = std::function<std::unique_ptr<TEventPlayer>(TEvent& Event)>;

// The player later events are given; empty means events do not sound.
void SetEventPlayerFactory(TEventPlayerFactory Factory);
bool HasEventPlayerFactory();
