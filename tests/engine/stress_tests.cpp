// Streams made, played, changed and freed on one thread while the test output is pulled and
// syncs are delivered on others. Bounded; meant to be run under the sanitizers too.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "testsupport/test_sources.h"

namespace enginetest {
namespace {

// Drives the engine from three sides at once: the test thread creates, plays, changes and frees
// 300 streams at random, a puller thread keeps mixing device 1, and the engine's callback thread
// runs StressProc for the syncs. StressState is what they share: freed holds, under its mutex,
// each handle whose StreamFree has returned, and StressProc counts any callback for a stream
// already in that set as late. gState must point at the state before the first sync is set, and it
// is cleared only after the puller is joined and every stream is freed.
struct StressState {
  std::mutex mutex;
  std::set<StreamHandle> freed;  // streams whose StreamFree has returned
  std::atomic<int> callbacks{0};
  std::atomic<int> lateCallbacks{0};
};

// StressProc reaches the shared state through this global because its user pointer is kept for the
// self-free marker.
StressState* gState = nullptr;

void StressProc(SyncHandle, StreamHandle stream, uint32_t data, void* user) {
  StressState& state = *gState;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // The check and the freeing side's insert take the same mutex, so a callback that begins after
    // StreamFree returned always finds its stream here.
    if (state.freed.count(stream) != 0)
      ++state.lateCallbacks;
  }
  ++state.callbacks;
  // Calls into the engine from the callback thread on a stream that may be stopping or ending; the
  // results are not needed.
  GetPosition(stream);
  GetActivity(stream);
  // User is non-null only on the End syncs picked for self-freeing (pick(0, 3) gave 0), so only
  // those streams are freed here.
  if (data == 0 && user != nullptr) {
    // Some End syncs free their own stream, as a player would.
    StreamFree(stream);
    std::lock_guard<std::mutex> lock(state.mutex);
    // Recorded only after StreamFree returns, matching what the set means.
    state.freed.insert(stream);
  }
}

TEST(EngineStress, CreatePlayFreeWhileCallbacksFire) {
  testsupport::TestEngine engine({{"Stress"}});
  ASSERT_TRUE(InitDevice(1));
  StressState state;
  gState = &state;

  std::atomic<bool> done{false};
  std::thread puller([&] {
    std::vector<float> out(512 * 2);
    while (!done.load())
      PullTestDevice(1, out.data(), 512);
    // Still far faster than a device, without taking a whole core from the other tests.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  });

  // A fixed seed gives the same sequence of operations on each run, though the threads' timing
  // still varies.
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<StreamHandle> live;
  int freeOnEnd = 0;
  for (int i = 0; i < 300; ++i) {
    const int64_t length = pick(500, 20000);
    const StreamHandle s = StreamCreate(1, std::make_unique<DcSource>(length, 0.1f));
    ASSERT_NE(s, 0u);
    // The address of freeOnEnd serves only as a non-null marker; its value is never read.
    void* selfFree = (pick(0, 3) == 0) ? &freeOnEnd : nullptr;
    SetSync(s, SyncKind::End, 0, &StressProc, selfFree);
    SetSync(s, SyncKind::Position, pick(0, static_cast<int>(length)), &StressProc, nullptr);
    SetSync(s, SyncKind::PositionOnce, pick(0, static_cast<int>(length)), &StressProc, nullptr);
    SetSync(s, SyncKind::SlideEnd, 0, &StressProc, nullptr);
    Play(s);
    live.push_back(s);
    // Zero to six changes, each on a random live stream, the one just made included.
    for (int op = pick(0, 6); op > 0; --op) {
      const StreamHandle t = live[static_cast<size_t>(pick(0, static_cast<int>(live.size()) - 1))];
      switch (pick(0, 6)) {
        case 0:
          SetVolume(t, 0.5f);
          break;
        case 1:
          SlideVolume(t, 0.0f, static_cast<uint32_t>(pick(0, 20)));
          break;
        case 2:
          SetPosition(t, pick(0, 400));
          break;
        case 3:
          Stop(t);
          break;
        case 4:
          Play(t);
          break;
        case 5:
          ScheduleSlideVolume(t, pick(0, 5000), 1.0f, 5);
          break;
        default:
          std::this_thread::yield();
          break;
      }
    }
    // Keeps at most 8 live streams, and on each pass may free one more.
    while (live.size() > 8 || (!live.empty() && pick(0, 2) == 0)) {
      const size_t k = static_cast<size_t>(pick(0, static_cast<int>(live.size()) - 1));
      StreamFree(live[k]);
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.freed.insert(live[k]);
      }
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  for (StreamHandle s : live) {
    StreamFree(s);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.freed.insert(s);
  }
  // Set only after every stream is freed, so the puller mixes through all the frees.
  done = true;
  puller.join();
  gState = nullptr;

  EXPECT_GT(state.callbacks.load(), 0);
  // Each freed handle, self-freed ones included, must read as gone.
  EXPECT_EQ(state.lateCallbacks.load(), 0) << "a sync arrived after its stream was freed";
  for (StreamHandle s : state.freed)
    EXPECT_EQ(GetLength(s), -1);
}

}  // namespace
}  // namespace enginetest
