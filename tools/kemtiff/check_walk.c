/* The structure walk of check: the header's first-directory offset, then
 * each directory and its next-directory field, read from the file's bytes
 * as TIFF 6.0 lays them out (or BigTIFF, with its wider fields), and every sub-directory a directory points to
 * (SubIFDs, Exif, GPS, Interoperability) with its own chain. Every offset
 * and count is checked against the file before it is used, and every
 * directory is walked once whichever chain reaches it, so a hostile file
 * yields findings, not reads past its end, huge allocations or endless
 * loops. */
#include <stdlib.h>
#include <string.h>

#include "check.h"

enum {
  kMostPiecesInAll = 1 << 24, /* strips and tiles read over the whole document */
  kMostEntriesFloor = 1 << 20, /* entries read beyond those the file's size can hold */
  kDeepestNesting = 8,         /* sub-directories inside sub-directories */
  kMostSubIFDs = 4096,         /* child directories followed per directory */
  kIFDType = 13,               /* the IFD field type of the TIFF technical notes */
  kIFD8Type = 18,              /* BigTIFF's IFD8 */
  kLong8Type = 16,
};

/* The widths of the file's directories: classic TIFF, or BigTIFF (version 43). */
typedef struct Layout {
  uint32_t countSize, entrySize, valueField, valueSize, linkSize, headerSize;
} Layout;
static const Layout kClassic = {2, 12, 8, 4, 4, 8}, kBig = {8, 20, 12, 8, 8, 16};
static const Layout *LayoutOf(const RawFile *raw) { return raw->bigTiff ? &kBig : &kClassic; }

/* A count or offset field of the layout's width. */
static uint64_t Field(const RawFile *raw, const uint8_t *at, uint32_t width) {
  return width == 8 ? RawU64(raw, at) : width == 4 ? RawU32(raw, at) : RawU16(raw, at);
}

const char *NameFor(uint32_t tag, char *buffer, size_t size) {
  const char *name = TagNameOf(tag);
  if (name != NULL) {
    snprintf(buffer, size, "%s (%u)", name, (unsigned)tag);
  } else {
    snprintf(buffer, size, "tag %u", (unsigned)tag);
  }
  return buffer;
}

const char *DirectoryName(Where where, char *text, size_t size) {
  switch (where.kind) {
    case DIRECTORY_HEADER:
      snprintf(text, size, "the header");
      break;
    case DIRECTORY_SUBIFD:
      snprintf(text, size, "its SubIFD %u", (unsigned)where.number);
      break;
    case DIRECTORY_EXIF:
      snprintf(text, size, "its Exif directory");
      break;
    case DIRECTORY_GPS:
      snprintf(text, size, "its GPS directory");
      break;
    case DIRECTORY_INTEROP:
      snprintf(text, size, "its Interoperability directory");
      break;
    default:
      snprintf(text, size, "its directory");
  }
  return text;
}

const char *WhereSuffix(Where where, char *text, size_t size) {
  if (where.kind == DIRECTORY_PAGE || where.kind == DIRECTORY_HEADER) {
    text[0] = '\0';
    return text;
  }
  char name[40];
  snprintf(text, size, " in %s", DirectoryName(where, name, sizeof name));
  return text;
}

static uint64_t PackWhere(Where where) {
  return (uint64_t)(uint32_t)where.page << 32 | (uint64_t)where.kind << 16 | where.number;
}

static Where UnpackWhere(uint64_t packed) {
  Where where = {(int32_t)(packed >> 32), (uint8_t)(packed >> 16), (uint16_t)packed};
  return where;
}

/* Reads and checks the entries of the directory at offset with count
 * entries into entries (owned by the caller); claims their values. */
