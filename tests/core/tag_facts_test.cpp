// The tag facts table through its two exports: the walk is sorted and agrees
// with KemtTagInfo and KemtTagName entry by entry, and the facts the tool's
// edit checks rely on (required tags, tags that locate data, enumerated
// domains, per-sample counts, defaults) are as TIFF 6.0 gives them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kemtiffn.h"

namespace {

// Reads the tag facts table by index, by tag number and by name, and checks that the three agree
// and that selected entries hold the expected flags, domains, types, counts and defaults.
// KemtTagInfoAt drives the walk and returns an error one past the last entry, which ends it.
// KemtTagInfo serves the checks of single tags, each filling a KemtTagFacts. Values copies an
// entry's domain, a pointer with a count, into a vector that can be compared whole; a count of 0
// gives an empty one.
std::vector<uint32_t> Values(const KemtTagFacts &facts) {
  return std::vector<uint32_t>(facts.values, facts.values + facts.valueCount);
}

TEST(TagFacts, TheWalkIsSortedAndAgreesWithLookUpAndNames) {
  KemtTagFacts facts{};
  uint32_t index = 0, previous = 0;
  for (; KemtTagInfoAt(index, &facts) == 0; ++index) {
    ASSERT_NE(facts.name, nullptr) << index;
    // The first entry has no predecessor. From the second on the numbers must strictly rise, which
    // also rules out duplicates.
    if (index > 0) {
      EXPECT_LT(previous, facts.tag);
    }
    previous = facts.tag;
    EXPECT_STREQ(KemtTagName(facts.tag), facts.name);
    KemtTagFacts looked{};
    ASSERT_EQ(KemtTagInfo(facts.tag, &looked), 0) << facts.tag;
    // Compares the pointers, not the text: both lookups must hand out the very same string. The
    // check before it compares the characters.
    EXPECT_EQ(looked.name, facts.name);
    EXPECT_EQ(looked.flags, facts.flags);
    EXPECT_NE(facts.types, 0u) << facts.name;
    // A maxCount of 0 is not treated as a bound, so such entries are left out of the comparison.
    if (facts.maxCount != 0) {
      EXPECT_LE(facts.minCount, facts.maxCount) << facts.name;
    }
    bool domain = (facts.flags & (KEMT_FACT_ENUMERATED | KEMT_FACT_BITS)) != 0;
    // Holds in both directions: an entry with either domain flag must have values, and one with
    // neither must have none.
    EXPECT_EQ(domain, facts.valueCount != 0 && facts.values != nullptr) << facts.name;
  }
  // The index now equals the number of entries. Without this check an empty table would pass, as
  // the loop body would never run.
  EXPECT_GT(index, 100u);
  EXPECT_EQ(KemtTagInfoAt(index, &facts), ERR_OUT_OF_RANGE);
  EXPECT_EQ(facts.name, nullptr);
  // The index is refused even when there is no structure to fill.
  EXPECT_EQ(KemtTagInfoAt(0xFFFFFFFFu, nullptr), ERR_OUT_OF_RANGE);
}

TEST(TagFacts, NumbersWithoutANameAreNoTag) {
  for (uint32_t number : {0u, 253u, 2331u, 4104u, 65535u, 0xFFFFFFFFu}) {
    KemtTagFacts facts{};
    // A value other than 0 beforehand shows that a failed lookup clears the structure and does not
    // leave old facts in it.
    facts.tag = 7;
    EXPECT_EQ(KemtTagInfo(number, &facts), ERR_NO_TAG) << number;
    EXPECT_EQ(facts.tag, 0u);
    EXPECT_EQ(facts.name, nullptr);
    EXPECT_EQ(KemtTagInfo(number, nullptr), ERR_NO_TAG);
  }
  EXPECT_EQ(KemtTagInfo(ImageWidthTag, nullptr), 0);
}

// Flags named in neither set nor clear are not checked, so an entry may carry others without
// failing.
struct FlagCase {
  uint32_t tag;
  uint32_t set;    // flags the entry has
  uint32_t clear;  // flags it must not have
};

TEST(TagFacts, RequiredAndDataLocatingTags) {
  const uint32_t kLocates = KEMT_FACT_LOCATES_DATA, kSub = KEMT_FACT_SUBDIRECTORY;
  const FlagCase cases[] = {
      {ImageWidthTag, KEMT_FACT_REQUIRED | KEMT_FACT_BASELINE, kLocates},
      {ImageLengthTag, KEMT_FACT_REQUIRED, kLocates},
      {PhotometricInterpretationTag, KEMT_FACT_REQUIRED | KEMT_FACT_ENUMERATED, 0},
      {StripOffsetsTag, KEMT_FACT_STRIPS | kLocates | KEMT_FACT_PER_STRIP, KEMT_FACT_REQUIRED},
      {StripByteCountsTag, KEMT_FACT_STRIPS | kLocates | KEMT_FACT_PER_STRIP, 0},
      {TileOffsetsTag, KEMT_FACT_TILES | kLocates | KEMT_FACT_EXTENSION, KEMT_FACT_STRIPS},
      {TileByteCountsTag, KEMT_FACT_TILES | kLocates, 0},
      {TileWidthTag, KEMT_FACT_TILES, kLocates},
      {JPEGInterchangeFormatTag, kLocates, 0},
      {JPEGInterchangeFormatLengthTag, kLocates, 0},
      {JPEGQTablesTag, kLocates | KEMT_FACT_PER_SAMPLE, 0},
      {FreeOffsetsTag, kLocates, 0},
      {FreeByteCountsTag, kLocates, 0},
      {SubIFDsTag, kLocates | kSub, 0},
      {ExifIFDTag, kLocates | kSub, 0},
      {GPSIFDTag, kLocates | kSub, 0},
      {InteroperabilityIFDTag, kLocates | kSub, 0},
      {BitsPerSampleTag, KEMT_FACT_PER_SAMPLE | KEMT_FACT_DEFAULT, KEMT_FACT_REQUIRED},
      {SampleFormatTag, KEMT_FACT_PER_SAMPLE | KEMT_FACT_ENUMERATED, 0},
      {ColorMapTag, KEMT_FACT_PER_LEVEL, 0},
      {RowsPerStripTag, KEMT_FACT_DEFAULT, kLocates | KEMT_FACT_REQUIRED},
      {ImageDescriptionTag, KEMT_FACT_BASELINE, KEMT_FACT_ENUMERATED | kLocates},
  };
  for (const auto &c : cases) {
    KemtTagFacts facts{};
    ASSERT_EQ(KemtTagInfo(c.tag, &facts), 0) << c.tag;
    // Comparing with c.set demands every listed flag; a test for non-zero would be content with
    // one of them.
    EXPECT_EQ(facts.flags & c.set, c.set) << facts.name;
    EXPECT_EQ(facts.flags & c.clear, 0u) << facts.name;
  }
}

struct DomainCase {
  uint32_t tag;
  uint32_t kind;
  std::vector<uint32_t> values;  // all of them, or for Compression a subset
};

TEST(TagFacts, EnumeratedDomainsAndBits) {
  const DomainCase cases[] = {
      {OrientationTag, KEMT_FACT_ENUMERATED, {1, 2, 3, 4, 5, 6, 7, 8}},
      {ResolutionUnitTag, KEMT_FACT_ENUMERATED, {1, 2, 3}},
      {PlanarConfigurationTag, KEMT_FACT_ENUMERATED, {1, 2}},
      {FillOrderTag, KEMT_FACT_ENUMERATED, {1, 2}},
      {ThreshholdingTag, KEMT_FACT_ENUMERATED, {1, 2, 3}},
      {ExtraSamplesTag, KEMT_FACT_ENUMERATED, {0, 1, 2}},
      {SampleFormatTag, KEMT_FACT_ENUMERATED, {1, 2, 3, 4, 5, 6}},
      {PredictorTag, KEMT_FACT_ENUMERATED, {1, 2, 3}},
      {NewSubfileTypeTag, KEMT_FACT_BITS, {1, 2, 4}},
  };
  for (const auto &c : cases) {
    KemtTagFacts facts{};
    ASSERT_EQ(KemtTagInfo(c.tag, &facts), 0) << c.tag;
    // Masks both domain flags and compares with one, so an entry marked as enumerated and as bits
    // at once fails.
    EXPECT_EQ(facts.flags & (KEMT_FACT_ENUMERATED | KEMT_FACT_BITS), c.kind) << facts.name;
    // The vectors must match in order and length, so an added, missing or moved value fails. For
    // NewSubfileType the values 1, 2 and 4 are single bits that may be combined.
    EXPECT_EQ(Values(facts), c.values) << facts.name;
  }
  // Compression: the TIFF 6.0 schemes are all there, with LZW and PackBits.
  KemtTagFacts compression{};
  ASSERT_EQ(KemtTagInfo(CompressionTag, &compression), 0);
  // Only membership matters here, so further schemes in the table, in whatever order, do not fail
  // the test.
  std::set<uint32_t> schemes(compression.values, compression.values + compression.valueCount);
  for (uint32_t scheme : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 32773u}) {
    EXPECT_EQ(schemes.count(scheme), 1u) << scheme;
  }
  EXPECT_EQ(schemes.count(0u), 0u);
}

