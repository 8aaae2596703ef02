// GetFormatNameProcEx: one answer of a catalogue query, its text and value.
#include <cstring>

#include "catalogue/catalogue_rows.h"

namespace kem {
namespace {

// Carries the caller's two output pointers through the helpers. value is never null here, since
// the entry point rejects that first, so the helpers write it without a test.
struct Answer {
  char *name;  // may be null
  uint32_t *value;
};

void CopyNameBlock(const Answer &answer, const FormatRow &row) {
  // The block is copied by its length and no NUL is added, so the buffer must hold nameLength
  // bytes and any terminator has to be part of the block. The format id is stored even when no
  // name is copied.
  if (answer.name != nullptr && row.nameBlock != nullptr) {
    std::memcpy(answer.name, row.nameBlock, row.nameLength);
  }
  *answer.value = row.formatId;
}

// Always returns 0, so a caller that has found its entry can return this call directly.
int32_t NameAnswer(const Answer &answer, const char *text, uint32_t value) {
  if (answer.name != nullptr) CopyText(answer.name, text);
  *answer.value = value;
  return 0;
}

// The index counts listed rows only, not table positions: with rows listed, unlisted, listed,
// index 1 gives the third row.
int32_t ListedRow(const Catalogue &catalogue, int32_t index, const Answer &answer) {
  // There can be no more listed rows than rows, so such an index fails without a scan.
  if (index >= catalogue.rowCount) return kCatalogueFailure;
  int32_t listed = 0;
  for (int32_t i = 0; i < catalogue.rowCount; ++i) {
    if ((catalogue.rows[i].listed & 0xFF) == 0) continue;
    if (listed++ == index) {
      CopyNameBlock(answer, catalogue.rows[i]);
      return 0;
    }
  }
  return kCatalogueFailure;
}

// Without a filter the index is the position in the row; with one it counts only the types that
// pass.
int32_t ImageTypeAt(const FormatSelector &selector, const FormatRow &row, int32_t index,
                    const Answer &answer) {
  int32_t position = index;
  if (HasTypeFilter(selector)) {
    position = -1;
    for (int32_t i = 0, passed = 0; i < ImageTypeCount(row); ++i) {
      // The && keeps passed from advancing on a rejected type. If types 1 and 3 of four pass,
      // counted from 0, index 1 stops at position 3.
      if (PassesTypeFilters(selector, row.imageTypes[i]) && passed++ == index) {
        position = i;
        break;
      }
    }
    if (position < 0) return kCatalogueFailure;
  }
  // Guards the unfiltered path, where position is still the caller's index; a position found by
  // the loop is already in range.
  if (position >= ImageTypeCount(row)) return kCatalogueFailure;
  const ImageTypeEntry &type = row.imageTypes[position];
  return NameAnswer(answer, type.name, type.code);
}

int32_t CompressionAt(const FormatSelector &selector, const FormatRow &row, int32_t index,
                      const Answer &answer) {
  const ImageTypeEntry *type = TypeWithCode(row, selector.imageType);
  // CompressionCount is at most 8, so this test also keeps the index inside the fixed array.
  // Negative indexes were turned away in NameOf.
  if (type == nullptr || index >= CompressionCount(*type)) return kCatalogueFailure;
  const CompressionEntry &compression = type->compressions[index];
  return NameAnswer(answer, compression.name, compression.code);
}

int32_t PropertyAt(uint32_t query, const FormatSelector &selector, const FormatRow &row,
                   int32_t index, const Answer &answer) {
  // An index at or beyond the number of set bits gives -1, which ends the query as a failure.
  int32_t bit = NthSetBit(PropertySet(query, selector, row), index);
  if (bit < 0) return kCatalogueFailure;
  char text[16];
  uint32_t value = PropertyAnswer(query, bit, text);
  return NameAnswer(answer, text, value);
}

// These two queries answer for the selected row whatever the index, so a negative one does not
// fail them.
bool TakesIndex(uint32_t query) {
  return query != QUERY_CALLBACK && query != QUERY_FORMAT_OPTIONS;
}

int32_t NameOf(const FormatSelector *selector, uint32_t query, int32_t index,
               const Catalogue &catalogue, FormatQueryFn callback, const Answer &answer) {
  // Has to come first: the helpers check only the upper bound and would otherwise use a negative
  // index on the tables.
  if (index < 0 && TakesIndex(query)) return kCatalogueFailure;
  if (query == QUERY_FORMATS) return ListedRow(catalogue, index, answer);
  if (query == QUERY_ALL_FORMATS) {
    if (index >= catalogue.rowCount) return kCatalogueFailure;
    CopyNameBlock(answer, catalogue.rows[index]);
    return 0;
  }
  // The two format queries above never look at the selector's format id. Everything from here on
  // needs the row that carries it, and the callback also gets that row's position.
  int32_t rowIndex = 0;
  const FormatRow *row = RowOf(catalogue, *selector, &rowIndex);
  if (row == nullptr) return kCatalogueFailure;
  switch (query) {
    case QUERY_IMAGE_TYPES:
      return ImageTypeAt(*selector, *row, index, answer);
    case QUERY_COMPRESSIONS:
      return CompressionAt(*selector, *row, index, answer);
    case QUERY_CALLBACK:
      // Without a callback the query has no answer.
      if (callback == nullptr) return kCatalogueFailure;
      // The callback writes the value itself, and the query succeeds once it has run. If it writes
      // nothing, the value stays 0; the name stays empty in any case.
      callback(selector, rowIndex, answer.value);
      return 0;
    case QUERY_FORMAT_OPTIONS:
      *answer.value = row->optionWord;
      return 0;
    case QUERY_SAMPLES_PER_PIXEL:
    case QUERY_PHOTOMETRIC:
    case QUERY_BITS_PER_SAMPLE:
      return PropertyAt(query, *selector, *row, index, answer);
    default:
      return kCatalogueFailure;
  }
}

}  // namespace
}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI GetFormatNameProcEx(
    const FormatSelector *selector, uint32_t query, int16_t index, char *name, uint32_t *value,
    int32_t rowCount, const FormatRow *rows, FormatQueryFn callback) {
  // The value pointer is required even by a caller who wants only the name, whereas name may be
  // null.
  if (value == nullptr) return kCatalogueFailure;
  *value = 0;
  // Both outputs are cleared before the selector is checked, so a null selector also leaves an
  // empty name and 0.
  if (name != nullptr) name[0] = '\0';
  if (selector == nullptr) return kCatalogueFailure;
  Answer answer{name, value};
  // Answers are written only on success, so a failure leaves the cleared outputs.
  return NameOf(selector, query, index, CatalogueOf(rowCount, rows), callback, answer);
}
