// The page directory record and its published view (tiff_page_directory.h).
//
// Every change goes to the arrays first and then to the two tags, element by
// element, so that what the host reads through KemTiffDocTags is always the
// directory itself: LONG offsets (LONG8 once one does not fit LONG) and SHORT
// entry counts, element 0 for the header. The tags are read back only when the host replaced or changed them
// (their change counts tell), never on the way of a walk.
#include "tiff/tiff_page_directory.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {
namespace {

constexpr uint32_t kFirstRoom = 64;

// Room for elements in both arrays; new room is zero. 0 or ERR_NO_MEMORY.
int32_t Grow(PageDirectory &dir, uint32_t elements) {
  if (elements <= dir.room) return 0;
  uint64_t room = dir.room == 0 ? kFirstRoom : uint64_t(dir.room) * 2;
  if (room < elements) room = elements;
  if (room > UINT32_MAX / sizeof(uint64_t)) return ERR_NO_MEMORY;
  const size_t bytes = size_t(room) * sizeof(uint64_t);
  auto *offsets = static_cast<uint64_t *>(RawRealloc(dir.offsets, bytes));
  if (offsets == nullptr) return ERR_NO_MEMORY;
  dir.offsets = offsets;
  auto *counts = static_cast<uint64_t *>(RawRealloc(dir.entryCounts, bytes));
  if (counts == nullptr) return ERR_NO_MEMORY;
  dir.entryCounts = counts;
  const size_t fresh = size_t(room - dir.room) * sizeof(uint64_t);
  std::memset(dir.offsets + dir.room, 0, fresh);
  std::memset(dir.entryCounts + dir.room, 0, fresh);
  dir.room = uint32_t(room);
  return 0;
}

// The view's tags hold 32 (or, once an offset needs them, 64) and 16 bits
// per element; a classic file's values fit 32 bits.
bool OffsetsViewWide(const TiffDoc *doc) { return TagType(doc->pageOffsets) == LONG8; }
int32_t PublishOffset(TiffDoc *doc, uint32_t page) {
  const uint64_t value = doc->directory.offsets[page];
  if (OffsetsViewWide(doc)) return TagSetData(doc->pageOffsets, page, LONG8, 1, &value);
  const uint32_t narrow = value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
  return TagSetData(doc->pageOffsets, page, LONG, 1, &narrow);
}
int32_t PublishEntryCount(TiffDoc *doc, uint32_t page) {
  const uint16_t value = uint16_t(doc->directory.entryCounts[page]);
  return TagSetData(doc->pageEntryCounts, page, SHORT, 1, &value);
}

// The view now stands as published.
void Stamp(TiffDoc *doc) {
  PageDirectory &dir = doc->directory;
  dir.offsetsHandle = doc->pageOffsets->handle;
  dir.countsHandle = doc->pageEntryCounts->handle;
  dir.offsetsChanges = doc->pageOffsets->changes;
  dir.countsChanges = doc->pageEntryCounts->changes;
}

// Elements [first, end) of both arrays into the view; the tags already hold
// that many, so nothing grows and nothing can fail. The first `room` of them
// go through buffer, each tag taking them in one call.
void PublishRange(TiffDoc *doc, uint32_t first, uint32_t end, uint32_t *buffer = nullptr,
                  uint32_t room = 0) {
  const PageDirectory &dir = doc->directory;
  const uint32_t bulkEnd = buffer == nullptr ? first : first + std::min(room, end - first);
  const uint32_t offsetBulk = OffsetsViewWide(doc) ? first : std::min(bulkEnd, dir.offsetCount);
  const uint32_t countBulk = std::min(bulkEnd, dir.entryCountCount);
  if (first < offsetBulk) {
    for (uint32_t p = first; p < offsetBulk; ++p) buffer[p - first] = uint32_t(dir.offsets[p]);
    TagSetData(doc->pageOffsets, first, LONG, offsetBulk - first, buffer);
  }
  if (first < countBulk) {
    for (uint32_t p = first; p < countBulk; ++p) buffer[p - first] = uint16_t(dir.entryCounts[p]);
    TagSetData(doc->pageEntryCounts, first, LONG, countBulk - first, buffer);
  }
  for (uint32_t p = std::max(first, offsetBulk); p < std::min(end, dir.offsetCount); ++p)
    PublishOffset(doc, p);
  for (uint32_t p = std::max(first, countBulk); p < std::min(end, dir.entryCountCount); ++p)
    PublishEntryCount(doc, p);
}

// The view's counts follow the arrays' (only ever shrinking here).
void PublishCounts(TiffDoc *doc) {
  const PageDirectory &dir = doc->directory;
  if (TagCount(doc->pageOffsets) != dir.offsetCount) TagSetCount(doc->pageOffsets, dir.offsetCount);
  if (TagCount(doc->pageEntryCounts) != dir.entryCountCount)
    TagSetCount(doc->pageEntryCounts, dir.entryCountCount);
}

// The settings tag of this number and type (or wide, when given), made
// afresh (element 0 only) when the list lacks it or holds it with another type.
int32_t DirectoryTag(TiffDoc *doc, uint32_t number, uint32_t type, Tag **found,
                     uint32_t wide = 0) {
  Tag *tag = ListFind(doc->settings, number);
  if (tag == nullptr || (TagType(tag) != type && (wide == 0 || TagType(tag) != wide))) {
    tag = TagNew(number, type, 0);
    int32_t status = ListInsert(doc->settings, tag);
    if (status != 0) {
      TagFree(tag);
      return status;
    }
  }
  *found = tag;
  return 0;
}

// The directory made from the tags as the host left them.
int32_t ReadBack(TiffDoc *doc) {
  PageDirectory &dir = doc->directory;
  const uint32_t offsets = TagCount(doc->pageOffsets), counts = TagCount(doc->pageEntryCounts);
  int32_t status = Grow(dir, std::max(offsets, counts));
  if (status != 0) return status;
  for (uint32_t p = 0; p < offsets; ++p) {
    uint64_t value = 0;
    dir.offsets[p] = TagGetData(doc->pageOffsets, p, LONG8, 1, &value) == 0 ? value : 0;
  }
  for (uint32_t p = 0; p < counts; ++p) {
    uint16_t value = 0;
    dir.entryCounts[p] = TagGetData(doc->pageEntryCounts, p, SHORT, 1, &value) == 0 ? value : 0;
  }
  dir.offsetCount = offsets;
  dir.entryCountCount = counts;
  Stamp(doc);
  TiffChainIndexInvalidate(doc);
  return 0;
}

} // namespace

