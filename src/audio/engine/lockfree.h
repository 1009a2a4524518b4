#pragma once

// Small wait-free exchanges between the mixer and the other threads. Every shared word is
// an atomic, so nothing here is a data race even when a reader retries.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sndengine {

// Bounded queue with one producer and one consumer; storage is allocated with the owner.
template <typename T, size_t N>
class SpscQueue {
  static_assert((N & (N - 1)) == 0, "N must be a power of two");

 public:
  bool Push(const T& item) {  // producer; false when full
    const size_t tail = fTail.load(std::memory_order_relaxed);
    if (tail - fHead.load(std::memory_order_acquire) == N)
      return false;
    fItems[tail & (N - 1)] = item;
    fTail.store(tail + 1, std::memory_order_release);
    return true;
  }
  bool Front(T* item) const {  // consumer
    const size_t head = fHead.load(std::memory_order_relaxed);
    if (head == fTail.load(std::memory_order_acquire))
      return false;
    *item = fItems[head & (N - 1)];
    return true;
  }
  void Pop() {  // consumer, after a successful Front
    fHead.store(fHead.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

 private:
  std::array<T, N> fItems{};
  alignas(64) std::atomic<size_t> fHead{0};  // written by the consumer
  alignas(64) std::atomic<size_t> fTail{0};  // written by the producer
};

// Latest-value-wins hand-over of a plain struct from one writer to one reader.
template <typename T>
class TripleBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void Publish(const T& value) {  // writer
    fSlots[fWriteIndex] = value;
    const uint8_t old = fMiddle.exchange(fWriteIndex | kDirty, std::memory_order_acq_rel);
    fWriteIndex = old & 3;
  }
  bool Fetch(T* value) {  // reader; false when nothing new was published
    if (!(fMiddle.load(std::memory_order_relaxed) & kDirty))
      return false;
    const uint8_t old = fMiddle.exchange(fReadIndex, std::memory_order_acq_rel);
    fReadIndex = old & 3;
    *value = fSlots[fReadIndex];
    return true;
  }

 private:
  static constexpr uint8_t kDirty = 4;
  std::array<T, 3> fSlots{};
  uint8_t fWriteIndex = 0;  // writer only
  uint8_t fReadIndex = 2;   // reader only
  std::atomic<uint8_t> fMiddle{1};
};

// A struct published by one writer at a time and read by anyone, who retries on a torn read.
template <typename T>
class SeqLocked {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t kWords = (sizeof(T) + 7) / 8;

 public:
  void Store(const T& value) {
    uint64_t words[kWords] = {};
    std::memcpy(words, &value, sizeof(T));
    const uint64_t seq = fSeq.load(std::memory_order_relaxed);
    fSeq.store(seq + 1, std::memory_order_relaxed);
    // Release on each word keeps the odd count ahead of it for a reader that sees the word.
    for (size_t i = 0; i < kWords; ++i)
      fWords[i].store(words[i], std::memory_order_release);
    fSeq.store(seq + 2, std::memory_order_release);
  }
  T Load() const {
    uint64_t words[kWords];
    for (;;) {
      const uint64_t before = fSeq.load(std::memory_order_acquire);
      if (before & 1)
        continue;
      for (size_t i = 0; i < kWords; ++i)
        words[i] = fWords[i].load(std::memory_order_acquire);
      if (fSeq.load(std::memory_order_relaxed) == before)
        break;
    }
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

 private:
  std::atomic<uint64_t> fSeq{0};
  std::array<std::atomic<uint64_t>, kWords> fWords{};
};

}  // namespace sndengine