static int CheckEntries(Walk *walk, uint64_t offset, Entry *entries, uint16_t count, Where where) {
  RawFile *raw = walk->raw;
  const Layout *layout = LayoutOf(raw);
  uint8_t *bytes = malloc((size_t)count * layout->entrySize);
  if (bytes == NULL || RawFileRead(raw, offset + layout->countSize, bytes,
                                   (uint32_t)count * layout->entrySize) != 0) {
    Finding(walk->findings, where.page, "unreadable", "the directory's entries cannot be read");
    free(bytes);
    return -1;
  }
  int orderReported = 0;
  char name[64], suffix[48];
  WhereSuffix(where, suffix, sizeof suffix);
  for (uint16_t i = 0; i < count; ++i) {
    Entry *entry = &entries[i];
    const uint8_t *at = bytes + layout->entrySize * (size_t)i;
    entry->tag = RawU16(raw, at);
    entry->type = RawU16(raw, at + 2);
    entry->count = Field(raw, at + 4, layout->valueSize);
    entry->field = Field(raw, at + layout->valueField, layout->valueSize);
    entry->fieldAt = offset + layout->countSize + layout->entrySize * i + layout->valueField;
    uint32_t typeSize = FieldTypeSize(entry->type);
    /* Unknown types are skipped by readers (TIFF 6.0); their size is unknown. */
    const uint32_t elementSize = typeSize == 0 ? 1 : typeSize;
    /* A huge count saturates: such a value lies past the end of any file. */
    entry->size = entry->count > UINT64_MAX / elementSize ? UINT64_MAX
                                                          : entry->count * elementSize;
    entry->inEntry = typeSize != 0 && entry->size <= layout->valueSize;
    if (i > 0 && entry->tag <= entries[i - 1].tag && !orderReported) {
      orderReported = 1;
      Finding(walk->findings, where.page, "entry-order",
              "%s follows tag %u%s: entries are not in ascending tag order",
              NameFor(entry->tag, name, sizeof name), (unsigned)entries[i - 1].tag, suffix);
    }
    if (typeSize == 0 || entry->inEntry) continue;
    if (!ValueInFile(raw, entry)) {
      Finding(walk->findings, where.page, "past-end",
              "the value of %s (%llu bytes at %llu)%s runs past the end of the file (%llu bytes)",
              NameFor(entry->tag, name, sizeof name), (unsigned long long)entry->size,
              (unsigned long long)entry->field, suffix, (unsigned long long)raw->size);
      continue;
    }
    AddRange(walk->ranges, entry->field, entry->field + entry->size, RANGE_VALUE, where,
             entry->tag);
  }
  free(bytes);
  return 0;
}

static void WalkChain(Walk *walk, uint64_t offset, uint64_t linkAt, Where where, int depth);

/* The sub-directories one directory points to, each walked as a chain. */
static void WalkChildren(Walk *walk, const PageShape *shape, int depth) {
  static const struct {
    uint16_t tag;
    uint8_t kind;
  } kPointers[] = {{SubIFDsTag, DIRECTORY_SUBIFD},
                   {ExifIFDTag, DIRECTORY_EXIF},
                   {GPSIFDTag, DIRECTORY_GPS},
                   {InteroperabilityIFDTag, DIRECTORY_INTEROP}};
  char name[64], suffix[48];
  for (size_t k = 0; k < sizeof kPointers / sizeof kPointers[0]; ++k) {
    const Entry *entry = FindEntry(shape, kPointers[k].tag);
    if (entry == NULL || entry->count == 0) continue;
    const int pointerType = entry->type == 4 || entry->type == kIFDType ||
                            entry->type == kLong8Type || entry->type == kIFD8Type;
    if (!pointerType || !ValueInFile(walk->raw, entry)) {
      if (!pointerType)
        Finding(walk->findings, shape->where.page, "count", "%s%s is neither LONG nor IFD",
                NameFor(entry->tag, name, sizeof name),
                WhereSuffix(shape->where, suffix, sizeof suffix));
      continue;
    }
    if (depth >= kDeepestNesting) {
      Finding(walk->findings, shape->where.page, "count",
              "%s%s: sub-directories nest more than %d deep; the deeper ones were not walked",
              NameFor(entry->tag, name, sizeof name),
              WhereSuffix(shape->where, suffix, sizeof suffix), kDeepestNesting);
      continue;
    }
    uint32_t children = entry->count < kMostSubIFDs ? (uint32_t)entry->count : kMostSubIFDs;
    const uint32_t elementSize = entry->type == kLong8Type || entry->type == kIFD8Type ? 8 : 4;
    for (uint32_t i = 0; i < children; ++i) {
      uint64_t child = 0;
      if (ReadElements(walk->raw, entry, i, 1, &child) != 0) break;
      Where where = {shape->where.page, kPointers[k].kind, 0};
      WalkChain(walk, child, ValueOffset(entry) + (uint64_t)elementSize * i, where, depth + 1);
    }
  }
}

