// The UI thread's longest stall while events fire: a 10 ms timer on the UI thread runs
// through 20 firings of the schedule, among them a 60-minute WMA started at 50:00 with a
// fade-out (its length needs a whole decode), a 60-minute MP3 without a Xing header with a
// fade-out (its length needs a scan) and a 60-minute M4A. Printed beside two references from
// the same run: the longest gap of the same timer with nothing firing, and what the slow
// files cost when opened, positioned and measured on the calling thread (what the UI thread
// waited for when it started sounds itself).

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/engine/units.h"
#include "model/project_classes.h"
#include "support/time_display.h"
#include "testsupport/audio_fixtures.h"

namespace {

constexpr int kFirings = 20;

struct Slow {
  std::string File;
  int32_t RangeStartMs;
  int32_t FadeOutMs;
};

// The longest gap between ticks of a 10 ms timer while the event loop runs for Ms.
double LongestGapMs(QCoreApplication& App, int Ms) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last != 0) {
      longest = std::max(longest, now - last);
    }
    last = now;
  });
  timer.start(10);
  QTimer::singleShot(Ms, Qt::PreciseTimer, &App, &QCoreApplication::quit);
  App.exec();
  return static_cast<double>(longest) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string dir = (std::filesystem::temp_directory_path() / "sonarelle-bench").string();
  std::filesystem::create_directories(dir);
  std::printf("ui stall: making three 60-minute files with ffmpeg...\n");
  std::fflush(stdout);
  fixtures::ToneOptions noXing;
  noXing.mp3Header = false;
  const std::vector<Slow> slow = {
      {fixtures::MakeToneFile(dir, "stall_60min.wma", 3600, 440), 50 * 60 * 1000, 2000},
      {fixtures::MakeToneFile(dir, "stall_60min_noxing.mp3", 3600, 440, 44100, 2, noXing), 0, 2000},
      {fixtures::MakeToneFile(dir, "stall_60min.m4a", 3600, 440), 0, 0},
  };
  const std::string tone = fixtures::MakeToneFile(dir, "stall_tone.wav", 0.3, 1000);
  for (const Slow& s : slow) {
    if (s.File.empty() || tone.empty()) {
      std::printf("ui stall: could not make the files\n");
      return 1;
    }
  }
  std::vector<std::string> devices;
  InitAudioDevices(devices);
  if (devices.empty()) {
    std::printf("ui stall: no output device\n");
    return 1;
  }

  // Reference 1: the slow files opened, positioned and measured on this thread.
  std::vector<double> directMs;
  for (const Slow& s : slow) {
    QElapsedTimer t;
    t.start();
    uint32_t stream = 0;
    CreateEventStream(stream, 0, s.File);
    if (s.RangeStartMs > 0) {
      sndengine::SetPosition(stream, sndengine::MsToFramesFloor(s.RangeStartMs));
    }
    if (s.FadeOutMs > 0) {
      sndengine::GetLength(stream);
    }
    sndengine::StreamFree(stream);
    directMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  // Reference 2: the timer with nothing firing.
  const double idleGap = LongestGapMs(app, 5000);

  TEventList list;  // its ticker runs on the system clock
  int started = 0;  // sounds that began, told on the UI thread
  const auto count = [&started](int32_t, TCueStatus Status) { started += Status == csPlaying; };
  const int64_t first = QDateTime::currentMSecsSinceEpoch() / 1000 + 4;
  for (int i = 0; i < kFirings; ++i) {
    auto event = std::make_unique<TEvent>();
    const int64_t due = (first + i) * 1000;
    event->TimeSeconds = SecondsSinceMidnight(QDateTime::fromMSecsSinceEpoch(due));
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioFile = tone;
    event->OnStatusChange = count;
    // The slow ones among the others, and each once more played at once (Play Now's path).
    if (i % 7 == 3) {
      const Slow& s = slow[static_cast<size_t>(i / 7)];
      event->AudioFile = s.File;
      event->RangeStart = s.RangeStartMs;
      event->FadeOutTime = s.FadeOutMs;
      event->RangeEnd = 0;
    }
    list.Add(std::move(event));
  }
  std::vector<std::unique_ptr<TEvent>> now;
  for (size_t i = 0; i < slow.size(); ++i) {
    auto event = std::make_unique<TEvent>();
    event->AudioFile = slow[i].File;
    event->RangeStart = slow[i].RangeStartMs;
    event->FadeOutTime = slow[i].FadeOutMs;
    event->OnStatusChange = count;
    TEvent* raw = event.get();
    now.push_back(std::move(event));
    QTimer::singleShot(static_cast<int>((first + 2 + 6 * static_cast<int64_t>(i)) * 1000 + 500 -
                                        QDateTime::currentMSecsSinceEpoch()),
                       Qt::PreciseTimer, &app, [raw] { raw->Play(); });
  }
  const double firingGap = LongestGapMs(
      app, static_cast<int>((first + kFirings + 1) * 1000 - QDateTime::currentMSecsSinceEpoch()));
  list.StopAll();
  for (auto& event : now) {
    event->Stop();
  }
  ShutdownAudio();

  std::printf("ui stall (a 10 ms timer on the UI thread):\n");
  std::printf(
      "  through %d firings and 3 Play Now of the slow files (%d of %d sounded): longest gap "
      "%.1f ms\n",
      kFirings, started, kFirings + 3, firingGap);
  std::printf("  reference: the same timer with nothing firing: longest gap %.1f ms\n", idleGap);
  std::printf(
      "  reference: opening, positioning and measuring on the calling thread: WMA from 50:00 "
      "%.0f ms, MP3 without Xing %.0f ms, M4A %.0f ms\n",
      directMs[0], directMs[1], directMs[2]);
  std::printf("  goal: no gap over 20 ms\n");
  return 0;
}
