// TIFF file arithmetic shared by every reader and writer of the driver: field
// type sizes and value byte order.
#include "tiff/tiff_format.h"

#include "core/tag.h"

namespace kem {

// Reverses value bytes in place between a file's order and the host's, and gives the element sizes
// that this depends on. The two element functions pick a stride and a swap width from the field
// type, then call the fixed-width swaps once per element or rational half. Access goes byte by
// byte, so data needs no alignment, but it must hold count whole elements, as no length is
// checked.
void TiffSwap16(uint32_t swap, void *value) {
  if (swap == 0) return;
  auto *bytes = static_cast<uint8_t *>(value);
  uint8_t first = bytes[0];
  bytes[0] = bytes[1];
  bytes[1] = first;
}

void TiffSwap32(uint32_t swap, void *value) {
  if (swap == 0) return;
  auto *bytes = static_cast<uint8_t *>(value);
  uint8_t b0 = bytes[0], b1 = bytes[1];
  bytes[0] = bytes[3];
  bytes[1] = bytes[2];
  bytes[2] = b1;
  bytes[3] = b0;
}

void TiffSwap64(uint32_t swap, void *value) {
  if (swap == 0) return;
  auto *bytes = static_cast<uint8_t *>(value);
  // Stops at the middle: going on to j = 7 would exchange each pair again and restore the old
  // order.
  for (int j = 0; j < 4; ++j) {
    uint8_t byte = bytes[j];
    bytes[j] = bytes[7 - j];
    bytes[7 - j] = byte;
  }
}

uint32_t TiffFieldTypeSize(uint32_t type) {
  // NOTYPE, BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT,
  // SLONG, SRATIONAL, FLOAT, DOUBLE, IFD, two unassigned codes, LONG8,
  // SLONG8, IFD8.
  static constexpr uint8_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  // Codes 14 and 15 give 0 from the table, 19 and above from the bound check.
  return type < sizeof kSizes ? kSizes[type] : 0;
}

void SwapValueElements(uint32_t swap, uint32_t type, uint32_t count, uint8_t *data) {
  if (swap == 0) return;
  if (type == SHORT) {
    // Widened before multiplying: at i = 2^31 a 32-bit product would wrap to offset 0.
    for (uint32_t i = 0; i < count; ++i) TiffSwap16(swap, data + 2 * uint64_t{i});
  } else if (type == LONG) {
    for (uint32_t i = 0; i < count; ++i) TiffSwap32(swap, data + 4 * uint64_t{i});
  } else if (type == RATIONAL) {
    for (uint64_t i = 0; i < 2 * uint64_t{count}; ++i) TiffSwap32(swap, data + 4 * i);
  } else if (IsEightByteInteger(type)) {
    for (uint64_t i = 0; i < count; ++i) TiffSwap64(swap, data + 8 * i);
  }
}

void SwapFieldElements(uint32_t swap, uint32_t type, uint64_t count, uint8_t *data) {
  constexpr uint32_t kSRational = 10, kDouble = 12;
  if (swap == 0) return;
  const uint32_t size = TiffFieldTypeSize(type);
  // Chosen by type, since the size of 8 also fits DOUBLE; one 8-byte reversal would exchange
  // numerator and denominator.
  if (type == RATIONAL || type == kSRational) {
    for (uint64_t i = 0; i < 2 * count; ++i) TiffSwap32(swap, data + 4 * i);
  } else if (type == kDouble || IsEightByteInteger(type)) {
    for (uint64_t i = 0; i < count; ++i) TiffSwap64(swap, data + 8 * i);
  } else if (size == 2) {
    for (uint64_t i = 0; i < count; ++i) TiffSwap16(swap, data + 2 * i);
  } else if (size == 4) {
    for (uint64_t i = 0; i < count; ++i) TiffSwap32(swap, data + 4 * i);
  }
}

}  // namespace kem
