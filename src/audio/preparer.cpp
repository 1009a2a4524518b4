/*
 * Runs posted jobs one at a time, in posting order, on one thread that the first post after a stop
 * starts. The queue and Running together tell WaitForPreparer that all posted work is done.
 */
#include "audio/preparer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct TPreparer {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<std::function<void()>> Jobs;
  bool Running = false;  // a job is being run
  bool Stopping = false;
  std::thread Thread;

  // At the program's end what is still queued is dropped, not run.
  ~TPreparer() {
    {
      std::lock_guard lock(Mutex);
      Jobs.clear();
      Stopping = true;
      Changed.notify_all();
    }
    if (Thread.joinable()) {
      Thread.join();
    }
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Changed.wait(lock, [&] { return Stopping || !Jobs.empty(); });
      // The queue can only be empty here when stopping, so the thread ends only after the queue
      // has drained.
      if (Jobs.empty()) {
        return;
      }
      std::function<void()> job = std::move(Jobs.front());
      Jobs.pop_front();
      Running = true;
      // Unlocked while the job runs, so posting and waiting are not held up by a slow job.
      lock.unlock();
      job();
      // Released before Running clears, so the job's captures are gone by the time WaitForPreparer
      // returns.
      job = nullptr;
      lock.lock();
      Running = false;
      Changed.notify_all();
    }
  }
};

TPreparer& ThePreparer() {
  static TPreparer preparer;
  return preparer;
}

}  // namespace

void PostToPreparer(std::function<void()> Job) {
  TPreparer& p = ThePreparer();
  std::lock_guard lock(p.Mutex);
  if (!p.Thread.joinable()) {
    p.Stopping = false;
    p.Thread = std::thread([&p] { p.Run(); });
  }
  p.Jobs.push_back(std::move(Job));
  p.Changed.notify_all();
}

void WaitForPreparer() {
  TPreparer& p = ThePreparer();
  std::unique_lock lock(p.Mutex);
  p.Changed.wait(lock, [&] { return p.Jobs.empty() && !p.Running; });
}

void StopPreparer() {
  TPreparer& p = ThePreparer();
  std::thread thread;
  {
    std::lock_guard lock(p.Mutex);
    p.Stopping = true;
    p.Changed.notify_all();
    // Moved out so that a later post finds no thread and starts one; joined outside the lock
    // because Run needs the lock to drain the queue.
    thread = std::move(p.Thread);
  }
  if (thread.joinable()) {
    thread.join();
  }
}
