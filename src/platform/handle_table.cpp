// The handle table: slots in chunks, handles of slot index and generation,
// and the live-handle count that tests read (handle_table.h).
#include "platform/handle_table.h"

#include <atomic>

#include "platform/handle_slots.h"
#include "platform/thread_counters.h"

namespace kem {
namespace {

// A slot's state word:
//   bits 0-9    generation: the one its live handle carries, or the next one
//   bits 22-25  kind of the live object
//   bit 30      set once the slot was first used (a fresh slot's word is 0)
//   bit 31      set while the slot holds an object
constexpr uint32_t kGenerationMask = kHandleGenerations - 1;
constexpr uint32_t kKindShift = 22;
constexpr uint32_t kKindMask = 0xFu << kKindShift;
constexpr uint32_t kMade = 0x40000000u;
constexpr uint32_t kLive = 0x80000000u;
// The bits a lookup compares with what the handle names.
constexpr uint32_t kIdentity = kLive | kKindMask | kGenerationMask;

static_assert(static_cast<uint32_t>(HandleKind::File) < 16, "kinds fit in four bits");
static_assert(kGenerationMask < (1u << kKindShift), "generations and kinds do not overlap");

uint32_t GenerationOf(uint32_t handle) { return handle >> kHandleIndexBits; }

uint32_t FreeState(uint32_t generation) { return kMade | generation; }
uint32_t Identity(uint32_t generation, HandleKind kind) {
  return kLive | (static_cast<uint32_t>(kind) << kKindShift) | generation;
}

// The slot a handle names, or null for 0, bit 31 set or a slot never made.
HandleSlot *SlotOf(uint32_t handle) {
  uint32_t index = handle & kHandleIndexMask;
  if (index == 0 || (handle & kLive) != 0) return nullptr;
  return HandleSlotAt(index);
}

bool Names(uint32_t state, uint32_t handle) {
  return (state & kLive) != 0 && (state & kGenerationMask) == GenerationOf(handle);
}

} // namespace

uint32_t HandleAlloc(HandleKind kind, void *object) {
  uint32_t index = HandleSlotTake();
  if (index == 0) return 0;
  HandleSlot *slot = HandleSlotAt(index);
  uint32_t state = slot->state.load(std::memory_order_relaxed);
  if ((state & kMade) == 0) {
    // A fresh slot starts at a generation of its own.
    state = FreeState(index % HandleGenerationLimit());
  }
  uint32_t generation = state & kGenerationMask;
  slot->object.store(object, std::memory_order_relaxed);
  slot->state.store((state & ~kKindMask) | Identity(generation, kind), std::memory_order_release);
  ThreadCounterAdd(ThreadCounter::LiveHandles, 1);
  return (generation << kHandleIndexBits) | index;
}

void HandleRelease(uint32_t handle) {
  HandleSlot *slot = SlotOf(handle);
  if (slot == nullptr) return;
  uint32_t index = handle & kHandleIndexMask;
  uint32_t limit = HandleGenerationLimit();
  uint32_t state = slot->state.load(std::memory_order_relaxed);
  uint32_t desired;
  // Move the generation on and drop the live bit in one step, so that of two
  // releases of one handle only one frees the slot, and every copy of the
  // handle is stale from here on. The slot's quarantine (handle_slots.h)
  // keeps the generations from coming round before 2^30 releases.
  do {
    if (!Names(state, handle)) return;
    desired = FreeState((GenerationOf(handle) + 1) % limit);
  } while (!slot->state.compare_exchange_weak(state, desired, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  slot->object.store(nullptr, std::memory_order_relaxed);
  ThreadCounterAdd(ThreadCounter::LiveHandles, -1);
  HandleSlotGiveBack(index);
}

void *HandleLookup(uint32_t handle, HandleKind kind) {
  HandleSlot *slot = SlotOf(handle);
  if (slot == nullptr) return nullptr;
  uint32_t expected = Identity(GenerationOf(handle), kind);
  if ((slot->state.load(std::memory_order_acquire) & kIdentity) != expected) return nullptr;
  void *object = slot->object.load(std::memory_order_acquire);
  // A slot released and reused between the two loads changes its state word.
  if ((slot->state.load(std::memory_order_acquire) & kIdentity) != expected) return nullptr;
  return object;
}

HandleKind HandleKindOf(uint32_t handle) {
  HandleSlot *slot = SlotOf(handle);
  if (slot == nullptr) return HandleKind::None;
  uint32_t state = slot->state.load(std::memory_order_acquire);
  if (!Names(state, handle)) return HandleKind::None;
  return static_cast<HandleKind>((state & kKindMask) >> kKindShift);
}

namespace testing {
int64_t LiveHandles() { return ThreadCounterSum(ThreadCounter::LiveHandles); }
} // namespace testing

} // namespace kem
