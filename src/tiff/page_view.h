// The parts of a page record that a codec may see besides its own state
// (page_codec.h hands them out): the read and write cursors, the tag slots,
// and the tag numbers and value helpers the driver interprets tags with.
#pragma once

#include <cstdint>

#include "core/tag.h"
#include "core/tag_list.h"
#include "kemtiffn.h"

namespace kem {

// Where reading a page stands. Only the strip reader (page_read.cpp) and a
// codec's data source that wraps it write it.
struct PageReadCursor {
  int32_t stripIndex = -1;   // strip (or tile) being read; -1 before the first
  int32_t bytesLeft = 0;     // bytes of it not yet delivered; -1 once the data is exhausted
  uint32_t zeroPending = 0;  // nonzero: the next read owes one more zero-length result (tiles)
  uint64_t filePos = 0;      // file offset of the next byte to read; 0 before the first
  // Back to before the first strip; filePos stays, so a read seeks afresh.
  void Restart() {
    stripIndex = -1;
    bytesLeft = 0;
    zeroPending = 0;
  }
};

// A page's first strip of up to kMostHeld bytes (local files) is kept back
// until close. Its buffer has kHeldFront bytes in front of the strip and
// kHeldRoom from the strip's start on, so that the page's directory and
// values, in the room in front of the strip or right behind it, are made in
// place and go out with it in one write.
inline constexpr uint32_t kMostHeld = 16 * 1024;
inline constexpr uint32_t kHeldFront = 1024;
inline constexpr uint32_t kHeldRoom = kMostHeld + 2048;

// Where writing a page stands. Only page_write.cpp writes it (page open
// through TiffPageStartWriting); page close reads it to end the open strip.
struct PageWriteCursor {
  int32_t stripIndex = -1;        // strip being written; -1 before the first write
  int32_t stripBytesWritten = 0;  // bytes written to that strip; 0: no strip open
  int32_t totalBytes = 0;         // bytes written to the page, all strips
  uint64_t filePos = 0;           // file offset where the next byte goes
  // Offset of the first strip this page wrote behind a kStripReserve room
  // (directory-before-data layout), 0 when none; only that room may take the
  // page's directory.
  uint64_t reservedStrip = 0;
  // The status of a data write that failed, 0 when none. Such a page is
  // unusable: later writes are refused and close links nothing.
  int32_t writeFailure = 0;
  // A small first strip of a local file kept back to go out in one write
  // with the page's directory (page_write.cpp): its bytes (held, allocated),
  // how many, and where they go (kHeldRoom bytes of room). The document's
  // end counts them already.
  // heldBlock is the allocation, kHeldFront bytes in front of held.
  uint8_t *heldBlock = nullptr;
  uint8_t *held = nullptr;
  uint32_t heldBytes = 0;
  uint64_t heldAt = 0;
  // Back to before the first strip; filePos, reservedStrip and writeFailure
  // stay (held bytes are given up by TiffPageReset first).
  void Restart() {
    stripIndex = -1;
    stripBytesWritten = 0;
    totalBytes = 0;
  }
};

// The page's tags that reading, the corrections and close interpret, looked
// up in page->tags (null when absent). A snapshot: it is valid only until the
// tag list changes (an insert or remove by the library, or any host call in
// between), so it is taken by TiffPageFindSlots in the function that uses it
// and never kept in a record.
struct PageTagSlots {
  Tag *stripByteCounts = nullptr;
  Tag *stripOffsets = nullptr;
  Tag *bitsPerSample = nullptr;
  Tag *samplesPerPixel = nullptr;
  Tag *compression = nullptr;
  Tag *imageWidth = nullptr;
  Tag *imageLength = nullptr;
  Tag *rowsPerStrip = nullptr;
  Tag *photometric = nullptr;
  Tag *tileByteCounts = nullptr;
  Tag *tileOffsets = nullptr;
  Tag *planarConfig = nullptr;
  Tag *fillOrder = nullptr;
  Tag *t4Options = nullptr;
  Tag *t6Options = nullptr;
};

// TIFF tag numbers the driver interprets (the public names, without "Tag").
enum TiffTagNumber : uint32_t {
  NewSubfileType = NewSubfileTypeTag,
  ImageWidth = ImageWidthTag,
  ImageLength = ImageLengthTag,
  BitsPerSample = BitsPerSampleTag,
  Compression = CompressionTag,
  PhotometricInterpretation = PhotometricInterpretationTag,
  FillOrder = FillOrderTag,
  StripOffsets = StripOffsetsTag,
  Orientation = OrientationTag,
  SamplesPerPixel = SamplesPerPixelTag,
  RowsPerStrip = RowsPerStripTag,
  StripByteCounts = StripByteCountsTag,
  XResolution = XResolutionTag,
  YResolution = YResolutionTag,
  PlanarConfiguration = PlanarConfigurationTag,
  T4Options = T4OptionsTag,
  T6Options = T6OptionsTag,
  ResolutionUnit = ResolutionUnitTag,
  ColorMap = ColorMapTag,
  TileOffsets = TileOffsetsTag,
  TileByteCounts = TileByteCountsTag,
  JPEGProc = JPEGProcTag,
  JPEGInterchangeFormat = JPEGInterchangeFormatTag,
  JPEGInterchangeFormatLength = JPEGInterchangeFormatLengthTag,
  JPEGQTables = JPEGQTablesTag,
  JPEGDCTables = JPEGDCTablesTag,
  JPEGACTables = JPEGACTablesTag,
  YCbCrSubSampling = YCbCrSubSamplingTag,
  PrivateDefaultsTag = 1792,
};

// Element index of a tag as a 32-bit number; false when there is none
// (absent tag, index past the count, value left in the file) or when an
// 8-byte element does not fit 32 bits, so that no offset or count beyond 4 GiB
// is ever taken for its low word.
inline bool TagLongAt(const Tag *tag, uint32_t index, uint32_t *value) {
  if (tag == nullptr) return false;
  // Element 0 of a value held in memory is its first value word, read as
  // TagGetData would deliver it, without the call.
  const uint32_t type = TagType(tag);
  if (index == 0 && TagCount(tag) != 0 && (TagFlags(tag) & TAG_DEFERRED) == 0 && type != ASCII &&
      !IsEightByteInteger(type)) {
    *value = TagOneLong(tag);
    return true;
  }
  if (!IsEightByteInteger(type)) return TagGetData(tag, index, LONG, 1, value) == 0;
  uint64_t wide = 0;
  if (TagGetData(tag, index, LONG8, 1, &wide) != 0 || wide > UINT32_MAX) return false;
  *value = uint32_t(wide);
  return true;
}
// Element index of an offset array (LONG, LONG8 or IFD8) in 64 bits; false
// when there is none.
inline bool TagOffsetAt(const Tag *tag, uint32_t index, uint64_t *value) {
  return tag != nullptr && TagGetData(tag, index, LONG8, 1, value) == 0;
}
inline uint32_t TagFirstLongOr(const Tag *tag, uint32_t fallback) {
  uint32_t value;
  return TagLongAt(tag, 0, &value) ? value : fallback;
}

}  // namespace kem
