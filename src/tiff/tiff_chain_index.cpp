// The chain index: the directory offsets that the page directory holds, kept
// so that both questions asked of them cost no walk over the pages.
// TiffChainIndexBroken checks what follows (tiff_doc_check.cpp).
//
//  - The distinct offsets in ascending order tell page open, by binary
//    search, the lowest known directory above a strip's start.
//  - While every page's directory lies above the one before it (as most
//    writers lay a document out), those sorted offsets also tell the chain
//    walk whether a next-directory offset is already a page of the chain: a
//    link further into the file is a new page at a single comparison, and
//    nothing else is kept.
//  - From the first offset that is not above all the others, a hash multiset
//    (offset -> how many pages hold it; open addressing, at most half full,
//    0 marks an empty slot since every offset is at least 8) answers that
//    question in constant time. Offsets entered then wait unsorted at the end
//    of the sorted ones and are sorted in when the next question comes: a
//    long walk appends in chain order, which need not be the file's.
//
// The index follows the page directory: before each question it takes in
// the pages appended since the last one. The page directory tells it of a
// page added or of a directory that moved (TiffChainIndexAdded,
// TiffChainIndexReplaced), of the pages removed, and of a page move, which
// changes no offset but may move one across the edge of the covered pages.
// Anything else (the host's tags read back) marks it stale, and it is built
// again at the next question. Page close makes room for its change before
// it writes the link (TiffChainIndexReserve): taking the change in after the
// file changed asks for no memory.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

namespace {

struct Slot {
  uint64_t offset; // 0: empty
  uint32_t pages;  // pages of the page directory with this offset
};

} // namespace

struct ChainIndex {
  Slot *slots = nullptr;
  uint32_t capacity = 0; // a power of two, or 0 before the first page
  uint32_t used = 0;
  uint64_t *ordered = nullptr; // the distinct offsets; [0, sorted) ascending
  uint32_t orderedRoom = 0;
  uint32_t orderedCount = 0;
  uint32_t sorted = 0;
  uint32_t covered = 0; // pages 1..covered of the page directory are in the index
  bool stale = false;
  // Whether the hash is in use; before, the offsets are all sorted, strictly
  // ascending, each held by one page, and slots holds nothing.
  bool hashed = false;
};

namespace {

constexpr uint32_t kFirstCapacity = 64;
// A delete of more pages than this rebuilds the index instead: each removal
// from the ordered offsets moves the ones above it.
constexpr uint32_t kMostRemovedOneByOne = 64;
// Pending offsets up to this many are sorted in one by one rather than merged.
constexpr uint32_t kFewestMerged = 8;

// Fibonacci hashing: the top bits of the product. Its low bits depend only
// on the offset's low bits, which are all zero when pages lie at multiples of
// a power of two (even offsets, 256-byte steps), and would crowd every
// offset into a few probe runs.
uint32_t SlotOf(uint64_t offset, uint32_t capacity) {
  return uint32_t((offset * 0x9E3779B97F4A7C15u) >> (64 - __builtin_ctz(capacity)));
}

// The slot holding offset, or the empty slot where it would go.
uint32_t Probe(const Slot *slots, uint32_t capacity, uint64_t offset) {
  uint32_t at = SlotOf(offset, capacity);
  while (slots[at].offset != offset && slots[at].offset != 0) at = (at + 1) & (capacity - 1);
  return at;
}

// Empties slot at, moving later members of its probe run back so that every
// member stays reachable from its home slot.
void EraseSlot(Slot *slots, uint32_t capacity, uint32_t at) {
  const uint32_t mask = capacity - 1;
  for (uint32_t next = (at + 1) & mask; slots[next].offset != 0; next = (next + 1) & mask) {
    const uint32_t home = SlotOf(slots[next].offset, capacity);
    // The member stays when its home lies cyclically in (at, next].
    const bool stays = at <= next ? (home > at && home <= next) : (home > at || home <= next);
    if (stays) continue;
    slots[at] = slots[next];
    at = next;
  }
  slots[at] = Slot{0, 0};
}

// Room for one more offset at a load of at most one half.
int32_t ReserveSlot(ChainIndex *index) {
  if (uint64_t(index->used + 1) * 2 <= index->capacity) return 0;
  uint64_t grown = index->capacity == 0 ? kFirstCapacity : uint64_t(index->capacity) * 2;
  if (grown > (uint64_t(1) << 31)) return ERR_NO_MEMORY;
  auto *slots = static_cast<Slot *>(RawAlloc(size_t(grown) * sizeof(Slot), true));
  if (slots == nullptr) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < index->capacity; ++i) {
    const Slot &slot = index->slots[i];
    if (slot.offset != 0) slots[Probe(slots, uint32_t(grown), slot.offset)] = slot;
  }
  RawFree(index->slots);
  index->slots = slots;
  index->capacity = uint32_t(grown);
  return 0;
}

