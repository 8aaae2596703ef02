// Page open: the tags a read page gets from its directory (loaded and left in
// the file), the corrections without MODE_RAW, the orientation mapping, the
// refusals, write-mode preparation, and failure paths that leave nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/handle_table.h"
#include "platform/memory.h"
#include "support/host_io.h"
#include "support/leak_check.h"
#include "tiff/page_test_support.h"
#include "tiff/tiff_internal.h"

namespace {

using kemtest::TiffBuilder;
using pagetest::BuiltDoc;

// Reads one value of a tag, converted to the asked type. The word starts as 0xDEADBEEF so that a
// query that stores nothing cannot pass for a real value such as 0, and the failed status names
// the tag number in the test output.
uint32_t Value(KemtList tags, uint32_t number, uint32_t index = 0, uint32_t type = KEMT_LONG) {
  uint32_t value[2] = {0xDEADBEEF, 0};
  EXPECT_EQ(KemtTagGetData(KemtListFind(tags, number), index, type, 1, value), 0) << number;
  return value[0];
}
// Starts from a non-zero pattern because several tests expect flags of exactly 0. A query that
// failed without storing would otherwise look like a hidden default tag.
uint32_t Flags(KemtList tags, uint32_t number) {
  uint32_t flags = 0xDEADBEEF;
  EXPECT_EQ(KemtTagGetFlags(KemtListFind(tags, number), &flags), 0) << number;
  return flags;
}
uint32_t Count(KemtList tags, uint32_t number) {
  uint32_t count = 0xDEADBEEF;
  EXPECT_EQ(KemtTagGetCount(KemtListFind(tags, number), &count), 0) << number;
  return count;
}
uint32_t Type(KemtList tags, uint32_t number) {
  uint32_t type = 0xDEADBEEF;
  EXPECT_EQ(KemtTagGetType(KemtListFind(tags, number), &type), 0) << number;
  return type;
}
// The load limit is itself a tag of the document, so tests set it after the document is open and
// before the page open that has to obey it.
void SetLoadLimit(KemTiffDoc doc, uint32_t limit) {
  KemtTagSetOneLong(KemtListFind(KemTiffDocTags(doc), LoadLimitTag), limit);
}

// A baseline page that carries one value of every loaded type.
void AddTypicalPage(TiffBuilder &b) {
  // Mixes values that fit the four-byte field of a directory entry (262, one short) with values
  // that need an offset: the rational takes 8 bytes, 700 takes 12 and 701 takes 5. Page open has
  // to handle both places, and in the big-endian run the swapping of each type as well.
  b.AddPage()
      .Gray8(4, 3)
      .Short(262, {1})
      .Ascii(305, "scanner 1.0")
      .Rational(282, {300, 1})
      .Long(700, {1, 2, 3})
      .Byte(701, {9, 8, 7, 6, 5});
}

// The parameter is the builder's byte order: true writes a big-endian "MM" file, false a
// little-endian "II" one.
class PageOpenByteOrder : public ::testing::TestWithParam<bool> {};

// The same expected values serve both byte orders, so a value left unswapped, or swapped at the
// wrong width, fails in one of the two runs.
TEST_P(PageOpenByteOrder, TagsCarryTheFileValuesAndReadFlags) {
  TiffBuilder b(GetParam());
  AddTypicalPage(b);
  BuiltDoc d(b);
  ASSERT_NE(d.doc(), 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);
  EXPECT_EQ(Value(tags, 256), 4u);
  EXPECT_EQ(Value(tags, 257), 3u);
  EXPECT_EQ(Value(tags, 258), 8u);
  EXPECT_EQ(Value(tags, 262), 1u);
  uint32_t resolution[2] = {};
  EXPECT_EQ(KemtTagGetData(KemtListFind(tags, 282), 0, KEMT_RATIONAL, 1, resolution), 0);
  EXPECT_EQ(resolution[0], 300u);
  EXPECT_EQ(resolution[1], 1u);
  EXPECT_EQ(Value(tags, 700, 2), 3u);
  // Only one byte is asked for, so the rest of the helper's word may still hold its starting
  // pattern; the mask drops it.
  EXPECT_EQ(Value(tags, 701, 4, KEMT_BYTE) & 0xFF, 5u);
  char text[32] = {};
  EXPECT_EQ(KemtTagGetData(KemtListFind(tags, 305), 0, KEMT_ASCII, sizeof text, text), 0);
  EXPECT_STREQ(text, "scanner 1.0");
  // Read tags belong to the directory and came from the file; none changed.
  for (int32_t i = 0; i < KemtListSize(tags); ++i) {
    uint32_t flags = 0, number = 0;
    KemtTagGetFlags(KemtListIndex(tags, i), &flags);
    KemtTagGetTag(KemtListIndex(tags, i), &number);
    EXPECT_EQ(flags & TAG_CHANGED, 0u) << number;
    // Both bits must be set; masking first leaves other flags out of the comparison.
    EXPECT_EQ(flags & (TAG_WRITE | TAG_FROMFILE), TAG_WRITE | TAG_FROMFILE) << number;
  }
  KemTiffPageClose(page);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, PageOpenByteOrder, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "MM" : "II"; });

