/* The structure walk of check: the header's first-directory offset, then
 * each directory and its next-directory field, read from the file's bytes
 * as TIFF 6.0 lays them out. Every offset and count is checked against the
 * file before it is used, so a hostile file yields findings, not reads past
 * its end, huge allocations or endless loops. */
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* At most this many strip or tile offsets are read per page. */
enum { kMostPieces = 1 << 20 };

/* The directory offsets seen, for finding a chain that loops (open
 * addressing, at most half full; 0 is never a directory offset). */
typedef struct OffsetSet {
  uint32_t *slots;
  int32_t *pages;
  size_t capacity, count;
} OffsetSet;

static size_t SlotOf(const OffsetSet *set, uint32_t offset) {
  size_t slot = (offset * 2654435761u) & (set->capacity - 1);
  while (set->slots[slot] != 0 && set->slots[slot] != offset)
    slot = (slot + 1) & (set->capacity - 1);
  return slot;
}

/* The page that offset already is, or 0; then remembers it as page. */
static int32_t SeenAs(OffsetSet *set, uint32_t offset, int32_t page) {
  if (2 * (set->count + 1) > set->capacity) {
    OffsetSet grown = {NULL, NULL, set->capacity == 0 ? 64 : set->capacity * 2, 0};
    grown.slots = calloc(grown.capacity, sizeof *grown.slots);
    grown.pages = calloc(grown.capacity, sizeof *grown.pages);
    if (grown.slots == NULL || grown.pages == NULL) {
      free(grown.slots);
      free(grown.pages);
      return -1;
    }
    for (size_t i = 0; i < set->capacity; ++i) {
      if (set->slots[i] == 0) continue;
      size_t slot = SlotOf(&grown, set->slots[i]);
      grown.slots[slot] = set->slots[i];
      grown.pages[slot] = set->pages[i];
      ++grown.count;
    }
    free(set->slots);
    free(set->pages);
    *set = grown;
  }
  size_t slot = SlotOf(set, offset);
  if (set->slots[slot] != 0) return set->pages[slot];
  set->slots[slot] = offset;
  set->pages[slot] = page;
  ++set->count;
  return 0;
}

/* One directory entry as stored. */
typedef struct Entry {
  uint16_t tag, type;
  uint32_t count;
  uint32_t field;   /* the value field as a number (an offset when the value is outside) */
  uint32_t fieldAt; /* file offset of the value field */
  uint64_t size;    /* value bytes: count times the type's size */
} Entry;

static const char *NameFor(uint32_t tag, char *buffer, size_t size) {
  const char *name = TagNameOf(tag);
  if (name != NULL) {
    snprintf(buffer, size, "%s (%u)", name, (unsigned)tag);
  } else {
    snprintf(buffer, size, "tag %u", (unsigned)tag);
  }
  return buffer;
}

/* Where the entry's value lies: in the field itself or at its offset. */
static uint32_t ValueOffset(const Entry *entry) {
  return entry->size <= 4 ? entry->fieldAt : entry->field;
}

/* Whether the value lies wholly in the file. */
static int ValueInFile(const RawFile *raw, const Entry *entry) {
  return entry->size <= raw->size && ValueOffset(entry) <= raw->size - entry->size;
}

/* Element index of a SHORT or LONG value that lies in the file. */
static int32_t ReadElement(RawFile *raw, const Entry *entry, uint32_t index, uint32_t *value) {
  uint8_t bytes[4];
  uint32_t size = entry->type == 3 ? 2 : 4;
  int32_t status = RawFileRead(raw, ValueOffset(entry) + index * size, bytes, size);
  if (status == 0) *value = size == 2 ? RawU16(raw, bytes) : RawU32(raw, bytes);
  return status;
}

/* The facts of one page that the checks compare. */
typedef struct PageShape {
  const Entry *entries;
  uint16_t count;
} PageShape;