// Room for one more distinct offset.
int32_t ReserveOrdered(ChainIndex *index) {
  if (index->orderedCount == index->orderedRoom) {
    uint64_t room = index->orderedRoom == 0 ? kFirstCapacity : uint64_t(index->orderedRoom) * 2;
    if (room > UINT32_MAX / sizeof(uint64_t)) return ERR_NO_MEMORY;
    auto *grown = static_cast<uint64_t *>(RawRealloc(index->ordered, size_t(room) * sizeof(uint64_t)));
    if (grown == nullptr) return ERR_NO_MEMORY;
    index->ordered = grown;
    index->orderedRoom = uint32_t(room);
  }
  return 0;
}

int32_t AppendOrdered(ChainIndex *index, uint64_t offset) {
  int32_t status = ReserveOrdered(index);
  if (status == 0) index->ordered[index->orderedCount++] = offset;
  return status;
}

// Sorts the offsets entered since the last question in among the others.
int32_t SortInPending(ChainIndex *index) {
  uint64_t *all = index->ordered;
  const uint32_t pending = index->orderedCount - index->sorted;
  if (pending == 0) return 0;
  std::sort(all + index->sorted, all + index->orderedCount);
  if (pending <= kFewestMerged) {
    // A few offsets (a page close's) go in one by one, asking for no memory.
    for (uint32_t i = index->sorted; i < index->orderedCount; ++i) {
      const uint64_t offset = all[i];
      uint64_t *at = std::upper_bound(all, all + i, offset);
      std::copy_backward(at, all + i, all + i + 1);
      *at = offset;
    }
  } else if (index->sorted != 0 && all[index->sorted - 1] > all[index->sorted]) {
    // Merged from the top down, the pending ones taken from a copy.
    ScratchArray<uint64_t> copy;
    if (!copy.Allocate(pending)) return ERR_NO_MEMORY;
    std::copy(all + index->sorted, all + index->orderedCount, copy.begin());
    uint32_t low = index->sorted, high = pending, to = index->orderedCount;
    while (high != 0) {
      if (low != 0 && all[low - 1] > copy[high - 1]) {
        all[--to] = all[--low];
      } else {
        all[--to] = copy[--high];
      }
    }
  }
  index->sorted = index->orderedCount;
  return 0;
}

uint64_t HighestOffset(const ChainIndex *index) {
  return index->orderedCount == 0 ? 0 : index->ordered[index->orderedCount - 1];
}

// The hash made from the sorted offsets, with room for one more.
int32_t BuildHash(ChainIndex *index) {
  uint64_t capacity = index->capacity == 0 ? kFirstCapacity : index->capacity;
  while (capacity < (uint64_t(index->orderedCount) + 1) * 2) capacity *= 2;
  if (capacity > (uint64_t(1) << 31)) return ERR_NO_MEMORY;
  if (capacity != index->capacity) {
    auto *slots = static_cast<Slot *>(RawAlloc(size_t(capacity) * sizeof(Slot), true));
    if (slots == nullptr) return ERR_NO_MEMORY;
    RawFree(index->slots);
    index->slots = slots;
    index->capacity = uint32_t(capacity);
  }
  for (uint32_t i = 0; i < index->orderedCount; ++i) {
    const uint64_t offset = index->ordered[i];
    index->slots[Probe(index->slots, index->capacity, offset)] = Slot{offset, 1};
  }
  index->used = index->orderedCount;
  index->hashed = true;
  return 0;
}

int32_t Add(ChainIndex *index, uint64_t offset) {
  // Offsets below 8 never lead to a directory; they are not kept.
  if (offset < 8) return 0;
  if (!index->hashed) {
    if (offset > HighestOffset(index)) {
      int32_t status = AppendOrdered(index, offset);
      if (status == 0) index->sorted = index->orderedCount;
      return status;
    }
    int32_t status = BuildHash(index);
    if (status != 0) return status;
  }
  int32_t status = ReserveSlot(index);
  if (status != 0) return status;
  Slot &slot = index->slots[Probe(index->slots, index->capacity, offset)];
  if (slot.offset == offset) {
    ++slot.pages;
    return 0;
  }
  status = AppendOrdered(index, offset);
  if (status != 0) return status;
  slot = Slot{offset, 1};
  ++index->used;
  return 0;
}

// The offsets from found on move down by one over it.
void EraseOrdered(ChainIndex *index, uint64_t *found) {
  uint64_t *end = index->ordered + index->orderedCount;
  std::copy(found + 1, end, found);
  --index->orderedCount;
  index->sorted = index->orderedCount;
}

