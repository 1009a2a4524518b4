#pragma once

// The engine's pulled test output as the one audio device, with the program's volume curve,
// the events' players posting to a plain queue that stands for the UI thread, and a recorder
// of status notifications.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/event_player.h"
#include "audio/preparer.h"
#include "model/project_classes.h"
#include "testsupport/test_output.h"

namespace testoutput {

inline constexpr int kDevice = 1;
inline constexpr int kRate = sndengine::kSampleRate;

// The thread the tests run on plays the UI thread.
inline const std::thread::id kUIThread = std::this_thread::get_id();

// What the players posted, run by DeliverNotifications on the test's thread.
class UIQueue {
 public:
  void Post(std::function<void()> Job) {
    std::lock_guard lock(fMutex);
    fJobs.push_back(std::move(Job));
  }
  // Also what the jobs post while they run.
  void RunAll() {
    for (;;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(fMutex);
        jobs.swap(fJobs);
      }
      if (jobs.empty()) {
        return;
      }
      for (auto& job : jobs) {
        job();
      }
    }
  }

 private:
  std::mutex fMutex;
  std::deque<std::function<void()>> fJobs;
};

inline UIQueue& Notifications() {
  static UIQueue queue;
  return queue;
}

inline TPostToUIThread PostToTestQueue() {
  return [](std::function<void()> Job) { Notifications().Post(std::move(Job)); };
}

// An engine of its own with one test output (list position 0), the log curve the event
// volumes assume, and events played on it with their notifications queued for
// DeliverNotifications, for as long as it lives.
class OneTestDevice {
 public:
  OneTestDevice() {
    SetLogarithmicVolumeCurve();
    std::vector<std::string> names;
    InitAudioDevices(names);
    SetEventPlayerFactory(AudioEventPlayers(PostToTestQueue()));
  }
  // What the test left being prepared is finished on this engine, not on the next test's.
  ~OneTestDevice() { WaitForPreparer(); }
  OneTestDevice(const OneTestDevice&) = delete;
  OneTestDevice& operator=(const OneTestDevice&) = delete;

 private:
  testsupport::TestEngine fEngine{{{"Test output"}}};
};

struct Frame {
  float Left;
  float Right;
};

// Mixes the next `Frames` frames of the device, once what was asked is prepared, a device period at
// a time as a sound card would ask; the syncs they reach are delivered before this returns, their
// status changes are queued for the UI thread.
inline std::vector<Frame> Pull(int64_t Frames, int64_t Period = 512) {
  // Starts are readied on the preparing thread; a sound card asks on, the test waits.
  WaitForPreparer();
  std::vector<Frame> out(static_cast<size_t>(Frames));
  for (int64_t done = 0; done < Frames; done += Period) {
    testsupport::PullTestDevice(kDevice, &out[static_cast<size_t>(done)].Left,
                                std::min(Period, Frames - done));
  }
  return out;
}

// Runs what the syncs handed to the UI thread.
inline void DeliverNotifications() {
  WaitForPreparer();
  Notifications().RunAll();
}

inline double ToDB(double Amplitude) {
  return 20.0 * std::log10(Amplitude);
}

struct Notification {
  int32_t UID;
  TCueStatus Status;
  bool OnUIThread;
};

// Records every OnStatusChange of the events it is attached to.
class StatusRecorder {
 public:
  void Attach(TEvent& Event) {
    Event.OnStatusChange = [this](int32_t UID, TCueStatus Status) {
      Calls.push_back({UID, Status, std::this_thread::get_id() == kUIThread});
    };
  }
  std::vector<TCueStatus> Statuses() const {
    std::vector<TCueStatus> result;
    for (const Notification& n : Calls) {
      result.push_back(n.Status);
    }
    return result;
  }
  std::vector<Notification> Calls;
};

}  // namespace testoutput