// A refused open must leave the caller's variable alone (it keeps 12345), record the status on the
// document and hold no handle. Page numbers start at 1, so 0 and below are refused in the write
// modes too, and adding MODE_RAW does not make the undefined mode 7 acceptable.
TEST(PageOpen, RefusesBadPageNumbersAndModesAndMakesNothing) {
  TiffBuilder b;
  AddTypicalPage(b);
  BuiltDoc d(b);
  struct Case {
    int32_t index;
    uint32_t mode;
  } cases[] = {{0, MODE_READ}, {-1, MODE_READ}, {INT32_MIN, MODE_INSERT}, {1, 3},
               {1, 4},         {1, 7},         {1, 7 | MODE_RAW},       {0, MODE_REPLACE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " mode " + std::to_string(c.mode));
    // Taken anew for each case, so a handle leaked by one case is reported there and does not
    // disturb the next.
    int64_t handles = kem::testing::LiveHandles();
    KemTiffPage page = 12345;
    EXPECT_EQ(KemTiffPageOpen(d.doc(), &page, c.index, c.mode), ERR_OUT_OF_RANGE);
    EXPECT_EQ(page, 12345u);
    EXPECT_EQ(KemTiffError(d.doc()), ERR_OUT_OF_RANGE);
    EXPECT_EQ(kem::testing::LiveHandles(), handles);
  }
  EXPECT_EQ(KemTiffPageOpen(d.doc(), nullptr, 1, MODE_READ), ERR_OUT_OF_RANGE);
  KemTiffPage page = 0;
  EXPECT_EQ(KemTiffPageOpen(d.doc(), &page, 2, MODE_READ), ERR_OUT_OF_RANGE); // no page 2
  // The page number and mode are valid here, so the status can only be about the null document
  // handle.
  EXPECT_EQ(KemTiffPageOpen(0, &page, 1, MODE_READ), ERR_BAD_HANDLE);
}

TEST(PageOpen, LargeValuesStayInTheFileButStripArraysAreLoaded) {
  TiffBuilder b(/*bigEndian=*/true);
  auto &p = b.AddPage().Gray8(2, 2);
  p.Long(700, {10, 11, 12, 13, 14, 15});                      // 24 bytes
  p.Raw(701, kemtest::kTypeUndefined, 3, {0xAA, 0xBB, 0xCC}); // in the entry
  p.Raw(702, 12, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}); // DOUBLE
  std::vector<uint8_t> bytes = b.Build();
  BuiltDoc d(bytes);
  // With a limit of 16, tag 700 stays in the file because its six longs take 24 bytes. Tag 702
  // takes exactly 16, which is not over the limit, so its deferral comes from its type and not
  // from its size.
  SetLoadLimit(d.doc(), 16);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);

  KemtTag large = KemtListFind(tags, 700);
  EXPECT_EQ(Flags(tags, 700) & TAG_DEFERRED, TAG_DEFERRED);
  EXPECT_EQ(Count(tags, 700), 6u);
  uint32_t word = 0;
  // A deferred tag holds no data of its own, so the plain tag query is refused; the bytes have to
  // be asked for through the page, which can reach the file.
  EXPECT_EQ(KemtTagGetData(large, 0, KEMT_LONG, 1, &word), ERR_ACCESS);
  // Four bytes ten bytes into the value: the third long's last two bytes and
  // the fourth's first two, in the file's (big-endian) order.
  uint8_t raw[4] = {};
  ASSERT_EQ(KemTiffPageGetData(page, large, 10, 0, 4, raw), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), 4), pagetest::Bytes({0, 12, 0, 0}));
  uint32_t offset = 0;
  KemtTagGetOneLong(large, &offset);
  // For a deferred value the tag's single long is the value's position in the file. Eight bytes on
  // from there lies the third long, 12.
  EXPECT_EQ(kemtest::ReadU32(bytes, offset + 8, true), 12u);

  // Unknown types are never loaded; a small one is read from its entry.
  EXPECT_EQ(Flags(tags, 701) & TAG_DEFERRED, TAG_DEFERRED);
  EXPECT_EQ(Count(tags, 701), 3u);
  uint8_t inEntry[3] = {};
  ASSERT_EQ(KemTiffPageGetData(page, KemtListFind(tags, 701), 0, 0, 3, inEntry), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(inEntry), 3), pagetest::Bytes({0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(Flags(tags, 702) & TAG_DEFERRED, TAG_DEFERRED);
  EXPECT_EQ(Count(tags, 702), 2u);
  uint8_t doubles[16] = {};
  ASSERT_EQ(KemTiffPageGetData(page, KemtListFind(tags, 702), 0, 0, 16, doubles), 0);
  // The bytes come back as stored. Had the second double been swapped on a little-endian host, its
  // bytes 9 to 16 would be reversed and the last one would be 9.
  EXPECT_EQ(doubles[15], 16);
  KemTiffPageClose(page);
}

// Eight strips give eight offsets and eight counts, well over the limit of 4 bytes whether stored
// as shorts or longs. They are loaded all the same, because reading the page data depends on them.
TEST(PageOpen, StripArraysOverTheLimitAreLoaded) {
  TiffBuilder b;
  auto &p = b.AddPage().Long(256, {2}).Long(257, {8}).Short(258, {8}).Short(278, {1});
  for (int s = 0; s < 8; ++s) p.Strip({uint8_t(s), uint8_t(s)});
  BuiltDoc d(b);
  SetLoadLimit(d.doc(), 4);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);
  EXPECT_EQ(Flags(tags, 273) & TAG_DEFERRED, 0u);
  EXPECT_EQ(Count(tags, 279), 8u);
  EXPECT_EQ(Value(tags, 279, 7), 2u);
  KemTiffPageClose(page);
}

