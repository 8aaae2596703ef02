// The peer's side of the append benchmarks: one grey page of one strip
// written with libtiff, as its users write one.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace bench {

// Sets the tags of a width x rows grey page and writes its strip and
// directory; false on failure.
inline bool LibtiffAppendPage(TIFF *tif, uint32_t width, uint32_t rows, void *strip,
                              tmsize_t bytes) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  return TIFFWriteRawStrip(tif, 0, strip, bytes) >= 0 && TIFFWriteDirectory(tif) == 1;
}

}  // namespace bench
