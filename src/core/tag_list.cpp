// The tag list: an array of tags kept in ascending tag-number order.
#include "core/tag_list.h"

#include <cstring>

#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kem {
namespace {

// The array grows in steps of this many entries.
constexpr int32_t kGrowthStep = 16;

// Position of the tag numbered `number`, or -1 - (insertion point) when the
// list has none.
int32_t Locate(const TagList *list, uint32_t number) {
  int32_t i = 0;
  for (; i < list->count; ++i) {
    uint32_t listed = TagNumber(list->entries[i]);
    if (listed == number) return i;
    if (listed > number) break;
  }
  return -1 - i;
}

void RemoveAt(TagList *list, int32_t position) {
  list->entries[position]->owner = nullptr;
  std::memmove(list->entries + position, list->entries + position + 1,
               sizeof(Tag *) * size_t(list->count - position - 1));
  --list->count;
}

} // namespace

int32_t ListCreate(TagList **list) {
  TagList *made = NewRecord<TagList>();
  if (made == nullptr) return ERR_NO_MEMORY;
  made->handle = HandleAlloc(HandleKind::List, made);
  if (made->handle == 0) {
    DeleteRecord(made);
    return ERR_NO_MEMORY;
  }
  *list = made;
  return 0;
}

void ListDestroy(TagList *list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) TagFree(list->entries[i]);
  HandleRelease(list->handle);
  RawFree(list->entries);
  DeleteRecord(list);
}

Tag *ListFind(const TagList *list, uint32_t tagNumber) {
  for (int32_t i = 0; i < list->count; ++i)
    if (TagNumber(list->entries[i]) == tagNumber) return list->entries[i];
  return nullptr;
}

int32_t ListInsert(TagList *list, Tag *tag) {
  if (tag == nullptr) return ERR_NO_MEMORY;
  // Inserting the very tag that is listed must not release it, and a tag
  // held by two lists would be released twice.
  if (tag->owner == list) return 0;
  if (tag->owner != nullptr) return ERR_OUT_OF_RANGE;
  int32_t position = Locate(list, TagNumber(tag));
  bool replacing = position >= 0;
  if (!replacing) position = -1 - position;

  // The array is replaced whenever the count before the store is a multiple
  // of 16. The new array is obtained before anything changes, so that a
  // failure leaves the list as it was, the replaced tag included.
  int32_t countBeforeStore = replacing ? list->count - 1 : list->count;
  Tag **grown = nullptr;
  size_t room = 0;
  if (countBeforeStore % kGrowthStep == 0) {
    room = size_t(countBeforeStore) + kGrowthStep;
    grown = static_cast<Tag **>(RawAlloc(sizeof(Tag *) * room, false));
    if (grown == nullptr) return ERR_NO_MEMORY;
  }
  if (replacing) {
    // The newcomer takes the place of the tag it replaces.
    Tag *replaced = list->entries[position];
    RemoveAt(list, position);
    TagFree(replaced);
  }
  if (grown != nullptr) {
    if (list->count != 0) std::memcpy(grown, list->entries, sizeof(Tag *) * size_t(list->count));
    RawFree(list->entries);
    list->entries = grown;
    list->capacity = static_cast<int32_t>(room);
  }
  std::memmove(list->entries + position + 1, list->entries + position,
               sizeof(Tag *) * size_t(list->count - position));
  list->entries[position] = tag;
  tag->owner = list;
  ++list->count;
  return 0;
}

int32_t ListReserve(TagList *list, int32_t count) {
  if (list->count != 0 || count < 0) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  // Room as ListInsert keeps it, a multiple of the growth step, so that its
  // next insert grows the array exactly when it would have anyway.
  int64_t room = (int64_t{count} + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  if (room > INT32_MAX) return ERR_NO_MEMORY;
  auto *entries = static_cast<Tag **>(RawAlloc(sizeof(Tag *) * size_t(room), false));
  if (entries == nullptr) return ERR_NO_MEMORY;
  RawFree(list->entries);
  list->entries = entries;
  list->capacity = int32_t(room);
  return 0;
}

int32_t ListAppendSorted(TagList *list, Tag *tag) {
  if (tag == nullptr || tag->owner != nullptr || list->count >= list->capacity)
    return ERR_OUT_OF_RANGE;
  if (list->count != 0 && TagNumber(list->entries[list->count - 1]) >= TagNumber(tag))
    return ERR_OUT_OF_RANGE;
  list->entries[list->count++] = tag;
  tag->owner = list;
  return 0;
}

int32_t ListRemove(TagList *list, uint32_t tagNumber) {
  int32_t position = Locate(list, tagNumber);
  if (position < 0) return ERR_NO_TAG;
  RemoveAt(list, position);
  return 0;
}

TagList *ListFromHandle(uint32_t handle) {
  return HandleGet<TagList>(handle, HandleKind::List);
}

} // namespace kem