// Values whose size does not fit 32 bits or that reach past the file end are
// never allocated: a value to load fails as a short read, one to leave in the
// file stays there.
TEST(PageOpen, HostileValueSizesAndOffsets) {
  // The overflow cases are chosen so that a 32-bit product looks harmless. 0x40000001 longs take
  // 0x100000004 bytes, which would wrap to 4 and seem to fit inside the entry; 0x20000001
  // rationals take 0x100000008, which would wrap to 8. Computed without wrapping, the first fails
  // as a short read, since strip arrays must be loaded, and the second is merely too large to load
  // and is deferred.
  struct Case {
    const char *name;
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t field;
    int32_t status;
  } cases[] = {
      {"strip offsets past the end", 273, kemtest::kTypeLong, 4, 0x7FFF0000, ERR_SHORT_READ},
      {"strip counts overflow 32 bits", 279, kemtest::kTypeLong, 0x40000001, 16, ERR_SHORT_READ},
      {"small value past the end", 700, kemtest::kTypeShort, 4, 0x10000, ERR_SHORT_READ},
      {"offset above 2^31", 700, kemtest::kTypeLong, 2, 0x90000000, ERR_SHORT_READ},
      {"rational count overflows", 282, kemtest::kTypeRational, 0x20000001, 16, 0},
      {"deferred huge count", 700, kemtest::kTypeLong, 0xFFFFFFFF, 16, 0},
      {"deferred past the end", 700, kemtest::kTypeLong, 100000, 0x7FFFFFF0, 0},
      {"unknown type huge count", 701, 11, 0xFFFFFFFF, 16, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    b.AddPage().Gray8(2, 2).Pointer(c.tag, c.type, c.count, c.field);
    BuiltDoc d(b);
    KemTiffDocPageCount(d.doc()); // the page directory's own growth
    int64_t live = kem::testing::LiveAllocations();
    KemTiffPage page = 0;
    EXPECT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ | MODE_RAW), c.status);
    if (c.status != 0) {
      EXPECT_EQ(KemTiffError(d.doc()), c.status);
    }
    if (c.status == 0) {
      KemtList tags = KemTiffPageTags(page);
      EXPECT_EQ(Flags(tags, c.tag) & TAG_DEFERRED, TAG_DEFERRED);
      EXPECT_EQ(Count(tags, c.tag), c.count);
      uint8_t buffer[8];
      // Only eight bytes are asked for, so a huge claimed count does no harm while the position is
      // inside the file, as 16 is. Among the cases that open, just the one at 0x7FFFFFF0 starts
      // past the end.
      EXPECT_EQ(KemTiffPageGetData(page, KemtListFind(tags, c.tag), 0, 0, 8, buffer),
                c.field > 0x7FFF0000 ? ERR_SHORT_READ : 0);
      KemTiffPageClose(page);
    }
    // Holds for both outcomes: a failed open has to give back whatever it had allocated by then,
    // and a successful one is balanced by the close above.
    EXPECT_EQ(kem::testing::LiveAllocations(), live);
  }
}

