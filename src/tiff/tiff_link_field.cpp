// The link fields of a document: where the field that leads to a page's
// directory lies, and writing one.
//
// Link fields are computed from the page directory, which a hostile file
// fills with anything: positions are computed in 64 bits and a field is used
// only when all its bytes (four, or eight in BigTIFF) lie in the file.
#include "tiff/tiff_internal.h"

namespace kem {

bool TiffDirectoryOffsetInRange(const TiffDoc *doc, uint64_t offset) {
  return offset >= TiffLayout(doc).headerSize && doc->fileEnd > 0 &&
         offset < uint64_t(doc->fileEnd);
}

bool TiffLinkFieldOfPage(const TiffDoc *doc, uint32_t k, uint64_t *position) {
  const DirectoryLayout &layout = TiffLayout(doc);
  if (k == 0) {
    *position = layout.headerLinkField;
    return true;
  }
  if (k >= doc->directory.offsetCount || k >= TiffKnownEntryCounts(doc)) return false;
  const uint64_t directory = TiffPageOffset(doc, k);
  const uint16_t entries = uint16_t(TiffPageEntryCount(doc, k));
  // A negative entry count describes no directory that can be read; its next
  // field, wherever it would lie, is not used.
  if (directory < layout.headerSize || int16_t(entries) < 0) return false;
  const uint64_t field = NextDirectoryField(layout, directory, entries);
  if (doc->fileEnd < 0 || field + layout.linkSize > uint64_t(doc->fileEnd)) return false;
  *position = field;
  return true;
}

int32_t TiffWriteLink(TiffDoc *doc, uint64_t position, uint64_t value) {
  // A classic link holds 32 bits: the writers place nothing beyond them.
  if (!doc->bigTiff && value > UINT32_MAX) return ERR_OUT_OF_RANGE;
  if (TiffSeekExact(doc, position) != 0) return ERR_SEEK;
  if (doc->bigTiff) {
    TiffSwap64(doc->swap, &value);
    return TiffWriteBytes(doc, &value, 8);
  }
  uint32_t narrow = uint32_t(value);
  TiffSwap32(doc->swap, &narrow);
  return TiffWriteBytes(doc, &narrow, 4);
}

int32_t TiffReadLink(TiffDoc *doc, uint64_t position, uint64_t *value, TiffFileWindow *window) {
  if (doc->bigTiff) {
    int32_t status = TiffReadAt(doc, window, position, value, 8);
    TiffSwap64(doc->swap, value);
    return status;
  }
  uint32_t narrow = 0;
  int32_t status = TiffReadAt(doc, window, position, &narrow, 4);
  if (status == 0) TiffSwap32(doc->swap, &narrow);
  *value = narrow;
  return status;
}

int32_t TiffClearEndLink(TiffDoc *doc) {
  // Without the end seen, the last link is not known; a field that cannot be
  // placed is one the walk never followed either.
  uint64_t field = 0, value = 0;
  if (doc->chainEnded == 0 || !TiffLinkFieldOfPage(doc, TiffKnownPages(doc), &field)) return 0;
  int32_t status = TiffReadLink(doc, field, &value);
  if (status != 0 || value == 0) return status;
  status = TiffWriteLink(doc, field, 0);
  return status != 0 ? status : TiffFlushIfDurable(doc);
}

}  // namespace kem