namespace {

// Whether the tags the TiffDoc points at are the objects last published and
// unchanged since.
bool ViewUnchanged(const TiffDoc *doc) {
  const PageDirectory &dir = doc->directory;
  return doc->pageOffsets->handle == dir.offsetsHandle &&
         doc->pageEntryCounts->handle == dir.countsHandle &&
         doc->pageOffsets->changes == dir.offsetsChanges &&
         doc->pageEntryCounts->changes == dir.countsChanges;
}

} // namespace

bool PageDirectoryViewCurrent(const TiffDoc *doc) {
  return doc->pageOffsets != nullptr && doc->pageEntryCounts != nullptr &&
         ListFind(doc->settings, PageOffsetsTag) == doc->pageOffsets &&
         ListFind(doc->settings, PageEntryCountsTag) == doc->pageEntryCounts && ViewUnchanged(doc);
}

int32_t TiffFindDirectoryTags(TiffDoc *doc) {
  // The host reaches both tags through the settings list; replacing one
  // there releases the tag the TiffDoc held, so they are looked up afresh.
  Tag *offsets = nullptr, *counts = nullptr;
  int32_t status = DirectoryTag(doc, PageOffsetsTag, LONG, &offsets, LONG8);
  if (status == 0) status = DirectoryTag(doc, PageEntryCountsTag, SHORT, &counts);
  if (status != 0) return status;
  doc->pageOffsets = offsets;
  doc->pageEntryCounts = counts;
  return ViewUnchanged(doc) ? 0 : ReadBack(doc);
}

void PageDirectoryFree(TiffDoc *doc) {
  TiffChainIndexFree(doc);
  RawFree(doc->directory.offsets);
  RawFree(doc->directory.entryCounts);
  doc->directory = PageDirectory{};
}