// The two longs become numerator and denominator as they stand, without reducing: 600 and 2 stay
// 600/2 and do not become 300/1. The document is opened twice to show that raw mode leaves type
// and count as the file has them.
TEST(PageOpen, ResolutionAsTwoLongsBecomesOneRationalUnlessRaw) {
  TiffBuilder b;
  b.AddPage().Gray8(2, 2).Long(282, {600, 2}).Long(283, {300, 1});
  BuiltDoc d(b);
  for (uint32_t mode : {MODE_READ, MODE_READ | MODE_RAW}) {
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, mode), 0);
    KemtList tags = KemTiffPageTags(page);
    bool raw = mode & MODE_RAW;
    EXPECT_EQ(Type(tags, 282), raw ? KEMT_LONG : KEMT_RATIONAL);
    EXPECT_EQ(Count(tags, 283), raw ? 2u : 1u);
    uint32_t pair[2] = {};
    // This query gives the same pair in both modes, since two longs read as one rational are taken
    // as numerator and denominator.
    EXPECT_EQ(KemtTagGetData(KemtListFind(tags, 282), 0, KEMT_RATIONAL, 1, pair), 0);
    EXPECT_EQ(pair[0], 600u);
    EXPECT_EQ(pair[1], 2u);
    // The raw entries, which close compares with the tags, say the same.
    kem::TiffPage *record = kem::TiffPageFromHandle(page);
    bool found = false;
    for (int16_t i = 0; i < record->asRead.entryCount; ++i) {
      // Each raw entry is 12 bytes: number (2), type (2), count (4) and value field (4). The
      // fields are copied out with memcpy because a byte buffer promises no alignment for wider
      // reads.
      const uint8_t *entry = record->asRead.rawEntries + 12 * i;
      uint16_t number, type;
      uint32_t count;
      std::memcpy(&number, entry, 2);
      std::memcpy(&type, entry + 2, 2);
      std::memcpy(&count, entry + 4, 4);
      if (number != 282) continue;
      found = true;
      EXPECT_EQ(type, raw ? KEMT_LONG : KEMT_RATIONAL);
      EXPECT_EQ(count, raw ? 2u : 1u);
    }
    // Without this check, a loop that never met entry 282 would pass having compared nothing.
    EXPECT_TRUE(found);
    KemTiffPageClose(page);
  }
}

TEST(PageOpen, MissingBaselineTagsGetHiddenDefaults) {
  TiffBuilder b;
  b.AddPage().Long(256, {8}).Long(257, {2}).Strip({1, 2});
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);
  // BitsPerSample, SamplesPerPixel and Compression are absent from the page, and each defaults to
  // 1. Flags of 0 mean TAG_WRITE is not set, which keeps the added tags from turning up in the
  // file.
  for (uint32_t number : {258u, 277u, 259u}) {
    EXPECT_EQ(Value(tags, number), 1u) << number;
    EXPECT_EQ(Flags(tags, number), 0u) << number; // never written back
  }
  // Follows from the defaults: 8 pixels of one 1-bit sample make 8 bits, one byte a row.
  EXPECT_EQ(kem::TiffPageFromHandle(page)->rowBytes, 1);
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ | MODE_RAW), 0);
  EXPECT_EQ(KemtListFind(KemTiffPageTags(page), 258), 0u);
  KemTiffPageClose(page);
}

// Row bytes are width times samples times bits, rounded up: 2544 bits give 318 bytes and 9 bits
// give 2. Some compressions pad further: 17 bits need 3 bytes but yield 4 under 32771, and 33 bits
// need 5 but yield 8 under 50001. The result is 0 for compression 7, and also where the size does
// not fit the signed 32-bit field, as with 64-bit pixels at width 0xFFFFFFFF.
TEST(PageOpen, RowBytesByCompression) {
  struct Case {
    uint32_t bits, samples, width, compression;
    int32_t rowBytes;
  } cases[] = {
      {1, 1, 2544, 1, 318},       {1, 1, 9, 1, 2},         {1, 1, 17, 32771, 4},
      {1, 1, 33, 50001, 8},       {8, 3, 5, 7, 0},         {16, 4, 0xFFFFFFFF, 1, 0},
      {0xFFFF, 0xFFFF, 0xFFFFFFFF, 1, 0},
  };
  for (const Case &c : cases) {
    TiffBuilder b;
    b.AddPage().Long(256, {c.width}).Short(258, {c.bits}).Short(277, {c.samples})
        .Short(259, {c.compression}).Strip({0});
    BuiltDoc d(b);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
    EXPECT_EQ(kem::TiffPageFromHandle(page)->rowBytes, c.rowBytes) << c.width;
    KemTiffPageClose(page);
  }
}

