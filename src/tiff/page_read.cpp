// Page data read: the stored bytes strip after strip (or tile after tile),
// a zero-length result at each boundary, and for old-style JPEG pages
// (Compression 6) one continuous JPEG stream made of the separately stored
// interchange header, a restart-interval segment and restart markers between
// the strips. Also the value query, which reads values left in the file.
#include "tiff/jpeg_header.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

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
  const Tag *tag = ListFind(page->tags, number);
  return tag != nullptr ? TagOneLong(tag) : fallback;
}

// The data units of the page: tiles when it has TileByteCounts, else strips.
struct Units {
  const Tag *counts;
  const Tag *offsets;
  bool tiled;
};

Units PageUnits(const PageTagSlots &slots) {
  if (slots.tileByteCounts != nullptr) return {slots.tileByteCounts, slots.tileOffsets, true};
  return {slots.stripByteCounts, slots.stripOffsets, false};
}

// An old-style JPEG page whose interchange header lies apart from its first
// strip delivers that header first.
bool HasSeparateHeader(const TiffPage *page, const PageTagSlots &slots, uint32_t *headerOffset) {
  uint32_t firstOffset = 0;
  const Tag *format = ListFind(page->tags, JPEGInterchangeFormat);
  if (!IsOldStyleJpeg(page)) return false;
  if (format == nullptr || !TagLongAt(format, 0, headerOffset)) return false;
  return !TagLongAt(slots.stripOffsets, 0, &firstOffset) || *headerOffset != firstOffset;
}

// A page with its JPEG tables but no interchange stream gets a header made
// for it, unless it is read raw.
bool WantsMadeHeader(const TiffPage *page) {
  return (page->mode & MODE_RAW) == 0 && TiffJpegNeedsMadeHeader(page);
}

// The made-up DRI byte for the given count of bytes left (6 down to 1).
uint8_t DriByte(const TiffPage *page, int32_t left) {
  static constexpr uint8_t kFixed[] = {0, 0, 0x04, 0x00, 0xDD, 0xFF};
  if (left > 2) return kFixed[left - 1];
  uint16_t interval = TiffRestartInterval(page);
  return left == 2 ? uint8_t(interval >> 8) : uint8_t(interval);
}

void AdvanceRestartMarker(PageJpegJoiner &joiner);

// Starts the next strip (or the header). Returns 1 when reading goes on in
// this call, 0 when the call must return got now, -1 on failure (status set),
// and sets *boundary when the call must return the boundary result 0.
int32_t StartUnit(TiffPage *page, int32_t got, bool *boundary) {
  TiffDoc *doc = page->doc;
  PageReadCursor &cursor = page->read;
  PageJpegJoiner &joiner = page->joiner;
  // Taken afresh for every strip: the host may have replaced or removed tags
  // of the list since the last one.
  const PageTagSlots slots = TiffPageFindSlots(page);
  Units units = PageUnits(slots);
  uint32_t position;
  if (joiner.jpegHeaderState == kHeaderDelivering) {
    // The header is used up; its strip follows in the same call.
    joiner.jpegHeaderState = kHeaderDelivered;
  } else {
    if (got > 0) return 0; // one call never mixes the bytes of two strips
    cursor.stripIndex += 1;
  }
  uint32_t headerOffset = 0;
  if (joiner.jpegHeaderState == kNoHeader && cursor.stripIndex == 0 && WantsMadeHeader(page)) {
    int32_t status =
        TiffJpegMakeHeader(page, &joiner.madeHeader, &joiner.madeHeaderSize, &joiner.restartStep);
    if (status == 0) {
      // Delivered from memory; the strips follow as the header's scan.
      cursor.bytesLeft = int32_t(joiner.madeHeaderSize);
      joiner.jpegRestarts = joiner.restartStep != 0 ? 1 : 0;
      if (joiner.restartStep == 0) joiner.restartStep = 1;
      joiner.jpegHeaderState = kHeaderDelivering;
      return 1;
    }
    // Tags that describe no stream one header can introduce: the data as stored.
    joiner.madeHeader = nullptr;
    joiner.restartStep = 1;
    if (status != ERR_NOT_SUPPORTED) return TiffPageDataFailed(page, status);
  }
  if (joiner.jpegHeaderState == kNoHeader && cursor.stripIndex == 0 &&
      HasSeparateHeader(page, slots, &headerOffset)) {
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
    position = headerOffset;
  } else {
    uint32_t count = 0;
    if (!TagLongAt(units.counts, uint32_t(cursor.stripIndex), &count) ||
        !TagLongAt(units.offsets, uint32_t(cursor.stripIndex), &position)) {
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
      return TiffPageDataFailed(page, ERR_END_OF_DATA);
    }
    // A negative stored count reads to the end of the file.
    cursor.bytesLeft = int32_t(count) < 0 ? INT32_MAX : int32_t(count);
  }
  if (cursor.bytesLeft == 0) {
    // An empty unit (a sparse file's unwritten block, whose offset is often
    // 0) is delivered as its boundary result alone and reading goes on. In a
    // joined stream it still counts one restart interval: the marker in
    // front of the next strip with bytes skips its number.
    if (joiner.jpegHeaderState == kHeaderDelivered && joiner.jpegRestarts != 0)
      AdvanceRestartMarker(joiner);
  } else {
    int32_t status = TiffSeekExact(doc, position);
    if (status < 0) return TiffPageDataFailed(page, status);
    cursor.filePos = position;
  }
  if (cursor.stripIndex != 0) {
    *boundary = true;
    // Tiles owe a second zero-length result.
    if (units.tiled) cursor.zeroPending = 1;
  }
  return 1;
}