int32_t Remove(ChainIndex *index, uint64_t offset) {
  if (offset < 8) return 0;
  if (!index->hashed) {
    uint64_t *end = index->ordered + index->orderedCount;
    uint64_t *found = std::lower_bound(index->ordered, end, offset);
    if (found != end && *found == offset) EraseOrdered(index, found);
    return 0;
  }
  const uint32_t at = Probe(index->slots, index->capacity, offset);
  if (index->slots[at].offset != offset) return 0;
  if (--index->slots[at].pages != 0) return 0;
  int32_t status = SortInPending(index);
  if (status != 0) return status;
  EraseSlot(index->slots, index->capacity, at);
  --index->used;
  uint64_t *end = index->ordered + index->orderedCount;
  uint64_t *found = std::lower_bound(index->ordered, end, offset);
  if (found != end && *found == offset) EraseOrdered(index, found);
  return 0;
}

void Clear(ChainIndex *index) {
  if (index->hashed)
    for (uint32_t i = 0; i < index->capacity; ++i) index->slots[i] = Slot{0, 0};
  index->hashed = false;
  index->used = 0;
  index->orderedCount = 0;
  index->sorted = 0;
  index->covered = 0;
  index->stale = false;
}

// Brings the index in step with the page directory.
int32_t Sync(TiffDoc *doc, ChainIndex *index) {
  const uint32_t known = TiffKnownPages(doc);
  // A directory that shrank without a notice cannot be followed.
  if (index->stale || index->covered > known) Clear(index);
  for (uint32_t page = index->covered + 1; page <= known; ++page) {
    int32_t status = Add(index, TiffPageOffset(doc, page));
    if (status != 0) return status;
    index->covered = page;
  }
  return 0;
}

// The index brought up to date, made on first use; null when memory runs out
// (the index then starts over at the next question).
ChainIndex *SyncedIndex(TiffDoc *doc, int32_t *status) {
  if (doc->directory.index == nullptr) doc->directory.index = NewRecord<ChainIndex>();
  if (doc->directory.index == nullptr) {
    *status = ERR_NO_MEMORY;
    return nullptr;
  }
  *status = Sync(doc, doc->directory.index);
  if (*status != 0) {
    doc->directory.index->stale = true;
    return nullptr;
  }
  return doc->directory.index;
}

// The index when it is in use; a change is then followed by itself, and a
// failure doing so marks it stale.
ChainIndex *LiveIndex(TiffDoc *doc) {
  ChainIndex *index = doc->directory.index;
  return index == nullptr || index->stale ? nullptr : index;
}

void MarkStaleOn(ChainIndex *index, int32_t status) {
  if (status != 0) index->stale = true;
}

} // namespace

int32_t TiffChainKnows(TiffDoc *doc, uint64_t offset, bool *known) {
  int32_t status = 0;
  ChainIndex *index = SyncedIndex(doc, &status);
  if (index == nullptr) return status;
  if (!index->hashed) {
    // A link further into the file than every page is new at one comparison.
    const uint64_t *end = index->ordered + index->orderedCount;
    *known = offset >= 8 && offset <= HighestOffset(index) &&
             std::binary_search(static_cast<const uint64_t *>(index->ordered), end, offset);
    return 0;
  }
  *known = offset >= 8 && index->capacity != 0 &&
           index->slots[Probe(index->slots, index->capacity, offset)].offset == offset;
  return 0;
}

int32_t TiffChainIndexSync(TiffDoc *doc) {
  int32_t status = 0;
  SyncedIndex(doc, &status);
  return status;
}

int32_t TiffLowestKnownDirectoryAbove(TiffDoc *doc, uint64_t start, uint64_t *offset) {
  int32_t status = 0;
  ChainIndex *index = SyncedIndex(doc, &status);
  if (index == nullptr) return status;
  status = SortInPending(index);
  if (status != 0) {
    index->stale = true;
    return status;
  }
  const uint64_t *begin = index->ordered, *end = begin + index->orderedCount;
  const uint64_t *above = std::upper_bound(begin, end, start);
  *offset = above == end ? 0 : *above;
  return 0;
}

int32_t TiffChainIndexReserve(TiffDoc *doc, uint64_t offset) {
  ChainIndex *index = LiveIndex(doc);
  if (index == nullptr) return 0;
  int32_t status = 0;
  if (!index->hashed && offset >= 8 && offset <= HighestOffset(index)) status = BuildHash(index);
  if (status == 0) status = ReserveOrdered(index);
  if (status == 0 && index->hashed) status = ReserveSlot(index);
  // A removal sorts first; with nothing pending but the offset added it
  // then asks for no memory.
  if (status == 0) status = SortInPending(index);
  return status;
}

