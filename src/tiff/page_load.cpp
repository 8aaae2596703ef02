// Reading an existing page's directory: the raw entries, one tag per entry,
// values loaded up to the document's load limit and left in the file beyond.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

namespace {

constexpr uint32_t kEntrySize = 12;
// Entry layout: tag 16 bits, type 16 bits, count 32 bits, value or offset.
constexpr uint32_t kTypeField = 2;
constexpr uint32_t kCountField = 4;
constexpr uint32_t kValueField = 8;

uint16_t Load16(const uint8_t *at) {
  uint16_t value;
  __builtin_memcpy(&value, at, 2);
  return value;
}
uint32_t Load32(const uint8_t *at) {
  uint32_t value;
  __builtin_memcpy(&value, at, 4);
  return value;
}
void Store16(uint8_t *at, uint16_t value) { __builtin_memcpy(at, &value, 2); }
void Store32(uint8_t *at, uint32_t value) { __builtin_memcpy(at, &value, 4); }

// Bytes per element as TIFF 6.0 and its supplements store them (SBYTE to
// DOUBLE, and IFD), to tell whether a value of a type this library does not
// load lies in its entry; 0 for types beyond those.
uint32_t StoredElementSize(uint32_t type) {
  static constexpr uint8_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

bool IsAlwaysLoaded(uint32_t tagNumber) {
  return tagNumber == StripByteCounts || tagNumber == StripOffsets ||
         tagNumber == TileOffsets || tagNumber == TileByteCounts;
}

// Converts count elements of a loaded value to host order in place.
void SwapElements(uint32_t swap, uint32_t type, uint32_t count, uint8_t *data) {
  if (swap == 0) return;
  if (type == SHORT) {
    for (uint32_t i = 0; i < count; ++i) TiffSwap16(swap, data + 2 * i);
  } else if (type == LONG) {
    for (uint32_t i = 0; i < count; ++i) TiffSwap32(swap, data + 4 * i);
  } else if (type == RATIONAL) {
    for (uint32_t i = 0; i < 2 * count; ++i) TiffSwap32(swap, data + 4 * i);
  }
}

// A value of more than four bytes, read from the file. A value that would
// reach past the end of the file is never allocated: its read would be short.
int32_t ReadOutOfLineValue(TiffDoc *doc, uint32_t offset, uint64_t size, Tag *tag,
                           uint32_t type, uint32_t count) {
  int64_t fileEnd = doc->fileEnd;
  if (size > UINT32_MAX || int64_t(offset + size) > fileEnd) return ERR_SHORT_READ;
  int32_t status = TiffSeekExact(doc, offset);
  if (status < 0) return status;
  uint8_t small[8];
  uint8_t *data = small;
  if (size > sizeof small) {
    data = static_cast<uint8_t *>(MemAlloc(uint32_t(size), 0));
    if (data == nullptr) return ERR_NO_MEMORY;
  }
  status = TiffReadBytes(doc, data, uint32_t(size));
  if (status == 0) {
    SwapElements(doc->swap, type, count, data);
    status = TagSetData(tag, 0, type, count, data);
  }
  if (data != small) MemFree(data);
  return status;
}

// Turns one entry (tag, type and count already in host order) into a tag,
// stored in *made as soon as it exists (the caller releases it on failure).
// valueFieldOffset is where the entry's last four bytes lie in the file.
int32_t LoadEntry(TiffPage *page, uint8_t *entry, uint32_t valueFieldOffset, Tag **made) {
  TiffDoc *doc = page->doc;
  uint32_t tagNumber = Load16(entry);
  uint32_t type = Load16(entry + kTypeField);
  uint32_t count = Load32(entry + kCountField);
  bool known = type < 6;
  uint64_t size = known ? uint64_t{TYPE_SIZES[type]} * count : count;

  // Some writers store a resolution as two LONGs, numerator and denominator.
  if ((page->mode & MODE_RAW) == 0 && (tagNumber == XResolution || tagNumber == YResolution) &&
      type == LONG && count == 2) {
    type = RATIONAL;
    count = 1;
    Store16(entry + kTypeField, uint16_t(type));
    Store32(entry + kCountField, count);
  }

  // Whether the value lies in the entry's last four bytes follows from its
  // size as stored, which for types above 5 is not one byte per element.
  // There, a value of types 0 to 5 is converted element by element and any
  // other keeps its bytes as stored; otherwise the four bytes are an offset.
  uint8_t *field = entry + kValueField;
  uint64_t storedSize = uint64_t{StoredElementSize(type)} * count;
  bool inEntry = StoredElementSize(type) != 0 && storedSize <= 4;
  if (!inEntry) TiffSwap32(doc->swap, field);
  else if (known) SwapElements(doc->swap, type, count, field);

  Tag *tag = TagNew(tagNumber, type, TAG_WRITE | TAG_FROMFILE);
  if (tag == nullptr) return ERR_NO_MEMORY;
  *made = tag;

  if (known && (size <= doc->loadLimit || IsAlwaysLoaded(tagNumber))) {
    // A value of no elements stays empty: storing zero elements would keep
    // the fresh tag's single element (and an ASCII value would run past the
    // entry looking for its end).
    if (count == 0) return TagSetCount(tag, 0);
    if (inEntry) return TagSetData(tag, 0, type, count, field);
    return ReadOutOfLineValue(doc, Load32(field), size, tag, type, count);
  }

  // Left in the file: the one-long value is the value's file offset. A value
  // that fits the entry lies in the entry itself, so its offset is that of
  // the entry's value field.
  uint32_t offset = inEntry ? valueFieldOffset : Load32(field);
  TagSetOneLong(tag, offset);
  TagSetFlags(tag, TagFlags(tag) | TAG_DEFERRED);
  // The count is kept as the file has it, also one whose size the value
  // model could not hold in memory: such a value is only ever read from the
  // file, a piece at a time.
  if (TagSetCount(tag, count) != 0) tag->current.count = count;
  return 0;
}

// Records where the next page's directory lies, unless the page directory
// already knows it. A next offset that is out of range ends the chain, and
// so does one that leads back to a directory of the chain.
void LearnNextPage(TiffPage *page, uint32_t next) {
  TiffDoc *doc = page->doc;
  uint32_t index = uint32_t(page->index);
  if (int32_t(next) < 8 || int32_t(next) >= doc->fileEnd) {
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
  TagSetData(doc->pageOffsets, index + 1, LONG, 1, &next);
}

// The tags of a directory, made in file order. They reach the page's tag
// list all at once, sorted, because a directory may hold 32767 entries and
// inserting them one at a time costs time in the square of their number.
struct MadeTag {
  Tag *tag;
  uint32_t order; // position of the entry in the directory
};

void FreeMade(MadeTag *made, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) TagFree(made[i].tag);
  RawFree(made);
}

// Hands the tags to the (empty) tag list in ascending order. Of two entries
// with one tag number the later wins, as a list insert would have it.
int32_t AdoptTags(TiffPage *page, MadeTag *made, uint32_t count) {
  std::sort(made, made + count, [](const MadeTag &a, const MadeTag &b) {
    uint32_t x = TagNumber(a.tag), y = TagNumber(b.tag);
    return x != y ? x < y : a.order < b.order;
  });
  // Room as the list keeps it: a multiple of 16 entries.
  uint32_t room = (count + 15) / 16 * 16;
  Tag **entries = count == 0 ? nullptr : static_cast<Tag **>(RawAlloc(sizeof(Tag *) * room, false));
  if (count != 0 && entries == nullptr) {
    FreeMade(made, count);
    return ERR_NO_MEMORY;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 1 < count && TagNumber(made[i + 1].tag) == TagNumber(made[i].tag)) {
      TagFree(made[i].tag);
      continue;
    }
    entries[kept++] = made[i].tag;
  }
  RawFree(made);
  TagList *list = page->tags;
  list->entries = entries;
  list->count = int32_t(kept);
  list->capacity = int32_t(room);
  return 0;
}

} // namespace

