// Page data read: the stored bytes strip after strip (or tile after tile),
// a zero-length result at each boundary. A page with a codec (page_codec.h)
// reads through the codec's data source, which wraps the strip reader here.
// Also the value query, which reads values left in the file.
#include "tiff/page_read.h"

#include "tiff/page_codec.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {

PageUnits TiffPageUnits(const PageTagSlots &slots) {
  if (slots.tileByteCounts != nullptr) return {slots.tileByteCounts, slots.tileOffsets, true};
  return {slots.stripByteCounts, slots.stripOffsets, false};
}

bool TiffReadUnitExtent(TiffPage *page, const PageUnits &units, uint64_t *position) {
  PageReadCursor &cursor = page->read;
  uint32_t count = 0;
  if (!TagLongAt(units.counts, uint32_t(cursor.stripIndex), &count) ||
      !TagOffsetAt(units.offsets, uint32_t(cursor.stripIndex), position))
    return false;
  // A negative stored count reads to the end of the file.
  cursor.bytesLeft = int32_t(count) < 0 ? INT32_MAX : int32_t(count);
  return true;
}

int32_t TiffReadEnterUnit(TiffPage *page, uint64_t position, bool tiled, bool *boundary) {
  PageReadCursor &cursor = page->read;
  // An empty unit (a sparse file's unwritten block, whose offset is often 0)
  // is delivered as its boundary result alone and reading goes on.
  if (cursor.bytesLeft != 0) {
    int32_t status = TiffSeekExact(page->doc, position);
    if (status < 0) return TiffPageDataFailed(page, status);
    cursor.filePos = position;
  }
  if (cursor.stripIndex != 0) {
    *boundary = true;
    // Tiles owe a second zero-length result.
    if (tiled) cursor.zeroPending = 1;
  }
  return 1;
}

int32_t TiffReadUnitBytes(TiffPage *page, uint8_t *out, int32_t n) {
  PageReadCursor &cursor = page->read;
  int32_t status = TiffReadBytes(page->doc, out, uint32_t(n));
  if (status != 0) return TiffPageDataFailed(page, status);
  cursor.bytesLeft -= n;
  cursor.filePos += uint32_t(n);
  return 0;
}

int32_t TiffReadNextUnit(TiffPage *page, bool *boundary) {
  PageReadCursor &cursor = page->read;
  cursor.stripIndex += 1;
  // Taken afresh for every unit: the host may have replaced or removed tags
  // of the list since the last one.
  const PageUnits units = TiffPageUnits(TiffPageFindSlots(page));
  uint64_t position = 0;
  if (!TiffReadUnitExtent(page, units, &position)) {
    cursor.bytesLeft = -1;
    return TiffPageDataFailed(page, ERR_END_OF_DATA);
  }
  return TiffReadEnterUnit(page, position, units.tiled, boundary);
}

namespace {

int32_t ReadPlain(TiffPage *page, uint8_t *out, int32_t length) {
  PageReadCursor &cursor = page->read;
  int32_t got = 0;
  while (length - got > 0) {
    if (cursor.bytesLeft == 0) {
      if (got > 0) return got;  // one call never mixes the bytes of two units
      bool boundary = false;
      if (TiffReadNextUnit(page, &boundary) < 0) return -1;
      if (boundary) return 0;
    }
    int32_t n = length - got < cursor.bytesLeft ? length - got : cursor.bytesLeft;
    if (n > 0) {
      if (TiffReadUnitBytes(page, out + got, n) != 0) return -1;
      got += n;
    }
  }
  return got;
}

} // namespace

int32_t TiffPageRead(TiffPage *page, void *buffer, int32_t length) {
  TiffDoc *doc = page->doc;
  PageReadCursor &cursor = page->read;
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
  // The stream's start takes in a Compression the host set after open.
  if (cursor.stripIndex == -1 && page->codec == nullptr) {
    int32_t status = TiffPageAttachCodec(page);
    if (status != 0) return TiffPageDataFailed(page, status);
  }
  uint8_t *out = static_cast<uint8_t *>(buffer);
  if (page->codec != nullptr && page->codec->ops->read != nullptr)
    return page->codec->ops->read(page, out, length);
  return ReadPlain(page, out, length);
}

int32_t TiffPageGetData(TiffPage *page, const Tag *tag, uint32_t first, uint32_t type,
                        uint32_t count, void *buffer) {
  if (tag == nullptr) return ERR_NO_TAG;
  if ((TagFlags(tag) & TAG_DEFERRED) == 0) return TagGetData(tag, first, type, count, buffer);
  TiffDoc *doc = page->doc;
  // A deferred value: raw bytes from the file, in the file's byte order.
  const uint64_t at = SaturatingEnd(TagDeferredOffset(tag), first);
  int32_t status = TiffSeekExact(doc, at);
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
