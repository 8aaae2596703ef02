// The tag list: tags in strictly ascending (unsigned) tag-number order, at
// most one per number; the list owns its tags. Internal interface.
#pragma once

#include <cstdint>

#include "core/tag.h"

namespace kem {

struct TagList {
  int32_t kind = 1; // always 1; a Tag has 0 here
  int32_t count = 0;
  Tag **entries = nullptr;
  int32_t capacity = 0; // room in entries; grows in steps of 16
  uint32_t handle = 0;
  // Documents and pages that use the list as their settings or tags; the
  // host cannot destroy it while any does.
  int32_t holders = 0;
};

int32_t ListCreate(TagList **list);
// Releases every tag (TagFree), the array and the list.
void ListDestroy(TagList *list);
Tag *ListFind(const TagList *list, uint32_t tagNumber);
// Inserts in order; a listed tag of the same number is removed and released.
// Null tag: ERR_NO_MEMORY. A tag of this list: 0, no change. A tag of another
// list: ERR_OUT_OF_RANGE, no change.
int32_t ListInsert(TagList *list, Tag *tag);
// Takes the tag out and gives it back to the caller; ERR_NO_TAG when absent.
int32_t ListRemove(TagList *list, uint32_t tagNumber);
// Filling an empty list with many tags already in order (a directory read
// from a file) at linear cost: ListReserve makes room for count tags at once,
// then ListAppendSorted adds each tag behind the last, which cannot fail for
// lack of memory within that room. Reserve: 0, ERR_NO_MEMORY, or
// ERR_OUT_OF_RANGE for a list that is not empty. Append: 0 (the list owns the
// tag), or ERR_OUT_OF_RANGE when the room is used up, the tag is in a list
// already or its number is not above the last listed one (the tag stays the
// caller's).
int32_t ListReserve(TagList *list, int32_t count);
int32_t ListAppendSorted(TagList *list, Tag *tag);
inline int32_t ListSize(const TagList *list) { return list->count; }
inline Tag *ListAt(const TagList *list, int32_t position) { return list->entries[position]; }
inline uint32_t ListHandle(const TagList *list) { return list->handle; }
// A document or page takes the list as its settings or tags.
inline void ListHold(TagList *list) { ++list->holders; }

// Releases a tag or a list together with everything named in TAGORLIST values
// that nobody else holds: a named tag that is in a list, and a named list that
// a document or page holds, stay with their holders.
void TagOrListFree(int32_t kind, void *object);
// Whether the host may release the object itself: a tag in no list, a list
// no document or page holds.
inline bool HostMayRelease(const Tag *tag) { return tag->owner == nullptr; }
inline bool HostMayRelease(const TagList *list) { return list->holders == 0; }

TagList *ListFromHandle(uint32_t handle);

} // namespace kem
