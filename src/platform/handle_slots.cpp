#include "platform/handle_slots.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "platform/handle_table.h"
#include "platform/per_thread.h"

namespace kem {
namespace {

#ifdef _WIN32
// The threads library's mutex has no constant initializer there; a slim
// reader/writer lock has, and serves as the pool's lock.
struct PoolMutex {
  SRWLOCK srw = SRWLOCK_INIT;
  void lock() { AcquireSRWLockExclusive(&srw); }
  void unlock() { ReleaseSRWLockExclusive(&srw); }
};
#else
using PoolMutex = std::mutex;
#endif

// Slots come in chunks of 4,096 (64 KB), made when first needed and kept for
// the whole process.
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = (kHandleIndexMask + 1) / kChunkSize;

// Threads trade free slots with the pool in batches of this many.
constexpr uint32_t kBatch = 256;
constexpr uint32_t kMaxBatches = (kHandleIndexMask + 1) / kBatch;

// A released batch is reused once this many slots were given back after it:
// 2^30 / kHandleGenerations, so that a slot's kHandleGenerations reuses take
// at least 2^30 releases. The clock counts a thread's releases only
// when its chain of 256 is given back, so a thread may hold up to 255 of them
// uncounted; the margin covers 64 threads doing so at once.
constexpr uint32_t kQuarantineSlots = (1u << 30) / kHandleGenerations + 64 * kBatch;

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
  // Moves every slot of other to the end of this chain.
  void Append(SlotChain &other) {
    if (other.count == 0) return;
    if (count == 0) {
      head = other.head;
    } else {
      Slot(tail).nextFree = other.head;
    }
    tail = other.tail;
    count += other.count;
    other = SlotChain{};
  }
};

// A chain of released slots, stamped with the clock when it was queued (the clock wraps; only differences are compared).
struct Batch {
  SlotChain slots;
  uint32_t stamp = 0;
};

// First in, first out queue of batches, room for every slot in full batches.
// It fills up only with partial chains (a table run full); the caller then
// keeps the chain for a later turn.
struct BatchQueue {
  Batch items[kMaxBatches];
  uint32_t first = 0;
  uint32_t size = 0;

  void Push(const SlotChain &slots, uint32_t stamp) {
    items[(first + size) % kMaxBatches] = Batch{slots, stamp};
    ++size;
  }
  // The oldest batch's slots when at least `distance` slots were given back
  // after it, removed from the queue; else an empty chain.
  SlotChain PopAfter(uint32_t givenBack, uint32_t distance) {
    if (size == 0 || givenBack - items[first].stamp < distance) return SlotChain{};
    SlotChain slots = items[first].slots;
    first = (first + 1) % kMaxBatches;
    --size;
    return slots;
  }
};

// Released batches wait in shards, one queue and lock each. A thread queues
// its batches in a shard of its own (threads beyond kShards share) and takes
// from it first, so that a thread mostly reuses the slots it released: their
// cache lines were last written on its core, and the lock is one that other
// threads seldom touch. A thread whose shard has nothing past its quarantine
// takes from the others before the table grows.
constexpr uint32_t kShards = 16;

struct alignas(64) Shard {
  PoolMutex mutex;
  // The queue's size and its oldest batch's stamp, read without the lock to
  // pass over shards with nothing past its quarantine.
  std::atomic<uint32_t> size{0};
  std::atomic<uint32_t> oldest{0};
  BatchQueue released; // guarded by mutex; stamps ascend (taken under mutex)

