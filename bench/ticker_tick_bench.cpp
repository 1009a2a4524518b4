// One tick of the schedule ticker over 10,000 events of which none is due, with the
// allocations it makes, beside the bare comparison loop over the same events.

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "model/project_classes.h"
#include "model/ticker.h"
#include "support/time_display.h"

#include "common/stats.h"

namespace {
std::atomic<long> gAllocations{0};
}

// Replaces the global allocator so that every plain C++ new expression in the program is counted
// before it goes to malloc. A zero-byte request is turned into one byte, so a non-null pointer
// still comes back; when malloc fails, bad_alloc is thrown as the standard requires.
void* operator new(std::size_t Size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size == 0 ? 1 : Size)) {
    return p;
  }
  throw std::bad_alloc();
}
// The array form goes through the scalar one, so each array allocation is counted exactly once.
void* operator new[](std::size_t Size) {
  return operator new(Size);
}
// The nothrow form counts too, but returns null on failure instead of throwing.
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(Size == 0 ? 1 : Size);
}
void* operator new[](std::size_t Size, const std::nothrow_t& Tag) noexcept {
  return operator new(Size, Tag);
}
// All the replaced news take memory from malloc, so every delete form must hand it back with free.
void operator delete(void* P) noexcept {
  std::free(P);
}
void operator delete[](void* P) noexcept {
  std::free(P);
}
void operator delete(void* P, std::size_t) noexcept {
  std::free(P);
}
void operator delete[](void* P, std::size_t) noexcept {
  std::free(P);
}

namespace {

constexpr int kEvents = 10000;
constexpr int kTicks = 2000;

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);

  // Times spread over the day, every day set, none within ten minutes of now.
  const uint32_t nowSecond = SecondsSinceMidnight(QDateTime::currentDateTime());
  std::mt19937 random(1);
  TEventList list;
  list.Ticker().SetEnabled(false);  // ticks come from the loop below, with the real clock
  for (int i = 0; i < kEvents; ++i) {
    auto event = std::make_unique<TEvent>();
    uint32_t second;
    // Draws again until the second is at least 600 s away from now in both directions, wrapping
    // through midnight. For example, with nowSecond 100 and second 86300, the backward distance
    // (100+86400-86300)%86400 is 200, which is under 600, so that draw is rejected.
    do {
      second = random() % 86400;
    } while ((second + 86400 - nowSecond) % 86400 < 600 ||
             (nowSecond + 86400 - second) % 86400 < 600);
    event->TimeSeconds = second;
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioFile = "/nonexistent/bell.wav";
    list.Add(std::move(event));
  }
  std::vector<const TEvent*> bare;
  for (int i = 0; i < kEvents; ++i) {
    bare.push_back(list.GetItem(i));
  }

  // The first tick is kept out of the samples.
  list.TickerTimer();  // warm-up
  std::vector<double> tickUs;
  long tickAllocations = 0;
  for (int t = 0; t < kTicks; ++t) {
    // Each tick's count is the difference of the global counter around the call, so only
    // allocations made during that call are added.
    const long before = gAllocations.load();
    const auto start = Clock::now();
    list.TickerTimer();
    const auto end = Clock::now();
    tickAllocations += gAllocations.load() - before;
    tickUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }

  // Reference: the comparisons alone, with the second and weekday already known.
  std::vector<double> bareUs;
  long found = 0;
  for (int t = 0; t < kTicks; ++t) {
    const auto start = Clock::now();
    // The second alternates between now and now+1, which matches two adjacent ticks. Since no
    // event lies within 600 s of now, found should stay 0; summing it also gives the loop a used
    // result.
    const uint32_t second = nowSecond + static_cast<uint32_t>(t % 2);
    for (const TEvent* event : bare) {
      found += event->TimeSeconds == second && event->DayFlag(3);
    }
    const auto end = Clock::now();
    bareUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }

  std::printf("tick over %d events, none due (%d ticks, system clock):\n", kEvents, kTicks);
  std::printf("  ticker:    median %.1f us, worst %.1f us, allocations per tick %.2f\n",
              Median(tickUs), *std::max_element(tickUs.begin(), tickUs.end()),
              static_cast<double>(tickAllocations) / kTicks);
  std::printf("  reference: median %.1f us, worst %.1f us (bare comparison loop)%s\n",
              Median(bareUs), *std::max_element(bareUs.begin(), bareUs.end()),
              found != 0 ? " [unexpected match]" : "");
  // The goal needs both a median under 100 us and zero allocations in total across all 2,000
  // ticks.
  std::printf("  goal: under 100 us and no allocation: %s\n",
              Median(tickUs) < 100.0 && tickAllocations == 0 ? "met" : "NOT met");
  return 0;
}
