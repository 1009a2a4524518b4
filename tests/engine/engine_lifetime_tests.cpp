// The engine as an object: what it starts it ends, what its mixers reach is delivered, and
// its clock holds for any uptime.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

#include "audio/engine/engine_state.h"
#include "audio/engine/output.h"
#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.')
        ++count;
    }
    closedir(dir);
  }
  return count;
}

// An output with a clock of its own, as a sound card: a thread per open device asks for a
// block every few milliseconds, and what it mixes is heard a whole second later, so syncs
// wait to be delivered.
class ClockedOutput : public OutputBackend {
 public:
  struct Record {
    std::atomic<int> closes{0};
    std::atomic<bool> leftOpen{false};  // still open when the output was destroyed
  };
  explicit ClockedOutput(std::shared_ptr<Record> record) : fRecord(std::move(record)) {}
  ~ClockedOutput() override {
    if (fThread.joinable()) {
      fRecord->leftOpen = true;
      Close(0);
    }
  }
  std::vector<OutputDevice> ListDevices() override { return {{"clocked", "Clocked"}}; }
  bool Open(int index, const std::string&, DeviceClient* client, int64_t* latencyFrames) override {
    if (index != 0 || fThread.joinable())
      return false;
    *latencyFrames = kSampleRate;
    fStop = false;
    fThread = std::thread([this, client] {
      std::vector<float> block(256 * kChannels);
      std::unique_lock<std::mutex> lock(fMutex);
      while (!fCv.wait_for(lock, std::chrono::milliseconds(5), [&] { return fStop; }))
        client->Mix(block.data(), 256);
    });
    return true;
  }
  void Close(int index) override {
    if (index != 0 || !fThread.joinable())
      return;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fStop = true;
    }
    fCv.notify_all();
    fThread.join();
    ++fRecord->closes;
  }
  bool Pulled() const override { return false; }

 private:
  std::shared_ptr<Record> fRecord;
  std::thread fThread;
  std::mutex fMutex;
  std::condition_variable fCv;
  bool fStop = false;
};

TEST(EngineLifetime, EndingWithStreamsPlayingAndSyncsPendingJoinsEveryThread) {
  // A sanitizer starts a thread of its own with the first thread made; let it come first.
  std::thread([] {}).join();
  const int before = ThreadCount();
  SyncLog log;
  auto record = std::make_shared<ClockedOutput::Record>();
  auto engine = std::make_unique<Engine>(std::make_unique<ClockedOutput>(record));
  ASSERT_TRUE(engine->InitDevice(1));
  constexpr int kStreams = 6;
  for (int i = 0; i < kStreams; ++i) {
    const StreamHandle s = engine->StreamCreate(1, std::make_unique<RampSource>(10 * kSampleRate));
    ASSERT_NE(s, 0u);
    ASSERT_NE(engine->SetSync(s, SyncKind::Position, 10, &SyncLog::Proc, &log), 0u);
    ASSERT_NE(engine->SetSync(s, SyncKind::End, 0, &SyncLog::Proc, &log), 0u);
    ASSERT_TRUE(engine->Play(s));
  }
  // Reached by the mixer, not yet heard behind a second of latency.
  ASSERT_TRUE(WaitFor([&] { return engine->Stats().syncsReached >= kStreams; }));
  // Its own callback thread, a decoder per stream and the output's device thread.
  EXPECT_EQ(ThreadCount(), before + 1 + kStreams + 1);

  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(record->closes.load(), 1);
  EXPECT_FALSE(record->leftOpen.load());
  EXPECT_TRUE(log.Snapshot().empty());  // pending syncs are dropped, never called late
}

TEST(EngineLifetime, ShutdownClosesTheDevicesItOpened) {
  auto record = std::make_shared<ClockedOutput::Record>();
  Engine engine(std::make_unique<ClockedOutput>(record));
  ASSERT_TRUE(engine.InitDevice(1));
  const StreamHandle s = engine.StreamCreate(1, std::make_unique<RampSource>(kSampleRate));
  ASSERT_TRUE(engine.Play(s));
  engine.Shutdown();
  EXPECT_EQ(record->closes.load(), 1);
  EXPECT_FALSE(engine.DeviceInitialized(1));
  EXPECT_EQ(engine.GetActivity(s), Activity::Stopped);
}

