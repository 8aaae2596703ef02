/* Byte ranges that two parts of a document both claim. Values shared
 * between pages are common and harmless (one BitsPerSample array for every
 * page), so value-to-value overlaps are never reported; everything else
 * that collides with image data or a directory is. */
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* Enough for any real document; a hostile one that claims more ranges gets
 * a partial overlap check and a finding saying so, not a huge allocation. */
enum { kMostRanges = 1 << 22 };

void AddRange(ByteRanges *ranges, uint64_t start, uint64_t end, enum RangeKind kind, Where where,
              uint32_t what) {
  if (end <= start) return;
  if (ranges->count == ranges->capacity) {
    size_t capacity = ranges->capacity == 0 ? 256 : ranges->capacity * 2;
    ByteRange *grown =
        capacity > kMostRanges ? NULL : realloc(ranges->ranges, capacity * sizeof *grown);
    if (grown == NULL) {
      ranges->overflowed = 1;
      return;
    }
    ranges->ranges = grown;
    ranges->capacity = capacity;
  }
  ByteRange *range = &ranges->ranges[ranges->count++];
  range->start = start;
  range->end = end;
  range->kind = (uint8_t)kind;
  range->directory = where.kind;
  range->number = where.number;
  range->page = where.page;
  range->what = what;
}

static int ByStart(const void *left, const void *right) {
  const ByteRange *a = left, *b = right;
  if (a->start != b->start) return a->start < b->start ? -1 : 1;
  if (a->end != b->end) return a->end < b->end ? -1 : 1;
  return 0;
}

static int Reportable(enum RangeKind a, enum RangeKind b) {
  return !(a == RANGE_VALUE && b == RANGE_VALUE);
}

static void Describe(const ByteRange *range, char *text, size_t size) {
  const char *name = range->kind == RANGE_VALUE ? TagNameOf(range->what) : NULL;
  Where where = {range->page, range->directory, range->number};
  char directory[48], suffix[48];
  WhereSuffix(where, suffix, sizeof suffix);
  switch (range->kind) {
    case RANGE_DIRECTORY:
      if (where.kind == DIRECTORY_HEADER) {
        snprintf(text, size, "the header");
      } else {
        /* "its Exif directory" becomes "the Exif directory of page 2". */
        DirectoryName(where, directory, sizeof directory);
        snprintf(text, size, "the %s of page %d", directory + strlen("its "), (int)range->page);
      }
      break;
    case RANGE_VALUE:
      if (name != NULL) {
        snprintf(text, size, "the %s value%s of page %d", name, suffix, (int)range->page);
      } else {
        snprintf(text, size, "the tag %u value%s of page %d", (unsigned)range->what, suffix,
                 (int)range->page);
      }
      break;
    default:
      snprintf(text, size, "strip or tile %u%s of page %d", (unsigned)range->what, suffix,
               (int)range->page);
  }
  size_t used = strlen(text);
  snprintf(text + used, size - used, " (bytes %llu-%llu)", (unsigned long long)range->start,
           (unsigned long long)(range->end - 1));
}

void ReportOverlaps(ByteRanges *ranges, Findings *findings) {
  if (ranges->overflowed)
    Finding(findings, 0, "count",
            "more than %d byte ranges: overlaps were checked among the "
            "first ones only",
            kMostRanges);
  qsort(ranges->ranges, ranges->count, sizeof *ranges->ranges, ByStart);
  /* Per kind, the range seen so far that reaches furthest: a range starting
   * before its end overlaps it. */
  const ByteRange *furthest[RANGE_KINDS] = {NULL, NULL, NULL};
  for (size_t i = 0; i < ranges->count; ++i) {
    const ByteRange *range = &ranges->ranges[i];
    for (int kind = 0; kind < RANGE_KINDS; ++kind) {
      const ByteRange *other = furthest[kind];
      if (other == NULL || other->end <= range->start) continue;
      if (!Reportable((enum RangeKind)kind, (enum RangeKind)range->kind)) continue;
      if (FindingsFull(findings)) {
        CountFinding(findings);
        break;
      }
      char first[200], second[200];
      Describe(range, first, sizeof first);
      Describe(other, second, sizeof second);
      Finding(findings, range->page, "overlap", "%s overlaps %s", first, second);
      break; /* one finding per range */
    }
    if (furthest[range->kind] == NULL || furthest[range->kind]->end < range->end)
      furthest[range->kind] = range;
  }
}

void FreeRanges(ByteRanges *ranges) {
  free(ranges->ranges);
  ranges->ranges = NULL;
  ranges->count = ranges->capacity = 0;
}
