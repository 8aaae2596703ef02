// Releasing a tag or list together with everything its TAGORLIST values name.
#include <cstring>

#include "core/tag_list.h"
#include "core/tag_value_block.h"
#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kem {
namespace {

// Tags waiting to be released, chained through their saved records' block
// field (the saved copy is dropped first, so the field is free to serve).
// Walking a worklist instead of recursing keeps a deeply nested value from
// exhausting the stack, and needs no memory, so release cannot fail.
struct PendingTags {
  Tag *head = nullptr;
};

// Every object is unregistered the moment it is queued: a value that names an
// object twice, or names one of its own ancestors, finds a stale handle the
// second time and skips it instead of releasing the object again.
void Enqueue(PendingTags &pending, Tag *tag) {
  HandleRelease(tag->handle);
  tag->handle = 0;
  ValueBlockRelease(tag->saved);
  tag->saved.block = reinterpret_cast<uint8_t *>(pending.head);
  pending.head = tag;
}

Tag *Dequeue(PendingTags &pending) {
  Tag *tag = pending.head;
  pending.head = reinterpret_cast<Tag *>(tag->saved.block);
  tag->saved.block = nullptr;
  return tag;
}

void ReleaseList(PendingTags &pending, TagList *list) {
  HandleRelease(list->handle);
  for (int32_t i = 0; i < list->count; ++i) Enqueue(pending, list->entries[i]);
  RawFree(list->entries);
  DeleteRecord(list);
}

// A TAGORLIST value only names objects; one that a list holds (a listed tag)
// or a document or page holds (its settings or tags) is released by that
// holder, never through the name: releasing it here would leave the holder
// pointing at freed memory. A listed tag whose list is released by this same
// walk goes with that list.
void ReleaseNamed(PendingTags &pending, uint32_t handle) {
  if (Tag *tag = TagFromHandle(handle)) {
    if (HostMayRelease(tag)) Enqueue(pending, tag);
  } else if (TagList *list = ListFromHandle(handle)) {
    if (HostMayRelease(list)) ReleaseList(pending, list);
  }
}

// Queues the objects that a TAGORLIST value names: element 0 in the first
// value word, the rest as 4-byte handles in the block. Zero elements (no
// object) and handles that name nothing are skipped. Element 0 counts even
// when the count is 0, as it does in a byte string (which is written and read
// with it): a count-0 value read from one names an object that only this
// release can reach.
void ReleaseNested(PendingTags &pending, const ValueRecord &value) {
  if (value.type != TAGORLIST) return;
  // A deferred value's first word is a file offset, not a handle.
  if ((value.flags & TAG_DEFERRED) != 0) return;
  ReleaseNamed(pending, value.value0);
  if (value.count <= 1) return;
  uint32_t entries = BlockBytes(value) / 4;
  if (entries > value.count - 1) entries = value.count - 1;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t handle;
    std::memcpy(&handle, value.block + size_t(i) * 4, 4);
    ReleaseNamed(pending, handle);
  }
}

void Drain(PendingTags &pending) {
  while (pending.head != nullptr) {
    Tag *tag = Dequeue(pending);
    ReleaseNested(pending, tag->current);
    TagFree(tag);
  }
}

} // namespace

void TagOrListFree(int32_t kind, void *object) {
  if (object == nullptr) return;
  PendingTags pending;
  if (kind == 0) {
    Enqueue(pending, static_cast<Tag *>(object));
  } else {
    ReleaseList(pending, static_cast<TagList *>(object));
  }
  Drain(pending);
}

} // namespace kem
