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
};

int32_t ListCreate(TagList **list);
// Releases every tag (TagFree), the array and the list.
void ListDestroy(TagList *list);
Tag *ListFind(const TagList *list, uint32_t tagNumber);
// Inserts in order; a listed tag of the same number is removed and released.
// Null tag: ERR_NO_MEMORY. The tag already being the entry: 0, no change.
int32_t ListInsert(TagList *list, Tag *tag);
int32_t ListRemove(TagList *list, uint32_t tagNumber); // ERR_NO_TAG when absent
inline int32_t ListSize(const TagList *list) { return list->count; }
inline Tag *ListAt(const TagList *list, int32_t position) { return list->entries[position]; }

// Releases a tag or a list together with everything named in TAGORLIST values.
void TagOrListFree(int32_t kind, void *object);

TagList *ListFromHandle(uint32_t handle);

} // namespace kem
