// Pages written with libtiff in the benchmarks' shapes (bench_document.h):
// 8-bit grey, one raw strip, its directory written after it.
#pragma once

#include <tiffio.h>

#include <vector>

#include "bench_document.h"

namespace bench {

// Appends one page of the shape with strip as its data; false on failure.
inline bool LibtiffAppendPage(TIFF *tif, const Shape &shape, const std::vector<char> &strip) {
  const uint32_t width = RowBytes(shape.stripBytes), rows = shape.stripBytes / width;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  return TIFFWriteRawStrip(tif, 0, const_cast<char *>(strip.data()), tmsize_t(strip.size())) >= 0 &&
         TIFFWriteDirectory(tif) == 1;
}

} // namespace bench