uint32_t TiffKnownPages(const TiffDoc *doc) {
  const uint32_t count = doc->directory.offsetCount;
  return count == 0 ? 0 : count - 1;
}

uint64_t TiffPageOffset(const TiffDoc *doc, uint32_t page) {
  const PageDirectory &dir = doc->directory;
  return page < dir.offsetCount ? dir.offsets[page] : 0;
}

int16_t TiffPageEntryCount(const TiffDoc *doc, uint32_t page) {
  const PageDirectory &dir = doc->directory;
  return page < dir.entryCountCount ? int16_t(uint16_t(dir.entryCounts[page])) : 0;
}

uint32_t TiffKnownEntryCounts(const TiffDoc *doc) { return doc->directory.entryCountCount; }

namespace {

// Replaces a LONG view of the offsets by a LONG8 one holding the same
// elements. 0 or ERR_NO_MEMORY (the view is then as before).
int32_t WidenOffsetsView(TiffDoc *doc) {
  if (OffsetsViewWide(doc)) return 0;
  const PageDirectory &dir = doc->directory;
  const uint32_t count = TagCount(doc->pageOffsets);
  Tag *wide = TagNew(PageOffsetsTag, LONG8, TagFlags(doc->pageOffsets));
  if (wide == nullptr) return ERR_NO_MEMORY;
  int32_t status = TagSetCount(wide, count);
  for (uint32_t p = 0; p < count && status == 0; ++p) {
    uint64_t value = p < dir.offsetCount ? dir.offsets[p] : 0;
    if (p >= dir.offsetCount) TagGetData(doc->pageOffsets, p, LONG8, 1, &value);
    status = TagSetData(wide, p, LONG8, 1, &value);
  }
  if (status == 0) status = ListInsert(doc->settings, wide);
  if (status != 0) {
    TagFree(wide);
    return status;
  }
  doc->pageOffsets = wide;
  Stamp(doc);
  return 0;
}

// Appends value to one array as element page (which must be its next), and,
// when publish, to its tag; nothing changes when either fails. The chain
// index takes a new offset in at its next question.
int32_t Append(TiffDoc *doc, bool offsets, uint32_t page, uint64_t value, bool publish) {
  PageDirectory &dir = doc->directory;
  uint32_t &count = offsets ? dir.offsetCount : dir.entryCountCount;
  if (page != count) return ERR_OUT_OF_RANGE;
  int32_t status = offsets && value > UINT32_MAX ? WidenOffsetsView(doc) : 0;
  if (status == 0) status = Grow(dir, page + 1);
  if (status != 0) return status;
  (offsets ? dir.offsets : dir.entryCounts)[page] = value;
  if (publish) {
    status = offsets ? PublishOffset(doc, page) : PublishEntryCount(doc, page);
    Stamp(doc);
  }
  if (status == 0) ++count;
  return status;
}

// Elements [first, end) of the offsets (or entry counts) into their tag,
// which holds that many already: a chunk of them a call.
void PublishRun(TiffDoc *doc, bool offsets, uint32_t first, uint32_t end) {
  const PageDirectory &dir = doc->directory;
  if (offsets && OffsetsViewWide(doc)) {
    if (first < end) TagSetData(doc->pageOffsets, first, LONG8, end - first, dir.offsets + first);
    return;
  }
  uint32_t chunk[512];
  for (uint32_t from = first; from < end;) {
    const uint32_t take = std::min<uint32_t>(end - from, 512);
    for (uint32_t k = 0; k < take; ++k) {
      const uint64_t value = (offsets ? dir.offsets : dir.entryCounts)[from + k];
      chunk[k] = offsets ? (value > UINT32_MAX ? UINT32_MAX : uint32_t(value)) : uint16_t(value);
    }
    TagSetData(offsets ? doc->pageOffsets : doc->pageEntryCounts, from, LONG, take, chunk);
    from += take;
  }
}

} // namespace

int32_t PageDirectoryAppendOffset(TiffDoc *doc, uint32_t page, uint64_t offset) {
  return Append(doc, true, page, offset, true);
}

