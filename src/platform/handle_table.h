// The process-wide handle table. Every object that crosses the C boundary is
// named by a 32-bit handle: a slot index and a generation count, bit 31 clear,
// 0 meaning none. The slot remembers the object's kind, so a stale handle or a
// handle of another kind resolves to nothing. Lookups take no lock; making and
// releasing handles works on per-thread chains of free slots (handle_slots.h).
#pragma once

#include <cstdint>

namespace kem {

enum class HandleKind : uint8_t {
  None = 0,
  Tag,
  List,
  TiffDoc,
  TiffPage,
  ImageFile,
  ImageFilePage,
  DriverEnv,
  File,
};

// A new handle for object, or 0 when no slot can be had (every slot live, or
// exhausted memory).
uint32_t HandleAlloc(HandleKind kind, void *object);
// Frees the slot; the handle and every copy of it resolve to nothing afterwards.
// A stale handle, or one released by another thread at the same moment, frees
// nothing.
void HandleRelease(uint32_t handle);
// The object named by handle when it is live and of that kind, else null.
void *HandleLookup(uint32_t handle, HandleKind kind);
// The kind of a live handle, HandleKind::None otherwise.
HandleKind HandleKindOf(uint32_t handle);

template <typename T> T *HandleGet(uint32_t handle, HandleKind kind) {
  return static_cast<T *>(HandleLookup(handle, kind));
}

namespace testing {
// Handles made and not yet released, summed over threads.
int64_t LiveHandles();

// How slots are reused: the generations a slot counts through, the releases
// that must follow a released slot before its reuse, and the last slot index
// the table may make (0: all). Tests shrink them to reach a generation's
// return, and a full table, in a short run; the previous policy is returned.
struct HandleReusePolicy {
  uint32_t generations;
  uint32_t quarantine;
  uint32_t slots;
};
HandleReusePolicy SetHandleReusePolicy(const HandleReusePolicy &policy);
// Slots the table has made so far (its size).
uint32_t HandleSlotsMade();
} // namespace testing

} // namespace kem