/* Whether the budget of entries allows reading count more. */
static int SpendEntries(Walk *walk, uint16_t count, int32_t page) {
  if (count <= walk->entriesLeft) {
    walk->entriesLeft -= count;
    return 1;
  }
  if (!walk->entriesSpent)
    Finding(walk->findings, page, "count",
            "the directories hold more entries than the file's size allows: the walk stops");
  walk->entriesSpent = 1;
  return 0;
}

/* One directory at offset, already known to lie inside the file's first
 * bytes; returns the offset of its next-directory field, or 0 to stop. */
static uint64_t WalkDirectory(Walk *walk, uint64_t offset, Where where, int depth) {
  RawFile *raw = walk->raw;
  const Layout *layout = LayoutOf(raw);
  char name[48];
  uint8_t countBytes[8] = {0};
  if (RawFileRead(raw, offset, countBytes, layout->countSize) != 0) {
    Finding(walk->findings, where.page, "past-end", "the entry count at %llu runs past the end of "
            "the file (%llu bytes)", (unsigned long long)offset, (unsigned long long)raw->size);
    return 0;
  }
  uint64_t wideCount = Field(raw, countBytes, layout->countSize);
  /* Past 65535 entries no directory is read (no writer makes one). */
  uint16_t count = wideCount > 0xFFFF ? 0xFFFF : (uint16_t)wideCount;
  /* offset lies in the file (WalkChain); a count beyond what the file can
   * hold is past its end without computing an end that could overflow. */
  const uint64_t room = raw->size - offset;
  const uint64_t fixed = (uint64_t)layout->countSize + layout->linkSize;
  const int fits = room >= fixed && wideCount <= (room - fixed) / layout->entrySize;
  uint64_t end = fits ? offset + fixed + (uint64_t)layout->entrySize * wideCount : UINT64_MAX;
  DirectoryName(where, name, sizeof name);
  if (count == 0)
    Finding(walk->findings, where.page, "empty-directory", "%s (at %llu) has no entries", name,
            (unsigned long long)offset);
  if (!fits) {
    Finding(walk->findings, where.page, "past-end",
            "%s (at %llu, %llu entries) runs past the end of the file (%llu bytes)", name,
            (unsigned long long)offset, (unsigned long long)wideCount,
            (unsigned long long)raw->size);
    return 0;
  }
  if (!SpendEntries(walk, count, where.page)) return 0;
  AddRange(walk->ranges, offset, end, RANGE_DIRECTORY, where, 0);
  Entry *entries = calloc(count == 0 ? 1 : count, sizeof *entries);
  if (entries == NULL) {
    Finding(walk->findings, where.page, "unreadable", "out of memory for %s", name);
    return 0;
  }
  if (CheckEntries(walk, offset, entries, count, where) == 0 && count != 0) {
    PageShape shape = {entries, count, where};
    int image = where.kind == DIRECTORY_PAGE || where.kind == DIRECTORY_SUBIFD;
    if (image) CheckImage(walk, &shape);
    if (image && walk->strict) CheckValues(walk, &shape);
    WalkChildren(walk, &shape, depth);
  }
  free(entries);
  return end - layout->linkSize;
}

/* The chain that starts at offset, read from the field at linkAt. The main
 * chain (DIRECTORY_PAGE) numbers its directories as pages; a sub-directory's
 * chain keeps the page and kind of its first directory. */