int32_t PageDirectoryAppendEntryCount(TiffDoc *doc, uint32_t page, uint64_t entries) {
  return Append(doc, false, page, entries, true);
}

int32_t PageDirectoryFoundOffset(TiffDoc *doc, uint32_t page, uint64_t offset) {
  return Append(doc, true, page, offset, false);
}

int32_t PageDirectoryFoundEntryCount(TiffDoc *doc, uint32_t page, uint64_t entries) {
  return Append(doc, false, page, entries, false);
}

int32_t PageDirectoryPublishFound(TiffDoc *doc, uint32_t offsetsBefore, uint32_t countsBefore) {
  PageDirectory &dir = doc->directory;
  if (dir.offsetCount == offsetsBefore && dir.entryCountCount == countsBefore) return 0;
  const uint32_t offsetsHeld = TagCount(doc->pageOffsets), countsHeld = TagCount(doc->pageEntryCounts);
  int32_t status = offsetsHeld < dir.offsetCount ? TagSetCount(doc->pageOffsets, dir.offsetCount) : 0;
  if (status == 0 && countsHeld < dir.entryCountCount)
    status = TagSetCount(doc->pageEntryCounts, dir.entryCountCount);
  if (status != 0) {
    // The pages found are forgotten again: the view and the arrays agree.
    if (TagCount(doc->pageOffsets) > offsetsHeld) TagSetCount(doc->pageOffsets, offsetsHeld);
    dir.offsetCount = offsetsBefore;
    dir.entryCountCount = countsBefore;
    Stamp(doc);
    TiffChainIndexInvalidate(doc);
    return status;
  }
  PublishRun(doc, true, offsetsBefore, dir.offsetCount);
  PublishRun(doc, false, countsBefore, dir.entryCountCount);
  Stamp(doc);
  return 0;
}

namespace {

// Elements from page on (those an insert moves up).
uint32_t Tail(uint32_t count, uint32_t page) { return count > page ? count - page : 0; }
// Elements after page close placed page page.
uint32_t CountAfter(uint32_t count, uint32_t page, bool insert) {
  if (insert && count > page) return count + 1;
  return count > page ? count : page + 1;
}

} // namespace

int32_t PageDirectoryReserve(TiffDoc *doc, uint32_t page, bool insert) {
  PageDirectory &dir = doc->directory;
  const uint32_t offsetsAfter = CountAfter(dir.offsetCount, page, insert);
  const uint32_t countsAfter = CountAfter(dir.entryCountCount, page, insert);
  // The placing cannot fail, so a directory that may land beyond 32 bits
  // (a BigTIFF file past 2 GiB) gets the wide view now.
  int32_t status = doc->bigTiff && doc->fileEnd > INT32_MAX ? WidenOffsetsView(doc) : 0;
  if (status == 0) status = Grow(dir, std::max(offsetsAfter, countsAfter));
  // The view grows now too: its tags then take the placed elements without
  // asking for memory.
  if (status == 0 && offsetsAfter > TagCount(doc->pageOffsets))
    status = TagSetCount(doc->pageOffsets, offsetsAfter);
  if (status == 0 && countsAfter > TagCount(doc->pageEntryCounts))
    status = TagSetCount(doc->pageEntryCounts, countsAfter);
  if (status != 0) PageDirectoryUnreserve(doc, dir.offsetCount, dir.entryCountCount);
  Stamp(doc);
  return status;
}

void PageDirectoryUnreserve(TiffDoc *doc, uint32_t offsetsBefore, uint32_t countsBefore) {
  if (TagCount(doc->pageOffsets) > offsetsBefore) TagSetCount(doc->pageOffsets, offsetsBefore);
  if (TagCount(doc->pageEntryCounts) > countsBefore) TagSetCount(doc->pageEntryCounts, countsBefore);
  Stamp(doc);
}