// The first strip's byte count: replaced when zero, cut at the end of the
// file and at a known directory inside it. Rows are 8 bytes; the strip of 64
// data bytes follows the directory and is followed by 10 more bytes.
TEST(PageOpen, FirstStripByteCountCorrections) {
  // At 8 bytes a row, a zero count becomes 3 rows, 24 bytes, from RowsPerStrip, or 5 rows, 40
  // bytes, when ImageLength is there as well. With neither, or with RowsPerStrip 65535, the strip
  // takes the rest of the file. A count with its top bit set is handled like zero and gives 8
  // rows, 64 bytes.
  struct Case {
    const char *name;
    uint32_t count;       // stored first strip byte count
    int rowsPerStrip;     // -1: no tag
    int imageLength;      // -1: no tag
    bool secondPage;      // a second page whose directory follows the strip
    uint32_t expected;    // 0xFFFFFFFF: the rest of the file from the strip
  } cases[] = {
      {"zero, from rows per strip", 0, 3, -1, false, 24},
      {"zero, image length wins", 0, 3, 5, false, 40},
      {"zero, no row rule: rest of file", 0, -1, -1, false, 0xFFFFFFFF},
      {"zero, rows 65535 do not count", 0, 65535, -1, false, 0xFFFFFFFF},
      {"too long: cut at the file end", 100000, 8, 8, false, 0xFFFFFFFF},
      {"negative: replaced as zero is", 0x80000000, 8, 8, false, 64},
      {"fits: unchanged", 64, 8, 8, false, 64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    // The directory goes in front so that it cannot cut the strip. The trailer makes the rest of
    // the file 74 bytes, which keeps that result apart from the 64 bytes that 8 full rows give.
    b.DirectoryBeforeData().Trailer(10);
    auto &p = b.AddPage().Long(256, {8}).Short(258, {8});
    p.Strip(std::vector<uint8_t>(64, 7)).Long(279, {c.count});
    if (c.rowsPerStrip >= 0) p.Long(278, {uint32_t(c.rowsPerStrip)});
    if (c.imageLength >= 0) p.Long(257, {uint32_t(c.imageLength)});
    std::vector<uint8_t> bytes = b.Build();
    BuiltDoc d(bytes);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
    uint32_t rest = uint32_t(bytes.size()) - b.StripOffset(1, 0);
    EXPECT_EQ(Value(KemTiffPageTags(page), 279), c.expected == 0xFFFFFFFF ? rest : c.expected);
    KemTiffPageClose(page);
  }
}

TEST(PageOpen, FirstStripStopsAtAKnownDirectory) {
  TiffBuilder b;
  b.AddPage().Long(256, {8}).Short(258, {8}).Strip(std::vector<uint8_t>(16, 1)).Long(279, {0});
  b.AddPage().Gray8(2, 2);
  b.Build();
  BuiltDoc d(b);
  // Counting the pages walks the whole chain, so both directories are known before the open looks
  // for one inside the strip.
  ASSERT_EQ(KemTiffDocPageCount(d.doc()), 2);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  // Page 1's own directory follows its 16-byte strip: the rest of the file
  // would run into it.
  ASSERT_EQ(b.DirOffset(1), b.StripOffset(1, 0) + 16);
  // The stored count is 0 and no tag gives a number of rows, so the count first becomes the rest
  // of the file and is then cut at the directory. The order matters: a cut made before the
  // replacement would have nothing to shorten.
  EXPECT_EQ(Value(KemTiffPageTags(page), 279), 16u);
  KemTiffPageClose(page);
}

// Page 1 has no ImageLength, so it is derived from the strip, and the derived 5 then limits
// RowsPerStrip, stored as 0xFFFFFFFF. Page 2 has a stored length of 5, which limits 99 to 5 in a
// normal open and leaves it alone in a raw one.
TEST(PageOpen, ImageLengthAndRowsPerStripCorrections) {
  TiffBuilder b;
  b.AddPage().Long(256, {4}).Short(258, {8}).Strip(std::vector<uint8_t>(20, 1)).Long(278, {0xFFFFFFFF});
  b.AddPage().Gray8(4, 5).Long(278, {99});
  BuiltDoc d(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);
  EXPECT_EQ(Value(tags, 257), 5u); // 20 bytes / 4 bytes per row
  EXPECT_EQ(Flags(tags, 257), 0u);
  EXPECT_EQ(Value(tags, 278), 5u);
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 2, MODE_READ), 0);
  EXPECT_EQ(Value(KemTiffPageTags(page), 278), 5u);
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 2, MODE_READ | MODE_RAW), 0);
  EXPECT_EQ(Value(KemTiffPageTags(page), 278), 99u);
  KemTiffPageClose(page);
}