// The marker after the next strip: restartStep intervals on (one for strips
// that are one restart interval each), counting 0xFFD0 to 0xFFD7 round.
void AdvanceRestartMarker(PageJpegJoiner &joiner) {
  uint32_t step = joiner.restartStep;
  uint32_t done = joiner.restartMarker == 0 ? 0 : joiner.restartMarker - 0xFFCF;
  joiner.restartMarker = uint16_t(0xFFD0 + (done + step - 1) % 8);
  joiner.markerPending = kMarkerOwed;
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
  if (const Tag *sampling = ListFind(page->tags, YCbCrSubSampling)) {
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

int32_t TiffPageRead(TiffPage *page, void *buffer, int32_t length) {
  TiffDoc *doc = page->doc;
  PageReadCursor &cursor = page->read;
  PageJpegJoiner &joiner = page->joiner;
  // Only pages opened for reading have data to hand out.
  if (PageIsWriting(page)) return TiffPageDataFailed(page, ERR_ACCESS);
  if (cursor.bytesLeft == -1) return TiffPageDataFailed(page, ERR_END_OF_DATA);
  if (cursor.zeroPending != 0) {
    cursor.zeroPending = 0;
    return 0;
  }
  // Every read resumes at its own place, whatever else moved the file.
  if (cursor.filePos != 0) {
    int32_t status = TiffSeekExact(doc, cursor.filePos);
    if (status < 0) return TiffPageDataFailed(page, status);
  }
  if (length <= 0) return 0;
  if (buffer == nullptr) return TiffPageDataFailed(page, ERR_OUT_OF_RANGE);

  uint8_t *out = static_cast<uint8_t *>(buffer);
  int32_t got = 0;
  while (length - got > 0) {
    if (cursor.bytesLeft == 0) {
      bool boundary = false;
      int32_t started = StartUnit(page, got, &boundary);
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
      int32_t status = TiffReadBytes(doc, out + got, uint32_t(n));
      if (status != 0) return TiffPageDataFailed(page, status);
      cursor.bytesLeft -= n;
      cursor.filePos += uint32_t(n);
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

int32_t TiffPageGetData(TiffPage *page, const Tag *tag, uint32_t first, uint32_t type,
                        uint32_t count, void *buffer) {
  if (tag == nullptr) return ERR_NO_TAG;
  if ((TagFlags(tag) & TAG_DEFERRED) == 0) return TagGetData(tag, first, type, count, buffer);
  TiffDoc *doc = page->doc;
  // A deferred value: raw bytes from the file, in the file's byte order.
  uint64_t at = uint64_t{TagOneLong(tag)} + first;
  int32_t status = at > INT32_MAX ? ERR_SEEK : TiffSeekExact(doc, uint32_t(at));
  if (status < 0) {
    doc->position = -1;
    doc->lastStatus = ERR_SEEK;
    return ERR_SEEK;
  }
  if (count == 0) return 0;
  if (buffer == nullptr) return ERR_OUT_OF_RANGE;
  status = TiffReadBytes(doc, buffer, count);
  if (status != 0) doc->lastStatus = status;
  return status;
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageRead(KemTiffPage handle, void *buffer,
                                                          int32_t length) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return -1;
  DocumentCheck check(page->doc, __func__);
  return TiffPageRead(page, buffer, length);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageGetData(KemTiffPage handle, KemtTag tag,
                                                             uint32_t first, uint32_t type,
                                                             uint32_t count, void *buffer) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(page->doc, __func__);
  return TiffPageGetData(page, TagFromHandle(tag), first, type, count, buffer);
}
