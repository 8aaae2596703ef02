// The catalogue queries against the TIFF driver's own table, case by case as
// a host walks it: formats, then image types, then compressions or the TIFF
// properties the image types allow.
#include "catalogue/tiff_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kemtiffn.h"
#include "support/case_name.h"

namespace kem {
namespace {

// Checks the count query and the name query against two tables of cases, one parameterised test
// for each. A case holds a selector built by Selector, the query, and the expected status and
// outputs; the test bodies hold no knowledge of single cases, so a new one is just a new row. The
// outputs are filled with marker values before the call, which shows whether a failing query wrote
// to them. The last test looks at the exact number of bytes copied for a format's name. This id
// must match no row of the table.
constexpr uint32_t kUnknownFormat = 0x12345;
// Image type codes work both ways: a selector's imageType takes one to narrow a query, and an
// image type query gives one back as its value.
constexpr uint32_t kBinary = 0x00800000;
constexpr uint32_t kColor24 = 0x07300000;

// Builds a selector with the remaining fields zero and driverIndex at -1. The arguments spp and
// bps narrow a query only as flags and the query allow: 3 samples with SEL_BY_SPP leave one image
// type.
FormatSelector Selector(uint32_t formatId, uint8_t spp, uint8_t bps, uint32_t flags,
                        uint32_t imageType) {
  FormatSelector selector{};
  selector.samplesPerPixel = spp;
  selector.bitsPerSample = bps;
  selector.flags = flags;
  selector.driverIndex = -1;
  selector.formatId = formatId;
  selector.imageType = imageType;
  return selector;
}

// A count of -9 in a case means that the query must not write the count at all, since the test
// starts it at that value.
struct CountCase {
  const char *name;
  FormatSelector selector;
  uint32_t query;
  int32_t status;
  int16_t count;
};

// With 1 sample of 1 bit, flags of 0 or 1 narrow the 8 image types to the bilevel one without any
// SEL_ flag; flags of 2 do not, and all 8 remain. SEL_BY_PHOTOMETRIC takes the photometric value
// from the low bits of flags, here 3 for palette. SEL_USE_TYPE lets the image type decide:
// bits_of_binary_type gives 3 samples, yet the binary type alone settles the answer of 1. Failures
// differ too: an unknown format leaves the count at -9, but an image type the format lacks sets it
// to 0.
const CountCase kCountCases[] = {
    {"listed_formats", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_FORMATS, 0, 2},
    {"all_image_types", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_IMAGE_TYPES, 0, 8},
    {"plexus_image_types", Selector(FORMAT_PLEXUS_TIFF, 0, 0, 0, 0), QUERY_IMAGE_TYPES, 0, 6},
    {"bilevel_selection", Selector(FORMAT_TIFF, 1, 1, 0, 0), QUERY_IMAGE_TYPES, 0, 1},
    {"bilevel_white_is_one", Selector(FORMAT_TIFF, 1, 1, 1, 0), QUERY_IMAGE_TYPES, 0, 1},
    {"one_bit_rgb_is_no_bilevel", Selector(FORMAT_TIFF, 1, 1, 2, 0), QUERY_IMAGE_TYPES, 0, 8},
    {"by_spp_3", Selector(FORMAT_TIFF, 3, 0, SEL_BY_SPP, 0), QUERY_IMAGE_TYPES, 0, 1},
    {"by_palette", Selector(FORMAT_TIFF, 0, 0, SEL_BY_PHOTOMETRIC | 3, 0), QUERY_IMAGE_TYPES, 0, 2},
    {"by_spp_and_bps", Selector(FORMAT_TIFF, 1, 8, SEL_BY_SPP | SEL_BY_BPS, 0), QUERY_IMAGE_TYPES,
     0, 2},
    {"binary_compressions", Selector(FORMAT_TIFF, 0, 0, 0, kBinary), QUERY_COMPRESSIONS, 0, 7},
    {"plexus_has_no_2bit_gray", Selector(FORMAT_PLEXUS_TIFF, 0, 0, 0, 0x01000000),
     QUERY_COMPRESSIONS, -1, 0},
    {"all_formats_any_id", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_ALL_FORMATS, 0, 2},
    {"option_rows_any_id", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_FORMAT_OPTIONS, 0, 2},
    {"callback", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_CALLBACK, 0, 1},
    {"samples_per_pixel", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_SAMPLES_PER_PIXEL, 0, 2},
    {"photometric_spp_1", Selector(FORMAT_TIFF, 1, 0, 0, 0), QUERY_PHOTOMETRIC, 0, 3},
    {"photometric_of_rgb_type", Selector(FORMAT_TIFF, 0, 0, SEL_USE_TYPE, kColor24),
     QUERY_PHOTOMETRIC, 0, 1},
    {"bits_gray_white_is_one", Selector(FORMAT_TIFF, 1, 0, 1, 0), QUERY_BITS_PER_SAMPLE, 0, 4},
    {"bits_of_binary_type", Selector(FORMAT_TIFF, 3, 0, SEL_USE_TYPE, kBinary),
     QUERY_BITS_PER_SAMPLE, 0, 1},
    {"unknown_format_types", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_IMAGE_TYPES, -1, -9},
    {"unknown_format_properties", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_PHOTOMETRIC, -1, -9},
    {"unknown_format_callback", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_CALLBACK, -1, -9},
    {"query_100", Selector(FORMAT_TIFF, 0, 0, 0, 0), 100, -1, -9},
    {"query_110", Selector(FORMAT_TIFF, 0, 0, 0, 0), 110, -1, -9},
};

class CatalogueCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(CatalogueCount, CountsWhatTheTableOffers) {
  const CountCase &c = GetParam();
  int16_t count = -9;  // a failure leaves it untouched unless it says otherwise
  EXPECT_EQ(GetFormatCountProcEx(&c.selector, c.query, &count, kTiffCatalogueRows, kTiffCatalogue),
            c.status);
  EXPECT_EQ(count, c.count);
}

INSTANTIATE_TEST_SUITE_P(Tiff, CatalogueCount, ::testing::ValuesIn(kCountCases),
                         kemtest::CaseName());

// On failure the expected value is 0 and the text is empty, since the name query clears its
// outputs where the count query may leave them.
struct NameCase {
  const char *name;
  FormatSelector selector;
  uint32_t query;
  int16_t index;
  int32_t status;
  std::string text;  // bytes expected in the name buffer (a name block holds NULs)
  uint32_t value;
};

// Keeps the NULs inside a literal, where a plain std::string would stop at the first. sizeof also
// counts the closing NUL, so TEXT("Binary") has 7 bytes and TEXT("") has 1. The argument must be a
// literal: for a pointer, sizeof would give the pointer's size.
#define TEXT(literal) std::string(literal, sizeof literal)

// The index is a position in the answers, not the value itself: photometric index 2 gives 3
// (palette), and bits index 3 gives 8. Several cases ask one past the end, such as image type 8 of
// 8, to pin the upper bound. The format options count succeeds for an unknown id, but naming an
// option needs a known one, so unknown_options fails.
const NameCase kNameCases[] = {
    {"listed_row_1", Selector(0, 0, 0, 0, 0), QUERY_FORMATS, 1, 0,
     TEXT("Plexus TIFF (*.TIF)\0*.tif\0"), FORMAT_PLEXUS_TIFF},
    {"listed_row_2", Selector(0, 0, 0, 0, 0), QUERY_FORMATS, 2, -1, TEXT(""), 0},
    {"listed_row_negative", Selector(0, 0, 0, 0, 0), QUERY_FORMATS, -1, -1, TEXT(""), 0},
    {"any_row_0", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_ALL_FORMATS, 0, 0,
     TEXT("TIFF (*.TIF)\0*.tif\0"), FORMAT_TIFF},
    {"any_row_2", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_ALL_FORMATS, 2, -1, TEXT(""), 0},
    {"bilevel_type", Selector(FORMAT_TIFF, 1, 1, 0, 0), QUERY_IMAGE_TYPES, 0, 0, TEXT("Binary"),
     kBinary},
    {"rgb_by_spp", Selector(FORMAT_TIFF, 3, 0, SEL_BY_SPP, 0), QUERY_IMAGE_TYPES, 0, 0,
     TEXT("24-Bit Color"), kColor24},
    {"second_rgb_by_spp", Selector(FORMAT_TIFF, 3, 0, SEL_BY_SPP, 0), QUERY_IMAGE_TYPES, 1, -1,
     TEXT(""), 0},
    {"last_type", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_IMAGE_TYPES, 7, 0, TEXT("24-Bit Color"),
     kColor24},
    {"past_last_type", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_IMAGE_TYPES, 8, -1, TEXT(""), 0},
    {"plexus_spelling", Selector(FORMAT_PLEXUS_TIFF, 0, 0, 0, 0), QUERY_IMAGE_TYPES, 1, 0,
     TEXT("4 bit Gray"), 0x03000000},
    {"jbig", Selector(FORMAT_TIFF, 0, 0, 0, kBinary), QUERY_COMPRESSIONS, 3, 0, TEXT("JBIG"),
     34661},
    {"past_last_compression", Selector(FORMAT_TIFF, 0, 0, 0, kBinary), QUERY_COMPRESSIONS, 7, -1,
     TEXT(""), 0},
    {"enhanced_jbig", Selector(FORMAT_TIFF, 0, 0, 0, 0x01000000), QUERY_COMPRESSIONS, 1, 0,
     TEXT("Enhanced JBIG"), 50011},
    {"tiff_options", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_FORMAT_OPTIONS, 0, 0, TEXT(""), 0x71},
    {"plexus_options", Selector(FORMAT_PLEXUS_TIFF, 0, 0, 0, 0), QUERY_FORMAT_OPTIONS, 0, 0,
     TEXT(""), 0},
    {"unknown_options", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_FORMAT_OPTIONS, 0, -1, TEXT(""),
     0},
    {"spp_1", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_SAMPLES_PER_PIXEL, 0, 0, TEXT("1"), 1},
    {"spp_3", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_SAMPLES_PER_PIXEL, 1, 0, TEXT("3"), 3},
    {"spp_past_last", Selector(FORMAT_TIFF, 0, 0, 0, 0), QUERY_SAMPLES_PER_PIXEL, 2, -1, TEXT(""),
     0},
    {"white_is_0", Selector(FORMAT_TIFF, 1, 0, 0, 0), QUERY_PHOTOMETRIC, 0, 0, TEXT("white is 0"),
     0},
    {"white_is_1", Selector(FORMAT_TIFF, 1, 0, 0, 0), QUERY_PHOTOMETRIC, 1, 0, TEXT("white is 1"),
     1},
    {"palette", Selector(FORMAT_TIFF, 1, 0, 0, 0), QUERY_PHOTOMETRIC, 2, 0, TEXT("Palette"), 3},
    {"rgb_of_type", Selector(FORMAT_TIFF, 0, 0, SEL_USE_TYPE, kColor24), QUERY_PHOTOMETRIC, 0, 0,
     TEXT("RGB"), 2},
    {"bits_2", Selector(FORMAT_TIFF, 1, 0, 1, 0), QUERY_BITS_PER_SAMPLE, 0, 0, TEXT("2"), 2},
    {"bits_8", Selector(FORMAT_TIFF, 1, 0, 1, 0), QUERY_BITS_PER_SAMPLE, 3, 0, TEXT("8"), 8},
    {"bits_past_last", Selector(FORMAT_TIFF, 1, 0, 1, 0), QUERY_BITS_PER_SAMPLE, 4, -1, TEXT(""),
     0},
    {"unknown_format_types", Selector(kUnknownFormat, 0, 0, 0, 0), QUERY_IMAGE_TYPES, 0, -1,
     TEXT(""), 0},
    {"query_110", Selector(FORMAT_TIFF, 0, 0, 0, 0), 110, 0, -1, TEXT(""), 0},
};

class CatalogueName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CatalogueName, AnswersOneEntry) {
  const NameCase &c = GetParam();
  char name[64];
  std::memset(name, 'x', sizeof name);
  // No case expects this value, so a query that forgets to write the value is caught, also where 0
  // is expected.
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(GetFormatNameProcEx(&c.selector, c.query, c.index, name, &value, kTiffCatalogueRows,
                                kTiffCatalogue, nullptr),
            c.status);
  EXPECT_EQ(value, c.value);
  // An expected empty text still has size 1 because of its closing NUL, hence the test for more
  // than 1.
  if (c.text.size() > 1) {
    // The length is given so that the comparison runs past inner NULs and takes in the closing
    // one; the 'x' fill would show a NUL that was not copied.
    EXPECT_EQ(std::string(name, c.text.size()), c.text);
  } else {
    EXPECT_EQ(name[0], '\0');  // failures and wordless answers leave the name empty
  }
  // Without a name buffer the value is the same.
  uint32_t alone = 0xDEADBEEF;
  // A second variable is used, so the first call's answer cannot stand in for a value this call
  // failed to write.
  EXPECT_EQ(GetFormatNameProcEx(&c.selector, c.query, c.index, nullptr, &alone, kTiffCatalogueRows,
                                kTiffCatalogue, nullptr),
            c.status);
  EXPECT_EQ(alone, c.value);
}

INSTANTIATE_TEST_SUITE_P(Tiff, CatalogueName, ::testing::ValuesIn(kNameCases), kemtest::CaseName());

// The name query copies exactly a row's name length, however long the
// buffer: the byte after the block is the caller's.
TEST(CatalogueNameBlock, CopiesExactlyTheNameLength) {
  FormatSelector selector = Selector(0, 0, 0, 0, 0);
  char name[64];
  std::memset(name, 'x', sizeof name);
  uint32_t value = 0;
  ASSERT_EQ(GetFormatNameProcEx(&selector, QUERY_FORMATS, 0, name, &value, kTiffCatalogueRows,
                                kTiffCatalogue, nullptr),
            0);
  // For row 0 that is 12 characters of description, a NUL, 5 of pattern, a NUL and the closing
  // NUL: 20 bytes. Row 1 has 19 characters of description, which makes 27.
  EXPECT_EQ(kTiffCatalogue[0].nameLength, 20u);
  EXPECT_EQ(kTiffCatalogue[1].nameLength, 27u);
  // Bytes 0 to 19 hold the block, so index 20 is the first that must keep its fill.
  EXPECT_EQ(name[20], 'x');
}

}  // namespace
}  // namespace kem
