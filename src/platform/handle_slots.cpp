#include "platform/handle_slots.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "platform/handle_table.h"
#include "platform/per_thread.h"

namespace kem {
namespace {

// Slots come in chunks of 4,096 (64 KB), made when first needed and kept for
// the whole process.
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = (kHandleIndexMask + 1) / kChunkSize;

// Threads trade free slots with the pool in batches of this many.
constexpr uint32_t kBatch = 256;
constexpr uint32_t kMaxBatches = (kHandleIndexMask + 1) / kBatch;

// A released batch is reused once this many slots were given back after it
// (while the table is below its working size)...
constexpr uint32_t kQuarantineSlots = 1u << 15;
// ...and a slot whose round of generations is used up (after 1,024 to 2,048
// reuses) rests until this many more were given back: only then can its
// generations come round again, so its old handles stay stale that long.
constexpr uint32_t kCooldownSlots = 1u << 27;

struct Chunk {
  HandleSlot slots[kChunkSize];
};

// Read by every lookup: on cache lines of their own, away from the pool's
// lock and clock, which every batch trade writes.
alignas(64) std::atomic<Chunk *> g_chunks[kChunkCount];
alignas(64) std::atomic<uint32_t> g_generationLimit{kHandleGenerations};

HandleSlot &Slot(uint32_t index) { return *HandleSlotAt(index); }

// Free slots linked through nextFree, oldest at the head.
struct SlotChain {
  uint32_t head = 0;
  uint32_t tail = 0;
  uint32_t count = 0;

  void Push(uint32_t index) {
    Slot(index).nextFree = 0;
    if (count == 0) {
      head = index;
    } else {
      Slot(tail).nextFree = index;
    }
    tail = index;
    ++count;
  }
  uint32_t Pop() {
    uint32_t index = head;
    head = Slot(index).nextFree;
    if (--count == 0) {
      head = tail = 0;
    } else {
      // Reuse after a quarantine means the next slot has long left the cache:
      // fetch it now, for the next handle made.
      __builtin_prefetch(&Slot(head), 1);
    }
    return index;
  }
};

// A full chain of kBatch slots, stamped with the pool's clock when it was
// queued (the clock wraps; only differences are compared).
struct Batch {
  SlotChain slots;
  uint32_t stamp = 0;
};

// First in, first out queue of batches. It never overflows: together the
// queues hold at most every slot once.
struct BatchQueue {
  Batch items[kMaxBatches];
  uint32_t first = 0;
  uint32_t size = 0;

