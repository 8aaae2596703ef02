#include "platform/thread_counters.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/per_thread.h"

namespace kem {
namespace {

constexpr uint32_t kCounters = static_cast<uint32_t>(ThreadCounter::Count);

// One thread's counters, on a cache line of their own. A block is never freed:
// when its thread ends, the next new thread takes it over with the values it
// holds, so the sum over all blocks stays the process-wide total.
struct alignas(64) CounterBlock {
  std::atomic<int64_t> values[kCounters] = {};
  std::atomic<bool> taken{false};
  CounterBlock *next = nullptr; // set before the block is published, then fixed
};

constinit std::atomic<CounterBlock *> g_blocks{nullptr};
// Moved by threads that are past the end of their own block (a thread-exit
// destructor that frees library objects after this file's one has run).
constinit CounterBlock g_sharedBlock;

CounterBlock *TakeBlock() {
  for (CounterBlock *block = g_blocks.load(std::memory_order_acquire); block != nullptr;
       block = block->next) {
    bool expected = false;
    if (!block->taken.load(std::memory_order_relaxed) &&
        block->taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
      return block;
  }
  // The blocks live for the whole process and are not counted as the
  // library's allocations; without memory the shared block serves.
  // Aligned to its cache line, so that no other thread's writes share it.
#ifdef _WIN32
  void *memory = _aligned_malloc(sizeof(CounterBlock), alignof(CounterBlock));
#else
  void *memory = std::aligned_alloc(alignof(CounterBlock), sizeof(CounterBlock));
#endif
  if (memory == nullptr) return nullptr;
  auto *block = ::new (memory) CounterBlock();
  block->taken.store(true, std::memory_order_relaxed);
  block->next = g_blocks.load(std::memory_order_relaxed);
  while (!g_blocks.compare_exchange_weak(block->next, block, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
  return block;
}

// The thread's block, handed back when the thread ends.
struct ThreadBlock {
  CounterBlock *block = nullptr;
};

void HandBack(ThreadBlock &mine) {
  if (mine.block != nullptr) mine.block->taken.store(false, std::memory_order_release);
}

// Counts on the shared block when the thread has no block of its own (none
// could be had, or the thread's exit already handed it back).
[[gnu::noinline]] void AddWithoutBlock(ThreadBlock *mine, uint32_t which, int64_t delta) {
  if (mine != nullptr && mine->block == nullptr) mine->block = TakeBlock();
  CounterBlock *block = mine != nullptr ? mine->block : nullptr;
  if (block == nullptr) {
    g_sharedBlock.values[which].fetch_add(delta, std::memory_order_relaxed);
    return;
  }
  block->values[which].fetch_add(delta, std::memory_order_relaxed);
}

} // namespace

void ThreadCounterAdd(ThreadCounter counter, int64_t delta) {
  const uint32_t which = static_cast<uint32_t>(counter);
  ThreadBlock *mine = PerThread<ThreadBlock, HandBack>::Get();
  CounterBlock *block = mine != nullptr ? mine->block : nullptr;
  if (__builtin_expect(block == nullptr, 0)) return AddWithoutBlock(mine, which, delta);
  // Only this thread writes its block: a plain load and store, no locked add.
  std::atomic<int64_t> &value = block->values[which];
  value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

int64_t ThreadCounterSum(ThreadCounter counter) {
  const uint32_t which = static_cast<uint32_t>(counter);
  int64_t sum = g_sharedBlock.values[which].load(std::memory_order_relaxed);
  for (CounterBlock *block = g_blocks.load(std::memory_order_acquire); block != nullptr;
       block = block->next)
    sum += block->values[which].load(std::memory_order_relaxed);
  return sum;
}

} // namespace kem