// Values 2 and 4 to 8 are exchanged for the page's own numbering (6 becomes 4, 8 becomes 2), 1 and
// 3 map to themselves, and numbers outside 1 to 8 pass through. Unlike the other corrections this
// one applies in raw mode too, and it must not mark the tag as changed, since the host changed
// nothing.
TEST(PageOpen, OrientationIsMappedToPageValues) {
  const uint32_t fileValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 65535};
  const uint32_t pageValues[] = {1, 5, 3, 7, 6, 4, 8, 2, 0, 9, 65535};
  for (size_t i = 0; i < std::size(fileValues); ++i) {
    TiffBuilder b;
    b.AddPage().Gray8(2, 2).Short(274, {fileValues[i]});
    BuiltDoc d(b);
    for (uint32_t mode : {MODE_READ, MODE_READ | MODE_RAW}) {
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, mode), 0);
      KemtList tags = KemTiffPageTags(page);
      EXPECT_EQ(Value(tags, 274) & 0xFFFF, pageValues[i]) << fileValues[i];
      EXPECT_EQ(Flags(tags, 274) & TAG_CHANGED, 0u);
      KemTiffPageClose(page);
    }
  }
}

TEST(PageOpen, DirectoriesWithoutImageData) {
  TiffBuilder b;
  b.AddPage();                                          // no entries at all
  b.AddPage().Short(256, {1});                          // no strips
  b.AddPage().Gray8(2, 2);
  std::vector<uint8_t> bytes = b.Build();
  // Page 3's entry count as 0x8000: negative as signed 16 bits.
  bytes[b.DirOffset(3)] = 0x00;
  bytes[b.DirOffset(3) + 1] = 0x80;
  BuiltDoc d(bytes);
  // A normal open refuses a page without strips, while a raw open gives whatever tags the
  // directory has, even none. The entry count 0x8000 is treated as no entries, so page 3 opens raw
  // with 0 tags and no attempt is made to read 32768 entries.
  struct Case {
    int32_t page;
    uint32_t mode;
    int32_t status;
    int32_t tags;
  } cases[] = {{1, MODE_READ, ERR_NO_IMAGE_DATA, 0}, {1, MODE_RAW, 0, 0},
               {2, MODE_READ, ERR_NO_IMAGE_DATA, 0}, {2, MODE_RAW, 0, 1},
               {3, MODE_READ, ERR_NO_IMAGE_DATA, 0}, {3, MODE_RAW, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " mode " + std::to_string(c.mode));
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, c.page, c.mode), c.status);
    if (c.status != 0) {
      EXPECT_EQ(KemTiffError(d.doc()), c.status);
      continue;
    }
    EXPECT_EQ(KemtListSize(KemTiffPageTags(page)), c.tags);
    KemTiffPageClose(page);
  }
}

TEST(PageOpen, LaterEntryOfTheSameNumberWins) {
  TiffBuilder b;
  b.AddPage().Gray8(2, 2);
  std::vector<uint8_t> bytes = b.Build();
  // Entries: 256 257 258 273 279. Renumber 257 to 256: two entries of 256.
  uint32_t entry1 = b.DirOffset(1) + 2 + 12;
  // Low byte first, 0x00 0x01 is 0x0100, or 256. The position skips the two-byte entry count and
  // the first 12-byte entry.
  bytes[entry1] = 0x00;
  bytes[entry1 + 1] = 0x01;
  BuiltDoc d(bytes);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ | MODE_RAW), 0);
  KemtList tags = KemTiffPageTags(page);
  EXPECT_EQ(KemtListSize(tags), 8);
  EXPECT_EQ(Value(tags, 256), 2u); // ImageLength's value, now numbered 256
  KemTiffPageClose(page);
}

