// The JPEG header of an old-style JPEG page (Compression 6) that has no
// interchange stream, only its tables (JPEGQTables, JPEGDCTables,
// JPEGACTables), as many old scanners stored them: built from the tables in
// the file and the page's tags so that page read can deliver one baseline
// stream (ITU-T T.81): SOI, DQT, DHT, SOF, DRI when the data has restart
// intervals, SOS; the strips (or the tiles of a one-column tiling) follow as
// its entropy-coded segments, restart markers between them.
#pragma once

#include <cstdint>

#include "tiff/ojpeg_codec.h"

namespace kem {

// Whether the page is such a page: Compression 6, no JPEGInterchangeFormat,
// JPEGQTables present. The header is then made by TiffJpegMakeHeader.
bool TiffJpegNeedsMadeHeader(const TiffPage *page);

// Builds the header into *bytes (RawAlloc memory, the caller's to RawFree),
// *size bytes. *markersPerUnit: restart intervals in one strip or tile, by
// which each boundary between two of them advances the restart marker; 0 for
// a page of one strip or tile. 0, ERR_NOT_SUPPORTED when the tags describe no stream
// one header can introduce (lossless process, more than 4 components, too
// few tables, a tiling of several columns, an image larger than 65535, strips
// that are not whole MCU rows), ERR_NO_MEMORY, or a seek or read status.
int32_t TiffJpegMakeHeader(TiffPage *page, uint8_t **bytes, uint32_t *size,
                           uint32_t *markersPerUnit);

}  // namespace kem
