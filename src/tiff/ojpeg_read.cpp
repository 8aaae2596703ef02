// The read side of the old-style JPEG codec: one continuous JPEG stream made
// of the separately stored interchange header (or one made from the tables),
// a restart-interval segment and restart markers between the strips, and an
// end-of-image marker a made stream lacks. It wraps the strip reader
// (page_read.h) and delivers results as plain reading does.
#include "tiff/jpeg_header.h"
#include "tiff/ojpeg_codec.h"
#include "tiff/page_read.h"

namespace kem {

namespace {

// PageJpegJoiner::jpegHeaderState values.
constexpr uint8_t kNoHeader = 0;
constexpr uint8_t kHeaderDelivering = 1;
constexpr uint8_t kHeaderDelivered = 2;
// PageJpegJoiner::markerPending values.
constexpr uint32_t kMarkerOwed = 1;
constexpr uint32_t kMarkerByteOwed = 2;
// The end-of-image marker (ITU-T T.81, B.2.1).
constexpr uint8_t kEndOfImage[] = {0xFF, 0xD9};
// The restart-interval (DRI) segment made up behind the interchange header:
// 0xFF 0xDD, length 4, the interval (ITU-T T.81, B.2.4.4).
constexpr int32_t kDriSize = 6;

// The tag's first value word as stored (TagOneLong), unconverted: for a value
// left in the file that is its offset. Unlike TagFirstLongOr, a tag without
// elements still answers with its word.
uint32_t StoredWordOf(const TiffPage *page, uint32_t number, uint32_t fallback) {
  const Tag *tag = ListFind(CodecTags(page), number);
  return tag != nullptr ? TagOneLong(tag) : fallback;
}

// An old-style JPEG page whose interchange header lies apart from its first
// strip delivers that header first.
bool HasSeparateHeader(const TiffPage *page, const PageTagSlots &slots, uint32_t *headerOffset) {
  uint32_t firstOffset = 0;
  const Tag *format = ListFind(CodecTags(page), JPEGInterchangeFormat);
  if (!IsOldStyleJpeg(page)) return false;
  if (format == nullptr || !TagLongAt(format, 0, headerOffset)) return false;
  return !TagLongAt(slots.stripOffsets, 0, &firstOffset) || *headerOffset != firstOffset;
}

// A page with its JPEG tables but no interchange stream gets a header made
// for it, unless it is read raw.
bool WantsMadeHeader(const TiffPage *page) {
  return (CodecOpenMode(page) & MODE_RAW) == 0 && TiffJpegNeedsMadeHeader(page);
}

// The made-up DRI byte for the given count of bytes left (6 down to 1).
uint8_t DriByte(const TiffPage *page, int32_t left) {
  static constexpr uint8_t kFixed[] = {0, 0, 0x04, 0x00, 0xDD, 0xFF};
  if (left > 2) return kFixed[left - 1];
  uint16_t interval = TiffRestartInterval(page);
  return left == 2 ? uint8_t(interval >> 8) : uint8_t(interval);
}

// The marker after the next strip: restartStep intervals on (one for strips
// that are one restart interval each), counting 0xFFD0 to 0xFFD7 round.
void AdvanceRestartMarker(PageJpegJoiner &joiner) {
  uint32_t step = joiner.restartStep;
  uint32_t done = joiner.restartMarker == 0 ? 0 : joiner.restartMarker - 0xFFCF;
  joiner.restartMarker = uint16_t(0xFFD0 + (done + step - 1) % 8);
  joiner.markerPending = kMarkerOwed;
}

// The first unit of the stream may be a header: made from the tables
// (delivered from memory), or read from the file apart from the strips.
// 1 when it starts one (*fromFile: its offset, or none for a made one), 0
// when the first strip comes first, -1 on failure (status set).
int32_t StartHeader(TiffPage *page, PageJpegJoiner &joiner, const PageTagSlots &slots,
                    uint32_t *position, bool *fromFile) {
  PageReadCursor &cursor = CodecReadCursor(page);
  if (WantsMadeHeader(page)) {
    int32_t status =
        TiffJpegMakeHeader(page, &joiner.madeHeader, &joiner.madeHeaderSize, &joiner.restartStep);
    if (status == 0) {
      // Delivered from memory; the strips follow as the header's scan.
      cursor.bytesLeft = int32_t(joiner.madeHeaderSize);
      joiner.jpegRestarts = joiner.restartStep != 0 ? 1 : 0;
      if (joiner.restartStep == 0) joiner.restartStep = 1;
      joiner.jpegHeaderState = kHeaderDelivering;
      *fromFile = false;
      return 1;
    }
    // Tags that describe no stream one header can introduce: the data as stored.
    joiner.madeHeader = nullptr;
    joiner.restartStep = 1;
    if (status != ERR_NOT_SUPPORTED) return CodecFailed(page, status);
  }
  if (!HasSeparateHeader(page, slots, position)) return 0;
  cursor.bytesLeft = int32_t(StoredWordOf(page, JPEGInterchangeFormatLength, 0));
  if (cursor.bytesLeft < 0) cursor.bytesLeft = 0;
  uint32_t strips = slots.stripOffsets != nullptr ? TagCount(slots.stripOffsets) : 0;
  if (strips > 1) {
    // Several strips joined need a restart interval and markers; the
    // segment counts as the header's last six bytes.
    cursor.bytesLeft =
        cursor.bytesLeft > INT32_MAX - kDriSize ? INT32_MAX : cursor.bytesLeft + kDriSize;
    joiner.jpegRestarts = 1;
  }
  joiner.jpegHeaderState = kHeaderDelivering;
  *fromFile = true;
  return 1;
}

// Starts the next strip (or the header). Returns 1 when reading goes on in
// this call, 0 when the call must return got now, -1 on failure (status set),
// and sets *boundary when the call must return the boundary result 0.
int32_t StartUnit(TiffPage *page, PageJpegJoiner &joiner, int32_t got, bool *boundary) {
  PageReadCursor &cursor = CodecReadCursor(page);
  // Taken afresh for every strip: the host may have replaced or removed tags
  // of the list since the last one.
  const PageTagSlots slots = CodecSlots(page);
  const PageUnits units = TiffPageUnits(slots);
  if (joiner.jpegHeaderState == kHeaderDelivering) {
    // The header is used up; its strip follows in the same call.
    joiner.jpegHeaderState = kHeaderDelivered;
  } else {
    if (got > 0) return 0; // one call never mixes the bytes of two strips
    cursor.stripIndex += 1;
  }
  uint64_t position = 0;
  bool fromFile = true;
  int32_t header = 0;
  if (joiner.jpegHeaderState == kNoHeader && cursor.stripIndex == 0) {
    uint32_t headerPosition = 0;
    header = StartHeader(page, joiner, slots, &headerPosition, &fromFile);
    position = headerPosition;
    if (header < 0) return -1;
    if (header > 0 && !fromFile) return 1;
  }
  if (header == 0 && !TiffReadUnitExtent(page, units, &position)) {
    // A made stream whose data lacks its end-of-image marker gets one, in
    // place of the restart marker the last strip left owed.
    if (joiner.madeHeader != nullptr && !joiner.trailerDone && joiner.lastTwo != 0xFFD9) {
      joiner.trailerDone = true;
      joiner.inTrailer = true;
      joiner.markerPending = 0;
      cursor.bytesLeft = sizeof kEndOfImage;
      return 1;
    }
    cursor.bytesLeft = -1;
    if (got > 0) return 0;
    return CodecFailed(page, ERR_END_OF_DATA);
  }
  // An empty strip in a joined stream still counts one restart interval: the
  // marker in front of the next strip with bytes skips its number.
  if (cursor.bytesLeft == 0 && joiner.jpegHeaderState == kHeaderDelivered &&
      joiner.jpegRestarts != 0)
    AdvanceRestartMarker(joiner);
  return TiffReadEnterUnit(page, position, units.tiled, boundary);
}

} // namespace

uint16_t TiffRestartInterval(const TiffPage *page) {
  uint32_t width = StoredWordOf(page, ImageWidth, 0);
  uint32_t samples = StoredWordOf(page, SamplesPerPixel, 1);
  uint32_t rows = StoredWordOf(page, RowsPerStrip, 0);
  // Without YCbCrSubSampling, several samples are subsampled 2 by 2, the
  // TIFF 6.0 default; one sample is not subsampled.
  uint32_t horizontal = samples == 1 ? 1 : 2;
  uint32_t vertical = horizontal;
  if (const Tag *sampling = ListFind(CodecTags(page), YCbCrSubSampling)) {
    vertical = 1;
    TagLongAt(sampling, 0, &horizontal);
    // With vertical subsampling an MCU is 8 times that many rows high.
    uint32_t factor;
    if (TagLongAt(sampling, 1, &factor) && (factor == 2 || factor == 4)) vertical = factor;
  }
  uint32_t mcuWidth = horizontal == 2 ? 16 : horizontal == 3 ? 24 : horizontal == 4 ? 32 : 8;
  uint64_t columns = (uint64_t{width} + mcuWidth - 1) / mcuWidth;
  return uint16_t(columns * (rows / (8 * vertical)));
}

int32_t OjpegRead(TiffPage *page, uint8_t *out, int32_t length) {
  PageReadCursor &cursor = CodecReadCursor(page);
  PageJpegJoiner &joiner = OjpegOf(page)->joiner;
  int32_t got = 0;
  while (length - got > 0) {
    if (cursor.bytesLeft == 0) {
      bool boundary = false;
      int32_t started = StartUnit(page, joiner, got, &boundary);
      if (started <= 0) return started < 0 ? -1 : got;
      if (boundary) return 0;
    }
    const bool madeHeader =
        joiner.jpegHeaderState == kHeaderDelivering && joiner.madeHeader != nullptr;
    bool inHeader =
        joiner.jpegHeaderState == kHeaderDelivering && joiner.jpegRestarts != 0 && !madeHeader;

    // A marker goes in front of a strip's bytes: an empty strip leaves it owed.
    if (joiner.markerPending == kMarkerOwed && cursor.bytesLeft > 0) {
      out[got++] = 0xFF;
      joiner.markerPending = kMarkerByteOwed;
    }
    if (joiner.markerPending == kMarkerByteOwed && length - got > 0) {
      out[got++] = uint8_t(joiner.restartMarker);
      joiner.markerPending = 0;
    }
    int32_t room = length - got;
    if (room <= 0) return got;

    int32_t fromFile = cursor.bytesLeft;
    if (inHeader) fromFile = fromFile > kDriSize ? fromFile - kDriSize : 0;
    int32_t n = room < fromFile ? room : fromFile;
    if (n > 0 && (madeHeader || joiner.inTrailer)) {
      const uint8_t *made = madeHeader ? joiner.madeHeader : kEndOfImage;
      uint32_t size = madeHeader ? joiner.madeHeaderSize : uint32_t{sizeof kEndOfImage};
      __builtin_memcpy(out + got, made + (size - uint32_t(cursor.bytesLeft)), uint32_t(n));
      cursor.bytesLeft -= n;
      got += n;
    } else if (n > 0) {
      if (TiffReadUnitBytes(page, out + got, n) != 0) return -1;
      got += n;
      joiner.lastTwo = uint16_t(n >= 2 ? out[got - 2] << 8 | out[got - 1]
                                       : (joiner.lastTwo << 8) | out[got - 1]);
    }
    if (inHeader) {
      while (length - got > 0 && cursor.bytesLeft > 0 && cursor.bytesLeft <= kDriSize) {
        out[got++] = DriByte(page, cursor.bytesLeft);
        cursor.bytesLeft -= 1;
      }
    }
    // No marker follows the last strip: it is owed only until the next
    // strip starts, and the end of the data never comes to deliver it.
    if (joiner.jpegHeaderState == kHeaderDelivered && joiner.jpegRestarts != 0 &&
        cursor.bytesLeft == 0 && n > 0)
      AdvanceRestartMarker(joiner);
  }
  return got;
}

} // namespace kem
