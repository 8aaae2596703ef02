/* Joining the strips of a new-style JPEG page into one standalone JPEG
 * stream, for extract (jpeg_join.c). */
#ifndef KEMTIFF_JPEG_JOIN_H
#define KEMTIFF_JPEG_JOIN_H

#include <stdint.h>
#include <stdio.h>

typedef struct JpegJoin {
  FILE *out;
  const uint8_t *tables; /* the JPEGTables segments, without their SOI and EOI */
  size_t tablesSize;
  uint32_t strips, done, rowsPerStrip, imageLength, width, interval;
  int failed; /* a write to out failed */
} JpegJoin;

/* Starts a stream of strips strips of rowsPerStrip rows (the last may be
 * shorter) for a page imageLength rows high; tables may be null. 0, or -1
 * for a page this join cannot take. */
int JpegJoinStart(JpegJoin *join, FILE *out, const uint8_t *tables, size_t tablesSize,
                  uint32_t strips, uint32_t rowsPerStrip, uint32_t imageLength);
/* Adds the next strip, whole; 0, or -1 for a strip this join cannot take
 * (or a failed write: join->failed). */
int JpegJoinStrip(JpegJoin *join, const uint8_t *bytes, size_t size);
/* Ends the stream; 0 or -1. */
int JpegJoinEnd(JpegJoin *join);

#endif /* KEMTIFF_JPEG_JOIN_H */
