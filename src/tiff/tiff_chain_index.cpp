// The chain index: the set of directory offsets that the page directory
// holds, so that the walk recognizes a chain leading back to one of its own
// directories in constant time per page. An open-addressing hash set of
// offsets (all of them at least 8, so 0 marks an empty slot), at most half
// full: its memory stays proportional to the page directory's.
//
// The set follows the page directory lazily: before each question it takes
// in the pages appended since the last one. A change anywhere else in the
// directory (page close, move, delete) marks it stale and it is rebuilt.
#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

struct ChainIndex {
  uint32_t *slots = nullptr;
  uint32_t capacity = 0; // a power of two, or 0 before the first page
  uint32_t used = 0;
  uint32_t covered = 0; // pages 1..covered of the page directory are in the set
  bool stale = false;
};

namespace {

constexpr uint32_t kFirstCapacity = 64;

uint32_t SlotOf(uint32_t offset, uint32_t capacity) {
  return (offset * 0x9E3779B1u) & (capacity - 1);
}

// Inserts into a table known to have room; false when already there.
bool Place(uint32_t *slots, uint32_t capacity, uint32_t offset) {
  for (uint32_t at = SlotOf(offset, capacity);; at = (at + 1) & (capacity - 1)) {
    if (slots[at] == offset) return false;
    if (slots[at] == 0) {
      slots[at] = offset;
      return true;
    }
  }
}

bool Contains(const ChainIndex *index, uint32_t offset) {
  if (index->capacity == 0) return false;
  for (uint32_t at = SlotOf(offset, index->capacity);; at = (at + 1) & (index->capacity - 1)) {
    if (index->slots[at] == offset) return true;
    if (index->slots[at] == 0) return false;
  }
}

// Room for one more offset at a load of at most one half.
int32_t Reserve(ChainIndex *index) {
  if (uint64_t(index->used + 1) * 2 <= index->capacity) return 0;
  uint64_t grown = index->capacity == 0 ? kFirstCapacity : uint64_t(index->capacity) * 2;
  if (grown > (uint64_t(1) << 31)) return ERR_NO_MEMORY;
  auto *slots = static_cast<uint32_t *>(RawAlloc(size_t(grown) * sizeof(uint32_t), true));
  if (slots == nullptr) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < index->capacity; ++i)
    if (index->slots[i] != 0) Place(slots, uint32_t(grown), index->slots[i]);
  RawFree(index->slots);
  index->slots = slots;
  index->capacity = uint32_t(grown);
  return 0;
}

int32_t Add(ChainIndex *index, uint32_t offset) {
  // Offsets below 8 never lead to a directory; they are not kept.
  if (offset < 8) return 0;
  int32_t status = Reserve(index);
  if (status != 0) return status;
  if (Place(index->slots, index->capacity, offset)) ++index->used;
  return 0;
}

// Brings the set in step with the page directory.
int32_t Sync(TiffDoc *doc, ChainIndex *index) {
  if (index->stale) {
    for (uint32_t i = 0; i < index->capacity; ++i) index->slots[i] = 0;
    index->used = 0;
    index->covered = 0;
    index->stale = false;
  }
  const uint32_t known = TiffKnownPages(doc);
  if (index->covered > known) { // the directory shrank without a notice
    index->stale = true;
    return Sync(doc, index);
  }
  for (uint32_t page = index->covered + 1; page <= known; ++page) {
    int32_t status = Add(index, TiffPageOffset(doc, page));
    if (status != 0) return status;
    index->covered = page;
  }
  return 0;
}

} // namespace

int32_t TiffChainKnows(TiffDoc *doc, uint32_t offset, bool *known) {
  if (doc->chainIndex == nullptr) {
    doc->chainIndex = NewRecord<ChainIndex>();
    if (doc->chainIndex == nullptr) return ERR_NO_MEMORY;
  }
  int32_t status = Sync(doc, doc->chainIndex);
  if (status != 0) {
    // A set that could not take every page is of no use: start over next time.
    doc->chainIndex->stale = true;
    return status;
  }
  *known = Contains(doc->chainIndex, offset);
  return 0;
}

void TiffChainIndexInvalidate(TiffDoc *doc) {
  if (doc->chainIndex != nullptr) doc->chainIndex->stale = true;
}

void TiffChainIndexFree(TiffDoc *doc) {
  if (doc->chainIndex == nullptr) return;
  RawFree(doc->chainIndex->slots);
  DeleteRecord(doc->chainIndex);
  doc->chainIndex = nullptr;
}

} // namespace kem
