// The exported KemtList... family. A null, stale or foreign list handle is
// answered as an empty list by the queries and with ERR_NO_TAG by the
// operations that return a status.
#include "core/tag_list.h"

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtListCreate(KemtList *handle) {
  if (handle == nullptr) return ERR_OUT_OF_RANGE;
  TagList *list = nullptr;
  int32_t status = ListCreate(&list);
  if (status == 0) *handle = list->handle;
  return status;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtListDestroy(KemtList handle) {
  TagList *list = ListFromHandle(handle);
  // A document's settings or a page's tags go when their holder does.
  if (list != nullptr && !HostMayRelease(list)) return ERR_OUT_OF_RANGE;
  ListDestroy(list);
  return 0;
}

extern "C" KEMTIFFN_EXPORT KemtTag KEMAPI KemtListFind(KemtList handle, uint32_t tagNumber) {
  const TagList *list = ListFromHandle(handle);
  if (list == nullptr) return 0;
  const Tag *tag = ListFind(list, tagNumber);
  return tag == nullptr ? 0 : TagHandle(tag);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtListInsert(KemtList handle, KemtTag tag) {
  TagList *list = ListFromHandle(handle);
  if (list == nullptr) return ERR_NO_TAG;
  return ListInsert(list, TagFromHandle(tag));
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtListRemove(KemtList handle, uint32_t tagNumber) {
  TagList *list = ListFromHandle(handle);
  return list == nullptr ? ERR_NO_TAG : ListRemove(list, tagNumber);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtListSize(KemtList handle) {
  const TagList *list = ListFromHandle(handle);
  return list == nullptr ? 0 : ListSize(list);
}

extern "C" KEMTIFFN_EXPORT KemtTag KEMAPI KemtListIndex(KemtList handle, int32_t position) {
  const TagList *list = ListFromHandle(handle);
  // Unlike the bare array access, a position outside the list names no tag.
  if (list == nullptr || position < 0 || position >= ListSize(list)) return 0;
  return TagHandle(ListAt(list, position));
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtListEntries(KemtList handle, KemtTagEntry *entries,
                                                          int32_t capacity) {
  if (capacity < 0 || (entries == nullptr && capacity > 0)) return ERR_OUT_OF_RANGE;
  const TagList *list = ListFromHandle(handle);
  if (list == nullptr) return 0;
  // One call for what the per-tag getters give, so that a host crossing a
  // foreign-function boundary pays for it once per list, not six times a tag.
  const int32_t size = ListSize(list);
  const int32_t filled = size < capacity ? size : capacity;
  for (int32_t i = 0; i < filled; ++i) {
    const Tag *tag = ListAt(list, i);
    const ValueRecord &value = tag->current;
    entries[i] = KemtTagEntry{TagHandle(tag), value.tagNumber, value.type, value.count,
                              value.flags, value.value0, value.value1};
  }
  return size;
}
