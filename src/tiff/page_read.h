// The strip reader that page read is made of (page_read.cpp), for the
// codecs whose data source wraps it: where a unit lies, entering it, and
// reading its bytes. All of them keep the page's PageReadCursor.
#pragma once

#include <cstdint>

#include "tiff/page_view.h"

namespace kem {

struct TiffPage;

// The data units of the page: tiles when it has TileByteCounts, else strips.
struct PageUnits {
  const Tag *counts;
  const Tag *offsets;
  bool tiled;
};
PageUnits TiffPageUnits(const PageTagSlots &slots);

// Unit cursor.stripIndex of units: its byte count becomes cursor.bytesLeft
// (a negative stored count reads to the end of the file) and *position its
// offset. False when there is no such unit; the cursor is then unchanged.
bool TiffReadUnitExtent(TiffPage *page, const PageUnits &units, uint64_t *position);

// Enters the unit just measured: seeks to position when it has bytes, and
// for any unit but the first sets *boundary (tiles owe a second zero-length
// result). 1, or -1 with the seek's failure recorded.
int32_t TiffReadEnterUnit(TiffPage *page, uint64_t position, bool tiled, bool *boundary);

// Starts the next unit (cursor.stripIndex + 1) as the plain reader does: 1
// when reading goes on, -1 at the end of the data (ERR_END_OF_DATA, bytesLeft
// -1) or on failure (status set); sets *boundary when the call must return the
// boundary result 0.
int32_t TiffReadNextUnit(TiffPage *page, bool *boundary);

// Reads n bytes of the current unit (0 < n <= cursor.bytesLeft) into out.
// 0, or -1 with the failure recorded.
int32_t TiffReadUnitBytes(TiffPage *page, uint8_t *out, int32_t n);

}  // namespace kem
