// The JPEG marker scanner of the old-style JPEG codec (Compression 6), its
// write observer. While a
// host writes a JPEG stream as a page's strip, the scanner watches the bytes
// go by and records where the quantisation and Huffman tables and the scan
// data land in the file, so that page close can write JPEGQTables,
// JPEGDCTables, JPEGACTables, JPEGInterchangeFormat and its length.
#pragma once

#include <cstdint>

#include "tiff/ojpeg_codec.h"

namespace kem {

// jpegParseState once the first scan header has been read: nothing more to do.
inline constexpr uint16_t kJpegScanFinished = 60;

// Scans length bytes that lie in the file at base, base + 1, ...; the state
// lives in the page's codec (nothing is scanned on a page without the
// old-style JPEG codec) and carries over from one call to the next, so a
// stream may be handed over in pieces of any size. streamStart is the file
// offset where the JPEG stream (the strip holding it) begins: it becomes
// JPEGInterchangeFormat when the scan header is met.
void TiffJpegScan(TiffPage *page, const uint8_t *bytes, uint32_t length, uint32_t base,
                  uint32_t streamStart);

}  // namespace kem
