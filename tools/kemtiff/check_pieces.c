/* The image of one directory (a page or a SubIFD): the tags every image
 * needs, the samples, and its strips or tiles against its size and the
 * file. Strip arrays are read in blocks, and an array that several pages
 * share (same offsets, same counts) is checked with its first page only, so
 * the work is bounded by the file's distinct arrays, not by pages times
 * strips. */
#include <stdlib.h>

#include "check.h"

/* Elements read per block of a strip or tile array. */
enum { kBlock = 4096 };

const Entry *FindEntry(const PageShape *shape, uint16_t tag) {
  for (uint16_t i = 0; i < shape->count; ++i)
    if (shape->entries[i].tag == tag) return &shape->entries[i];
  return NULL;
}

uint64_t ValueOffset(const Entry *entry) {
  return entry->inEntry ? entry->fieldAt : entry->field;
}

int ValueInFile(const RawFile *raw, const Entry *entry) {
  return entry->size <= raw->size && ValueOffset(entry) <= raw->size - entry->size;
}

/* LONG8 and IFD8 elements (BigTIFF), as stored. */
static int32_t ReadWideElements(RawFile *raw, const Entry *entry, uint64_t first, uint32_t n,
                                uint64_t *values) {
  enum { kChunk = 4096 };
  uint8_t bytes[8 * kChunk];
  for (uint32_t done = 0; done < n;) {
    uint32_t piece = n - done < kChunk ? n - done : kChunk;
    int32_t status = RawFileRead(raw, ValueOffset(entry) + (first + done) * 8, bytes, piece * 8);
    if (status != 0) return status;
    for (uint32_t i = 0; i < piece; ++i) values[done + i] = RawU64(raw, bytes + 8 * i);
    done += piece;
  }
  return 0;
}

int32_t ReadElements(RawFile *raw, const Entry *entry, uint64_t first, uint32_t n,
                     uint64_t *values) {
  uint32_t size = entry->type == 1 ? 1 : entry->type == 3 ? 2 : 4;
  if (n == 0) return 0;
  if (first >= entry->count || n > entry->count - first) return ERR_SHORT_READ;
  /* first and n lie within count, and count times the size within the file
   * (ValueInFile), so the offsets below do not overflow. */
  if (!ValueInFile(raw, entry)) return ERR_SHORT_READ;
  if (entry->type == 16 || entry->type == 18) return ReadWideElements(raw, entry, first, n, values);
  /* Read into the tail of values, converted front to back in place. */
  uint8_t *bytes = (uint8_t *)values + (size_t)n * (8 - size);
  int32_t status = RawFileRead(raw, ValueOffset(entry) + first * size, bytes, n * size);
  if (status != 0) return status;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *at = bytes + (size_t)i * size;
    values[i] = size == 1 ? at[0] : size == 2 ? RawU16(raw, at) : RawU32(raw, at);
  }
  return 0;
}

uint32_t FirstOf(RawFile *raw, const PageShape *shape, uint16_t tag, uint32_t fallback) {
  const Entry *entry = FindEntry(shape, tag);
  uint64_t value = fallback;
  if (entry == NULL || entry->count == 0 || (entry->type != 1 && entry->type != 3 &&
                                             entry->type != 4) ||
      !ValueInFile(raw, entry) || ReadElements(raw, entry, 0, 1, &value) != 0)
    return fallback;
  return (uint32_t)value;
}

static uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return b == 0 ? 0 : (a + b - 1) / b;
}

typedef struct PieceTags {
  const Entry *offsets, *counts;
  const char *offsetsName, *countsName, *piece;
  int tiled;
} PieceTags;

/* Strips or tiles the page's size needs (0: unknown); volumetric pages
 * (ImageDepth) have tiles in depth too. */
static uint64_t PiecesNeeded(Walk *walk, const PageShape *shape, const PieceTags *tags) {
  RawFile *raw = walk->raw;
  uint32_t width = FirstOf(raw, shape, ImageWidthTag, 0),
           length = FirstOf(raw, shape, ImageLengthTag, 0),
           depth = FirstOf(raw, shape, ImageDepthTag, 1);
  uint32_t samples = FirstOf(raw, shape, SamplesPerPixelTag, 1),
           planar = FirstOf(raw, shape, PlanarConfigurationTag, 1);
  uint64_t planes = planar == 2 ? samples : 1;
  if (width == 0 || length == 0 || depth == 0) return 0;
  if (!tags->tiled) {
    uint32_t rows = FirstOf(raw, shape, RowsPerStripTag, UINT32_MAX);
    return CeilDiv(length, rows == 0 ? UINT32_MAX : rows) * planes;
  }
  uint32_t tileWidth = FirstOf(raw, shape, TileWidthTag, 0),
           tileLength = FirstOf(raw, shape, TileLengthTag, 0),
           tileDepth = FirstOf(raw, shape, TileDepthTag, 1);
  if (tileWidth == 0 || tileLength == 0) {
    char where[48];
    Finding(walk->findings, shape->where.page, "missing-tag",
            "is tiled without TileWidth and TileLength%s",
            WhereSuffix(shape->where, where, sizeof where));
    return 0;
  }
  return CeilDiv(width, tileWidth) * CeilDiv(length, tileLength) *
         CeilDiv(depth, tileDepth == 0 ? depth : tileDepth) * planes;
}