// A hostile directory that repeats one large always-loaded entry: only the
// entry that wins is loaded, so memory and reads stay those of one value.
TEST(PageOpen, RepeatedEntriesAreNotLoadedBeforeTheOneThatWins) {
  // The 2002 entries end at byte 24034 and a four-byte link follows, so the values start at 24038
  // and the strip at 40422. Each repeated entry claims 16384 bytes; loading all 2000 of them would
  // take over 32 million bytes from a file of about 40 thousand.
  const uint32_t repeats = 2000, bigCount = 4096;
  const uint32_t directory = 8, entries = repeats + 2;
  const uint32_t values = directory + 2 + 12 * entries + 4;
  const uint32_t strip = values + bigCount * 4;
  std::vector<uint8_t> bytes(strip + 4, 0);
  auto put16 = [&](uint32_t at, uint32_t v) { bytes[at] = uint8_t(v), bytes[at + 1] = uint8_t(v >> 8); };
  // Writes the low half first, for a little-endian file; the byte casts in put16 drop the upper
  // bits it is handed.
  auto put32 = [&](uint32_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
  auto entry = [&](uint32_t i, uint32_t tag, uint32_t count, uint32_t field) {
    uint32_t at = directory + 2 + 12 * i;
    put16(at, tag), put16(at + 2, KEMT_LONG), put32(at + 4, count), put32(at + 8, field);
  };
  // The link after the last entry keeps the zero the vector was filled with, which ends the chain
  // at one page.
  bytes[0] = bytes[1] = 'I';
  put16(2, 42), put32(4, directory), put16(directory, entries);
  for (uint32_t i = 0; i < repeats; ++i) entry(i, 273, bigCount, values);
  entry(repeats, 273, 1, strip); // the StripOffsets that wins
  entry(repeats + 1, 279, 1, 4);
  BuiltDoc d(bytes);
  kem::TiffDoc *doc = kem::TiffDocFromHandle(d.doc());
  ASSERT_NE(doc, nullptr);
  // The counting functions go in after the document is open and the counters are then reset, so
  // the limit below covers the reads of the page open alone. The winning offset is a single long
  // held in its entry and costs no further read.
  kemtest::UseIOFns(doc->handle, kemtest::HostIOFns());
  kemtest::HostIoReset();
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ | MODE_RAW), 0);
  EXPECT_LE(kemtest::HostIoCalls(kemtest::IoSlot::Read), 2) << "only the directory is read";
  KemtList tags = KemTiffPageTags(page);
  EXPECT_EQ(KemtListSize(tags), 2);
  EXPECT_EQ(Count(tags, 273), 1u);
  EXPECT_EQ(Value(tags, 273), strip);
  KemTiffPageClose(page);
}

// Opening a page also reads the link behind its directory, so page 2 is known after page 1 is
// opened, before anyone asks for it. The link from page 3 names a directory already known, which
// ends the walk; followed blindly, it would never finish.
TEST(PageOpen, LearnsTheNextPageAndStopsAtCycles) {
  TiffBuilder b;
  for (int i = 0; i < 3; ++i) b.AddPage().Gray8(2, 2);
  b.Link(3, 1); // page 3 leads back to page 1
  BuiltDoc d(b);
  kem::TiffDoc *doc = kem::TiffDocFromHandle(d.doc());
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  EXPECT_EQ(kem::TiffKnownPages(doc), 2u); // page 2's offset came with page 1
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 3, MODE_READ), 0);
  KemTiffPageClose(page);
  EXPECT_EQ(KemTiffDocPageCount(d.doc()), 3);
}

// The document keeps its open pages in a circular list whose head is openPages itself. A new page
// goes in right behind the head, and an empty list is a head that points to itself, as checked
// after the last close.
TEST(PageOpen, TwoOpensOfOnePageAreIndependentAndNewestFirst) {
  TiffBuilder b;
  b.AddPage().Gray8(2, 2);
  BuiltDoc d(b);
  KemTiffPage first = 0, second = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &first, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &second, 1, MODE_READ), 0);
  EXPECT_NE(first, second);
  EXPECT_NE(KemTiffPageTags(first), KemTiffPageTags(second));
  kem::TiffDoc *doc = kem::TiffDocFromHandle(d.doc());
  EXPECT_EQ(doc->openPages.next, &kem::TiffPageFromHandle(second)->link);
  EXPECT_EQ(doc->openPages.next->next, &kem::TiffPageFromHandle(first)->link);
  KemTiffPageClose(second);
  EXPECT_EQ(doc->openPages.next, &kem::TiffPageFromHandle(first)->link);
  KemTiffPageClose(first);
  EXPECT_EQ(doc->openPages.next, &doc->openPages);
  EXPECT_EQ(KemTiffPageTags(first), 0u); // stale
}

