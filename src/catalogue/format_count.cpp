// GetFormatCountProcEx: how many answers a catalogue query has.
#include "catalogue/catalogue_rows.h"

namespace kem {
namespace {

// An unknown query also counts as needing a row; it fails either here or in the default case of
// CountOf.
bool NeedsRow(uint32_t query) {
  return query != QUERY_FORMATS && query != QUERY_ALL_FORMATS && query != QUERY_FORMAT_OPTIONS;
}

int32_t ListedRows(const Catalogue &catalogue) {
  int32_t listed = 0;
  for (int32_t i = 0; i < catalogue.rowCount; ++i) {
    // Only the low byte decides, so a value of 0x100 counts as not listed.
    if ((catalogue.rows[i].listed & 0xFF) != 0) ++listed;
  }
  return listed;
}

// With filters set, counts the types that pass them. Without filters, a bilevel selection counts
// the types marked bilevel, and any other selection gets the row's full count, whatever the loop
// found.
int32_t ImageTypesOffered(const FormatSelector &selector, const FormatRow &row) {
  int32_t count = 0;
  for (int32_t i = 0; i < ImageTypeCount(row); ++i) {
    const ImageTypeEntry &type = row.imageTypes[i];
    if (HasTypeFilter(selector) ? PassesTypeFilters(selector, type) : (type.bilevel & 0xFF) != 0) {
      ++count;
    }
  }
  if (!HasTypeFilter(selector) && !IsBilevelSelection(selector)) return ImageTypeCount(row);
  return count;
}

// The count of query, or -1.
int32_t CountOf(const FormatSelector &selector, uint32_t query, const Catalogue &catalogue,
                int16_t *count) {
  const FormatRow *row = nullptr;
  if (NeedsRow(query)) {
    row = RowOf(catalogue, selector);
    // The cases below dereference row without a test, so a missing row has to end the call here.
    if (row == nullptr) return kCatalogueFailure;
  }
  switch (query) {
    case QUERY_FORMATS:
      return ListedRows(catalogue);
    case QUERY_IMAGE_TYPES:
      return ImageTypesOffered(selector, *row);
    case QUERY_COMPRESSIONS: {
      *count = 0;
      // With the count already cleared, an image type code the row lacks fails with *count at 0.
      // The other failures leave the caller's value untouched.
      const ImageTypeEntry *type = TypeWithCode(*row, selector.imageType);
      return type != nullptr ? CompressionCount(*type) : kCatalogueFailure;
    }
    case QUERY_ALL_FORMATS:
    case QUERY_FORMAT_OPTIONS:
      return catalogue.rowCount;
    case QUERY_CALLBACK:
      return 1;
    case QUERY_SAMPLES_PER_PIXEL:
    case QUERY_PHOTOMETRIC:
    case QUERY_BITS_PER_SAMPLE:
      // Counts distinct values, not types. GetFormatNameProcEx builds the same set, so its indexes
      // run from 0 to this count less one.
      return BitCount(PropertySet(query, selector, *row));
    default:
      return kCatalogueFailure;
  }
}

}  // namespace
}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI GetFormatCountProcEx(const FormatSelector *selector,
                                                               uint32_t query, int16_t *count,
                                                               int32_t rowCount,
                                                               const FormatRow *rows) {
  if (selector == nullptr || count == nullptr) return kCatalogueFailure;
  int32_t counted = CountOf(*selector, query, CatalogueOf(rowCount, rows), count);
  // The sign is tested on the 32-bit count, before narrowing: 40000 rows succeed although the
  // stored 16-bit value then reads -25536.
  if (counted < 0) return kCatalogueFailure;
  // Counts travel as 16-bit values: a larger one keeps its low 16 bits.
  *count = static_cast<int16_t>(counted);
  return 0;
}