  void PublishLocked() {
    if (released.size != 0) oldest.store(released.items[released.first].stamp, std::memory_order_relaxed);
    size.store(released.size, std::memory_order_relaxed);
  }
};

// Fresh slots, released slots not yet a full batch, and the test policy;
// guarded by g_pool.mutex. A shard's lock may be taken while it is held,
// never the other way round.
struct SlotPool {
  PoolMutex mutex;
  SlotChain openReleased;  // released slots not yet a full batch (from threads that ended)
  SlotChain lateReady;     // serves threads whose own chains are gone (at thread exit)
  uint32_t nextFresh = 1; // next slot never handed out (slot 0 is never used)
  uint32_t slotLimit = kHandleIndexMask; // the last slot that may be made
};

// Constant-initialized, so that they are ready before any static initializer runs.
alignas(64) constinit SlotPool g_pool;
constinit Shard g_shards[kShards];
// The quarantine's clock: slots given back in batches, over every shard.
// Moved once per batch, on a cache line of its own. It counts the slots a
// batch holds, so that a short batch (queued when the table ran full) moves
// it no further than its releases.
alignas(64) constinit std::atomic<uint32_t> g_givenBackSlots{0};
alignas(64) constinit std::atomic<uint32_t> g_quarantineSlots{kQuarantineSlots};
constinit std::atomic<uint32_t> g_nextShard{0};

// Queues a chain of released slots (full, or partial when the table ran
// full) in a shard, stamped with the clock once it counts the chain's slots.
// A queue full of partial chains: false, the chain left as it was and the
// clock unmoved.
bool QueueReleased(Shard &shard, SlotChain &chain) {
  if (chain.count == 0) return true;
  std::lock_guard<PoolMutex> lock(shard.mutex);
  if (shard.released.size == kMaxBatches) return false;
  shard.released.Push(chain, g_givenBackSlots.fetch_add(chain.count, std::memory_order_relaxed) +
                                 chain.count);
  shard.PublishLocked();
  chain = SlotChain{};
  return true;
}

// The oldest batch of a shard past its quarantine, or an empty chain. A
// glance without the lock may miss a batch just queued, never hand out one
// early: the queue itself decides under the lock.
SlotChain TakeReleased(Shard &shard) {
  const uint32_t clock = g_givenBackSlots.load(std::memory_order_relaxed);
  const uint32_t distance = g_quarantineSlots.load(std::memory_order_relaxed);
  if (shard.size.load(std::memory_order_relaxed) == 0 ||
      clock - shard.oldest.load(std::memory_order_relaxed) < distance)
    return SlotChain{};
  std::lock_guard<PoolMutex> lock(shard.mutex);
  SlotChain chain = shard.released.PopAfter(g_givenBackSlots.load(std::memory_order_relaxed),
                                            distance);
  shard.PublishLocked();
  return chain;
}

// Released slots past their quarantine: the thread's own shard first, then
// the others in turn.
SlotChain TakeReleasedFrom(uint32_t home) {
  for (uint32_t i = 0; i < kShards; ++i) {
    SlotChain chain = TakeReleased(g_shards[(home + i) % kShards]);
    if (chain.count != 0) return chain;
  }
  return SlotChain{};
}

// Queues the open chain; held in it a while longer when the shard's queue is
// full of partial chains (the slots are never lost).
void QueueOpenReleasedLocked(uint32_t home) {
  QueueReleased(g_shards[home % kShards], g_pool.openReleased);
}

// Adds one slot to the open chain, queueing the chain once it is a full batch.
void AddReleasedLocked(uint32_t index) {
  g_pool.openReleased.Push(index);
  if (g_pool.openReleased.count >= kBatch) QueueOpenReleasedLocked(0);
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
  while (fresh.count < kBatch && g_pool.nextFresh <= g_pool.slotLimit) {
    uint32_t index = g_pool.nextFresh;
    if (!MakeChunkLocked(index >> kChunkBits)) break;
    fresh.Push(index);
    ++g_pool.nextFresh;
  }
  return fresh;
}

// A thread's own free slots: taken from `ready`, released into `released`;
// `home` is its shard, chosen when first needed.
struct ThreadSlots {
  SlotChain ready;
  SlotChain released;
  uint32_t home = kShards;
};

// The thread's shard: threads take shards in turn, so that up to kShards
// threads have one each. Threads without chains of their own use shard 0.
uint32_t HomeOf(ThreadSlots *mine) {
  if (mine == nullptr) return 0;
  if (mine->home == kShards) mine->home = g_nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return mine->home;
}

// Gives the thread's slots back to the pool when the thread ends. Its ready
// slots were released long ago or never used: they go back as released.
void GiveBackAtThreadExit(ThreadSlots &slots) {
  std::lock_guard<PoolMutex> lock(g_pool.mutex);
  while (slots.ready.count != 0) AddReleasedLocked(slots.ready.Pop());
  while (slots.released.count != 0) AddReleasedLocked(slots.released.Pop());
}

// Null once the thread's own chains are gone (in destructors at thread exit).
ThreadSlots *ThisThreadsSlots() { return PerThread<ThreadSlots, GiveBackAtThreadExit>::Get(); }

#ifndef _WIN32
// fork: the child's one thread must find every lock of the pool free,
// whatever another thread of the parent held at the moment of the fork. The
// locks are taken around the fork (the pool's first, as everywhere), so the
// pool is consistent in the child, and freed on both sides. Slots that other
// threads held in their chains are lost to the child, which only means fewer
// free slots there; the batches in the shards stay the child's.
void LockBeforeFork() {
  g_pool.mutex.lock();
  for (Shard &shard : g_shards) shard.mutex.lock();
}
void UnlockAfterFork() {
  for (uint32_t i = kShards; i-- > 0;) g_shards[i].mutex.unlock();
  g_pool.mutex.unlock();
}

[[gnu::constructor]] void InstallForkHandlers() {
  pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
}
#endif

} // namespace

