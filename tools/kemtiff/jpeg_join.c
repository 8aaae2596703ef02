/* The strips of a new-style JPEG page (compression 7) joined into one
 * standalone JPEG stream (ITU-T T.81): the page's JPEGTables go in front of
 * the first strip's frame, the frame's height becomes the page's, and each
 * later strip's entropy-coded data follows after a restart marker, with a
 * restart interval of one strip's MCUs. TIFF writers start every strip of a
 * JPEG page afresh (its DC predictions reset), exactly what a restart marker
 * does, so the joined scan decodes to the same pixels. */
#include <stdlib.h>
#include <string.h>

#include "jpeg_join.h"

enum {
  kSOI = 0xD8,
  kEOI = 0xD9,
  kSOS = 0xDA,
  kDRI = 0xDD,
  kRST0 = 0xD0,
};

static int IsFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

/* The parts of one strip's stream. */
typedef struct StripParts {
  size_t appsEnd;   /* SOI and the APPn segments end here */
  size_t frameAt;   /* the SOF segment */
  size_t scanAt;    /* the SOS segment */
  size_t dataAt;    /* the entropy-coded data after the SOS header */
  size_t dataEnd;   /* before the final EOI */
  int restarts;     /* the strip has a DRI of its own */
  uint32_t width, height, mcuWidth, mcuHeight;
} StripParts;

static uint32_t Be16(const uint8_t *at) {
  return (uint32_t)at[0] << 8 | at[1];
}

/* Finds the parts of a strip; 0, or -1 for a stream this join cannot take. */
static int ParseStrip(const uint8_t *bytes, size_t size, StripParts *parts) {
  memset(parts, 0, sizeof *parts);
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != kSOI) return -1;
  size_t at = 2;
  parts->appsEnd = 2;
  int inApps = 1;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return -1;
    uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  /* fill byte */
      ++at;
      continue;
    }
    size_t length = Be16(bytes + at + 2);
    if (length < 2 || at + 2 + length > size) return -1;
    if (marker >= 0xE0 && marker <= 0xEF) {
      if (inApps) parts->appsEnd = at + 2 + length;
    } else {
      inApps = 0;
    }
    if (marker == kDRI && length >= 4 && Be16(bytes + at + 4) != 0) parts->restarts = 1;
    if (IsFrame(marker)) {
      if (length < 8) return -1;
      const uint8_t *frame = bytes + at + 4;
      uint32_t components = frame[5], hMax = 1, vMax = 1;
      if (components == 0 || length < 8 + 3 * components) return -1;
      for (uint32_t c = 0; c < components; ++c) {
        uint32_t h = frame[7 + 3 * c] >> 4, v = frame[7 + 3 * c] & 15;
        if (h > hMax) hMax = h;
        if (v > vMax) vMax = v;
      }
      parts->frameAt = at;
      parts->height = Be16(frame + 1);
      parts->width = Be16(frame + 3);
      parts->mcuWidth = 8 * hMax;
      parts->mcuHeight = 8 * vMax;
    }
    if (marker == kSOS) {
      if (parts->frameAt == 0) return -1;
      parts->scanAt = at;
      parts->dataAt = at + 2 + length;
      parts->dataEnd = size;
      /* The stream ends with EOI; anything after it is padding. */
      while (parts->dataEnd >= parts->dataAt + 2 &&
             !(bytes[parts->dataEnd - 2] == 0xFF && bytes[parts->dataEnd - 1] == kEOI))
        --parts->dataEnd;
      if (parts->dataEnd < parts->dataAt + 2) return -1;
      parts->dataEnd -= 2;
      return 0;
    }
    at += 2 + length;
  }
  return -1;
}

int JpegJoinStart(JpegJoin *join, FILE *out, const uint8_t *tables, size_t tablesSize,
                  uint32_t strips, uint32_t rowsPerStrip, uint32_t imageLength) {
  memset(join, 0, sizeof *join);
  join->out = out;
  join->strips = strips;
  join->rowsPerStrip = rowsPerStrip;
  join->imageLength = imageLength;
  /* The tables stream is SOI, table segments, EOI: the segments are kept. */
  if (tablesSize >= 4 && tables[0] == 0xFF && tables[1] == kSOI) {
    join->tables = tables + 2;
    join->tablesSize = tablesSize - 2;
    if (join->tablesSize >= 2 && tables[tablesSize - 2] == 0xFF && tables[tablesSize - 1] == kEOI)
      join->tablesSize -= 2;
  }
  return strips == 0 || imageLength == 0 || imageLength > 0xFFFF ? -1 : 0;
}

static int Put(JpegJoin *join, const void *bytes, size_t size) {
  if (size != 0 && fwrite(bytes, 1, size, join->out) != size) join->failed = 1;
  return join->failed ? -1 : 0;
}

int JpegJoinStrip(JpegJoin *join, const uint8_t *bytes, size_t size) {
  StripParts parts;
  uint32_t index = join->done++;
  if (index >= join->strips || ParseStrip(bytes, size, &parts) != 0) return -1;
  int last = index + 1 == join->strips;
  if (index == 0) {
    join->width = parts.width;
    if (join->strips > 1) {
      uint64_t across = (parts.width + parts.mcuWidth - 1) / parts.mcuWidth;
      if (parts.restarts || join->rowsPerStrip % parts.mcuHeight != 0) return -1;
      join->interval = across * (join->rowsPerStrip / parts.mcuHeight);
      if (join->interval == 0 || join->interval > 0xFFFF) return -1;
    }
    uint8_t height[2] = {(uint8_t)(join->imageLength >> 8), (uint8_t)join->imageLength};
    uint8_t restart[6] = {0xFF, kDRI, 0, 4, (uint8_t)(join->interval >> 8),
                          (uint8_t)join->interval};
    /* SOI and APPn, the page's tables, the strip's own segments up to the
     * frame, the frame with the page's height, the rest up to the scan. */
    Put(join, bytes, parts.appsEnd);
    Put(join, join->tables, join->tablesSize);
    Put(join, bytes + parts.appsEnd, parts.frameAt + 5 - parts.appsEnd);
    Put(join, height, 2);
    Put(join, bytes + parts.frameAt + 7, parts.scanAt - parts.frameAt - 7);
    if (join->strips > 1) Put(join, restart, sizeof restart);
    return Put(join, bytes + parts.scanAt, parts.dataEnd - parts.scanAt);
  }
  /* A later strip: the same frame across, a full strip's rows unless last. */
  if (parts.restarts || parts.width != join->width ||
      (!last && parts.height != join->rowsPerStrip))
    return -1;
  uint8_t marker[2] = {0xFF, (uint8_t)(kRST0 + ((index - 1) & 7))};
  Put(join, marker, 2);
  return Put(join, bytes + parts.dataAt, parts.dataEnd - parts.dataAt);
}

int JpegJoinEnd(JpegJoin *join) {
  uint8_t end[2] = {0xFF, kEOI};
  if (join->done != join->strips) return -1;
  return Put(join, end, 2);
}
