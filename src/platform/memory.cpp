// Plain and headed memory blocks and fixed-size records over the C allocator,
// with the live-allocation count and failure injection for tests (memory.h).
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>

#include "platform/thread_counters.h"

namespace kem {
namespace {

// Read by every allocation: on a cache line of its own.
alignas(64) std::atomic<int64_t> g_successesLeft{-1}; // negative: failures off
alignas(64) std::atomic<int64_t> g_injectedFailures{0};

// Live allocations count per thread, so that threads allocating at once do not
// all write one shared counter.
void CountAllocation(int64_t delta) { ThreadCounterAdd(ThreadCounter::LiveAllocations, delta); }

// True when this allocation is to fail on purpose.
bool InjectFailure() {
  int64_t left = g_successesLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) {
      g_injectedFailures.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (g_successesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return false;
  }
  return false;
}

// A headed block carries a header in front of the caller's bytes; it is 16
// bytes wide so that the usable part stays aligned for any element type.
constexpr size_t kHeadedPrefix = 16;

} // namespace

void *RawAlloc(size_t size, bool zeroFill) {
  if (InjectFailure()) return nullptr;
  if (size == 0) size = 1;
  void *block = zeroFill ? std::calloc(1, size) : std::malloc(size);
  if (block != nullptr) {
    CountAllocation(1);
    ThreadCounterAdd(ThreadCounter::AllocatedBytes, int64_t(size));
  }
  return block;
}

void *RawRealloc(void *block, size_t size) {
  if (block == nullptr) return RawAlloc(size, false);
  if (InjectFailure()) return nullptr;
  if (size == 0) size = 1;
  void *grown = std::realloc(block, size);
  if (grown != nullptr) ThreadCounterAdd(ThreadCounter::AllocatedBytes, int64_t(size));
  return grown;
}

void RawFree(void *block) {
  if (block == nullptr) return;
  CountAllocation(-1);
  std::free(block);
}

void *MemAlloc(uint32_t size, uint32_t flags) {
  // A block of no bytes has no storage: the request yields null, which
  // callers report as exhausted memory like any other failed allocation.
  if (size == 0) return nullptr;
  return RawAlloc(size, (flags & MEM_ZEROINIT) != 0);
}

int32_t MemFree(void *block) {
  RawFree(block);
  return 0;
}

void *MemAllocHeaded(uint32_t size, uint32_t flags) {
  auto *base = static_cast<unsigned char *>(
      RawAlloc(kHeadedPrefix + size, (flags & MEM_ZEROINIT) != 0));
  if (base == nullptr) return nullptr;
  return base + kHeadedPrefix;
}

int32_t MemFreeHeaded(void *block) {
  if (block == nullptr) return 0;
  RawFree(static_cast<unsigned char *>(block) - kHeadedPrefix);
  return 0;
}

namespace testing {
void FailAllocationsAfter(int64_t successes) {
  g_injectedFailures.store(0, std::memory_order_relaxed);
  g_successesLeft.store(successes < 0 ? -1 : successes, std::memory_order_relaxed);
}
void AllocationFailuresOff() { g_successesLeft.store(-1, std::memory_order_relaxed); }
int64_t LiveAllocations() { return ThreadCounterSum(ThreadCounter::LiveAllocations); }
int64_t InjectedFailures() { return g_injectedFailures.load(std::memory_order_relaxed); }
int64_t AllocatedBytes() { return ThreadCounterSum(ThreadCounter::AllocatedBytes); }
} // namespace testing

} // namespace kem
