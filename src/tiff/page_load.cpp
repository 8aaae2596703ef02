// Reading an existing page's directory: the raw entries, one tag per entry,
// values loaded up to the document's load limit and left in the file beyond.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

namespace {

// Small values loaded at open add up: a directory of 32767 entries that all
// name the same 16 KB of the file would cost half a gigabyte. Once a page's
// loaded values (beyond the strip and tile arrays, which the file's size
// bounds) reach this many load limits, the rest stay in the file like large
// values. Real pages stay far below it: their other values rarely add up to
// more than a few load limits.
constexpr uint64_t kEagerBudgetLoadLimits = 64;

// Bytes of values a page may still load beyond the strip and tile arrays.
struct EagerBudget {
  uint64_t left;
};

bool IsAlwaysLoaded(uint32_t tagNumber) {
  return tagNumber == StripByteCounts || tagNumber == StripOffsets ||
         tagNumber == TileOffsets || tagNumber == TileByteCounts;
}

// An ASCII value whose last byte is not its terminating zero. A tag holds
// ASCII as a string, whose last byte is the zero, so such a value would lose
// its last character (and a rewritten directory would write it so): it is
// left in the file, where its bytes are read and kept as stored.
bool IsUnterminatedText(uint32_t type, uint64_t size, const uint8_t *value) {
  return type == ASCII && size != 0 && value[size - 1] != 0;
}

// A value of more than four bytes, read from the file. A value that would
// reach past the end of the file is never allocated: its read would be short.
// *leftInFile: an unterminated ASCII value, not stored in the tag.
int32_t ReadOutOfLineValue(TiffDoc *doc, uint64_t offset, uint64_t size, Tag *tag,
                           uint32_t type, uint32_t count, bool *leftInFile) {
  const uint64_t fileEnd = doc->fileEnd > 0 ? uint64_t(doc->fileEnd) : 0;
  if (size > UINT32_MAX || offset > fileEnd || size > fileEnd - offset) return ERR_SHORT_READ;
  int32_t status = TiffSeekExact(doc, offset);
  if (status < 0) return status;
  uint8_t small[8];
  uint8_t *data = small;
  ScratchArray<uint8_t> large;
  if (size > sizeof small) {
    if (!large.Allocate(size)) return ERR_NO_MEMORY;
    data = large.data();
  }
  status = TiffReadBytes(doc, data, uint32_t(size));
  if (status != 0) return status;
  *leftInFile = IsUnterminatedText(type, size, data);
  if (*leftInFile) return 0;
  SwapValueElements(doc->swap, type, count, data);
  return TagSetData(tag, 0, type, count, data);
}

// Converts one entry of rawEntries to host order in place: tag, type and
// count, then the value field, element by element when the value lies in the
// entry and as one offset otherwise. Resolutions stored as two LONGs become
// one RATIONAL here, so that rawEntries shows the entry as it is loaded.
void NormalizeEntry(TiffPage *page, uint8_t *entry) {
  const uint32_t swap = page->doc->swap;
  TiffSwap16(swap, entry);
  TiffSwap16(swap, entry + kEntryTypeField);
  TiffSwap32(swap, entry + kEntryCountField);
  uint32_t tagNumber = LoadNative16(entry);
  uint32_t type = LoadNative16(entry + kEntryTypeField);
  uint32_t count = LoadNative32(entry + kEntryCountField);

  // Some writers store a resolution as two LONGs, numerator and denominator.
  if ((page->mode & MODE_RAW) == 0 && (tagNumber == XResolution || tagNumber == YResolution) &&
      type == LONG && count == 2) {
    type = RATIONAL;
    count = 1;
    StoreNative16(entry + kEntryTypeField, uint16_t(type));
    StoreNative32(entry + kEntryCountField, count);
  }

  // Whether the value lies in the entry's last four bytes follows from its
  // size as stored, which for types above 5 is not one byte per element.
  // There, a value of types 0 to 5 is converted element by element and any
  // other keeps its bytes as stored; otherwise the four bytes are an offset.
  uint8_t *field = entry + kEntryValueField;
  if (!StoredInEntry(type, count)) TiffSwap32(swap, field);
  else if (type < 6 || IsEightByteInteger(type)) SwapValueElements(swap, type, count, field);
}

// Turns one entry, already converted by NormalizeEntry, into a tag, stored in
// *made as soon as it exists (the caller releases it on failure).
// valueFieldOffset is where the entry's value field lies in the file.
int32_t LoadEntry(TiffPage *page, uint32_t i, uint64_t valueFieldOffset, EagerBudget *budget,
                  TagBlock *block, Tag **made) {
  TiffDoc *doc = page->doc;
  const uint8_t *entry = page->asRead.rawEntries + uint64_t{i} * kEntrySize;
  const RawEntry raw = TiffRawEntry(page->asRead, i);
  uint32_t tagNumber = raw.number, type = raw.type, count = raw.count;
  bool known = type < 6 || IsEightByteInteger(type);
  uint64_t size = known ? uint64_t{TiffFieldTypeSize(type)} * count : count;
  const uint8_t *field = entry + kEntryValueField;
  bool inEntry = StoredInEntry(type, count);

  Tag *tag = TagNewIn(block, tagNumber, type, TAG_WRITE | TAG_FROMFILE);
  if (tag == nullptr) return ERR_NO_MEMORY;
  *made = tag;

  bool small = size <= doc->loadLimit && (inEntry || size <= budget->left);
  if (known && (small || IsAlwaysLoaded(tagNumber))) {
    if (!inEntry && !IsAlwaysLoaded(tagNumber)) budget->left -= size;
    // A value of no elements stays empty: storing zero elements would keep
    // the fresh tag's single element (and an ASCII value would run past the
    // entry looking for its end).
    if (count == 0) return TagSetCount(tag, 0);
    bool leftInFile = inEntry && IsUnterminatedText(type, size, field);
    // One BYTE, SHORT or LONG in the entry is the first value word as
    // TagSetData would store it, without its general path.
    if (inEntry && count == 1 && (type == BYTE || type == SHORT || type == LONG)) {
      uint32_t value = type == SHORT ? LoadNative16(field) : LoadNative32(field);
      if (type == BYTE) value = field[0];
      TagSetOneLong(tag, value);
      return 0;
    }
    if (inEntry && !leftInFile) return TagSetData(tag, 0, type, count, field);
    if (!inEntry) {
      int32_t status = ReadOutOfLineValue(doc, raw.offset, size, tag, type, count, &leftInFile);
      if (status != 0 || !leftInFile) return status;
    }
  }

  // Left in the file: the one-long value is the value's file offset. A value
  // that fits the entry lies in the entry itself, so its offset is that of
  // the entry's value field.
  TagSetDeferred(tag, inEntry ? valueFieldOffset : raw.offset, count);
  return 0;
}

// Records where the next page's directory lies, unless the page directory
// already knows it. A next offset that is out of range ends the chain, and
// so does one that leads back to a directory of the chain.
void LearnNextPage(TiffPage *page, uint64_t next) {
  TiffDoc *doc = page->doc;
  uint32_t index = uint32_t(page->index);
  if (!TiffDirectoryOffsetInRange(doc, next)) {
    doc->chainEnded = 1;
    return;
  }
  if (TiffKnownPages(doc) != index) return;
  bool known = false;
  // Without memory for the check the walk learns the page later.
  if (TiffChainKnows(doc, next, &known) != 0) return;
  if (known) {
    doc->chainEnded = 1;
    return;
  }
  PageDirectoryAppendOffset(doc, index + 1, next);
}

// The tags of a directory reach the page's tag list all at once, sorted,
// because a directory may hold 32767 entries and inserting them one at a time
// costs time in the square of their number. Of two entries with one tag
// number the later wins, as a list insert would have it; the earlier one is
// never loaded, so that a directory repeating one large entry thousands of
// times costs the memory of one.
uint32_t EntryTag(const TiffPage *page, uint32_t i) {
  return RawEntryAt(page->asRead.rawEntries, i).number;
}

// Converts a BigTIFF directory image (entries of 20 bytes and an 8-byte next
// field, in the file's order) into the classic image rawEntries holds, still
// in the file's order: 32-bit counts, and in the value field either the
// value's first four bytes (a value of up to four bytes) or an offset. A
// value of five to eight bytes lies in its entry; its offset is then that of
// the entry's value field, where it is read like any other value. The upper
// halves of offsets beyond 32 bits go to the page's highWords (made on the
// first such offset), and a count beyond 32 bits is refused
// (ERR_OUT_OF_RANGE): the tag model cannot hold it. *next: the next field.
int32_t NarrowBigDirectory(TiffPage *page, uint64_t directoryOffset, uint32_t entries,
                           const uint8_t *big, uint8_t *raw, uint64_t *next) {
  const uint32_t swap = page->doc->swap;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t *from = big + uint64_t{i} * kBigEntrySize;
    uint8_t *to = raw + uint64_t{i} * kEntrySize;
    __builtin_memcpy(to, from, 4); // tag and type
    uint16_t type = LoadNative16(from + kEntryTypeField);
    TiffSwap16(swap, &type);
    uint64_t count = 0;
    __builtin_memcpy(&count, from + kBigEntryCountField, 8);
    TiffSwap64(swap, &count);
    if (count > UINT32_MAX) return ERR_OUT_OF_RANGE;
    uint32_t narrowCount = uint32_t(count);
    TiffSwap32(swap, &narrowCount);
    StoreNative32(to + kEntryCountField, narrowCount);
    const uint32_t size = TiffFieldTypeSize(type);
    if (size != 0 && uint64_t{size} * count <= 4) {
      __builtin_memcpy(to + kEntryValueField, from + kBigEntryValueField, 4);
      continue;
    }
    uint64_t offset = 0;
    if (size != 0 && uint64_t{size} * count <= 8) {
      offset = uint64_t{directoryOffset} + kBigTiffLayout.countSize + uint64_t{i} * kBigEntrySize +
               kBigEntryValueField;
    } else {
      __builtin_memcpy(&offset, from + kBigEntryValueField, 8);
      TiffSwap64(swap, &offset);
    }
    if (offset > UINT32_MAX) {
      if (page->asRead.highWords == nullptr) {
        page->asRead.highWords = static_cast<uint32_t *>(RawAlloc(size_t{entries} * 4, true));
        if (page->asRead.highWords == nullptr) return ERR_NO_MEMORY;
      }
      page->asRead.highWords[i] = uint32_t(offset >> 32);
    }
    uint32_t low = uint32_t(offset);
    TiffSwap32(swap, &low);
    StoreNative32(to + kEntryValueField, low);
  }
  __builtin_memcpy(next, big + uint64_t{entries} * kBigEntrySize, 8);
  TiffSwap64(swap, next);
  // The classic image's next field; what the walk follows is *next.
  uint32_t narrowNext = *next > UINT32_MAX ? UINT32_MAX : uint32_t(*next);
  TiffSwap32(swap, &narrowNext);
  StoreNative32(raw + uint64_t{entries} * kEntrySize, narrowNext);
  return 0;
}