HandleSlot *HandleSlotAt(uint32_t index) {
  Chunk *chunk = g_chunks[(index & kHandleIndexMask) >> kChunkBits].load(std::memory_order_acquire);
  if (chunk == nullptr) return nullptr;
  return &chunk->slots[index & (kChunkSize - 1)];
}

uint32_t HandleSlotTake() {
  ThreadSlots *mine = ThisThreadsSlots();
  if (mine != nullptr && mine->ready.count != 0) return mine->ready.Pop();
  const uint32_t home = HomeOf(mine);
  // Released slots past their quarantine first, taken without the pool's lock.
  if (mine != nullptr) {
    mine->ready = TakeReleasedFrom(home);
    if (mine->ready.count != 0) return mine->ready.Pop();
  }
  std::lock_guard<PoolMutex> lock(g_pool.mutex);
  SlotChain &ready = mine != nullptr ? mine->ready : g_pool.lateReady;
  if (mine == nullptr && ready.count == 0) ready = TakeReleasedFrom(home);
  if (ready.count == 0) ready = FreshSlotsLocked();
  if (ready.count == 0) {
    // Nothing free now: partial chains start their quarantine, so that they
    // come back in time rather than wait for slots that may never be
    // released.
    if (mine != nullptr) g_pool.openReleased.Append(mine->released);
    QueueOpenReleasedLocked(home);
    ready = TakeReleasedFrom(home);
  }
  if (ready.count == 0) return 0;
  return ready.Pop();
}

void HandleSlotGiveBack(uint32_t index) {
  ThreadSlots *mine = ThisThreadsSlots();
  if (mine != nullptr) {
    mine->released.Push(index);
    if (mine->released.count < kBatch) return;
    if (QueueReleased(g_shards[HomeOf(mine)], mine->released)) return;
    // The shard's queue is full (of partial chains): the pool's open chain
    // holds the slots until a later turn.
    std::lock_guard<PoolMutex> lock(g_pool.mutex);
    g_pool.openReleased.Append(mine->released);
    return;
  }
  std::lock_guard<PoolMutex> lock(g_pool.mutex);
  AddReleasedLocked(index);
}

uint32_t HandleGenerationLimit() { return g_generationLimit.load(std::memory_order_relaxed); }

namespace testing {

HandleReusePolicy SetHandleReusePolicy(const HandleReusePolicy &policy) {
  std::lock_guard<PoolMutex> lock(g_pool.mutex);
  HandleReusePolicy previous{g_generationLimit.load(std::memory_order_relaxed),
                             g_quarantineSlots.load(std::memory_order_relaxed),
                             g_pool.slotLimit};
  uint32_t generations = policy.generations < 2 ? 2 : policy.generations;
  g_generationLimit.store(generations > kHandleGenerations ? kHandleGenerations : generations,
                          std::memory_order_relaxed);
  g_quarantineSlots.store(policy.quarantine, std::memory_order_relaxed);
  g_pool.slotLimit = policy.slots == 0 || policy.slots > kHandleIndexMask ? kHandleIndexMask
                                                                          : policy.slots;
  return previous;
}

uint32_t HandleSlotsMade() {
  std::lock_guard<PoolMutex> lock(g_pool.mutex);
  return g_pool.nextFresh - 1;
}

} // namespace testing

} // namespace kem