void PageDirectoryPlace(TiffDoc *doc, uint32_t page, bool insert, uint64_t offset,
                        uint64_t entries) {
  PageDirectory &dir = doc->directory;
  const bool added = insert || page >= dir.offsetCount;
  const uint64_t replaced = added ? 0 : dir.offsets[page];
  const uint32_t offsetsAfter = CountAfter(dir.offsetCount, page, insert);
  const uint32_t countsAfter = CountAfter(dir.entryCountCount, page, insert);
  if (insert) {
    // Reserved: room holds the elements moved up by one.
    const uint32_t offsetTail = Tail(dir.offsetCount, page), countTail = Tail(dir.entryCountCount, page);
    std::memmove(dir.offsets + page + 1, dir.offsets + page, size_t(offsetTail) * sizeof(uint64_t));
    std::memmove(dir.entryCounts + page + 1, dir.entryCounts + page,
                 size_t(countTail) * sizeof(uint64_t));
  }
  // Elements between the known ones and page (an offset known without its
  // entry count) are 0, as the grown view has them.
  for (uint32_t p = dir.offsetCount; p < page; ++p) dir.offsets[p] = 0;
  for (uint32_t p = dir.entryCountCount; p < page; ++p) dir.entryCounts[p] = 0;
  // The view stores entry counts in 16 bits: the directory holds what it shows.
  dir.offsets[page] = offset;
  dir.entryCounts[page] = uint16_t(entries);
  dir.offsetCount = offsetsAfter;
  dir.entryCountCount = countsAfter;
  PublishRange(doc, page, insert ? std::max(offsetsAfter, countsAfter) : page + 1);
  Stamp(doc);
  if (added) {
    TiffChainIndexAdded(doc, page, offset);
  } else {
    TiffChainIndexReplaced(doc, page, replaced, offset);
  }
}

void PageDirectoryRotate(TiffDoc *doc, uint32_t first, uint32_t middle, uint32_t end,
                         uint32_t *buffer) {
  PageDirectory &dir = doc->directory;
  if (first >= middle || middle >= end || end > dir.offsetCount) return;
  std::rotate(dir.offsets + first, dir.offsets + middle, dir.offsets + end);
  // Entry counts as far as known: a run past them keeps the counts it has.
  if (end <= dir.entryCountCount)
    std::rotate(dir.entryCounts + first, dir.entryCounts + middle, dir.entryCounts + end);
  PublishRange(doc, first, end, buffer, end - first);
  Stamp(doc);
  TiffChainIndexReordered(doc, first, end - 1);
}

void PageDirectoryRemove(TiffDoc *doc, uint32_t first, uint32_t last, uint32_t *buffer) {
  PageDirectory &dir = doc->directory;
  if (first == 0 || last < first || last >= dir.offsetCount) return;
  TiffChainIndexRemoving(doc, first, last);
  const uint32_t removed = last - first + 1;
  std::memmove(dir.offsets + first, dir.offsets + last + 1,
               size_t(dir.offsetCount - last - 1) * sizeof(uint64_t));
  dir.offsetCount -= removed;
  // Entry counts of the run's pages, and of those after it, as far as known.
  if (dir.entryCountCount > last) {
    std::memmove(dir.entryCounts + first, dir.entryCounts + last + 1,
                 size_t(dir.entryCountCount - last - 1) * sizeof(uint64_t));
    dir.entryCountCount -= removed;
  } else if (dir.entryCountCount > first) {
    dir.entryCountCount = first;
  }
  PublishRange(doc, first, std::max(dir.offsetCount, dir.entryCountCount), buffer,
               dir.offsetCount - first);
  PublishCounts(doc);
  Stamp(doc);
}

void PageDirectoryForgetFrom(TiffDoc *doc, uint32_t page, uint64_t follower) {
  PageDirectory &dir = doc->directory;
  if (dir.offsetCount == 0) return; // never read from the view: nothing to forget
  uint32_t keep = page;
  // Page 1 is known from the header at open, never found by the walk.
  if (page == 1 && follower != 0 && dir.offsetCount > 1) {
    dir.offsets[1] = follower;
    PublishOffset(doc, 1);
    keep = 2;
  }
  if (dir.offsetCount > keep) dir.offsetCount = keep;
  if (dir.entryCountCount > page) dir.entryCountCount = page;
  PublishCounts(doc);
  Stamp(doc);
  TiffChainIndexInvalidate(doc);
}

} // namespace kem
