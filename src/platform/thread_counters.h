// Counters that many threads move at once without sharing a cache line: each
// thread adds to a block of its own, and a reader sums every block on demand.
// The sum is exact whenever the threads that moved a counter are quiescent
// (joined, or waiting for the reader); while they run it is a recent value.
#pragma once

#include <cstdint>

namespace kem {

enum class ThreadCounter : uint32_t {
  LiveAllocations, // memory.cpp: allocations made and not yet released
  LiveHandles,     // handle_table.cpp: handles made and not yet released
  AllocatedBytes,  // memory.cpp: bytes allocated in all (released ones too)
  Count
};

void ThreadCounterAdd(ThreadCounter counter, int64_t delta);
int64_t ThreadCounterSum(ThreadCounter counter);

} // namespace kem