TEST(PageOpen, WriteModesMakeTheDefaultTagsAtTheFileEnd) {
  TiffBuilder b;
  b.AddPage().Gray8(2, 2);
  b.AddPage().Gray8(2, 2);
  std::vector<uint8_t> bytes = b.Build();
  BuiltDoc d(bytes);
  // The file has two pages, so 3 is the first free place. An insert at 99 and a replace at 50 are
  // both brought back to 3 and not refused.
  struct Case {
    int32_t index;
    uint32_t mode;
    int32_t index_after;
  } cases[] = {{1, MODE_INSERT, 1}, {3, MODE_INSERT, 3}, {99, MODE_INSERT, 3},
               {2, MODE_REPLACE, 2}, {50, MODE_REPLACE, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " mode " + std::to_string(c.mode));
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, c.index, c.mode), 0);
    kem::TiffPage *record = kem::TiffPageFromHandle(page);
    EXPECT_EQ(record->index, c.index_after);
    EXPECT_EQ(record->write.filePos, bytes.size());
    // No strip has been started yet.
    EXPECT_EQ(record->write.stripIndex, -1);
    KemtList tags = KemTiffPageTags(page);
    EXPECT_EQ(KemtListSize(tags), 18);
    EXPECT_EQ(Value(tags, 256), 2544u);
    EXPECT_EQ(Value(tags, 274), 1u);
    EXPECT_EQ(Value(tags, 1792), 1u);
    uint32_t dpi[2] = {};
    KemtTagGetData(KemtListFind(tags, 283), 0, KEMT_RATIONAL, 1, dpi);
    EXPECT_EQ(dpi[0], 300u);
    EXPECT_EQ(dpi[1], 1u);
    EXPECT_EQ(Flags(tags, 259), TAG_WRITE | TAG_CHANGED);
    // StripOffsets and StripByteCounts style tags start without TAG_CHANGED, unlike Compression
    // above, which has its final value from the beginning.
    EXPECT_EQ(Flags(tags, 273), TAG_WRITE); // filled by the data write
    EXPECT_EQ(Flags(tags, 320), TAG_WRITE);
    EXPECT_EQ(KemtListFind(tags, 292), 0u);
    // Not read from anywhere: reading its data is refused.
    char byte;
    EXPECT_EQ(KemTiffPageRead(page, &byte, 1), -1);
    EXPECT_EQ(KemTiffError(d.doc()), ERR_ACCESS);
    // A close could add the page to the file. Freeing the record keeps the document at two pages
    // and its original size, which the expected index and write position of the following cases
    // rely on.
    kem::TiffPageFree(record); // released without writing anything
  }
}

TEST(PageOpen, PlexusPagesCarryTheFaxOptions) {
  TiffBuilder b;
  b.AddPage().Gray8(2, 2);
  BuiltDoc d(b);
  // Set before the open because the default tags are made there. The two fax option tags, 292 and
  // 293, bring the 18 defaults to 20.
  kem::TiffDocFromHandle(d.doc())->plexus = 1;
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 2, MODE_INSERT), 0);
  KemtList tags = KemTiffPageTags(page);
  EXPECT_EQ(KemtListSize(tags), 20);
  EXPECT_EQ(Value(tags, 292), 0u);
  EXPECT_EQ(Value(tags, 293), 0u);
  kem::TiffPageFree(kem::TiffPageFromHandle(page));
}

// Every allocation of an open may fail: the open then reports -4500 and
// leaves no record, tag, handle or block behind.
TEST(PageOpen, AllocationFailuresLeaveNothingBehind) {
  TiffBuilder b;
  AddTypicalPage(b);
  // Adds a value of 160 bytes and one of 10, neither of which fits in its entry, so that the open
  // has more allocations that can fail.
  b.Page(1).Long(710, std::vector<uint32_t>(40, 3)).Short(711, {1, 2, 3, 4, 5});
  BuiltDoc d(b);
  // Walks the chain beforehand, so that growth of the document's page directory is not mixed up
  // with the allocations of the open.
  KemTiffDocPageCount(d.doc());
  for (uint32_t mode : {MODE_READ, MODE_READ | MODE_RAW, MODE_INSERT}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    KemTiffPage page = 0;
    int64_t handles = 0;
    // Clears the page variable and takes the handle count that finish compares with; a value left
    // from an earlier success would make the check for an untouched page fail.
    auto prepare = [&] {
      page = 0;
      handles = kem::testing::LiveHandles();
    };
    auto open = [&] { return KemTiffPageOpen(d.doc(), &page, 1, mode); };
    auto finish = [&](int32_t status, bool) {
      if (status == 0) {
        // Frees the record without closing it, so that a successful MODE_INSERT open leaves the
        // document as it was for the next mode.
        kem::TiffPageFree(kem::TiffPageFromHandle(page));
      } else {
        EXPECT_EQ(status, ERR_NO_MEMORY);
        EXPECT_EQ(page, 0u);
      }
      EXPECT_EQ(kem::testing::LiveHandles(), handles);
    };
    kemtest::RunWithEachAllocationFailing(prepare, open, finish);
  }
}

} // namespace
