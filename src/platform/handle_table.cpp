// The handle table: slots in chunks, handles of slot index and generation,
// and the live-handle count that tests read (handle_table.h).
#include "platform/handle_table.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <mutex>


namespace kem {
namespace {

// Handle layout: bits 0-21 slot index (slot 0 unused, so a handle is never 0),
// bits 22-30 generation, bit 31 always clear so that a handle is also a valid
// non-negative file number.
constexpr uint32_t kIndexBits = 22;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x1FF;
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = (kIndexMask + 1) / kChunkSize;

// A slot's state word: generation in bits 0-8, kind in bits 16-23, bit 31 set
// while the slot holds an object.
constexpr uint32_t kLive = 0x80000000u;

struct Slot {
  std::atomic<uint32_t> state{0};
  std::atomic<void *> object{nullptr};
  uint32_t nextFree = 0; // guarded by the table mutex
};

struct Chunk {
  Slot slots[kChunkSize];
};

std::atomic<Chunk *> g_chunks[kChunkCount];
std::mutex g_mutex;
uint32_t g_freeHead = 0;  // first free slot index, 0 = none
uint32_t g_nextUnused = 1; // next never-used slot index
std::atomic<int64_t> g_live{0};

Slot *SlotAt(uint32_t index) {
  Chunk *chunk = g_chunks[index >> kChunkBits].load(std::memory_order_acquire);
  if (chunk == nullptr) return nullptr;
  return &chunk->slots[index & (kChunkSize - 1)];
}

uint32_t StateWord(uint32_t generation, HandleKind kind) {
  return kLive | (static_cast<uint32_t>(kind) << 16) | (generation & kGenerationMask);
}

} // namespace

uint32_t HandleAlloc(HandleKind kind, void *object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t index = g_freeHead;
  Slot *slot = nullptr;
  if (index != 0) {
    slot = SlotAt(index);
    g_freeHead = slot->nextFree;
  } else {
    if (g_nextUnused > kIndexMask) return 0;
    index = g_nextUnused;
    uint32_t chunkIndex = index >> kChunkBits;
    if (g_chunks[chunkIndex].load(std::memory_order_relaxed) == nullptr) {
      // Chunks live for the whole process and are not counted as the
      // library's allocations; a chunk that cannot be had is exhausted memory.
      void *memory = std::calloc(1, sizeof(Chunk));
      if (memory == nullptr) return 0;
      Chunk *chunk = ::new (memory) Chunk();
      g_chunks[chunkIndex].store(chunk, std::memory_order_release);
    }
    ++g_nextUnused;
    slot = SlotAt(index);
  }
  uint32_t generation = (slot->state.load(std::memory_order_relaxed) + 1) & kGenerationMask;
  slot->object.store(object, std::memory_order_relaxed);
  slot->state.store(StateWord(generation, kind), std::memory_order_release);
  g_live.fetch_add(1, std::memory_order_relaxed);
  return (generation << kIndexBits) | index;
}

void HandleRelease(uint32_t handle) {
  uint32_t index = handle & kIndexMask;
  if (index == 0 || (handle & kLive) != 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Slot *slot = SlotAt(index);
  if (slot == nullptr) return;
  uint32_t state = slot->state.load(std::memory_order_relaxed);
  if ((state & kLive) == 0 || (state & kGenerationMask) != (handle >> kIndexBits)) return;
  // Keep the generation, drop the live bit: the next HandleAlloc of this slot
  // moves the generation on, so every copy of this handle stays stale.
  slot->state.store(state & kGenerationMask, std::memory_order_release);
  slot->object.store(nullptr, std::memory_order_relaxed);
  slot->nextFree = g_freeHead;
  g_freeHead = index;
  g_live.fetch_sub(1, std::memory_order_relaxed);
}

void *HandleLookup(uint32_t handle, HandleKind kind) {
  uint32_t index = handle & kIndexMask;
  if (index == 0 || (handle & kLive) != 0) return nullptr;
  Slot *slot = SlotAt(index);
  if (slot == nullptr) return nullptr;
  uint32_t expected = StateWord(handle >> kIndexBits, kind);
  if (slot->state.load(std::memory_order_acquire) != expected) return nullptr;
  void *object = slot->object.load(std::memory_order_acquire);
  // A slot released and reused between the two loads changes its state word.
  if (slot->state.load(std::memory_order_acquire) != expected) return nullptr;
  return object;
}

HandleKind HandleKindOf(uint32_t handle) {
  uint32_t index = handle & kIndexMask;
  if (index == 0 || (handle & kLive) != 0) return HandleKind::None;
  Slot *slot = SlotAt(index);
  if (slot == nullptr) return HandleKind::None;
  uint32_t state = slot->state.load(std::memory_order_acquire);
  if ((state & kLive) == 0 || (state & kGenerationMask) != (handle >> kIndexBits))
    return HandleKind::None;
  return static_cast<HandleKind>((state >> 16) & 0xFF);
}

namespace testing {
int64_t LiveHandles() { return g_live.load(std::memory_order_relaxed); }
} // namespace testing

} // namespace kem