// Only pages 1..covered are in the index; a change past them is taken in
// with the pages appended, at the next question.
void TiffChainIndexAdded(TiffDoc *doc, uint32_t page, uint64_t offset) {
  ChainIndex *index = LiveIndex(doc);
  if (index == nullptr || page > index->covered) return;
  ++index->covered; // the covered pages from page on moved up by one
  MarkStaleOn(index, Add(index, offset));
}

void TiffChainIndexReplaced(TiffDoc *doc, uint32_t page, uint64_t oldOffset, uint64_t newOffset) {
  ChainIndex *index = LiveIndex(doc);
  if (index == nullptr || page > index->covered || oldOffset == newOffset) return;
  int32_t status = Add(index, newOffset);
  if (status == 0) status = Remove(index, oldOffset);
  MarkStaleOn(index, status);
}

void TiffChainIndexRemoving(TiffDoc *doc, uint32_t first, uint32_t last) {
  ChainIndex *index = LiveIndex(doc);
  if (index == nullptr || first > index->covered || last < first) return;
  const uint32_t coveredLast = last < index->covered ? last : index->covered;
  if (coveredLast - first >= kMostRemovedOneByOne) {
    index->stale = true;
    return;
  }
  int32_t status = 0;
  for (uint32_t page = first; page <= coveredLast && status == 0; ++page)
    status = Remove(index, TiffPageOffset(doc, page));
  // The covered pages after the run move down into its place.
  index->covered -= coveredLast - first + 1;
  MarkStaleOn(index, status);
}

void TiffChainIndexReordered(TiffDoc *doc, uint32_t first, uint32_t last) {
  ChainIndex *index = LiveIndex(doc);
  // Covering all of the run or none of it, the covered pages keep their
  // offsets; a run across the edge brings offsets in and takes others out.
  if (index != nullptr && first <= index->covered && last > index->covered) index->stale = true;
}

void TiffChainIndexInvalidate(TiffDoc *doc) {
  if (doc->directory.index != nullptr) doc->directory.index->stale = true;
}

namespace {

// Whether position i lies in the windows a check looks at: all of a count
// up to twice kCheckedWindow, else its first and last kCheckedWindow, so
// that a check at every call stays cheap on long documents.
constexpr uint32_t kCheckedWindow = 64;
bool InCheckedWindow(uint32_t i, uint32_t count) {
  return count <= 2 * kCheckedWindow || i < kCheckedWindow || i >= count - kCheckedWindow;
}

} // namespace

const char *TiffChainIndexBroken(const TiffDoc *doc) {
  const ChainIndex *index = doc->directory.index;
  if (index == nullptr || index->stale) return nullptr;
  if (index->capacity != 0 && (index->capacity & (index->capacity - 1)) != 0)
    return "chain index: hash capacity is a power of two";
  if (index->hashed && uint64_t(index->used) * 2 > index->capacity)
    return "chain index: hash at most half full";
  if (index->hashed && index->orderedCount != index->used)
    return "chain index: sorted offsets are the hash's distinct offsets";
  if (!index->hashed && index->sorted != index->orderedCount)
    return "chain index: without the hash every offset is sorted";
  if (index->sorted > index->orderedCount || index->orderedCount > index->orderedRoom)
    return "chain index: sorted part within the offsets held";
  for (uint32_t i = 1; i < index->sorted; ++i)
    if (InCheckedWindow(i, index->sorted) && index->ordered[i - 1] >= index->ordered[i])
      return "chain index: sorted part ascending";
  if (index->covered > TiffKnownPages(doc))
    return "chain index: covers no page the page directory lacks";
  for (uint32_t page = 1; page <= index->covered; ++page) {
    const uint64_t offset = TiffPageOffset(doc, page);
    if (offset < 8 || !InCheckedWindow(page - 1, index->covered)) continue;
    if (!index->hashed) {
      if (!std::binary_search(index->ordered, index->ordered + index->orderedCount, offset))
        return "chain index: holds every covered page's offset";
      continue;
    }
    if (index->capacity == 0) return "chain index: holds every covered page's offset";
    const Slot &slot = index->slots[Probe(index->slots, index->capacity, offset)];
    if (slot.offset != offset || slot.pages == 0)
      return "chain index: holds every covered page's offset";
  }
  return nullptr;
}

void TiffChainIndexFree(TiffDoc *doc) {
  if (doc->directory.index == nullptr) return;
  RawFree(doc->directory.index->slots);
  RawFree(doc->directory.index->ordered);
  DeleteRecord(doc->directory.index);
  doc->directory.index = nullptr;
}

} // namespace kem