static void WalkChain(Walk *walk, uint64_t offset, uint64_t linkAt, Where where, int depth) {
  RawFile *raw = walk->raw;
  int mainChain = where.kind == DIRECTORY_PAGE;
  /* SubIFDs are numbered per page in the order walked; a SubIFD numbered
   * before this chain began was reached through a sibling, not a loop. */
  uint16_t chainStart = (uint16_t)(walk->subIFDs + 1);
  char name[48];
  while (offset != 0) {
    Where next = where;
    if (mainChain) ++next.page;
    if (where.kind == DIRECTORY_SUBIFD) next.number = (uint16_t)(walk->subIFDs + 1);
    const uint32_t headerSize = LayoutOf(raw)->headerSize;
    if (offset < headerSize || offset > raw->size - LayoutOf(raw)->countSize) {
      if (mainChain) {
        Finding(walk->findings, where.page, "past-end", "the %s (at %llu) points to offset %llu, %s",
                where.page == 0 ? "header's first-directory offset" : "next-directory offset",
                (unsigned long long)linkAt, (unsigned long long)offset,
                offset < headerSize ? "inside the header" : "past the end of the file");
      } else {
        Finding(walk->findings, where.page, "past-end", "the offset of %s (at %llu) is %llu, %s",
                DirectoryName(where, name, sizeof name), (unsigned long long)linkAt,
                (unsigned long long)offset,
                offset < headerSize ? "inside the header" : "past the end of the file");
      }
      return;
    }
    uint64_t earlier = 0;
    int again = SeenOrAdd(&walk->directories, offset, PackWhere(next), &earlier);
    if (again < 0) {
      Finding(walk->findings, where.page, "unreadable", "out of memory for the directories");
      return;
    }
    if (again > 0) {
      Where first = UnpackWhere(earlier);
      /* Writers link a page's SubIFDs into one chain as well as listing
       * them: reaching a sibling SubIFD again is no loop. */
      if (where.kind == DIRECTORY_SUBIFD && first.kind == DIRECTORY_SUBIFD &&
          first.page == where.page && first.number < chainStart)
        return;
      if (mainChain && first.kind == DIRECTORY_PAGE) {
        Finding(walk->findings, where.page, "chain-loop",
                "the next-directory offset %llu leads back to page %d: the chain loops",
                (unsigned long long)offset, (int)first.page);
      } else {
        char firstName[48];
        DirectoryName(first, firstName, sizeof firstName);
        Finding(walk->findings, next.page, "chain-loop",
                "the offset %llu (at %llu) leads to a directory already walked (%s of page %d)",
                (unsigned long long)offset, (unsigned long long)linkAt, firstName + strlen("its "), (int)first.page);
      }
      return;
    }
    where = next;
    if (mainChain) {
      walk->pages = where.page;
      walk->subIFDs = 0;
    }
    if (where.kind == DIRECTORY_SUBIFD) walk->subIFDs = where.number;
    uint64_t linkField = WalkDirectory(walk, offset, where, depth);
    if (linkField == 0) return;
    uint8_t link[8];
    const uint32_t linkSize = LayoutOf(raw)->linkSize;
    if (RawFileRead(raw, linkField, link, linkSize) != 0) return;
    linkAt = linkField;
    offset = Field(raw, link, linkSize);
  }
}

int IsTiffHeader(RawFile *raw) {
  uint8_t header[8];
  if (raw->size < 8 || RawFileRead(raw, 0, header, 8) != 0) return 0;
  if ((header[0] != 'I' || header[1] != 'I') && (header[0] != 'M' || header[1] != 'M')) return 0;
  raw->bigEndian = header[0] == 'M';
  const uint16_t version = RawU16(raw, header + 2);
  raw->bigTiff = version == 43 && RawU16(raw, header + 4) == 8 && RawU16(raw, header + 6) == 0 &&
                 raw->size >= 16;
  return version == 42 || raw->bigTiff;
}

int32_t WalkStructure(RawFile *raw, int strict, Findings *findings, ByteRanges *ranges,
                      SeenSet *sharedPages) {
  uint8_t header[16];
  if (!IsTiffHeader(raw) || RawFileRead(raw, 0, header, LayoutOf(raw)->headerSize) != 0) return 0;
  const Layout *layout = LayoutOf(raw);
  Walk walk;
  memset(&walk, 0, sizeof walk);
  walk.raw = raw;
  walk.findings = findings;
  walk.ranges = ranges;
  walk.strict = strict;
  walk.sharedPages = sharedPages;
  walk.piecesLeft = kMostPiecesInAll;
  walk.entriesLeft = raw->size / layout->entrySize + kMostEntriesFloor;
  Where theHeader = {0, DIRECTORY_HEADER, 0};
  AddRange(ranges, 0, layout->headerSize, RANGE_DIRECTORY, theHeader, 0);
  const uint32_t linkField = raw->bigTiff ? 8 : 4;
  uint64_t first = Field(raw, header + linkField, layout->linkSize);
  if (first == 0) Finding(findings, 0, "no-page", "the header's first-directory offset is 0: "
                          "the document has no page (TIFF requires one)");
  Where start = {0, DIRECTORY_PAGE, 0};
  WalkChain(&walk, first, linkField, start, 0);
  FreeSeen(&walk.directories);
  FreeSeen(&walk.arrays);
  FreeSeen(&walk.arrayBytes);
  return walk.pages;
}
