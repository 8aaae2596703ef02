// The parts the catalogue queries share (catalogue_rows.h).
#include "catalogue/catalogue_rows.h"

#include <cstdio>
#include <cstring>

namespace kem {
namespace {

constexpr int32_t kFixedEntries = 8;  // image types per row, compressions per type
constexpr uint32_t kClassGray = 0;
constexpr uint32_t kClassPalette = 2;
constexpr uint32_t kClassRgb = 3;

// Clamps a count from a driver's table to the length of the fixed arrays, so a loop bounded by the
// result stays inside the record: -3 gives 0, 5 stays 5 and 12 gives 8.
int32_t Held(int32_t count) {
  return count < 0 ? 0 : count > kFixedEntries ? kFixedEntries : count;
}

// The flags word carries the wanted photometric value beside the filter bits. It is masked but not
// shifted, so the result compares directly with the photometric from PropertiesOf.
int32_t SelectedPhotometric(const FormatSelector &selector) {
  return static_cast<int32_t>(selector.flags & SEL_PHOTOMETRIC_MASK);
}

// Adds the bit that one image type contributes to a query's set.
uint32_t TypeBit(uint32_t query, const FormatSelector &selector, uint32_t code, bool ownValues) {
  TypeProperties type = PropertiesOf(code);
  switch (query) {
    case QUERY_SAMPLES_PER_PIXEL:
      // Bit 0 stands for one sample and bit 1 for three; PropertyAnswer reverses this mapping, so
      // the two must change together. A code of no colour class adds no bit.
      return type.samplesPerPixel == 1 ? 1u : type.samplesPerPixel == 3 ? 2u : 0u;
    case QUERY_PHOTOMETRIC:
      // Without ownValues the answers narrow to types that agree with the samples per pixel
      // already in the selector.
      if (!ownValues && type.samplesPerPixel != selector.samplesPerPixel) return 0;
      // kNoPhotometric is -1 and no valid shift count, so it has to be tested before the shift.
      return type.photometric == kNoPhotometric ? 0u : 1u << type.photometric;
    case QUERY_BITS_PER_SAMPLE:
      // Bit depths narrow by one property more than photometrics do: samples per pixel and
      // photometric must both match.
      if (!ownValues && (type.samplesPerPixel != selector.samplesPerPixel ||
                         type.photometric != SelectedPhotometric(selector))) {
        return 0;
      }
      // Depths 1 to 8 take bits 0 to 7, so 8 bits per sample sets 0x80.
      return 1u << (type.bitsPerSample - 1);
    default:
      return 0;
  }
}

}  // namespace

TypeProperties PropertiesOf(uint32_t code) {
  TypeProperties properties;
  // A class other than gray, palette or RGB matches no branch below and keeps the defaults, 0
  // samples and kNoPhotometric.
  uint32_t colourClass = (code >> IMAGETYPE_CLASS_SHIFT) & 7;
  bool whiteZero = (code & IMAGETYPE_WHITE_ZERO) != 0;
  if (colourClass == kClassGray) {
    properties.samplesPerPixel = 1;
    // The white-is-zero flag changes the result for gray codes alone; palette and RGB ignore it.
    properties.photometric = whiteZero ? 0 : 1;
  } else if (colourClass == kClassPalette) {
    properties.samplesPerPixel = 1;
    properties.photometric = 3;
  } else if (colourClass == kClassRgb) {
    properties.samplesPerPixel = 3;
    properties.photometric = 2;
  }
  // The code stores the depth less one in three bits: 0 means 1 bit and 7 means 8. The result
  // cannot leave 1 to 8, which TypeBit relies on for its shift.
  properties.bitsPerSample = ((code >> IMAGETYPE_BPS_SHIFT) & 7) + 1;
  return properties;
}

Catalogue CatalogueOf(int32_t rowCount, const FormatRow *rows) {
  if (rowCount < 1 || rows == nullptr) return Catalogue{0, nullptr};
  return Catalogue{rowCount, rows};
}

// On a miss *index is left as it was. The returned pointer points into the caller's table and
// lives no longer than that.
const FormatRow *RowOf(const Catalogue &catalogue, const FormatSelector &selector, int32_t *index) {
  for (int32_t i = 0; i < catalogue.rowCount; ++i) {
    if (catalogue.rows[i].formatId != selector.formatId) continue;
    if (index != nullptr) *index = i;
    return &catalogue.rows[i];
  }
  return nullptr;
}

int32_t ImageTypeCount(const FormatRow &row) {
  return Held(row.imageTypeCount);
}
int32_t CompressionCount(const ImageTypeEntry &type) {
  return Held(type.compressionCount);
}

const ImageTypeEntry *TypeWithCode(const FormatRow &row, uint32_t code) {
  for (int32_t i = 0; i < ImageTypeCount(row); ++i) {
    if (row.imageTypes[i].code == code) return &row.imageTypes[i];
  }
  return nullptr;
}

bool HasTypeFilter(const FormatSelector &selector) {
  return (selector.flags & (SEL_BY_SPP | SEL_BY_PHOTOMETRIC | SEL_BY_BPS)) != 0;
}

// Each flag that is set adds a condition and all of them must hold; a field whose flag is clear is
// not compared.
bool PassesTypeFilters(const FormatSelector &selector, const ImageTypeEntry &type) {
  TypeProperties properties = PropertiesOf(type.code);
  if ((selector.flags & SEL_BY_SPP) != 0 &&
      properties.samplesPerPixel != selector.samplesPerPixel) {
    return false;
  }
  if ((selector.flags & SEL_BY_PHOTOMETRIC) != 0 &&
      properties.photometric != SelectedPhotometric(selector)) {
    return false;
  }
  return (selector.flags & SEL_BY_BPS) == 0 || properties.bitsPerSample == selector.bitsPerSample;
}

bool IsBilevelSelection(const FormatSelector &selector) {
  return selector.samplesPerPixel == 1 && selector.bitsPerSample == 1 &&
         SelectedPhotometric(selector) <= 1;
}

uint32_t PropertySet(uint32_t query, const FormatSelector &selector, const FormatRow &row) {
  // The row plays no part here, and ownValues is true because the one type has nothing to be
  // narrowed against.
  if ((selector.flags & SEL_USE_TYPE) != 0)
    return TypeBit(query, selector, selector.imageType, true);
  uint32_t set = 0;
  for (int32_t i = 0; i < ImageTypeCount(row); ++i) {
    // Types sharing a property collapse into one bit: depths 1, 8 and 8 give 0x81, which is two
    // answers, not three.
    set |= TypeBit(query, selector, row.imageTypes[i].code, false);
  }
  return set;
}

int32_t BitCount(uint32_t set) {
  return __builtin_popcount(set);
}

int32_t NthSetBit(uint32_t set, int32_t index) {
  if (index < 0) return -1;
  for (int32_t bit = 0; bit < 32; ++bit) {
    if ((set & (1u << bit)) == 0) continue;
    // The index counts down over set bits only. For 0x81 and index 1, bit 0 lowers it to 0 and bit
    // 7 is returned.
    if (index-- == 0) return bit;
  }
  return -1;
}

uint32_t PropertyAnswer(uint32_t query, int32_t bit, char *text) {
  static const char *const kPhotometricTexts[] = {"white is 0", "white is 1", "RGB", "Palette"};
  uint32_t value = 0;
  switch (query) {
    case QUERY_SAMPLES_PER_PIXEL:
      value = bit == 0 ? 1 : 3;
      std::snprintf(text, 16, "%u", value);
      break;
    case QUERY_PHOTOMETRIC:
      value = static_cast<uint32_t>(bit);
      // The mask keeps the lookup inside the four texts for whatever bit is passed.
      std::snprintf(text, 16, "%s", kPhotometricTexts[bit & 3]);
      break;
    default:
      value = static_cast<uint32_t>(bit) + 1;
      std::snprintf(text, 16, "%u", value);
      break;
  }
  return value;
}

void CopyText(char *name, const char *text) {
  if (text == nullptr) text = "";
  // No size is passed, so the caller's buffer must have room for the whole text and its NUL.
  std::memcpy(name, text, std::strlen(text) + 1);
}

}  // namespace kem
