/* kemtiff check: the structure walk and its findings, shared by
 * check_walk.c (the chain and directories), check_overlaps.c (byte ranges
 * that collide) and cmd_check.c (the command and its output). */
#ifndef KEMTIFF_CHECK_H
#define KEMTIFF_CHECK_H

#include "kemtiff.h"

/* Where findings go: printed as text lines or JSON objects as they come. */
typedef struct Findings {
  int json;
  int64_t count;
  int64_t shown;
} Findings;

/* Reports one finding about page (0: the document as a whole). kind is a
 * short word for scripts: chain-loop, past-end, overlap, count, missing-tag,
 * entry-order, empty-directory, unreadable. */
void Finding(Findings *findings, int32_t page, const char *kind, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* A byte range of the file that one part of the document claims. */
enum RangeKind { RANGE_DIRECTORY, RANGE_VALUE, RANGE_DATA, RANGE_KINDS };
typedef struct ByteRange {
  uint32_t start, end; /* end exclusive */
  uint8_t kind;
  int32_t page;
  uint32_t what; /* the tag (values), the strip or tile index (data) */
} ByteRange;

typedef struct ByteRanges {
  ByteRange *ranges;
  size_t count, capacity;
  int overflowed; /* more ranges than the walk keeps: the overlap check is partial */
} ByteRanges;
void AddRange(ByteRanges *ranges, uint32_t start, uint32_t end, enum RangeKind kind, int32_t page,
              uint32_t what);
/* Reports every data range that overlaps a directory, a value or other data,
 * and every directory that overlaps another directory or a value. */
void ReportOverlaps(ByteRanges *ranges, Findings *findings);
void FreeRanges(ByteRanges *ranges);

/* Walks the chain of directories of raw; returns the number of pages the
 * chain holds. Findings go to findings, claimed bytes to ranges. */
int32_t WalkStructure(RawFile *raw, Findings *findings, ByteRanges *ranges);

#endif /* KEMTIFF_CHECK_H */
