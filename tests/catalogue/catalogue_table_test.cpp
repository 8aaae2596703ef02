// The catalogue queries over tables other than the TIFF one: the callback
// query, null arguments, and careless tables (counts beyond the fixed arrays,
// missing texts, no rows), which must be answered without reading past the
// records.
#include <gtest/gtest.h>

#include <cstring>

#include "catalogue/tiff_catalogue.h"
#include "kemtiffn.h"

namespace kem {
namespace {

// Runs the count and name queries on a hand-made row and on odd row counts, and on the TIFF table
// where a callback, null arguments or the driver's slots are the point. RecordCallback leaves what
// it was given in the file-wide seen, which the callback test resets before its first query and
// reads after each one. Many outputs start with a value the right answer must replace or must
// leave alone, so a missing or an unwanted write shows.
struct CallbackSeen {
  int calls = 0;
  const FormatSelector *selector = nullptr;
  int32_t row = -1;
  uint32_t *value = nullptr;
} seen;

// Writes 77 through the pointer it is given, so the test can tell that the answer came from here.
// The odd return value must not surface as the query's status, which the test expects to be 0.
int32_t KEMAPI RecordCallback(const FormatSelector *selector, int32_t row, uint32_t *value) {
  ++seen.calls;
  seen.selector = selector;
  seen.row = row;
  seen.value = value;
  *value = 77;
  return -12345;  // the result is not used
}

TEST(CatalogueCallback, NameQueryCallsTheCallbackOnceWithTheRow) {
  seen = CallbackSeen();
  FormatSelector selector{};
  selector.formatId = FORMAT_PLEXUS_TIFF;
  uint32_t value = 5;
  char name[8] = "x";
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_CALLBACK, 0, name, &value, kTiffCatalogueRows,
                                kTiffCatalogue, RecordCallback),
            0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.selector, &selector);
  // The index asked for was 0, but the callback gets 1: the table row of the selector's format,
  // not the index.
  EXPECT_EQ(seen.row, 1);
  EXPECT_EQ(seen.value, &value);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(name[0], '\0');

  // Without a callback there is nothing to answer with.
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_CALLBACK, 0, name, &value, kTiffCatalogueRows,
                                kTiffCatalogue, nullptr),
            -1);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(seen.calls, 1);
}

// The two queries differ on a null selector: the count query leaves count at 9, while the name
// query still clears the value and the name. With a null value pointer the name query fails before
// it touches the name.
TEST(CatalogueArguments, NullSelectorCountOrValueFailWithoutWriting) {
  FormatSelector selector{};
  selector.formatId = FORMAT_TIFF;
  int16_t count = 9;
  EXPECT_EQ(
      GetFormatCountProcEx(nullptr, QUERY_FORMATS, &count, kTiffCatalogueRows, kTiffCatalogue), -1);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(
      GetFormatCountProcEx(&selector, QUERY_FORMATS, nullptr, kTiffCatalogueRows, kTiffCatalogue),
      -1);
  char name[8] = "x";
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_FORMATS, 0, name, nullptr, kTiffCatalogueRows,
                                kTiffCatalogue, nullptr),
            -1);
  EXPECT_EQ(name[0], 'x');
  uint32_t value = 3;
  EXPECT_EQ(GetFormatNameProcEx(nullptr, QUERY_FORMATS, 0, name, &value, kTiffCatalogueRows,
                                kTiffCatalogue, nullptr),
            -1);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(name[0], '\0');
}