static const Entry *Find(const PageShape *shape, uint16_t tag) {
  for (uint16_t i = 0; i < shape->count; ++i)
    if (shape->entries[i].tag == tag) return &shape->entries[i];
  return NULL;
}

/* The first element of a SHORT or LONG tag, or fallback. */
static uint32_t FirstOf(RawFile *raw, const PageShape *shape, uint16_t tag, uint32_t fallback) {
  const Entry *entry = Find(shape, tag);
  uint32_t value = fallback;
  if (entry == NULL || entry->count == 0 || (entry->type != 3 && entry->type != 4) ||
      !ValueInFile(raw, entry) || ReadElement(raw, entry, 0, &value) != 0)
    return fallback;
  return value;
}

static uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return b == 0 ? 0 : (a + b - 1) / b;
}

/* Offsets against byte counts: how many there are, how many there should
 * be, and where the data lies. */
static void CheckPieces(RawFile *raw, const PageShape *shape, int32_t page, Findings *findings,
                        ByteRanges *ranges) {
  const Entry *offsets = Find(shape, StripOffsetsTag), *counts = Find(shape, StripByteCountsTag);
  const char *offsetsName = "StripOffsets", *countsName = "StripByteCounts", *piece = "strip";
  int tiled = 0;
  if (offsets == NULL && Find(shape, TileOffsetsTag) != NULL) {
    offsets = Find(shape, TileOffsetsTag);
    counts = Find(shape, TileByteCountsTag);
    offsetsName = "TileOffsets";
    countsName = "TileByteCounts";
    piece = "tile";
    tiled = 1;
  }
  if (offsets == NULL) {
    Finding(findings, page, "missing-tag", "has neither StripOffsets nor TileOffsets");
    return;
  }
  if (counts == NULL) {
    Finding(findings, page, "missing-tag", "has %s but no %s", offsetsName, countsName);
  } else if (counts->count != offsets->count) {
    Finding(findings, page, "count", "%s has %u value%s, %s %u", offsetsName,
            (unsigned)offsets->count, offsets->count == 1 ? "" : "s", countsName,
            (unsigned)counts->count);
  }
  uint32_t width = FirstOf(raw, shape, ImageWidthTag, 0),
           length = FirstOf(raw, shape, ImageLengthTag, 0);
  uint32_t samples = FirstOf(raw, shape, SamplesPerPixelTag, 1),
           planar = FirstOf(raw, shape, PlanarConfigurationTag, 1);
  uint64_t planes = planar == 2 ? samples : 1, expected = 0;
  if (tiled) {
    uint32_t tileWidth = FirstOf(raw, shape, TileWidthTag, 0),
             tileLength = FirstOf(raw, shape, TileLengthTag, 0);
    if (tileWidth == 0 || tileLength == 0) {
      Finding(findings, page, "missing-tag", "is tiled without TileWidth and TileLength");
    } else {
      expected = CeilDiv(width, tileWidth) * CeilDiv(length, tileLength) * planes;
    }
  } else {
    uint32_t rows = FirstOf(raw, shape, RowsPerStripTag, UINT32_MAX);
    expected = CeilDiv(length, rows == 0 ? UINT32_MAX : rows) * planes;
  }
  if (expected != 0 && width != 0 && length != 0 && expected != offsets->count) {
    Finding(findings, page, "count", "%s has %u value%s; the page's size needs %llu %s%s",
            offsetsName, (unsigned)offsets->count, offsets->count == 1 ? "" : "s",
            (unsigned long long)expected, piece, expected == 1 ? "" : "s");
  }
  if ((offsets->type != 3 && offsets->type != 4) ||
      (counts != NULL && counts->type != 3 && counts->type != 4)) {
    Finding(findings, page, "count", "%s or %s is neither SHORT nor LONG", offsetsName, countsName);
    return;
  }
  if (!ValueInFile(raw, offsets) || (counts != NULL && !ValueInFile(raw, counts))) return;
  uint32_t pieces = offsets->count;
  if (counts != NULL && counts->count < pieces) pieces = counts->count;
  if (pieces > kMostPieces) pieces = kMostPieces;
  uint32_t pastEnd = 0, firstPastEnd = 0;
  for (uint32_t i = 0; counts != NULL && i < pieces; ++i) {
    uint32_t start = 0, size = 0;
    if (ReadElement(raw, offsets, i, &start) != 0 || ReadElement(raw, counts, i, &size) != 0) break;
    if (start > raw->size || size > raw->size - start) {
      if (pastEnd++ == 0) firstPastEnd = i;
      continue;
    }
    AddRange(ranges, start, start + size, RANGE_DATA, page, i);
  }
  if (pastEnd != 0) {
    Finding(findings, page, "past-end",
            "%u %s%s (the first: %s %u) run%s past the end of the "
            "file (%u bytes)",
            (unsigned)pastEnd, piece, pastEnd == 1 ? "" : "s", piece, (unsigned)firstPastEnd,
            pastEnd == 1 ? "s" : "", (unsigned)raw->size);
  }
}