// Reads the directory's entries into rawEntries, in the file's order and the
// classic layout, and its next field into *next.
int32_t ReadDirectoryImage(TiffPage *page, uint64_t offset, uint32_t entries, uint64_t *next) {
  TiffDoc *doc = page->doc;
  if (!doc->bigTiff) {
    int32_t status = TiffReadBytes(doc, page->asRead.rawEntries, entries * kEntrySize + 4);
    uint32_t narrow = LoadNative32(page->asRead.rawEntries + entries * kEntrySize);
    TiffSwap32(doc->swap, &narrow);
    *next = narrow;
    return status;
  }
  ScratchArray<uint8_t> big;
  if (!big.Allocate(uint64_t{entries} * kBigEntrySize + 8)) return ERR_NO_MEMORY;
  int32_t status = TiffReadBytes(doc, big.data(), entries * kBigEntrySize + 8);
  if (status != 0) return status;
  return NarrowBigDirectory(page, offset, entries, big.data(), page->asRead.rawEntries, next);
}

// Loads the kept entries, in tag order, into the (empty) tag list. On a
// failure the tags loaded so far stay in the list, which the page's release
// takes with it.
int32_t LoadTags(TiffPage *page, uint64_t directoryOffset, const DirectoryOrder &sorted) {
  EagerBudget budget{uint64_t{page->doc->loadLimit} * kEagerBudgetLoadLimits};
  const DirectoryLayout &layout = TiffLayout(page->doc);
  int32_t status = ListReserve(page->tags, int32_t(sorted.kept));
  // The page's tags in one allocation; without it each tag is made alone.
  TagBlock *block = status == 0 ? TagBlockNew(sorted.kept) : nullptr;
  for (uint32_t k = 0; k < sorted.kept && status == 0; ++k) {
    uint32_t i = sorted.order[k];
    uint64_t valueFieldOffset = NextDirectoryField(layout, directoryOffset, i) + layout.valueField;
    Tag *tag = nullptr;
    status = LoadEntry(page, i, valueFieldOffset, &budget, block, &tag);
    if (status == 0) status = ListAppendSorted(page->tags, tag);
    if (status != 0) TagFree(tag);
  }
  TagBlockDrop(block);
  return status;
}

} // namespace

