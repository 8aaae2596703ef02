// The slots behind the handle table and the reuse of free ones. A slot is
// handed out to one thread at a time: a thread keeps a small chain of ready
// slots and one of released slots, and trades whole batches with the shared
// pool, so that making and releasing handles takes the pool's lock only once
// per batch. The pool reuses batches first in, first out, each only after many
// other slots were released, and sets aside a slot whose round of generations
// is used up for a long cool-down: see docs/README.md for the bounds.
#pragma once

#include <atomic>
#include <cstdint>

namespace kem {

// Handle layout: bits 0-19 slot index (slot 0 is never used, so a handle is
// never 0), bits 20-30 the slot's generation, bit 31 always clear so that a
// handle is also a valid non-negative file number.
inline constexpr uint32_t kHandleIndexBits = 20;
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
// Gives a released slot back for reuse. A slot whose round of generations is
// used up waits out the cool-down before reuse.
void HandleSlotGiveBack(uint32_t index, bool generationsUsedUp);
// Generations count modulo this limit: kHandleGenerations unless a test
// asked for fewer.
uint32_t HandleGenerationLimit();

} // namespace kem