static void CheckSamples(RawFile *raw, const PageShape *shape, int32_t page, Findings *findings) {
  if (Find(shape, ImageWidthTag) == NULL)
    Finding(findings, page, "missing-tag", "has no ImageWidth");
  if (Find(shape, ImageLengthTag) == NULL)
    Finding(findings, page, "missing-tag", "has no ImageLength");
  const Entry *bits = Find(shape, BitsPerSampleTag);
  uint32_t samples = FirstOf(raw, shape, SamplesPerPixelTag, 1);
  if (bits != NULL && bits->count != 1 && bits->count != samples) {
    Finding(findings, page, "count", "BitsPerSample has %u values for %u samples per pixel",
            (unsigned)bits->count, (unsigned)samples);
  }
}

/* Reads and checks the entries of the directory at offset with count
 * entries; fills the shape (entries owned by the caller). */
static void CheckEntries(RawFile *raw, uint32_t offset, Entry *entries, uint16_t count,
                         int32_t page, Findings *findings, ByteRanges *ranges) {
  uint8_t *bytes = malloc((size_t)count * 12);
  if (bytes == NULL || RawFileRead(raw, offset + 2, bytes, (uint32_t)count * 12) != 0) {
    Finding(findings, page, "unreadable", "the directory's entries cannot be read");
    free(bytes);
    return;
  }
  int orderReported = 0;
  char name[64];
  for (uint16_t i = 0; i < count; ++i) {
    Entry *entry = &entries[i];
    const uint8_t *at = bytes + 12 * (size_t)i;
    entry->tag = RawU16(raw, at);
    entry->type = RawU16(raw, at + 2);
    entry->count = RawU32(raw, at + 4);
    entry->field = RawU32(raw, at + 8);
    entry->fieldAt = offset + 2 + 12u * i + 8;
    uint32_t typeSize = FieldTypeSize(entry->type);
    /* Unknown types are skipped by readers (TIFF 6.0); their size is unknown. */
    entry->size = (uint64_t)entry->count * (typeSize == 0 ? 1 : typeSize);
    if (i > 0 && entry->tag <= entries[i - 1].tag && !orderReported) {
      orderReported = 1;
      Finding(findings, page, "entry-order",
              "%s follows tag %u: entries are not in ascending "
              "tag order",
              NameFor(entry->tag, name, sizeof name), (unsigned)entries[i - 1].tag);
    }
    if (typeSize == 0 || entry->size <= 4) continue;
    if (!ValueInFile(raw, entry)) {
      Finding(findings, page, "past-end",
              "the value of %s (%llu bytes at %u) runs past the "
              "end of the file (%u bytes)",
              NameFor(entry->tag, name, sizeof name), (unsigned long long)entry->size,
              (unsigned)entry->field, (unsigned)raw->size);
      continue;
    }
    AddRange(ranges, entry->field, entry->field + (uint32_t)entry->size, RANGE_VALUE, page,
             entry->tag);
  }
  free(bytes);
}

