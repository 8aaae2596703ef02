// The old-style JPEG codec (Compression 6): its state and the parts of it
// that the codec's files share. ojpeg_codec.cpp holds the hook table, the
// write observer and the completion at close; ojpeg_read.cpp the data source
// that joins header, restart markers and strips into one stream;
// jpeg_scanner.cpp the marker scanner; jpeg_header.cpp the header made from
// the tables.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "tiff/page_codec.h"

namespace kem {

// The joiner of the read stream: the interchange header stored apart, a
// made-up restart-interval segment and restart markers between the strips,
// delivered as one stream. Only ojpeg_read.cpp writes it.
struct PageJpegJoiner {
  uint8_t jpegHeaderState = 0;  // none yet, being delivered, delivered (ojpeg_read.cpp names them)
  uint32_t jpegRestarts = 0;    // nonzero: the strips are joined by restart markers
  uint32_t markerPending = 0;   // bytes of restartMarker still owed before the next strip
  uint16_t restartMarker = 0;   // the restart marker last begun (0xFFD0 to 0xFFD7); 0 none
  // A page with JPEG tables but no interchange stream: the header made for
  // it (jpeg_header.cpp, RawAlloc memory, owned), delivered in place of one
  // read from the file; null otherwise.
  uint8_t *madeHeader = nullptr;
  uint32_t madeHeaderSize = 0;
  uint32_t restartStep = 1;     // markers each strip boundary advances
  // After the last strip of a made stream: the end-of-image marker owed when
  // the data did not end with one (lastTwo: the last two bytes delivered).
  uint16_t lastTwo = 0;
  bool inTrailer = false;       // the end-of-image marker is being delivered
  bool trailerDone = false;
  // The stream starts over: a page read again delivers header and markers
  // again (a made header is made again, from the tags as they are then).
  void Restart() {
    RawFree(madeHeader);
    *this = PageJpegJoiner{};
  }
};

// The marker scanner's state and findings over a JPEG stream written as a
// strip. Only jpeg_scanner.cpp writes it; close turns the findings into the
// JPEG tags.
struct JpegMarkerScan {
  uint16_t jpegParseState = 0;  // scanner state (jpeg_scanner.cpp lists them)
  uint32_t jpegScratch = 0;     // what the state carries across calls
  // File offset one past the first byte of scan data: the strip offset close
  // gives the data behind the interchange header.
  uint32_t jpegDataStart = 0;
  uint8_t jpegComponents = 0;       // component count of the last frame or scan header
  uint32_t qTableOffsets[3] = {};   // file offsets of quantisation tables 0 to 2; 0 unseen
  uint32_t acTableOffsets[3] = {};  // file offsets of AC Huffman tables 0 to 2
  uint32_t dcTableOffsets[3] = {};  // file offsets of DC Huffman tables 0 to 2
  // Table choices of components 1 to 4: bit 2 quantisation table 1, bit 1
  // DC table 1, bit 0 AC table 1.
  uint8_t componentSelectors[4] = {};
};

// The codec's state. A page uses the joiner when read and the scan when
// written, as its mode says; the other stays as made.
struct OjpegCodec : PageCodec {
  PageJpegJoiner joiner;
  JpegMarkerScan scan;
};

inline constexpr uint32_t kOldStyleJpeg = 6;

// Whether the page holds old-style JPEG data as its tags say now.
inline bool IsOldStyleJpeg(const TiffPage *page) {
  return TagFirstLongOr(ListFind(CodecTags(page), Compression), 0) == kOldStyleJpeg;
}

// Attaches the codec to a page that has none; 0 or ERR_NO_MEMORY.
int32_t OjpegAttach(TiffPage *page);
// The codec's state on a page it is attached to; null on any other page.
OjpegCodec *OjpegOf(const TiffPage *page);

// The data source of a read page (ojpeg_read.cpp): the hook table's read.
int32_t OjpegRead(TiffPage *page, uint8_t *out, int32_t length);
// Restart interval (MCUs per strip) from the image tags (ojpeg_read.cpp).
uint16_t TiffRestartInterval(const TiffPage *page);

}  // namespace kem
