// TIFF file arithmetic shared by every reader and writer of the driver: field
// type sizes, value byte order, directory entries and the link fields.
//
// Link fields are computed from the page directory, which a hostile file
// fills with anything: positions are computed in 64 bits and a field is used
// only when all four of its bytes lie in the file.
#include "tiff/tiff_format.h"

#include "tiff/tiff_internal.h"

namespace kem {

uint32_t TiffFieldTypeSize(uint32_t type) {
  // NOTYPE, BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT,
  // SLONG, SRATIONAL, FLOAT, DOUBLE, IFD.
  static constexpr uint8_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

void SwapValueElements(uint32_t swap, uint32_t type, uint32_t count, uint8_t *data) {
  if (swap == 0) return;
  if (type == SHORT) {
    for (uint32_t i = 0; i < count; ++i) TiffSwap16(swap, data + 2 * uint64_t{i});
  } else if (type == LONG) {
    for (uint32_t i = 0; i < count; ++i) TiffSwap32(swap, data + 4 * uint64_t{i});
  } else if (type == RATIONAL) {
    for (uint64_t i = 0; i < 2 * uint64_t{count}; ++i) TiffSwap32(swap, data + 4 * i);
  }
}

void SwapFieldElements(uint32_t swap, uint32_t type, uint64_t count, uint8_t *data) {
  constexpr uint32_t kSRational = 10, kDouble = 12;
  if (swap == 0) return;
  const uint32_t size = TiffFieldTypeSize(type);
  if (type == RATIONAL || type == kSRational) {
    for (uint64_t i = 0; i < 2 * count; ++i) TiffSwap32(swap, data + 4 * i);
  } else if (type == kDouble) {
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t *at = data + 8 * i;
      for (int j = 0; j < 4; ++j) {
        uint8_t byte = at[j];
        at[j] = at[7 - j];
        at[7 - j] = byte;
      }
    }
  } else if (size == 2) {
    for (uint64_t i = 0; i < count; ++i) TiffSwap16(swap, data + 2 * i);
  } else if (size == 4) {
    for (uint64_t i = 0; i < count; ++i) TiffSwap32(swap, data + 4 * i);
  }
}

bool TiffDirectoryOffsetInRange(const TiffDoc *doc, uint32_t offset) {
  return int32_t(offset) >= int32_t{kHeaderSize} && int32_t(offset) < doc->fileEnd;
}

bool TiffLinkFieldOfPage(const TiffDoc *doc, uint32_t k, uint32_t *position) {
  if (k == 0) {
    *position = kHeaderLinkField;
    return true;
  }
  uint32_t directory = 0;
  uint16_t entries = 0;
  if (TagGetData(doc->pageOffsets, k, LONG, 1, &directory) != 0 ||
      TagGetData(doc->pageEntryCounts, k, SHORT, 1, &entries) != 0)
    return false;
  // A negative entry count describes no directory that can be read; its next
  // field, wherever it would lie, is not used.
  if (directory < kHeaderSize || int16_t(entries) < 0) return false;
  const uint64_t field = NextDirectoryField(directory, entries);
  if (doc->fileEnd < 0 || field + 4 > uint64_t(doc->fileEnd)) return false;
  *position = uint32_t(field);
  return true;
}

int32_t TiffWriteLink(TiffDoc *doc, uint32_t position, uint32_t value) {
  if (TiffSeekExact(doc, position) != 0) return ERR_SEEK;
  TiffSwap32(doc->swap, &value);
  return TiffWriteBytes(doc, &value, 4);
}

}  // namespace kem
