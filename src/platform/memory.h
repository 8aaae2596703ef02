// Memory of the library: plain and headed memory blocks for variable-sized
// data, and fixed-size records. Everything comes from the C heap through one
// allocation point, so that tests can make any allocation fail on purpose and
// every failure reaches the caller as ERR_NO_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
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

// An array of count elements of a plain type in RawAlloc memory, owned: it is
// released when the owner goes out of scope, on every path, so scratch memory
// needs no unwinding by hand. Neither copied nor moved.
template <typename T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "elements are raw memory: no constructor or destructor runs");

 public:
  ScratchArray() = default;
  ~ScratchArray() { RawFree(data_); }
  ScratchArray(const ScratchArray &) = delete;
  ScratchArray &operator=(const ScratchArray &) = delete;

  // Replaces the array by one of count elements (zero-filled when asked).
  // False when memory runs out or the size cannot be expressed; the array is
  // then empty. Count 0 still takes a minimal block, as RawAlloc does.
  bool Allocate(size_t count, bool zeroFill = false) {
    RawFree(data_);
    data_ = nullptr;
    count_ = 0;
    if (count > SIZE_MAX / sizeof(T)) return false;
    data_ = static_cast<T *>(RawAlloc(count * sizeof(T), zeroFill));
    if (data_ == nullptr) return false;
    count_ = count;
    return true;
  }
  T *data() const { return data_; }
  size_t size() const { return count_; }
  T &operator[](size_t i) const { return data_[i]; }
  T *begin() const { return data_; }
  T *end() const { return data_ + count_; }

 private:
  T *data_ = nullptr;
  size_t count_ = 0;
};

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
