/* The C side of bench_pages.py: the same per-page work as the Python loops,
 * through the library directly, so that the table can show what the binding
 * adds. bench_pages.py compiles it at run time against the library it times.
 *
 *   page_loop PATH shape|tags|strips REPEAT
 *
 * shape:  every page opened, the four tags of page.shape found and read, the
 *         page closed.
 * tags:   the same, and every
 *         entry's number, type, count, flags and value read (as dict(page.tags)
 *         converts them), the page closed.
 * strips: every page opened, every strip read into one buffer, the page closed.
 *
 * Prints the seconds of each pass over the document, one a line: the wall
 * clock's, then the processor time the process used. */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kemtiffn.h"

static double Clock(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static KemTiffDoc Open(const char *path) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII,
                 (uint32_t)strlen(path) + 1, path);
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  if (KemTiffDocOpen(doc) == 0) return doc;
  KemTiffFree(doc);
  return 0;
}

/* Room for a value of count elements of up to 8 bytes; grows, never shrinks. */
static uint8_t *room;
static uint64_t roomSize;

static void *Room(uint64_t bytes) {
  if (bytes <= roomSize) return room;
  free(room);
  roomSize = bytes < 65536 ? 65536 : bytes;
  room = malloc(roomSize);
  if (room == NULL) {
    fprintf(stderr, "page_loop: out of memory\n");
    exit(1);
  }
  return room;
}

/* Bytes an element of a value left in the file takes (TIFF's field types). */
static uint32_t ElementBytes(uint32_t type) {
  static const uint8_t bytes[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? bytes[type] : 1;
}

static uint32_t sink; /* keeps the reads from being optimized away */

static uint32_t First(KemtList list, uint32_t number, uint32_t fallback) {
  uint32_t value = fallback;
  KemtTag tag = KemtListFind(list, number);
  if (tag != 0) KemtTagGetOneLong(tag, &value);
  return value;
}

static void ReadShape(KemTiffPage page) {
  KemtList list = KemTiffPageTags(page);
  sink += First(list, 257, 0) + First(list, 256, 0) + First(list, 277, 1) + First(list, 284, 1);
}

static int ReadTags(KemTiffPage page) {
  ReadShape(page);
  KemtList list = KemTiffPageTags(page);
  int32_t size = KemtListSize(list);
  for (int32_t i = 0; i < size; ++i) {
    KemtTag tag = KemtListIndex(list, i);
    uint32_t number, type, count, flags;
    if (KemtTagGetTag(tag, &number) || KemtTagGetType(tag, &type) ||
        KemtTagGetCount(tag, &count) || KemtTagGetFlags(tag, &flags))
      return -1;
    sink += number;
    if (flags & TAG_DEFERRED) {
      uint64_t bytes = (uint64_t)count * ElementBytes(type);
      if (KemTiffPageGetData(page, tag, 0, KEMT_BYTE, (uint32_t)bytes, Room(bytes))) return -1;
    } else if (type > KEMT_TAGORLIST || count == 0) {
      uint32_t word;
      KemtTagGetOneLong(tag, &word);
      sink += word;
    } else {
      uint32_t asked = type == KEMT_ASCII ? KEMT_ASCII
                       : type <= KEMT_BYTE ? KEMT_BYTE
                       : type == KEMT_RATIONAL ? KEMT_RATIONAL
                                               : KEMT_LONG;
      uint8_t *buffer = Room((uint64_t)count * 8);
      if (KemtTagGetData(tag, 0, asked, count, buffer)) return -1;
      sink += buffer[0];
    }
  }
  return 0;
}

static int ReadStrips(KemTiffDoc doc, KemTiffPage page) {
  uint8_t *buffer = Room(65536);
  uint64_t filled = 0;
  for (;;) {
    int32_t got = KemTiffPageRead(page, buffer + (filled % 32768), 32768);
    if (got > 0) filled += (uint64_t)got;
    else if (got < 0) break;
  }
  sink += (uint32_t)filled;
  return KemTiffError(doc) == ERR_END_OF_DATA ? 0 : -1;
}

int main(int argc, char **argv) {
  int what = argc != 4 ? -1
             : strcmp(argv[2], "shape") == 0 ? 0
             : strcmp(argv[2], "tags") == 0 ? 1
             : strcmp(argv[2], "strips") == 0 ? 2
                                             : -1;
  if (what < 0) {
    fprintf(stderr, "usage: page_loop PATH shape|tags|strips REPEAT\n");
    return 2;
  }
  int repeat = atoi(argv[3]);
  for (int run = 0; run < repeat; ++run) {
    double start = Clock(CLOCK_MONOTONIC), used = Clock(CLOCK_PROCESS_CPUTIME_ID);
    KemTiffDoc doc = Open(argv[1]);
    if (doc == 0) {
      fprintf(stderr, "page_loop: cannot open %s\n", argv[1]);
      return 1;
    }
    int32_t pages = KemTiffDocPageCount(doc);
    for (int32_t n = 1; n <= pages; ++n) {
      KemTiffPage page = 0;
      if (KemTiffPageOpen(doc, &page, n, MODE_READ) != 0) {
        fprintf(stderr, "page_loop: cannot open page %d\n", n);
        return 1;
      }
      int failed = 0;
      if (what == 0) ReadShape(page);
      else failed = what == 1 ? ReadTags(page) : ReadStrips(doc, page);
      if (KemTiffPageClose(page) != 0 || failed) {
        fprintf(stderr, "page_loop: reading page %d failed\n", n);
        return 1;
      }
    }
    KemTiffFree(doc);
    printf("%.9f %.9f\n", Clock(CLOCK_MONOTONIC) - start,
           Clock(CLOCK_PROCESS_CPUTIME_ID) - used);
  }
  return sink == 0xFFFFFFFFu ? 3 : 0;
}
