// Page data write: the host's strips appended to the file as they come, with
// StripOffsets and StripByteCounts kept up to date, and a codec's observer
// (page_codec.h) shown the bytes once they are in the file.
#include "tiff/page_write.h"

#include "tiff/page_codec.h"
#include "tiff/tiff_doc_check.h"

namespace kem {

namespace {

// A write that did not reach the file: the page lacks data the host gave it,
// and so can never be linked (close returns this status instead).
int32_t Broken(TiffPage *page, int32_t status) {
  page->write.writeFailure = status;
  return TiffPageDataFailed(page, status);
}

void StoreStripElement(TiffPage *page, uint32_t number, uint64_t value) {
  // A failure to store leaves the element missing; the data is written all
  // the same and close writes what the arrays hold. An offset past 32 bits
  // (BigTIFF only) makes the array LONG8.
  Tag *tag = TiffPageTagOrNew(page, number, LONG);
  if (tag != nullptr && value > UINT32_MAX && TagType(tag) != LONG8)
    tag = TiffPageWidenTag(page, tag);
  if (tag != nullptr) TagSetData(tag, uint32_t(page->write.stripIndex), LONG8, 1, &value);
}

// Aligns the first data of a strip, writes the reserve in front of it and
// records its offset. A strip starts at the end of the file as it is now:
// another page of the document may have appended since this one last wrote.
int32_t StartStrip(TiffPage *page) {
  TiffDoc *doc = page->doc;
  PageWriteCursor &cursor = page->write;
  if (doc->fileEnd > 0 && uint64_t(doc->fileEnd) > cursor.filePos)
    cursor.filePos = uint64_t(doc->fileEnd);
  static const uint8_t kZeros[kStripReserve + 1] = {};
  uint32_t padding = (cursor.filePos & 1) + (doc->ifdBeforeData != 0 ? kStripReserve : 0);
  if (cursor.filePos + padding > TiffFileLimit(doc)) return ERR_OUT_OF_RANGE;
  // A local file's padding is a hole: the strip written past it extends the
  // file, and the bytes between read as zeros. A host's functions write them.
  const bool hole = TiffDefaultFunctions(doc);
  int32_t status = TiffSeekExact(doc, cursor.filePos + (hole ? padding : 0));
  if (status < 0) {
    doc->position = -1;
    return status;
  }
  if (!hole) status = TiffWriteBytes(doc, kZeros, padding);
  if (status < 0) {
    doc->position = -1;
    return status;
  }
  cursor.filePos += padding;
  if (doc->ifdBeforeData != 0 && cursor.reservedStrip == 0) cursor.reservedStrip = cursor.filePos;
  StoreStripElement(page, StripOffsets, cursor.filePos);
  return 0;
}

// Whether the first bytes of a strip go to the held bytes instead of the
// file: the first strip of a page of a local file, up to kMostHeld bytes.
bool Holds(const TiffPage *page, uint64_t bytes) {
  const PageWriteCursor &cursor = page->write;
  return cursor.stripIndex == 0 && bytes <= kMostHeld && !page->verbatim &&
         TiffDefaultFunctions(page->doc) &&
         (page->codec == nullptr || page->codec->ops->observeWrite == nullptr);
}

// Keeps length bytes back at the end of the held ones; false when there is
// no memory for them (they are then written as they come).
bool Hold(TiffPage *page, const void *buffer, uint32_t length) {
  PageWriteCursor &cursor = page->write;
  if (cursor.held == nullptr) {
    cursor.heldBlock = static_cast<uint8_t *>(RawAlloc(kHeldFront + kHeldRoom, false));
    if (cursor.heldBlock == nullptr) return false;
    cursor.held = cursor.heldBlock + kHeldFront;
    cursor.heldAt = cursor.filePos;
    cursor.heldBytes = 0;
  }
  __builtin_memcpy(cursor.held + cursor.heldBytes, buffer, length);
  cursor.heldBytes += length;
  return true;
}

}  // namespace

Tag *TiffPageWidenTag(TiffPage *page, Tag *tag) {
  Tag *wide = TagNew(TagNumber(tag), LONG8, TagFlags(tag));
  if (wide == nullptr) return nullptr;
  const uint32_t count = TagCount(tag);
  int32_t status = TagSetCount(wide, count);
  for (uint32_t i = 0; i < count && status == 0; ++i) {
    uint64_t value = 0;
    status = TagGetData(tag, i, LONG8, 1, &value);
    if (status == 0) status = TagSetData(wide, i, LONG8, 1, &value);
  }
  if (status != 0) {
    TagFree(wide);
    return nullptr;
  }
  return TiffPageInsertTag(page, wide) == 0 ? wide : nullptr;
}

int32_t TiffPageWriteHeld(TiffPage *page) {
  PageWriteCursor &cursor = page->write;
  if (cursor.held == nullptr) return 0;
  int32_t status = TiffSeekExact(page->doc, cursor.heldAt);
  if (status == 0) status = TiffWriteBytes(page->doc, cursor.held, cursor.heldBytes);
  RawFree(cursor.heldBlock);
  cursor.heldBlock = nullptr;
  cursor.held = nullptr;
  cursor.heldBytes = 0;
  if (status != 0) {
    page->doc->position = -1;
    cursor.writeFailure = status;
  }
  return status;
}

Tag *TiffPageTagOrNew(TiffPage *page, uint32_t number, uint32_t type) {
  Tag *tag = ListFind(page->tags, number);
  if (tag != nullptr) return tag;
  tag = TagNew(number, type, TAG_WRITE);
  if (TiffPageInsertTag(page, tag) != 0) return nullptr;
  return tag;
}

int32_t TiffPageStartWriting(TiffPage *page) {
  // New data is appended at the end of the file, as the document knows it:
  // every write of the document moves that end on, so only after a failure
  // (when what reached the file is not known) is the file asked. Another
  // program appending to the file at the same time is not followed.
  TiffDoc *doc = page->doc;
  int64_t end = doc->fileEnd > 0 && doc->position >= 0 ? doc->fileEnd : TiffSeek(doc, 0, 2);
  if (end < 0) return int32_t(end);
  page->write.filePos = uint64_t(end);
  return 0;
}

int32_t TiffPageWrite(TiffPage *page, const void *buffer, int32_t length) {
  TiffDoc *doc = page->doc;
  PageWriteCursor &cursor = page->write;
  // A page opened for reading has no write position of its own.
  if (!PageIsWriting(page)) return TiffPageDataFailed(page, ERR_ACCESS);
  if (length < 0 || (length > 0 && buffer == nullptr))
    return TiffPageDataFailed(page, ERR_OUT_OF_RANGE);
  if (cursor.writeFailure != 0) return TiffPageDataFailed(page, cursor.writeFailure);
  if (cursor.stripIndex == -1) {
    cursor.stripBytesWritten = 0;
    cursor.stripIndex = 0;
  }
  if (length == 0) {
    StoreStripElement(page, StripByteCounts, uint32_t(cursor.stripBytesWritten));
    cursor.stripBytesWritten = 0;
    cursor.stripIndex += 1;
    return 0;
  }
  // The host sets Compression after open: its codec joins at a write.
  if (page->codec == nullptr) {
    int32_t status = TiffPageAttachCodec(page);
    if (status != 0) return TiffPageDataFailed(page, status);
  }

  // A strip after a held one, or held bytes that would grow too large:
  // what was kept back goes out first.
  const bool holding = cursor.held != nullptr;
  if (holding && (cursor.stripBytesWritten == 0 || cursor.heldBytes + uint32_t(length) > kMostHeld)) {
    int32_t status = TiffPageWriteHeld(page);
    if (status < 0) return Broken(page, status);
  }
  if (cursor.stripBytesWritten == 0) {
    int32_t status = StartStrip(page);
    if (status < 0) return Broken(page, status);
  } else if (doc->fileEnd > 0 && uint64_t(doc->fileEnd) > cursor.filePos) {
    // Another page appended behind this strip: continuing it would write over
    // that page's bytes. The host can end the strip and start a new one.
    return TiffPageDataFailed(page, ERR_NOT_SUPPORTED);
  } else {
    int32_t status = TiffSeekExact(doc, cursor.filePos);
    if (status < 0) {
      doc->position = -1;
      return Broken(page, status);
    }
  }
  // A classic file's offsets are 32-bit: its data ends at 2^32 - 1.
  if (cursor.filePos + uint32_t(length) > TiffFileLimit(doc)) return Broken(page, ERR_OUT_OF_RANGE);

  const bool held = (cursor.held != nullptr || cursor.stripBytesWritten == 0) &&
                    Holds(page, cursor.heldBytes + length) && Hold(page, buffer, uint32_t(length));
  if (held) {
    // Not in the file yet, but the document's end counts it: nothing else
    // is written there.
    const int64_t end = int64_t(cursor.filePos) + length;
    if (end > doc->fileEnd) doc->fileEnd = end;
  } else {
    int32_t status = TiffWriteBytes(doc, buffer, uint32_t(length));
    if (status < 0) return Broken(page, status);
  }
  uint64_t base = cursor.filePos;
  cursor.stripBytesWritten += length;
  cursor.totalBytes += length;
  cursor.filePos += uint32_t(length);

  // The old-style JPEG scanner keeps 32-bit positions: data past 4 GiB (a
  // BigTIFF file) is not scanned.
  if (page->codec != nullptr && page->codec->ops->observeWrite != nullptr && base <= UINT32_MAX)
    page->codec->ops->observeWrite(page, static_cast<const uint8_t *>(buffer), uint32_t(length),
                                   uint32_t(base));
  return length;
}

}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageWrite(KemTiffPage handle, const void *buffer,
                                                           int32_t length) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return -1;
  DocumentCheck check(page->doc, __func__);
  return TiffPageWrite(page, buffer, length);
}
