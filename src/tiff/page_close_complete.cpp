// Page close, first steps: the byte count of the strip still open, the tags a
// new page gets from its data (ImageLength, RowsPerStrip, BitsPerSample per
// sample, PhotometricInterpretation), the orientation back to its file value
// and the tags a codec completes from the data it saw written.
#include "platform/memory.h"
#include "tiff/page_close.h"
#include "tiff/page_codec.h"
#include "tiff/page_write.h"

namespace kem {

namespace {

// Element 0 of the page's tag converted to a LONG (TagFirstLongOr), fallback
// when the tag is absent or holds no element.
uint32_t ElementZeroOf(const TiffPage *page, uint32_t number, uint32_t fallback) {
  return TagFirstLongOr(ListFind(page->tags, number), fallback);
}

int32_t SetPageValue(TiffPage *page, uint32_t number, uint32_t type, uint32_t value) {
  Tag *tag = TiffPageTagOrNew(page, number, type);
  if (tag == nullptr) return ERR_NO_MEMORY;
  return TagSetData(tag, 0, LONG, 1, &value);
}

// Row size from the tags as they are now: the host sets ImageWidth,
// BitsPerSample and the rest after the page was opened. Planar RGB data is
// counted plane by plane. 0 when the compression has no row size or the row
// does not fit 31 bits.
int32_t CloseRowBytes(const TiffPage *page) {
  const PageTagSlots slots = TiffPageFindSlots(page);
  uint64_t samples = TagFirstLongOr(slots.samplesPerPixel, 1);
  uint32_t planar = TagFirstLongOr(slots.planarConfig, 1);
  if (samples != 3 || (planar != 2 && planar != 5000)) return TiffPageRowBytes(slots);
  uint64_t bits =
      uint64_t{TagFirstLongOr(slots.bitsPerSample, 1)} * TagFirstLongOr(slots.imageWidth, 0);
  uint64_t bytes;
  switch (TagFirstLongOr(slots.compression, 1)) {
    case 1:
      bytes = (bits + 7) / 8 * samples;
      break;
    case 32771:
      bytes = (bits + 15) / 16 * samples * 2;
      break;
    case 50001:
      bytes = (bits + 31) / 32 * samples * 4;
      break;
    default:
      return 0;
  }
  return bytes > INT32_MAX ? 0 : int32_t(bytes);
}

// BitsPerSample given once for several samples holds for each of them.
int32_t FillBitsPerSample(TiffPage *page) {
  Tag *bits = ListFind(page->tags, BitsPerSample);
  uint32_t samples = ElementZeroOf(page, SamplesPerPixel, 1);
  uint32_t first;
  // SamplesPerPixel is a SHORT in TIFF 6.0: no more elements than that.
  if (samples > 0xFFFF) samples = 0xFFFF;
  if (bits == nullptr || samples <= 1 || TagCount(bits) >= samples ||
      !TagLongAt(bits, 0, &first))
    return 0;
  uint32_t missing = samples - TagCount(bits);
  ScratchArray<uint32_t> values;
  if (!values.Allocate(missing)) return ERR_NO_MEMORY;
  for (uint32_t &value : values) value = first;
  return TagSetData(bits, TagCount(bits), LONG, missing, values.data());
}

// Tiles are padded to whole tiles (TIFF 6.0, section 15), so the bytes of a
// tiled page do not count its rows: its ImageLength is the host's.
bool IsTiled(const TiffPage *page) {
  constexpr uint32_t kTileWidth = 322;
  return ListFind(page->tags, TileOffsets) != nullptr || ListFind(page->tags, kTileWidth) != nullptr;
}

void RemoveTag(TiffPage *page, uint32_t number) {
  Tag *tag = ListFind(page->tags, number);
  if (tag != nullptr && ListRemove(page->tags, number) == 0) TagFree(tag);
}

// The rows of each strip of a page of several strips whose RowsPerStrip is
// 0 (page open's default): the rows of every strip but the last, from their
// byte counts where rows have a size and the data is one plane, else from
// ImageLength and the strips of a plane. 0 when the strips written fit no
// RowsPerStrip.
uint32_t RowsPerStripFromStrips(const TiffPage *page, const Tag *offsets, int32_t rowBytes) {
  const uint32_t strips = TagCount(offsets);
  const uint32_t samples = ElementZeroOf(page, SamplesPerPixel, 1);
  const uint32_t planes = ElementZeroOf(page, PlanarConfiguration, 1) == 2 && samples > 1 ? samples : 1;
  const uint64_t length = ElementZeroOf(page, ImageLength, 0);
  if (strips % planes != 0 || length == 0) return 0;
  const uint64_t perPlane = strips / planes;
  uint64_t rows = (length + perPlane - 1) / perPlane;
  if (rowBytes != 0 && planes == 1) {
    const Tag *counts = ListFind(page->tags, StripByteCounts);
    uint32_t first = 0, count = 0;
    if (!TagLongAt(counts, 0, &first) || first == 0 || first % uint32_t(rowBytes) != 0) return 0;
    for (uint32_t i = 1; i + 1 < strips; ++i)
      if (!TagLongAt(counts, i, &count) || count != first) return 0;
    rows = first / uint32_t(rowBytes);
  }
  return (length + rows - 1) / rows == perPlane ? uint32_t(rows) : 0;
}

// RowsPerStrip is never written as 0 (readers divide by it): one strip holds
// the whole image, several get their rows from what was written (or the
// close is refused with ERR_OUT_OF_RANGE), and a page without rows (no data,
// or too few bytes for one row) or a tiled page leaves the tag out (readers
// then take one strip for all rows). A value the host set stays as it is.
int32_t CompleteRowsPerStrip(TiffPage *page, int32_t rowBytes) {
  const Tag *offsets = ListFind(page->tags, StripOffsets);
  const uint32_t length = ElementZeroOf(page, ImageLength, 0);
  const uint32_t strips = offsets != nullptr ? TagCount(offsets) : 0;
  if (strips == 1 && length != 0 && !IsTiled(page))
    return SetPageValue(page, RowsPerStrip, LONG, length);
  uint32_t rows;
  if (!TagLongAt(ListFind(page->tags, RowsPerStrip), 0, &rows) || rows != 0) return 0;
  if (strips <= 1 || length == 0 || IsTiled(page)) {
    RemoveTag(page, RowsPerStrip);
    return 0;
  }
  rows = RowsPerStripFromStrips(page, offsets, rowBytes);
  return rows == 0 ? ERR_OUT_OF_RANGE : SetPageValue(page, RowsPerStrip, LONG, rows);
}

int32_t CompleteNewPage(TiffPage *page) {
  int32_t rowBytes = IsTiled(page) ? 0 : CloseRowBytes(page);
  int32_t status = 0;
  if (rowBytes != 0)
    status = SetPageValue(page, ImageLength, LONG, uint32_t(page->write.totalBytes / rowBytes));
  if (status == 0) status = CompleteRowsPerStrip(page, rowBytes);
  if (status == 0) status = FillBitsPerSample(page);
  // RGB only where the host left the value page open gave (0) or none: an
  // old-style JPEG page marked YCbCr (6), say, keeps what the host chose.
  if (status == 0 && ElementZeroOf(page, SamplesPerPixel, 1) == 3 &&
      ElementZeroOf(page, PhotometricInterpretation, 0) == 0)
    status = SetPageValue(page, PhotometricInterpretation, SHORT, 2);
  return status;
}

// Back to the file value; the mapping alone is no change of the page.
void OrientToFile(TiffPage *page) {
  Tag *orientation = ListFind(page->tags, Orientation);
  uint32_t value;
  if (!TagLongAt(orientation, 0, &value) || value < 1 || value > 8) return;
  uint32_t flags = TagFlags(orientation);
  uint32_t mapped = ORIENT_TO_FILE[value - 1];
  TagSetData(orientation, 0, LONG, 1, &mapped);
  TagSetFlags(orientation, flags);
}

}  // namespace

int32_t ClosePrepareTags(TiffPage *page, CloseJpeg *jpeg) {
  if (PageIsWriting(page)) {
    const PageWriteCursor &cursor = page->write;
    if (cursor.stripBytesWritten != 0 && cursor.stripIndex >= 0) {
      Tag *counts = TiffPageTagOrNew(page, StripByteCounts, LONG);
      if (counts == nullptr) return ERR_NO_MEMORY;
      uint32_t bytes = uint32_t(cursor.stripBytesWritten);
      int32_t status = TagSetData(counts, uint32_t(cursor.stripIndex), LONG, 1, &bytes);
      if (status != 0) return status;
    }
    int32_t status = CompleteNewPage(page);
    if (status != 0) return status;
  }
  OrientToFile(page);
  if (!PageIsWriting(page)) return 0;
  // A codec's completion: the tags of what its observer found in the data.
  int32_t status = TiffPageAttachCodec(page);
  if (status != 0) return status;
  if (page->codec != nullptr && page->codec->ops->complete != nullptr)
    jpeg->apply = page->codec->ops->complete(page, &jpeg->strip, &jpeg->offset);
  return 0;
}

void CloseApplyJpegOffset(TiffPage *page, const CloseJpeg &jpeg) {
  if (!jpeg.apply) return;
  if (Tag *offsets = ListFind(page->tags, StripOffsets))
    TagSetData(offsets, jpeg.strip, LONG, 1, &jpeg.offset);
}

}  // namespace kem
