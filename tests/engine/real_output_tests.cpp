// The system's default output through SDL into a PulseAudio null sink, heard on its monitor.

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/pulse_capture.h"
#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

class SineSource : public PcmSource {
 public:
  SineSource(int64_t length, double frequency, float amplitude)
      : fLength(length), fFrequency(frequency), fAmplitude(amplitude) {}
  int64_t LengthFrames() const override { return fLength; }
  bool Seek(int64_t frame) override {
    fPos = frame;
    return frame >= 0 && frame <= fLength;
  }
  int64_t Read(float* out, int64_t frames) override {
    const int64_t n = std::min(frames, fLength - fPos);
    for (int64_t i = 0; i < n; ++i) {
      const double t = double(fPos + i) / kSampleRate;
      out[2 * i] = out[2 * i + 1] =
          fAmplitude * static_cast<float>(std::sin(2 * M_PI * fFrequency * t));
    }
    fPos += n;
    return n;
  }

 private:
  int64_t fLength;
  double fFrequency;
  float fAmplitude;
  int64_t fPos = 0;
};

TEST(RealOutput, ToneOnTheDefaultDeviceReachesTheMonitor) {
  Engine engine(std::make_unique<SystemOutput>());
  testsupport::ScopedInstall installed(&engine);
  SetLogVolumeCurve(true);
  DeviceInfo info;
  ASSERT_TRUE(GetDeviceInfo(1, &info)) << "no system output device";
  ASSERT_TRUE(InitDevice(1));
  EXPECT_GT(DeviceLatencyFrames(1), 0);

  MonitorCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(&error)) << error;
  const int64_t before = capture.Frames();

  const StreamHandle s = StreamCreate(1, std::make_unique<SineSource>(44100, 1000.0, 0.5f));
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(SetVolume(s, 0.9f));  // -10 dB
  std::atomic<bool> ended{false};
  std::atomic<int> activityAtEnd{-1};
  std::atomic<int64_t> endDeliveredNs{0};
  struct Ctx {
    std::atomic<bool>* ended;
    std::atomic<int>* activity;
    std::atomic<int64_t>* when;
  } ctx{&ended, &activityAtEnd, &endDeliveredNs};
  SetSync(
      s, SyncKind::End, 0,
      [](SyncHandle, StreamHandle stream, uint32_t, void* user) {
        auto* c = static_cast<Ctx*>(user);
        c->activity->store(static_cast<int>(GetActivity(stream)));
        c->when->store(MonitorCapture::Clock::now().time_since_epoch().count());
        c->ended->store(true);
      },
      &ctx);
  const auto played = MonitorCapture::Clock::now();
  ASSERT_TRUE(Play(s));
  // The heard position only moves forward, within the stream.
  std::vector<int64_t> positions;
  ASSERT_TRUE(WaitFor(
      [&] {
        positions.push_back(GetPosition(s));
        return ended.load();
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_GE(positions.front(), 0);
  EXPECT_LE(positions.back(), 44100);
  EXPECT_GT(std::count_if(positions.begin(), positions.end(),
                          [](int64_t p) { return p > 0 && p < 44100; }),
            10);
  EXPECT_EQ(activityAtEnd.load(), static_cast<int>(Activity::Stopped));
  EXPECT_EQ(GetPosition(s), 44100);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  capture.Stop();
  StreamFree(s);

  const ToneMeasure m = MeasureTone(capture.Samples(), before);
  ASSERT_GE(m.onset, 0) << "nothing was heard on the monitor";
  // A starved machine may leave gaps where the server ran dry; the tone itself must be whole:
  // all of its second, at its pitch and level.
  if (m.gaps > 0) {
    std::printf("dropouts on the monitor: %lld frames in %lld gaps\n",
                static_cast<long long>(m.gapFrames), static_cast<long long>(m.gaps));
  }
  ASSERT_GE(m.longestRun, 4410) << "no 100 ms of the tone came through unbroken";
  const double expectedRms = 0.5 * std::pow(10.0, -10.0 / 20.0) / std::sqrt(2.0);
  EXPECT_NEAR(m.frequency, 1000.0, 10.0);
  EXPECT_NEAR(m.rms, expectedRms, expectedRms * 0.1);
  EXPECT_GE(m.soundingFrames, 44100 - 2 * 441);
  // Counted sample by sample: a dropout shorter than a window stretches the windows that
  // sound without showing as a gap, so only the tone's own frames tell whether any of it
  // was played twice. (A starved sound server may drop some of it: SDL's stream runs on
  // through an underrun; the program's own server output does not lose what it mixes.)
  EXPECT_LE(m.toneFrames, 44100) << m.dropoutFrames << " frames of dropouts, " << m.soundingFrames
                                 << " in sounding windows";
  const double latencyMs =
      std::chrono::duration<double, std::milli>(capture.ArrivalOf(m.onset) - played).count();
  RecordProperty("play_to_monitor_ms", std::to_string(latencyMs));
  std::printf(
      "tone on the monitor: %.2f Hz, rms %.4f (expected %.4f), %lld frames in sounding "
      "windows, %lld of the tone, %lld of dropouts\n",
      m.frequency, m.rms, expectedRms, static_cast<long long>(m.soundingFrames),
      static_cast<long long>(m.toneFrames), static_cast<long long>(m.dropoutFrames));
  std::printf("play to monitor: %.1f ms (device latency estimate %.1f ms)\n", latencyMs,
              DeviceLatencyFrames(1) * 1000.0 / kSampleRate);
  // Syncs come when a frame is heard: the end sync against the last frame on the monitor
  // (whose arrival includes the capture's own delay).
  const MonitorCapture::Clock::time_point endDelivered{
      MonitorCapture::Clock::duration{endDeliveredNs.load()}};
  const double endMs =
      std::chrono::duration<double, std::milli>(
          endDelivered - capture.ArrivalOf(m.onset + m.soundingFrames + m.gapFrames))
          .count();
  std::printf("end sync minus arrival of the last sounding window: %.1f ms\n", endMs);
}

}  // namespace
}  // namespace enginetest