// More syncs reached in one block than any fixed queue of a few thousand would take: every
// one is delivered, the End syncs above all (a lost End leaves an event playing for ever).
TEST(EngineLifetime, EverySyncReachedInOneBlockIsDelivered) {
  testsupport::TestEngine engine({{"Crowded"}});
  ASSERT_TRUE(InitDevice(1));
  SyncLog log;
  constexpr int kStreams = 160;
  std::vector<StreamHandle> streams;
  std::vector<SyncHandle> ends;
  for (int i = 0; i < kStreams; ++i) {
    const StreamHandle s = StreamCreate(1, std::make_unique<RampSource>(40));
    ASSERT_NE(s, 0u);
    for (int p = 0; p < 31; ++p)
      ASSERT_NE(SetSync(s, SyncKind::Position, p, &SyncLog::Proc, &log), 0u);
    ends.push_back(SetSync(s, SyncKind::End, 0, &SyncLog::Proc, &log));
    ASSERT_NE(ends.back(), 0u);
    ASSERT_TRUE(Play(s));
    streams.push_back(s);
  }
  Pull(1, 64, 64);
  for (const SyncHandle end : ends)
    EXPECT_EQ(log.Count(end), 1u) << end;
  EXPECT_EQ(log.Snapshot().size(), size_t{kStreams} * 32);
  const EngineStats stats = engine.Engine().Stats();
  EXPECT_EQ(stats.syncsReached, uint64_t{kStreams} * 32);
  EXPECT_EQ(stats.syncsDelivered, uint64_t{kStreams} * 32);
  EXPECT_EQ(stats.syncsDiscarded, 0u);
  for (const StreamHandle s : streams)
    StreamFree(s);
}

// A pulled output whose mixer the test calls itself, without waiting for the syncs.
class ManualOutput : public OutputBackend {
 public:
  std::vector<OutputDevice> ListDevices() override { return {{"manual", "Manual"}}; }
  bool Open(int, const std::string&, DeviceClient* c, int64_t* latencyFrames) override {
    client = c;
    *latencyFrames = 0;
    return true;
  }
  void Close(int) override { client = nullptr; }
  bool Pulled() const override { return true; }

  DeviceClient* client = nullptr;
};

// A repeating sync reached again before its first pass was handed over is called twice.
TEST(EngineLifetime, ASyncReachedTwiceBeforeDeliveryIsCalledTwice) {
  SyncLog log;
  auto output = std::make_unique<ManualOutput>();
  ManualOutput* manual = output.get();
  Engine engine(std::move(output));
  ASSERT_TRUE(engine.InitDevice(1));
  const StreamHandle s = engine.StreamCreate(1, std::make_unique<RampSource>(1000));
  const SyncHandle sync = engine.SetSync(s, SyncKind::Position, 5, &SyncLog::Proc, &log);
  ASSERT_TRUE(engine.Play(s));
  std::vector<float> out(10 * kChannels);
  manual->client->Mix(out.data(), 10);
  ASSERT_TRUE(engine.SetPosition(s, 0));
  manual->client->Mix(out.data(), 10);
  manual->client->WaitForSyncs();
  EXPECT_EQ(log.Count(sync), 2u);
  EXPECT_EQ(engine.Stats().syncsDelivered, 2u);
}

// The heard frame of a device with a clock, from a stamp `sinceNs` old.
int64_t Heard(int64_t blockStart, int64_t blockFrames, int64_t latency, int64_t stampNs,
              int64_t nowNs) {
  EngineState engine(nullptr);
  Device device(engine, 0, "clocked", "Clocked", false);
  device.latencyFrames = latency;
  device.clock.Store(ClockStamp{blockStart, blockFrames, stampNs});
  return device.HeardFrame(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nowNs)));
}

TEST(DeviceClock, HeardFrameHoldsForAnyUptime) {
  constexpr int64_t kHour = int64_t{3600} * 1000000000;
  const struct {
    const char* what;
    int64_t blockStart, blockFrames, latency, stampNs, nowNs, heard;
  } cases[] = {
      {"10 ms after a block, less the latency", 44100, 512, 256, kHour, kHour + 10000000,
       44100 + 441 - 256},
      {"no later than what was mixed", 44100, 512, 0, kHour, kHour + 1000000000, 44612},
      {"a clock that went back counts as no time", 44100, 512, 0, kHour, kHour - 1000, 44100},
      // Before the first callback the stamp is 0: the difference is the whole uptime, whose
      // frames overflowed 64 bits after 58 hours when multiplied first.
      {"60 hours of uptime before the first callback", 0, 0, 512, 0, 60 * kHour, 0},
      {"a stamp 60 hours old", 1000, 512, 0, 1, 60 * kHour, 1512},
      {"a stamp 10 years old", 1000, 512, 0, 1, 87600 * kHour, 1512},
      {"the steady clock's end", 1000, 512, 0, 0, std::numeric_limits<int64_t>::max(), 1512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Heard(c.blockStart, c.blockFrames, c.latency, c.stampNs, c.nowNs), c.heard);
  }
}

}  // namespace
}  // namespace enginetest
