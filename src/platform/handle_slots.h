// The slots behind the handle table and the reuse of free ones. A slot is
// handed out to one thread at a time: a thread keeps a small chain of ready
// slots and one of released slots, and trades whole batches with the pool,
// so that making and releasing handles takes a lock only once per batch.
// Released batches wait in shards of the pool, a thread's own first: a thread
// mostly reuses the slots it released, under a lock other threads seldom
// take, and turns to other shards, then to slots never used, when its own has
// nothing ready. Every batch is reused only after a quarantine of 2^20 (and a
// margin) further releases on any thread, whatever the fill: a slot's
// generation then comes round only after 1,024 x 2^20 = 2^30 releases
// (docs/README.md). When every slot is live or in quarantine, no handle can
// be had.
#pragma once

#include <atomic>
#include <cstdint>

namespace kem {

// Handle layout: bits 0-20 slot index (slot 0 is never used, so a handle is
// never 0), bits 21-30 the slot's generation, bit 31 always clear so that a
// handle is also a valid non-negative file number.
inline constexpr uint32_t kHandleIndexBits = 21;
inline constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;
inline constexpr uint32_t kHandleGenerations = 1u << (31 - kHandleIndexBits);

struct HandleSlot {
  std::atomic<uint32_t> state{0};      // generation, kind and live bit (handle_table.cpp)
  uint32_t nextFree = 0;               // link in a chain of free slots, used by its owner only
  std::atomic<void *> object{nullptr}; // the object while live
};

// The slot at index, or null for an index that was never handed out.
HandleSlot *HandleSlotAt(uint32_t index);
// A free slot that now belongs to the caller, or 0 when none can be had (all
// slots live, or no memory for more).
uint32_t HandleSlotTake();
// Gives a released slot back for reuse after its quarantine.
void HandleSlotGiveBack(uint32_t index);
// Generations count modulo this limit: kHandleGenerations unless a test
// asked for fewer.
uint32_t HandleGenerationLimit();

} // namespace kem