/* Both offsets in one key: exact while they fit 32 bits, else mixed (a
 * different array sharing the key is also told apart by its count and types). */
static uint64_t ArrayKey(const PieceTags *tags) {
  const uint64_t offsets = ValueOffset(tags->offsets), counts = ValueOffset(tags->counts);
  return (offsets << 32 | (offsets >> 32)) ^ counts;
}

/* Whether this page's array was checked with an earlier page; then the
 * bytes its strips hold are known from that check. */
static int SharedArray(Walk *walk, const PageShape *shape, const PieceTags *tags) {
  if (tags->offsets->count < 2) return 0;
  uint64_t facts = (uint64_t)tags->offsets->count << 16 | (uint64_t)tags->offsets->type << 8 |
                   tags->counts->type;
  uint64_t found = 0, bytes = 0, unused = 0;
  if (SeenOrAdd(&walk->arrays, ArrayKey(tags), facts, &found) != 1 || found != facts) return 0;
  if (shape->where.kind == DIRECTORY_PAGE && walk->sharedPages != NULL)
    SeenOrAdd(walk->sharedPages, (uint32_t)shape->where.page, 1, &unused);
  if (SeenOrAdd(&walk->arrayBytes, ArrayKey(tags), 0, &bytes) == 1 && bytes != 0)
    walk->dataBytes = bytes - 1;
  return 1;
}

/* Each strip or tile against the end of the file, into the byte ranges. */
static void PiecesInFile(Walk *walk, const PageShape *shape, const PieceTags *tags) {
  RawFile *raw = walk->raw;
  uint64_t pieces = tags->offsets->count;
  if (tags->counts->count < pieces) pieces = tags->counts->count;
  if (pieces > walk->piecesLeft) {
    if (!walk->piecesSpent)
      Finding(walk->findings, 0, "count",
              "more strips and tiles than the check reads: those of page %d on were not checked",
              (int)shape->where.page);
    walk->piecesSpent = 1;
    return;
  }
  walk->piecesLeft -= pieces;
  uint64_t *starts = malloc(2 * kBlock * sizeof *starts);
  if (starts == NULL) {
    Finding(walk->findings, shape->where.page, "unreadable", "out of memory for its strips");
    return;
  }
  uint64_t *sizes = starts + kBlock;
  uint64_t pastEnd = 0, firstPastEnd = 0, done = 0;
  uint64_t bytes = 0;
  while (done < pieces) {
    uint32_t n = pieces - done < kBlock ? (uint32_t)(pieces - done) : kBlock;
    if (ReadElements(raw, tags->offsets, done, n, starts) != 0 ||
        ReadElements(raw, tags->counts, done, n, sizes) != 0)
      break;
    for (uint32_t i = 0; i < n; ++i) {
      /* Held below UINT64_MAX: the shared-array set stores it plus 1. */
      bytes = sizes[i] >= UINT64_MAX - 1 - bytes ? UINT64_MAX - 1 : bytes + sizes[i];
      if (starts[i] > raw->size || sizes[i] > raw->size - starts[i]) {
        if (pastEnd++ == 0) firstPastEnd = done + i;
        continue;
      }
      AddRange(walk->ranges, starts[i], starts[i] + sizes[i], RANGE_DATA, shape->where,
               (uint32_t)(done + i));
    }
    done += n;
  }
  free(starts);
  if (done == pieces) {
    walk->dataBytes = bytes;
    uint64_t unused = 0;
    if (tags->offsets->count >= 2) SeenOrAdd(&walk->arrayBytes, ArrayKey(tags), bytes + 1, &unused);
  }
  if (pastEnd != 0) {
    char where[48];
    Finding(walk->findings, shape->where.page, "past-end",
            "%llu %s%s (the first: %s %llu)%s run%s past the end of the file (%llu bytes)",
            (unsigned long long)pastEnd, tags->piece, pastEnd == 1 ? "" : "s", tags->piece,
            (unsigned long long)firstPastEnd, WhereSuffix(shape->where, where, sizeof where),
            pastEnd == 1 ? "s" : "", (unsigned long long)raw->size);
  }
}

/* Offsets against byte counts: how many there are, how many there should
 * be, and where the data lies. */
