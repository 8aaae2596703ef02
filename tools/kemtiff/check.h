/* kemtiff check: the structure walk and its findings, shared by
 * check_findings.c (the findings, printed and counted), check_walk.c (the
 * chains of directories), check_pieces.c (a page's image data against its
 * size), check_strict.c (the value checks of --strict), check_seen.c (sets of
 * offsets already walked), check_overlaps.c (byte ranges that collide) and
 * cmd_check.c (the command and its output). Only cmd_check.c calls into the
 * others; they report through check_findings.c. */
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
 * entry-order, empty-directory, no-page, value, unreadable. */
void Finding(Findings *findings, int32_t page, const char *kind, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/* Whether no more findings are printed: a caller then only counts them
 * (CountFinding), without the cost of describing each. */
int FindingsFull(const Findings *findings);
void CountFinding(Findings *findings);

/* Which directory of a page a finding or a byte range belongs to. */
enum DirectoryKind {
  DIRECTORY_PAGE,    /* the page's own directory in the main chain */
  DIRECTORY_HEADER,  /* the 8-byte header (page 0) */
  DIRECTORY_SUBIFD,  /* a child image directory (SubIFDs), numbered per page */
  DIRECTORY_EXIF,
  DIRECTORY_GPS,
  DIRECTORY_INTEROP, /* Exif's Interoperability directory */
};
typedef struct Where {
  int32_t page;
  uint8_t kind;    /* enum DirectoryKind */
  uint16_t number; /* DIRECTORY_SUBIFD: 1, 2, ... in the order walked */
} Where;
/* "its directory", "its SubIFD 2", "its Exif directory", "the header". */
const char *DirectoryName(Where where, char *text, size_t size);
/* "" for the page's directory, else " in its SubIFD 2" and so on. */
const char *WhereSuffix(Where where, char *text, size_t size);

/* A byte range of the file that one part of the document claims. */
enum RangeKind { RANGE_DIRECTORY, RANGE_VALUE, RANGE_DATA, RANGE_KINDS };
typedef struct ByteRange {
  uint64_t start, end; /* end exclusive */
  uint8_t kind;
  uint8_t directory; /* enum DirectoryKind of the directory it belongs to */
  uint16_t number;   /* its Where's number */
  int32_t page;
  uint32_t what; /* the tag (values), the strip or tile index (data) */
} ByteRange;

typedef struct ByteRanges {
  ByteRange *ranges;
  size_t count, capacity;
  int overflowed; /* more ranges than the walk keeps: the overlap check is partial */
} ByteRanges;
void AddRange(ByteRanges *ranges, uint64_t start, uint64_t end, enum RangeKind kind, Where where,
              uint32_t what);
/* Reports every data range that overlaps a directory, a value or other data,
 * and every directory that overlaps another directory or a value. */
void ReportOverlaps(ByteRanges *ranges, Findings *findings);
void FreeRanges(ByteRanges *ranges);

/* ---- check_seen.c: 64-bit keys already met ---------------------------- */

/* Open addressing, at most half full; key 0 is never stored. */
typedef struct SeenSet {
  uint64_t *keys, *values;
  size_t capacity, count;
} SeenSet;
/* 1 and *value when key is in the set; 0 after adding it with value; -1 out
 * of memory. */
int SeenOrAdd(SeenSet *set, uint64_t key, uint64_t value, uint64_t *found);
void FreeSeen(SeenSet *set);

/* ---- the walk ---------------------------------------------------------- */

/* One directory entry as stored. */
typedef struct Entry {
  uint16_t tag, type;
  uint64_t count;
  uint64_t field;   /* the value field as a number (an offset when the value is outside) */
  uint64_t fieldAt; /* file offset of the value field */
  uint64_t size;    /* value bytes: count times the type's size */
  int inEntry;      /* the value lies in the value field (4 bytes, BigTIFF 8) */
} Entry;

/* The entries of one directory, as the checks of a page compare them. */
typedef struct PageShape {
  const Entry *entries;
  uint16_t count;
  Where where;
} PageShape;

/* State of one walk of a document. */
typedef struct Walk {
  RawFile *raw;
  Findings *findings;
  ByteRanges *ranges;
  int strict;
  SeenSet directories; /* directory offset -> the page and kind that holds it */
  SeenSet arrays;      /* strip arrays already checked, shared between pages */
  SeenSet arrayBytes;  /* the same arrays: the bytes their strips hold, plus 1 */
  uint64_t dataBytes;  /* the current image's strips or tiles (UINT64_MAX: unknown) */
  uint64_t entriesLeft, piecesLeft; /* work left before the walk stops reading */
  int entriesSpent, piecesSpent;    /* the budget ran out (reported once) */
  int32_t pages;                    /* directories of the main chain walked */
  SeenSet *sharedPages;             /* pages whose strip array an earlier page has */
  uint16_t subIFDs;                 /* SubIFDs numbered so far on the current page */
} Walk;

const Entry *FindEntry(const PageShape *shape, uint16_t tag);
/* Where the entry's value lies: in the field itself or at its offset. */
uint64_t ValueOffset(const Entry *entry);
/* Whether the value lies wholly in the file. */
int ValueInFile(const RawFile *raw, const Entry *entry);
/* Elements first..first+n-1 of a BYTE, SHORT, LONG or IFD value lying in the
 * file, as numbers; 0 or a negative status. */
int32_t ReadElements(RawFile *raw, const Entry *entry, uint64_t first, uint32_t n,
                     uint64_t *values);
/* The first element of a BYTE, SHORT or LONG tag, or fallback. */
uint32_t FirstOf(RawFile *raw, const PageShape *shape, uint16_t tag, uint32_t fallback);
/* "ImageWidth (256)" or "tag 65000". */
const char *NameFor(uint32_t tag, char *buffer, size_t size);

/* check_pieces.c: the required tags, the samples, and the strips or tiles
 * of an image directory against its size. */
void CheckImage(Walk *walk, const PageShape *shape);
/* check_strict.c: values outside their tag's domain, missing required tags. */
void CheckValues(Walk *walk, const PageShape *shape);

/* Whether raw starts with a TIFF header (byte order, 42); sets its byte order. */
int IsTiffHeader(RawFile *raw);
/* Walks the chain of directories of raw (which starts with a TIFF header), and every sub-directory; returns
 * the number of pages the chain holds. Findings go to findings, claimed
 * bytes to ranges. */
int32_t WalkStructure(RawFile *raw, int strict, Findings *findings, ByteRanges *ranges,
                      SeenSet *sharedPages);

#endif /* KEMTIFF_CHECK_H */