int32_t TiffPageKeptEntries(const TiffPage *page, DirectoryOrder *sorted) {
  uint32_t entries = page->asRead.entryCount > 0 ? uint32_t(page->asRead.entryCount) : 0;
  sorted->kept = 0;
  if (entries == 0) return 0;
  if (!sorted->order.Allocate(entries)) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < entries; ++i) sorted->order[i] = i;
  // Writers keep entries in ascending order, as the format asks: such a
  // directory needs neither the sort nor the search for repeated numbers.
  uint32_t ascending = 1;
  while (ascending < entries && EntryTag(page, ascending - 1) < EntryTag(page, ascending))
    ++ascending;
  if (ascending == entries) {
    sorted->kept = entries;
    return 0;
  }
  std::sort(sorted->order.begin(), sorted->order.end(), [page](uint32_t a, uint32_t b) {
    uint32_t x = EntryTag(page, a), y = EntryTag(page, b);
    return x != y ? x < y : a < b;
  });
  for (uint32_t k = 0; k < entries; ++k)
    if (k + 1 == entries || EntryTag(page, sorted->order[k + 1]) != EntryTag(page, sorted->order[k]))
      sorted->order[sorted->kept++] = sorted->order[k];
  return 0;
}

int32_t TiffPageLoadDirectoryAt(TiffPage *page, uint64_t offset, int16_t n, uint64_t *next) {
  TiffDoc *doc = page->doc;
  // The count is signed 16 bits on disk; a negative one describes no
  // directory this library can read, and is taken as no entries.
  uint32_t entries = n < 0 ? 0 : uint32_t(n);
  *next = 0;
  const uint32_t countSize = TiffLayout(doc).countSize;
  int32_t status = TiffSeekExact(doc, SaturatingEnd(offset, countSize));
  if (status < 0) return status;

  uint32_t bytes = entries * kEntrySize + 4;
  page->asRead.rawEntries = static_cast<uint8_t *>(RawAlloc(bytes, false));
  if (page->asRead.rawEntries == nullptr) return ERR_NO_MEMORY;
  if (n < 0) {
    // Nothing is read for such a directory and its next field is unknown.
    __builtin_memset(page->asRead.rawEntries, 0, bytes);
    page->asRead.entryCount = 0;
    return 0;
  }
  status = ReadDirectoryImage(page, offset, entries, next);
  if (status != 0) return status;
  page->asRead.entryCount = n;
  return 0;
}

int32_t TiffPageLoadEntries(TiffPage *page, uint64_t offset) {
  uint32_t entries = uint32_t(page->asRead.entryCount);
  for (uint32_t i = 0; i < entries; ++i)
    NormalizeEntry(page, page->asRead.rawEntries + i * kEntrySize);
  DirectoryOrder sorted;
  int32_t status = TiffPageKeptEntries(page, &sorted);
  if (status == 0) status = LoadTags(page, offset, sorted);
  return status;
}

int32_t TiffPageLoadDirectory(TiffPage *page) {
  TiffDoc *doc = page->doc;
  uint32_t index = uint32_t(page->index);
  int32_t status = TiffEnsureDirectory(doc, index);
  if (status < 0) return status;

  uint64_t offset = TiffPageOffset(doc, index);
  int16_t n = TiffPageEntryCount(doc, index);
  uint64_t next = 0;
  status = TiffPageLoadDirectoryAt(page, offset, n, &next);
  if (status != 0 || n < 0) return status;
  LearnNextPage(page, next);
  return TiffPageLoadEntries(page, offset);
}

} // namespace kem