  void Push(const SlotChain &slots, uint32_t stamp) {
    items[(first + size) % kMaxBatches] = Batch{slots, stamp};
    ++size;
  }
  // The oldest batch's slots when at least `distance` batches were released
  // after it (any distance: 0), removed from the queue; else an empty chain.
  SlotChain PopAfter(uint32_t givenBackBatches, uint32_t distance) {
    if (size == 0 || givenBackBatches - items[first].stamp < distance) return SlotChain{};
    SlotChain slots = items[first].slots;
    first = (first + 1) % kMaxBatches;
    --size;
    return slots;
  }
};

constexpr uint32_t InBatches(uint32_t slots) { return (slots + kBatch - 1) / kBatch; }

// The table's working size: room for the quarantine, twice the slots that
// retire during one cool-down (a slot retires after at least half its
// generations), and a few batches for the chains threads hold. Past it, a
// quarantine is cut short before the table grows further.
constexpr uint32_t WorkingSlots(uint32_t quarantine, uint32_t cooldown, uint32_t generations) {
  return quarantine + 4 * (cooldown / generations) + 16 * kBatch;
}

// Everything below is guarded by g_pool.mutex.
struct SlotPool {
  std::mutex mutex;
  BatchQueue released;     // batches of released slots, in quarantine until reused
  BatchQueue retired;      // batches of slots whose generations are used up
  SlotChain openReleased;  // released slots not yet a full batch (from threads that ended)
  SlotChain openRetired;   // retired slots not yet a full batch
  SlotChain lateReady;     // serves threads whose own chains are gone (at thread exit)
  uint32_t givenBackBatches = 0; // the clock of both queues: batches given back, released or retired
  uint32_t nextFresh = 1; // next slot never handed out (slot 0 is never used)
  uint32_t quarantineBatches = InBatches(kQuarantineSlots);
  uint32_t cooldownBatches = InBatches(kCooldownSlots);
  uint32_t workingSlots = WorkingSlots(kQuarantineSlots, kCooldownSlots, kHandleGenerations);
};

// Constant-initialized, so that it is ready before any static initializer runs.
alignas(64) constinit SlotPool g_pool;

void QueueReleasedLocked(const SlotChain &batch) {
  g_pool.released.Push(batch, ++g_pool.givenBackBatches);
}

// Adds one slot to an open chain, queueing the chain once it is a full batch.
void AddReleasedLocked(uint32_t index) {
  g_pool.openReleased.Push(index);
  if (g_pool.openReleased.count < kBatch) return;
  QueueReleasedLocked(g_pool.openReleased);
  g_pool.openReleased = SlotChain{};
}

void AddRetiredLocked(uint32_t index) {
  g_pool.openRetired.Push(index);
  if (g_pool.openRetired.count < kBatch) return;
  g_pool.retired.Push(g_pool.openRetired, ++g_pool.givenBackBatches);
  g_pool.openRetired = SlotChain{};
}

bool MakeChunkLocked(uint32_t chunkIndex) {
  if (g_chunks[chunkIndex].load(std::memory_order_relaxed) != nullptr) return true;
  // Chunks live for the whole process and are not counted as the library's
  // allocations; a chunk that cannot be had is exhausted memory.
  void *memory = std::calloc(1, sizeof(Chunk));
  if (memory == nullptr) return false;
  g_chunks[chunkIndex].store(::new (memory) Chunk(), std::memory_order_release);
  return true;
}

// Up to a batch of slots never handed out before; empty when none are left.
SlotChain FreshSlotsLocked() {
  SlotChain fresh;
  while (fresh.count < kBatch && g_pool.nextFresh <= kHandleIndexMask) {
    uint32_t index = g_pool.nextFresh;
    if (!MakeChunkLocked(index >> kChunkBits)) break;
    fresh.Push(index);
    ++g_pool.nextFresh;
  }
  return fresh;
}

// Fills an empty chain with free slots, in order of preference: slots back
// from their cool-down, released slots past their quarantine, fresh slots
// while the table is smaller than its working size; then released slots
// before their quarantine ends (their generations still differ, and retiring
// keeps them from wrapping), fresh slots beyond the working size, and only
// when the table is full, retired slots before their cool-down ends. False
// when no slot is free anywhere.
bool RefillLocked(SlotChain &chain) {
  SlotPool &pool = g_pool;
  chain = pool.retired.PopAfter(pool.givenBackBatches, pool.cooldownBatches);
  if (chain.count == 0) chain = pool.released.PopAfter(pool.givenBackBatches, pool.quarantineBatches);
  if (chain.count == 0 && pool.nextFresh <= pool.workingSlots) chain = FreshSlotsLocked();
  if (chain.count == 0) chain = pool.released.PopAfter(pool.givenBackBatches, 0);
  if (chain.count == 0) chain = FreshSlotsLocked();
  if (chain.count == 0) chain = pool.retired.PopAfter(pool.givenBackBatches, 0);
  if (chain.count == 0) std::swap(chain, pool.openReleased);
  if (chain.count == 0) std::swap(chain, pool.openRetired);
  return chain.count != 0;
}

// A thread's own free slots: taken from `ready`, released into `released`.
struct ThreadSlots {
  SlotChain ready;
  SlotChain released;
};

// Gives the thread's slots back to the pool when the thread ends.
void GiveBackAtThreadExit(ThreadSlots &slots) {
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  while (slots.ready.count != 0) AddReleasedLocked(slots.ready.Pop());
  while (slots.released.count != 0) AddReleasedLocked(slots.released.Pop());
}

// Null once the thread's own chains are gone (in destructors at thread exit).
ThreadSlots *ThisThreadsSlots() { return PerThread<ThreadSlots, GiveBackAtThreadExit>::Get(); }

} // namespace

HandleSlot *HandleSlotAt(uint32_t index) {
  Chunk *chunk = g_chunks[(index & kHandleIndexMask) >> kChunkBits].load(std::memory_order_acquire);
  if (chunk == nullptr) return nullptr;
  return &chunk->slots[index & (kChunkSize - 1)];
}

uint32_t HandleSlotTake() {
  ThreadSlots *mine = ThisThreadsSlots();
  if (mine != nullptr && mine->ready.count != 0) return mine->ready.Pop();
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  SlotChain &ready = mine != nullptr ? mine->ready : g_pool.lateReady;
  // With nothing free in the pool, the thread's own released slots are the
  // last resort.
  if (ready.count == 0 && !RefillLocked(ready) && mine != nullptr) std::swap(ready, mine->released);
  if (ready.count == 0) return 0;
  return ready.Pop();
}

void HandleSlotGiveBack(uint32_t index, bool generationsUsedUp) {
  ThreadSlots *mine = ThisThreadsSlots();
  if (mine != nullptr && !generationsUsedUp) {
    mine->released.Push(index);
    if (mine->released.count < kBatch) return;
    std::lock_guard<std::mutex> lock(g_pool.mutex);
    QueueReleasedLocked(mine->released);
    mine->released = SlotChain{};
    return;
  }
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  if (generationsUsedUp) {
    AddRetiredLocked(index);
  } else {
    AddReleasedLocked(index);
  }
}

uint32_t HandleGenerationLimit() { return g_generationLimit.load(std::memory_order_relaxed); }

namespace testing {

HandleReusePolicy SetHandleReusePolicy(const HandleReusePolicy &policy) {
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  HandleReusePolicy previous{g_generationLimit.load(std::memory_order_relaxed),
                             g_pool.quarantineBatches * kBatch, g_pool.cooldownBatches * kBatch};
  uint32_t generations = policy.generations < 2 ? 2 : policy.generations;
  g_generationLimit.store(generations > kHandleGenerations ? kHandleGenerations : generations,
                          std::memory_order_relaxed);
  g_pool.quarantineBatches = InBatches(policy.quarantine);
  g_pool.cooldownBatches = InBatches(policy.cooldown);
  g_pool.workingSlots = WorkingSlots(policy.quarantine, policy.cooldown,
                                             g_generationLimit.load(std::memory_order_relaxed));
  return previous;
}

uint32_t HandleSlotsMade() {
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  return g_pool.nextFresh - 1;
}

} // namespace testing

} // namespace kem
