// Lossless page copy between byte orders: ImageJ's metadata (IJMetadata,
// 50839, BYTE) brought into the destination's byte order. Its layout is
// ImageJ's own: a header of 32-bit numbers (the magic "IJIJ", then a type
// and an item count per kind of item), then the items, whose byte counts
// IJMetadataByteCounts (50838) lists, the header's first. Text items are
// UTF-16 and display ranges doubles, both in the file's byte order; LUTs,
// plots, ROIs and overlays are bytes of their own fixed order.
#include "tiff/tiff_page_copy.h"

namespace kem {

namespace {

constexpr uint32_t kMagic = 0x494A494A;  // "IJIJ"
constexpr uint64_t kLargest = 64u << 20;  // a larger value is refused, not read into memory

// The size of the units an item of this kind is made of, whose bytes the
// other order reverses: 1 for bytes that stay, 0 for a kind not known.
uint32_t UnitOf(uint32_t kind) {
  switch (kind) {
    case 0x696E666F:  // "info"
    case 0x6C61626C:  // "labl"
    case 0x70726F70:  // "prop"
      return 2;
    case 0x72616E67:  // "rang"
      return 8;
    case 0x6C757473:  // "luts"
    case 0x706C6F74:  // "plot"
    case 0x726F6920:  // "roi "
    case 0x6F766572:  // "over"
      return 1;
    default:
      return 0;
  }
}

void Reverse(uint8_t *at, uint32_t size) {
  for (uint32_t i = 0; i < size / 2; ++i) std::swap(at[i], at[size - 1 - i]);
}

// The 32-bit number at at in the source's order, then reversed in place.
uint32_t TakeWord(uint8_t *at, uint32_t sourceSwap) {
  uint32_t value = LoadNative32(at);
  TiffSwap32(sourceSwap, &value);
  Reverse(at, 4);
  return value;
}

}  // namespace

bool CopyConvertImageJ(uint8_t *bytes, uint64_t size, const uint32_t *counts, uint32_t n,
                       uint32_t sourceSwap) {
  if (n == 0 || counts[0] < 4 || (counts[0] - 4) % 8 != 0 || counts[0] > size) return false;
  if (TakeWord(bytes, sourceSwap) != kMagic) return false;
  uint64_t at = counts[0];
  uint32_t item = 1;
  for (uint32_t h = 4; h < counts[0]; h += 8) {
    const uint32_t unit = UnitOf(TakeWord(bytes + h, sourceSwap));
    const uint32_t items = TakeWord(bytes + h + 4, sourceSwap);
    if (unit == 0 || items > n - item) return false;
    for (uint32_t i = 0; i < items; ++i, ++item) {
      const uint32_t length = counts[item];
      if (length % unit != 0 || at + length > size) return false;
      for (uint32_t u = 0; unit > 1 && u < length; u += unit) Reverse(bytes + at + u, unit);
      at += length;
    }
  }
  return item == n;
}

int32_t CopyImageJMetadata(TiffDoc *src, const RawEntry &metadata, const Tag *byteCounts,
                           ScratchArray<uint8_t> *converted) {
  const uint64_t size = metadata.count;
  if (metadata.type != BYTE || StoredInEntry(metadata.type, metadata.count) || size > kLargest ||
      byteCounts == nullptr || (TagFlags(byteCounts) & TAG_DEFERRED) != 0)
    return ERR_NOT_SUPPORTED;
  if (!RangeWithin(metadata.offset, size, uint64_t(src->fileEnd > 0 ? src->fileEnd : 0)))
    return ERR_SHORT_READ;
  const uint32_t n = TagCount(byteCounts);
  ScratchArray<uint32_t> counts;
  if (!counts.Allocate(n == 0 ? 1 : n) || !converted->Allocate(size)) return ERR_NO_MEMORY;
  if (n != 0 && TagGetData(byteCounts, 0, LONG, n, counts.data()) != 0) return ERR_NOT_SUPPORTED;
  int32_t status = TiffSeekExact(src, metadata.offset);
  if (status == 0) status = TiffReadBytes(src, converted->data(), uint32_t(size));
  if (status != 0) return status;
  return CopyConvertImageJ(converted->data(), size, counts.data(), n, src->swap) ? 0
                                                                                 : ERR_NOT_SUPPORTED;
}

}  // namespace kem
