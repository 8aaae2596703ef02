// Memory of the library: plain and headed memory blocks for variable-sized
// data, and fixed-size records. Everything comes from the C heap through one
// allocation point, so that tests can make any allocation fail on purpose and
// every failure reaches the caller as ERR_NO_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace kem {

inline constexpr uint32_t MEM_ZEROINIT = 1; // the block starts filled with zero bytes
inline constexpr uint32_t MEM_SHARE = 2;    // shareable between processes (no effect here)

// Plain block of exactly size bytes, at a fixed address until MemFree; null
// when memory is exhausted and always for size 0.
void *MemAlloc(uint32_t size, uint32_t flags);
int32_t MemFree(void *block);

// Headed block: size usable bytes behind a 4-byte header; released only with
// MemFreeHeaded. Null when memory is exhausted.
void *MemAllocHeaded(uint32_t size, uint32_t flags);
int32_t MemFreeHeaded(void *block);

// The single allocation point for records and internal buffers: zero-filled
// when asked, null on failure (a size of 0 yields a minimal live allocation).
void *RawAlloc(size_t size, bool zeroFill);
void *RawRealloc(void *block, size_t size); // null on failure, block untouched
void RawFree(void *block);

// A fixed-size record constructed in RawAlloc memory; null on failure.
template <typename T, typename... Args> T *NewRecord(Args &&...args) {
  void *memory = RawAlloc(sizeof(T), true);
  if (memory == nullptr) return nullptr;
  return ::new (memory) T(std::forward<Args>(args)...);
}

template <typename T> void DeleteRecord(T *record) {
  if (record == nullptr) return;
  record->~T();
  RawFree(record);
}

namespace testing {
// Makes the allocation that comes after `successes` more allocations fail, and
// every one after it until AllocationFailuresOff(); a negative value turns
// failures off. Counts every RawAlloc, RawRealloc, MemAlloc and MemAllocHeaded.
void FailAllocationsAfter(int64_t successes);
void AllocationFailuresOff();
// Allocations made and not yet released, summed over threads: tests compare
// before and after.
int64_t LiveAllocations();
// How many allocations failed on purpose since the last FailAllocationsAfter.
int64_t InjectedFailures();
// Bytes handed out by every allocation and reallocation so far (never
// lowered by a release): the difference over a call bounds what it allocated.
int64_t AllocatedBytes();
} // namespace testing

} // namespace kem
