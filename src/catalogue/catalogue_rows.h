// What the two catalogue queries share: finding a row, the TIFF properties of
// an image type code, the image type filters and the property bit sets.
//
// Tables come from drivers: counts are held to the fixed arrays (0 to 8) and a
// null text reads as empty, so that a careless table is never read past its
// records.
#pragma once

#include <cstdint>

#include "kemtiffn.h"

namespace kem {

inline constexpr int32_t kCatalogueFailure = -1;
inline constexpr int32_t kNoPhotometric = -1;

// The TIFF properties that follow from an image type code.
struct TypeProperties {
  uint32_t samplesPerPixel = 0;          // 1, 3, or 0 for a code of no colour class
  int32_t photometric = kNoPhotometric;  // 0 to 3, or kNoPhotometric
  uint32_t bitsPerSample = 1;            // 1 to 8
};
TypeProperties PropertiesOf(uint32_t code);

// A table as the caller handed it: no rows when the count is below 1 or the
// address is null.
struct Catalogue {
  int32_t rowCount;
  const FormatRow *rows;
};
Catalogue CatalogueOf(int32_t rowCount, const FormatRow *rows);

// The first row whose format id is the selector's, or null; *index (may be
// null) receives its position.
const FormatRow *RowOf(const Catalogue &catalogue, const FormatSelector &selector,
                       int32_t *index = nullptr);

int32_t ImageTypeCount(const FormatRow &row);
int32_t CompressionCount(const ImageTypeEntry &type);
// The row's first image type with the given code, or null.
const ImageTypeEntry *TypeWithCode(const FormatRow &row, uint32_t code);

// Query 102: whether any filter flag is set, and whether a type passes them.
bool HasTypeFilter(const FormatSelector &selector);
bool PassesTypeFilters(const FormatSelector &selector, const ImageTypeEntry &type);
// Query 102 without filters: a bilevel selection counts the bilevel types.
bool IsBilevelSelection(const FormatSelector &selector);

// The bit set of query 107, 108 or 109 over the row (or, with SEL_USE_TYPE,
// over the selector's image type code alone).
uint32_t PropertySet(uint32_t query, const FormatSelector &selector, const FormatRow &row);
int32_t BitCount(uint32_t set);
// The position of the index-th set bit counted from bit 0, or -1.
int32_t NthSetBit(uint32_t set, int32_t index);
// The text and value of bit of a query 107 to 109 set; text holds 16 bytes.
uint32_t PropertyAnswer(uint32_t query, int32_t bit, char *text);

// Copies a NUL-terminated text with its NUL (null: the empty text).
void CopyText(char *name, const char *text);

}  // namespace kem