int32_t TiffPageLoadDirectory(TiffPage *page) {
  TiffDoc *doc = page->doc;
  uint32_t index = uint32_t(page->index);
  int32_t status = TiffEnsureDirectory(doc, index);
  if (status < 0) return status;

  uint32_t offset = TiffPageOffset(doc, index);
  // The count is signed 16 bits on disk; a negative one describes no
  // directory this library can read, and is taken as no entries.
  int16_t n = TiffPageEntryCount(doc, index);
  uint32_t entries = n < 0 ? 0 : uint32_t(n);
  if (uint64_t{offset} + 2 > INT32_MAX) return ERR_SEEK;
  status = TiffSeekExact(doc, offset + 2);
  if (status < 0) return status;

  uint32_t bytes = entries * kEntrySize + 4;
  page->rawEntries = static_cast<uint8_t *>(RawAlloc(bytes, false));
  if (page->rawEntries == nullptr) return ERR_NO_MEMORY;
  if (n < 0) {
    // Nothing is read for such a directory and its next field is unknown.
    __builtin_memset(page->rawEntries, 0, bytes);
    page->entryCount = 0;
    return 0;
  }
  status = TiffReadBytes(doc, page->rawEntries, bytes);
  if (status != 0) return status;
  page->entryCount = n;

  uint32_t next = Load32(page->rawEntries + entries * kEntrySize);
  TiffSwap32(doc->swap, &next);
  LearnNextPage(page, next);

  MadeTag *made = nullptr;
  if (entries != 0) {
    made = static_cast<MadeTag *>(RawAlloc(sizeof(MadeTag) * entries, true));
    if (made == nullptr) return ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t *entry = page->rawEntries + i * kEntrySize;
    TiffSwap16(doc->swap, entry);
    TiffSwap16(doc->swap, entry + kTypeField);
    TiffSwap32(doc->swap, entry + kCountField);
    uint32_t valueFieldOffset = offset + 2 + i * kEntrySize + kValueField;
    made[i].order = i;
    status = LoadEntry(page, entry, valueFieldOffset, &made[i].tag);
    if (status != 0) {
      FreeMade(made, i + 1);
      return status;
    }
  }
  status = AdoptTags(page, made, entries);
  if (status != 0) return status;
  TiffPageFindSlots(page);
  return 0;
}

} // namespace kem