/* The JPEG interchange stream of old-style JPEG pages: offset and length
 * in two tags, data like a strip's. */
static void CheckInterchange(RawFile *raw, const PageShape *shape, int32_t page, Findings *findings,
                             ByteRanges *ranges) {
  if (Find(shape, JPEGInterchangeFormatTag) == NULL) return;
  uint32_t start = FirstOf(raw, shape, JPEGInterchangeFormatTag, 0),
           length = FirstOf(raw, shape, JPEGInterchangeFormatLengthTag, 0);
  if (start > raw->size || length > raw->size - start) {
    Finding(findings, page, "past-end",
            "the JPEG interchange stream (%u bytes at %u) runs past "
            "the end of the file (%u bytes)",
            (unsigned)length, (unsigned)start, (unsigned)raw->size);
    return;
  }
  AddRange(ranges, start, start + length, RANGE_DATA, page, 0);
}

int32_t WalkStructure(RawFile *raw, Findings *findings, ByteRanges *ranges) {
  uint8_t header[8];
  if (RawFileRead(raw, 0, header, 8) != 0) {
    Finding(findings, 0, "past-end", "the file is shorter than a TIFF header (8 bytes)");
    return 0;
  }
  AddRange(ranges, 0, 8, RANGE_DIRECTORY, 0, 0);
  OffsetSet seen = {NULL, NULL, 0, 0};
  uint32_t offset = RawU32(raw, header + 4);
  uint32_t linkAt = 4;
  int32_t page = 0;
  while (offset != 0) {
    int32_t next = page + 1;
    if (offset < 8 || offset > raw->size - 2) {
      Finding(findings, page, "past-end", "the %s (at %u) points to offset %u, %s",
              page == 0 ? "header's first-directory offset" : "next-directory offset",
              (unsigned)linkAt, (unsigned)offset,
              offset < 8 ? "inside the header" : "past the end of the file");
      break;
    }
    int32_t again = SeenAs(&seen, offset, next);
    if (again < 0) {
      Finding(findings, page, "unreadable", "out of memory for the chain of directories");
      break;
    }
    if (again > 0) {
      Finding(findings, page, "chain-loop",
              "the next-directory offset %u leads back to page "
              "%d: the chain loops",
              (unsigned)offset, (int)again);
      break;
    }
    page = next;
    uint8_t countBytes[2];
    RawFileRead(raw, offset, countBytes, 2);
    uint16_t count = RawU16(raw, countBytes);
    uint64_t end = (uint64_t)offset + 2 + 12ull * count + 4;
    if (count == 0)
      Finding(findings, page, "empty-directory",
              "its directory (at %u) has no "
              "entries",
              (unsigned)offset);
    if (end > raw->size) {
      Finding(findings, page, "past-end",
              "its directory (at %u, %u entries) runs past the end "
              "of the file (%u bytes)",
              (unsigned)offset, (unsigned)count, (unsigned)raw->size);
      break;
    }
    AddRange(ranges, offset, (uint32_t)end, RANGE_DIRECTORY, page, 0);
    Entry *entries = calloc(count == 0 ? 1 : count, sizeof *entries);
    if (entries == NULL) {
      Finding(findings, page, "unreadable", "out of memory for its directory");
      break;
    }
    CheckEntries(raw, offset, entries, count, page, findings, ranges);
    PageShape shape = {entries, count};
    if (count != 0) {
      CheckSamples(raw, &shape, page, findings);
      CheckPieces(raw, &shape, page, findings, ranges);
      CheckInterchange(raw, &shape, page, findings, ranges);
    }
    free(entries);
    uint8_t link[4];
    linkAt = (uint32_t)end - 4;
    if (RawFileRead(raw, linkAt, link, 4) != 0) break;
    offset = RawU32(raw, link);
  }
  free(seen.slots);
  free(seen.pages);
  return page;
}