// One row carries every bad count. Its 1000 image types are held to 8, and its compression counts
// of -4 and 99 are answered as 0 and 8. The selector's imageType chooses which of the two filled
// image types the compression queries look at.
TEST(CatalogueTable, CountsBeyondTheFixedArraysAreHeldToThem) {
  FormatRow row{};
  row.formatId = 7;
  row.listed = 0x100;  // only the low byte counts: not listed
  row.imageTypeCount = 1000;
  row.imageTypes[0].code = 0x00800000;
  row.imageTypes[0].compressionCount = -4;
  row.imageTypes[1].code = 0x07300000;
  row.imageTypes[1].compressionCount = 99;
  FormatSelector selector{};
  selector.formatId = 7;
  int16_t count = -1;
  ASSERT_EQ(GetFormatCountProcEx(&selector, QUERY_IMAGE_TYPES, &count, 1, &row), 0);
  EXPECT_EQ(count, 8);
  ASSERT_EQ(GetFormatCountProcEx(&selector, QUERY_FORMATS, &count, 1, &row), 0);
  EXPECT_EQ(count, 0);
  selector.imageType = 0x00800000;
  ASSERT_EQ(GetFormatCountProcEx(&selector, QUERY_COMPRESSIONS, &count, 1, &row), 0);
  EXPECT_EQ(count, 0);
  selector.imageType = 0x07300000;
  ASSERT_EQ(GetFormatCountProcEx(&selector, QUERY_COMPRESSIONS, &count, 1, &row), 0);
  EXPECT_EQ(count, 8);

  // Missing texts read as empty ones; a missing name block copies nothing.
  char name[32];
  std::memset(name, 'x', sizeof name);
  uint32_t value = 0;
  // Index 7 is the last one inside the 8 entries the count was held to, so it succeeds with an
  // empty text; index 8 below must fail.
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_COMPRESSIONS, 7, name, &value, 1, &row, nullptr),
            0);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_IMAGE_TYPES, 7, name, &value, 1, &row, nullptr),
            0);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_COMPRESSIONS, 8, name, &value, 1, &row, nullptr),
            -1);
  // The row now claims a name of 5 bytes but has no name block. The query must still succeed and
  // give the format id.
  row.nameLength = 5;
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_ALL_FORMATS, 0, name, &value, 1, &row, nullptr),
            0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(name[0], '\0');
}

TEST(CatalogueTable, NoRowsAndLargeRowCounts) {
  FormatSelector selector{};
  selector.formatId = FORMAT_TIFF;
  int16_t count = -1;
  // A negative row count and a null table both act as an empty table: listing succeeds with 0
  // entries. A query about one format fails instead, since no row can match it.
  EXPECT_EQ(GetFormatCountProcEx(&selector, QUERY_ALL_FORMATS, &count, -3, kTiffCatalogue), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GetFormatCountProcEx(&selector, QUERY_ALL_FORMATS, &count, 2, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GetFormatCountProcEx(&selector, QUERY_IMAGE_TYPES, &count, 0, kTiffCatalogue), -1);
  uint32_t value = 1;
  EXPECT_EQ(GetFormatNameProcEx(&selector, QUERY_ALL_FORMATS, 0, nullptr, &value, 0, kTiffCatalogue,
                                nullptr),
            -1);
  // Counts travel as 16 bits: 70000 rows count as 70000 - 65536.
  EXPECT_EQ(GetFormatCountProcEx(&selector, QUERY_ALL_FORMATS, &count, 70000, kTiffCatalogue), 0);
  EXPECT_EQ(count, 70000 - 65536);
}

// The TIFF driver's catalogue slots answer from the same table; an index
// beyond 16 bits is out of range, not another index.
TEST(TiffCatalogueSlots, AnswerFromTheTiffTable) {
  uint32_t id = 0;
  DriverFns fns{};
  ASSERT_EQ(KemIFSetup(&id, &fns), 0);
  ASSERT_NE(fns.GetFormatCount, nullptr);
  ASSERT_NE(fns.GetFormat, nullptr);
  FormatSelector selector{};
  selector.formatId = FORMAT_TIFF;
  int16_t count = 0;
  EXPECT_EQ(fns.GetFormatCount(&selector, QUERY_IMAGE_TYPES, &count), 0);
  EXPECT_EQ(count, 8);
  char name[32];
  uint32_t value = 0;
  EXPECT_EQ(fns.GetFormat(&selector, QUERY_IMAGE_TYPES, 2, name, &value), 0);
  EXPECT_STREQ(name, "3-Bit Gray");
  // Cut to 16 bits, 65536 + 2 would be 2 and would answer "3-Bit Gray" again, so the slot has to
  // check the range before it narrows the index.
  EXPECT_EQ(fns.GetFormat(&selector, QUERY_IMAGE_TYPES, 65536 + 2, name, &value), -1);
  EXPECT_EQ(value, 0u);
  // The slot takes no callback argument, so this query fails as it does with a null callback.
  EXPECT_EQ(fns.GetFormat(&selector, QUERY_CALLBACK, 0, name, &value), -1);
}

}  // namespace
}  // namespace kem