static void CheckPieces(Walk *walk, const PageShape *shape) {
  Findings *findings = walk->findings;
  int32_t page = shape->where.page;
  walk->dataBytes = UINT64_MAX;
  char where[48];
  WhereSuffix(shape->where, where, sizeof where);
  PieceTags tags = {FindEntry(shape, StripOffsetsTag), FindEntry(shape, StripByteCountsTag),
                    "StripOffsets", "StripByteCounts", "strip", 0};
  if (tags.offsets == NULL && FindEntry(shape, TileOffsetsTag) != NULL) {
    PieceTags tiles = {FindEntry(shape, TileOffsetsTag), FindEntry(shape, TileByteCountsTag),
                       "TileOffsets", "TileByteCounts", "tile", 1};
    tags = tiles;
  }
  if (tags.offsets == NULL && FindEntry(shape, JPEGInterchangeFormatTag) != NULL) return;
  if (tags.offsets == NULL) {
    Finding(findings, page, "missing-tag", "has neither StripOffsets nor TileOffsets%s", where);
    return;
  }
  if (tags.counts == NULL) {
    Finding(findings, page, "missing-tag", "has %s but no %s%s", tags.offsetsName,
            tags.countsName, where);
  } else if (tags.counts->count != tags.offsets->count) {
    Finding(findings, page, "count", "%s has %llu value%s, %s %llu%s", tags.offsetsName,
            (unsigned long long)tags.offsets->count, tags.offsets->count == 1 ? "" : "s",
            tags.countsName, (unsigned long long)tags.counts->count, where);
  }
  uint64_t expected = PiecesNeeded(walk, shape, &tags);
  uint32_t depth = FirstOf(walk->raw, shape, ImageDepthTag, 1);
  /* Strips of a volumetric page may also be counted per plane of depth. */
  int stripsPerSlice = !tags.tiled && depth > 1 && expected * depth == tags.offsets->count;
  if (expected != 0 && expected != tags.offsets->count && !stripsPerSlice) {
    Finding(findings, page, "count", "%s has %llu value%s; the page's size needs %llu %s%s%s",
            tags.offsetsName, (unsigned long long)tags.offsets->count, tags.offsets->count == 1 ? "" : "s",
            (unsigned long long)expected, tags.piece, expected == 1 ? "" : "s", where);
  }
  /* BigTIFF files also hold them as LONG8. */
  const int long8 = walk->raw->bigTiff;
#define KEMTIFF_ARRAY_TYPE(t) ((t) == 3 || (t) == 4 || (long8 && (t) == 16))
  if (!KEMTIFF_ARRAY_TYPE(tags.offsets->type) ||
      (tags.counts != NULL && !KEMTIFF_ARRAY_TYPE(tags.counts->type))) {
    Finding(findings, page, "count", "%s or %s is neither SHORT nor LONG%s%s", tags.offsetsName,
            tags.countsName, long8 ? " nor LONG8" : "", where);
    return;
  }
#undef KEMTIFF_ARRAY_TYPE
  if (tags.counts == NULL || !ValueInFile(walk->raw, tags.offsets) ||
      !ValueInFile(walk->raw, tags.counts) || SharedArray(walk, shape, &tags))
    return;
  PiecesInFile(walk, shape, &tags);
}

static void CheckSamples(Walk *walk, const PageShape *shape) {
  char where[48];
  WhereSuffix(shape->where, where, sizeof where);
  int32_t page = shape->where.page;
  if (FindEntry(shape, ImageWidthTag) == NULL)
    Finding(walk->findings, page, "missing-tag", "has no ImageWidth%s", where);
  if (FindEntry(shape, ImageLengthTag) == NULL)
    Finding(walk->findings, page, "missing-tag", "has no ImageLength%s", where);
  const Entry *bits = FindEntry(shape, BitsPerSampleTag);
  uint32_t samples = FirstOf(walk->raw, shape, SamplesPerPixelTag, 1);
  if (bits != NULL && bits->count != 1 && bits->count != samples) {
    Finding(walk->findings, page, "count",
            "BitsPerSample has %llu values for %u samples per pixel%s",
            (unsigned long long)bits->count,
            (unsigned)samples, where);
  }
}

/* The JPEG interchange stream of old-style JPEG pages: offset and length
 * in two tags, data like a strip's. */
static void CheckInterchange(Walk *walk, const PageShape *shape) {
  if (FindEntry(shape, JPEGInterchangeFormatTag) == NULL) return;
  RawFile *raw = walk->raw;
  uint32_t start = FirstOf(raw, shape, JPEGInterchangeFormatTag, 0),
           length = FirstOf(raw, shape, JPEGInterchangeFormatLengthTag, 0);
  if (start > raw->size || length > raw->size - start) {
    char where[48];
    Finding(walk->findings, shape->where.page, "past-end",
            "the JPEG interchange stream (%u bytes at %u)%s runs past the end of the file (%llu "
            "bytes)",
            (unsigned)length, (unsigned)start, WhereSuffix(shape->where, where, sizeof where),
            (unsigned long long)raw->size);
    return;
  }
  AddRange(walk->ranges, start, (uint64_t)start + length, RANGE_DATA, shape->where, 0);
}

void CheckImage(Walk *walk, const PageShape *shape) {
  CheckSamples(walk, shape);
  CheckPieces(walk, shape);
  CheckInterchange(walk, shape);
}