TEST(TagFacts, TypesCountsAndDefaults) {
  KemtTagFacts facts{};
  ASSERT_EQ(KemtTagInfo(ImageWidthTag, &facts), 0);
  // The types are a mask with one bit for each type. Equality means that SHORT and LONG are
  // allowed and nothing else is.
  EXPECT_EQ(facts.types, KEMT_FACT_TYPE(KEMT_SHORT) | KEMT_FACT_TYPE(KEMT_LONG));
  EXPECT_EQ(facts.minCount, 1u);
  EXPECT_EQ(facts.maxCount, 1u);
  ASSERT_EQ(KemtTagInfo(XResolutionTag, &facts), 0);
  EXPECT_EQ(facts.types, KEMT_FACT_TYPE(KEMT_RATIONAL));
  ASSERT_EQ(KemtTagInfo(DateTimeTag, &facts), 0);
  EXPECT_EQ(facts.types, KEMT_FACT_TYPE(KEMT_ASCII));
  // A TIFF date such as "2000:01:31 12:00:00" has 19 characters, and the terminator makes 20.
  EXPECT_EQ(facts.minCount, 20u);
  ASSERT_EQ(KemtTagInfo(SubIFDsTag, &facts), 0);
  // Tests one bit only, so other types may be allowed beside it.
  EXPECT_NE(facts.types & KEMT_FACT_TYPE(13), 0u);  // IFD
  ASSERT_EQ(KemtTagInfo(ICCProfileTag, &facts), 0);
  EXPECT_EQ(facts.types, KEMT_FACT_TYPE(7));  // UNDEFINED
  ASSERT_EQ(KemtTagInfo(ResolutionUnitTag, &facts), 0);
  EXPECT_TRUE(facts.flags & KEMT_FACT_DEFAULT);
  // In TIFF 6.0 a resolution unit of 2 means inches.
  EXPECT_EQ(facts.defaultValue, 2u);
  ASSERT_EQ(KemtTagInfo(RowsPerStripTag, &facts), 0);
  // The largest 32-bit number, 2^32 - 1, which in TIFF 6.0 puts the whole image in one strip.
  EXPECT_EQ(facts.defaultValue, 0xFFFFFFFFu);
  ASSERT_EQ(KemtTagInfo(ImageLengthTag, &facts), 0);
  EXPECT_FALSE(facts.flags & KEMT_FACT_DEFAULT);
}

}  // namespace
