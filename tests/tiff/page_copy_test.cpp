// KemTiffPageCopy on made-up pages: every entry kept whatever its type (an
// ICC profile, signed and floating values, a type no standard names, the
// tags page close otherwise leaves out), in either byte order; nothing
// added; sub-directory pointers into the header dropped and reported; the insert and replace
// positions, also within one document; old-style JPEG data with its tables;
// the refusals; and failing allocations and writes, which leave every page
// of the destination as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/case_name.h"
#include "support/dir_entries.h"
#include "support/host_io.h"
#include "support/leak_check.h"
#include "support/tiff_snapshot.h"
#include "tiff/page_copy_failures.h"
#include "tiff/tiff_page_copy.h"
#include "tiff/write_test_support.h"

namespace {

using kemtest::DirEntry;
using kemtest::TiffBuilder;
using namespace writetest;

constexpr uint16_t kSByte = 6, kUndefined = 7, kSShort = 8, kSRational = 10, kDouble = 12,
                   kIfd = 13, kUnknownType = 20;

std::vector<uint8_t> Le32(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  return bytes;
}

std::vector<uint8_t> LeDoubles(std::initializer_list<double> values) {
  std::vector<uint8_t> bytes;
  for (double v : values) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    bytes.insert(bytes.end(), b, b + 8);
  }
  return bytes;
}

// The bytes of a little-endian value as a big-endian file stores them.
std::vector<uint8_t> Swapped(std::vector<uint8_t> bytes, uint32_t elementSize) {
  for (size_t i = 0; i + elementSize <= bytes.size(); i += elementSize)
    std::reverse(bytes.begin() + long(i), bytes.begin() + long(i + elementSize));
  return bytes;
}

// A page with entries of every kind the tag model cannot hold, and tags that
// page close would otherwise leave out or change. Values are given little
// endian; for a big-endian builder they are swapped element by element.
struct Odd {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> le;
  uint32_t elementSize;  // for swapping; 1: bytes stay
};

std::vector<Odd> OddEntries() {
  std::vector<uint8_t> icc(130);
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7 + 1);
  return {
      {34675, kUndefined, uint32_t(icc.size()), icc, 1},  // ICC profile
      {65001, kSRational, 2, Le32({-3, 7, 5, -2}), 4},    // out of line
      {65002, kDouble, 2, LeDoubles({1.5, -0.25}), 8},    // out of line
      {65003, kSShort, 2, {0xFB, 0xFF, 0x02, 0x00}, 2},   // -5, 2 in the entry
      {65004, kUndefined, 3, {0xAA, 0xBB, 0xCC}, 1},      // in the entry
      {65005, kSByte, 1, {0x80}, 1},                      // in the entry
      {65007, kUnknownType, 6, {1, 2, 3, 4, 5, 6}, 1},    // a type no standard names
  };
}

TiffBuilder OddPage(bool big) {
  TiffBuilder b(big);
  auto &p = b.AddPage()
                .Long(ImageWidth, {8})
                .Long(ImageLength, {2})
                .Short(BitsPerSample, {8})
                .Short(Compression, {1})
                .Short(PhotometricInterpretation, {1})
                .Short(FillOrder, {1})    // close leaves FillOrder 1 out of other pages
                .Short(Orientation, {6})  // a page would map it
                .Short(T4Options, {0})
                .Short(1792, {1})
                .Ascii(305, "odd writer")
                .Long(34665, {8})  // Exif, GPS and SubIFDs lead into the header
                .Long(34853, {8})
                .Long(330, {8, 8})
                .Pointer(65006, kIfd, 1, 8)
                .Strip(std::vector<uint8_t>(16, 0x5A));
  for (const Odd &odd : OddEntries())
    p.Raw(odd.tag, odd.type, odd.count, big ? Swapped(odd.le, odd.elementSize) : odd.le);
  return b;
}

// The copy's entries have the tag numbers, types and counts of the source's.
void ExpectSameEntries(const std::vector<DirEntry> &got, const std::vector<DirEntry> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("tag " + std::to_string(want[i].tag));
    EXPECT_EQ(got[i].tag, want[i].tag);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].count, want[i].count);
  }
}

struct OrderCase {
  const char *name;
  bool srcBig, dstBig;
};

class PageCopyOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PageCopyOrders, EveryEntryKeptNothingAddedPointersDropped) {
  const OrderCase &c = GetParam();
  kemtest::TempDir dir;
  TiffBuilder b = OddPage(c.srcBig);
  ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));
  KemTiffDoc src = OpenDoc(dir.File("src.tif"), c.srcBig);
  KemTiffDoc dst = OpenDoc(dir.File("dst.tif"), c.dstBig);
  uint32_t dropped = 99;
  ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, &dropped), 0);
  EXPECT_EQ(dropped,
            KEMT_DROPPED_SUBIFDS | KEMT_DROPPED_EXIF | KEMT_DROPPED_GPS | KEMT_DROPPED_OTHER_IFD);
  KemTiffFree(src);
  KemTiffFree(dst);

  const std::string from = kemtest::ReadFileBytes(dir.File("src.tif"));
  const std::string to = kemtest::ReadFileBytes(dir.File("dst.tif"));
  ASSERT_EQ(kemtest::ChainOf(to).size(), 1u);
  std::vector<DirEntry> want, got = kemtest::DirEntries(to, kemtest::ChainOf(to)[0], c.dstBig);
  for (const DirEntry &e : kemtest::DirEntries(from, b.DirOffset(1), c.srcBig))
    if (e.tag != 330 && e.tag != 34665 && e.tag != 34853 && e.tag != 65006) want.push_back(e);
  ExpectSameEntries(got, want);
  // The values, read back as the destination's byte order stores them.
  for (const Odd &odd : OddEntries()) {
    SCOPED_TRACE("tag " + std::to_string(odd.tag));
    auto entry =
        std::find_if(got.begin(), got.end(), [&](const DirEntry &e) { return e.tag == odd.tag; });
    ASSERT_NE(entry, got.end());
    std::vector<uint8_t> expected = c.dstBig ? Swapped(odd.le, odd.elementSize) : odd.le;
    std::string value = kemtest::DirEntryValue(to, *entry);
    EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.end()), expected);
  }
  // The library reads the copy as the original: same tags, values and strip.
  KemTiffDoc again = OpenDoc(dir.File("dst.tif"), c.dstBig);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(again, &page, 1, MODE_READ), 0);
  EXPECT_EQ(TagValue(page, Orientation), 4u);  // file value 6, as a page value
  EXPECT_EQ(PageTag(page, XResolution), 0u) << "a resolution was added";
  EXPECT_EQ(TagValue(page, FillOrder), 1u);
  EXPECT_EQ(TagValue(page, 1792), 1u);
  EXPECT_EQ(ReadStrips(page), std::vector<std::string>{std::string(16, 'Z')});
  KemTiffPageClose(page);
  KemTiffFree(again);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PageCopyOrders,
                         ::testing::Values(OrderCase{"II_to_II", false, false},
                                           OrderCase{"II_to_MM", false, true},
                                           OrderCase{"MM_to_II", true, false},
                                           OrderCase{"MM_to_MM", true, true}),
                         kemtest::CaseName());

// The Software tag of each page and its strips, as the library reads them.
std::vector<std::string> PageNames(const std::string &path) {
  std::vector<std::string> names;
  KemTiffDoc doc = OpenDoc(path);
  int32_t pages = KemTiffDocPageCount(doc);
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, p, MODE_READ) != 0) break;
    char name[32] = {};
    KemtTagGetData(PageTag(page, 305), 0, KEMT_ASCII, sizeof name - 1, name);
    std::vector<std::string> strips = ReadStrips(page);
    names.push_back(std::string(name) + ":" + (strips.empty() ? "" : strips[0].substr(0, 1)));
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
  return names;
}

struct PositionCase {
  const char *name;
  uint32_t mode;
  int32_t dstPage;
  bool sameDocument;  // the source is page 3 of the destination itself
  bool beforeData;
  std::vector<std::string> pages;
};

class PageCopyPositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PageCopyPositions, PagesAfterTheCopy) {
  const PositionCase &c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("dst.tif"), other = dir.File("src.tif");
  ASSERT_TRUE(ThreePages().WriteTo(path));
  TiffBuilder source;
  source.AddPage()
      .Long(ImageWidth, {8})
      .Long(ImageLength, {2})
      .Short(BitsPerSample, {8})
      .Ascii(305, "source")
      .Strip(std::vector<uint8_t>(16, 'S'));
  ASSERT_TRUE(source.WriteTo(other));
  KemTiffDoc dst = OpenDoc(path, false, c.beforeData);
  KemTiffDoc src = c.sameDocument ? dst : OpenDoc(other);
  ASSERT_EQ(KemTiffPageCopy(src, c.sameDocument ? 3 : 1, dst, c.dstPage, c.mode, nullptr), 0);
  if (src != dst) KemTiffFree(src);
  KemTiffFree(dst);
  EXPECT_EQ(PageNames(path), c.pages);
  size_t directories = 0;
  EXPECT_EQ(kemtest::LibtiffWalk(path, /*decode=*/true, &directories), "");
}

const std::string W1 = "writer 1:\x01", W2 = "writer 2:\x02", W3 = "writer 3:\x03", S = "source:S";

INSTANTIATE_TEST_SUITE_P(
    Positions, PageCopyPositions,
    ::testing::Values(
        PositionCase{"InsertFirst", MODE_INSERT, 1, false, false, {S, W1, W2, W3}},
        PositionCase{"InsertSecond", MODE_INSERT, 2, false, true, {W1, S, W2, W3}},
        PositionCase{"InsertAfterLast", MODE_INSERT, 4, false, false, {W1, W2, W3, S}},
        PositionCase{"InsertFarPastTheEnd", MODE_INSERT, 40, false, true, {W1, W2, W3, S}},
        PositionCase{"ReplaceFirst", MODE_REPLACE, 1, false, false, {S, W2, W3}},
        PositionCase{"ReplaceLast", MODE_REPLACE, 3, false, true, {W1, W2, S}},
        PositionCase{"SameDocumentInsertFirst", MODE_INSERT, 1, true, false, {W3, W1, W2, W3}},
        PositionCase{"SameDocumentReplaceItself", MODE_REPLACE, 3, true, false, {W1, W2, W3}},
        PositionCase{"SameDocumentReplaceOther", MODE_REPLACE, 1, true, true, {W3, W2, W3}}),
    kemtest::CaseName());

// An old-style JPEG page: interchange header apart from the strips, its
// tables inside the header. The copy reads as the same stream, and its
// table offsets name the same bytes.
TEST(PageCopy, OldStyleJpegKeepsItsStreamAndTables) {
  kemtest::TempDir dir;
  const std::vector<uint8_t> header = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};  // DQT, table follows
  std::vector<uint8_t> headerAndTable = header;
  for (int i = 0; i < 64; ++i) headerAndTable.push_back(uint8_t(i + 1));
  TiffBuilder b;
  auto &p = b.AddPage()
                .Long(ImageWidth, {16})
                .Long(ImageLength, {16})
                .Short(BitsPerSample, {8})
                .Short(Compression, {6})
                .Short(SamplesPerPixel, {1})
                .Long(RowsPerStrip, {8});
  p.Strip(headerAndTable).Strip({0x11, 0x12, 0x13}).Strip({0x21, 0xFF, 0xD9});
  b.Build();
  const uint32_t h = b.StripOffset(1, 0);
  p.Long(StripOffsets, {b.StripOffset(1, 1), b.StripOffset(1, 2)})
      .Long(StripByteCounts, {3, 3})
      .Long(JPEGInterchangeFormat, {h})
      .Long(JPEGInterchangeFormatLength, {uint32_t(headerAndTable.size())})
      .Long(JPEGQTables, {h + uint32_t(header.size())});
  ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));

  auto stream = [](KemTiffDoc doc) {
    KemTiffPage page = 0;
    EXPECT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    std::string all = kemtest::ReadStream(page, 1000);
    uint32_t table = TagValue(page, JPEGQTables);
    KemTiffPageClose(page);
    return std::pair{all, table};
  };
  KemTiffDoc src = OpenDoc(dir.File("src.tif")), dst = OpenDoc(dir.File("dst.tif"));
  ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, nullptr), 0);
  auto [original, originalTable] = stream(src);
  auto [copied, copiedTable] = stream(dst);
  KemTiffFree(src);
  KemTiffFree(dst);
  EXPECT_EQ(copied, original);
  const std::string from = kemtest::ReadFileBytes(dir.File("src.tif"));
  const std::string to = kemtest::ReadFileBytes(dir.File("dst.tif"));
  ASSERT_LE(copiedTable + 64, to.size());
  EXPECT_EQ(to.substr(copiedTable, 64), from.substr(originalTable, 64));
}

struct RefusalCase {
  const char *name;
  int32_t srcPage, dstPage;
  uint32_t mode;
  int32_t status;
  std::function<void(TiffBuilder &)> damage;  // to the source page
  bool dstReadOnly = false;
  bool dstBig = false;
};

class PageCopyRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal leaves the destination's pages as they were, and says why
// in its last status.
TEST_P(PageCopyRefusals, LeaveTheDestinationAsItWas) {
  const RefusalCase &c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("dst.tif");
  ASSERT_TRUE(ThreePages(c.dstBig).WriteTo(path));
  TiffBuilder source = ThreePages();
  if (c.damage) c.damage(source);
  ASSERT_TRUE(source.WriteTo(dir.File("src.tif")));
  const kemtest::DocSnapshot before = kemtest::SnapshotOf(kemtest::ReadFileBytes(path));
  KemTiffDoc src = OpenDoc(dir.File("src.tif"));
  kemtest::DocSettings settings;
  settings.bigEndian = c.dstBig;
  if (c.dstReadOnly) settings.openMode = FILE_ACCESS_READ;
  KemTiffDoc dst = kemtest::OpenDocument(path, settings);
  uint32_t dropped = 99;
  EXPECT_EQ(KemTiffPageCopy(src, c.srcPage, dst, c.dstPage, c.mode, &dropped), c.status);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(KemTiffError(dst), c.status);
  KemTiffFree(src);
  KemTiffFree(dst);
  EXPECT_EQ(kemtest::SnapshotDifference(before, kemtest::SnapshotOf(kemtest::ReadFileBytes(path))),
            "");
}

void SixteenBits(TiffBuilder &b) {
  b.Page(1).Short(BitsPerSample, {16});
}
void NoByteCounts(TiffBuilder &b) {
  b.Page(1).Long(288 /* FreeOffsets */, {8});
}
void StripPastTheEnd(TiffBuilder &b) {
  b.Page(1).Long(TileOffsets, {8, 0x100000}).Long(TileByteCounts, {4, 4});
}
// ImageJ's metadata of a kind of item this library does not know ("what"):
// its bytes cannot be brought into the other order.
void UnknownImageJMetadata(TiffBuilder &b) {
  b.Page(1).Long(50838, {12, 4}).Byte(50839, {'J', 'I', 'J', 'I', 't', 'a', 'h', 'w', 1, 0, 0, 0,
                                               'a', 0, 'b', 0});
}
// Photoshop's layer data block, in the file's byte order too.
void PhotoshopLayers(TiffBuilder &b) {
  b.Page(1).Raw(37724, 7, 8, {'A', 'd', 'o', 'b', 'e', ' ', 'P', 'h'});
}
void RationalOffsets(TiffBuilder &b) {
  b.Page(1).Rational(JPEGInterchangeFormat, {8, 1});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PageCopyRefusals,
    ::testing::Values(
        RefusalCase{"ModeRead", 1, 1, MODE_READ, ERR_OUT_OF_RANGE, nullptr},
        RefusalCase{"ModeInsertRaw", 1, 1, MODE_INSERT | MODE_RAW, ERR_OUT_OF_RANGE, nullptr},
        RefusalCase{"SourcePageZero", 0, 1, MODE_INSERT, ERR_OUT_OF_RANGE, nullptr},
        RefusalCase{"DestinationPageZero", 1, 0, MODE_REPLACE, ERR_OUT_OF_RANGE, nullptr},
        RefusalCase{"SourcePagePastTheEnd", 4, 1, MODE_INSERT, ERR_OUT_OF_RANGE, nullptr},
        RefusalCase{"ReadOnlyDestination", 1, 1, MODE_INSERT, ERR_ACCESS, nullptr, true},
        RefusalCase{"SixteenBitsIntoTheOtherOrder", 1, 1, MODE_INSERT, ERR_NOT_SUPPORTED,
                    SixteenBits, false, true},
        RefusalCase{"UnknownImageJMetadataIntoTheOtherOrder", 1, 1, MODE_INSERT, ERR_NOT_SUPPORTED,
                    UnknownImageJMetadata, false, true},
        RefusalCase{"PhotoshopLayersIntoTheOtherOrder", 1, 1, MODE_INSERT, ERR_NOT_SUPPORTED,
                    PhotoshopLayers, false, true},
        RefusalCase{"OffsetsWithoutByteCounts", 1, 1, MODE_INSERT, ERR_NOT_SUPPORTED, NoByteCounts},
        RefusalCase{"DataPastTheEnd", 1, 1, MODE_INSERT, ERR_SHORT_READ, StripPastTheEnd},
        RefusalCase{"OffsetsOfAnotherType", 1, 1, MODE_INSERT, ERR_NOT_SUPPORTED, RationalOffsets}),
    kemtest::CaseName());

// A page copied within its own document reads nothing past the end the file
// had when the copy began: a strip that lies where the copy's own bytes land
// is past the end, however far the file has grown by then.
// A directory that repeats a tag number (tifffile writes two
// ImageDescriptions): the copy holds the later entry, as the tag list does,
// and says that it left the other out; a directory without repeats says
// nothing.
TEST(PageCopy, ARepeatedTagKeepsTheLaterEntryAndIsReported) {
  for (bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "repeated" : "plain");
    kemtest::TempDir dir;
    TiffBuilder b;
    b.AddPage().Gray8(4, 2).Ascii(269, "first").Ascii(270, "later");
    std::vector<uint8_t> bytes = b.Build();
    if (repeated) {
      for (const DirEntry &e : kemtest::DirEntries(std::string(bytes.begin(), bytes.end()), b.DirOffset(1)))
        if (e.tag == 269) bytes[e.at] = 270 & 0xFF;  // DocumentName becomes a first ImageDescription
    }
    ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("src.tif"), bytes.data(), bytes.size()));
    KemTiffDoc src = OpenDoc(dir.File("src.tif")), dst = OpenDoc(dir.File("dst.tif"));
    uint32_t dropped = 99;
    ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, &dropped), 0);
    EXPECT_EQ(dropped, repeated ? uint32_t{KEMT_DROPPED_REPEATED} : 0u);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(dst, &page, 1, MODE_READ), 0);
    char text[16] = {};
    KemtTagGetData(PageTag(page, 270), 0, KEMT_ASCII, sizeof text - 1, text);
    EXPECT_STREQ(text, "later");
    EXPECT_EQ(PageTag(page, 269) != 0, !repeated);
    KemTiffPageClose(page);
    KemTiffFree(src);
    KemTiffFree(dst);
  }
}

// ImageJ's metadata copied into the other byte order: the header's numbers,
// UTF-16 text and the doubles of display ranges reversed, LUT bytes as they
// are; into the same order, the bytes as stored.
TEST(PageCopy, ImageJMetadataIsBroughtIntoTheDestinationsOrder) {
  // Little-endian: magic, (info 1) (labl 2) (rang 1) (luts 1), then the items.
  const std::vector<uint8_t> little = {
      'J', 'I', 'J', 'I', 'o', 'f', 'n', 'i', 1, 0, 0, 0, 'l', 'b', 'a', 'l', 2, 0, 0, 0,
      'g', 'n', 'a', 'r', 1, 0, 0, 0, 's', 't', 'u', 'l', 1, 0, 0, 0,
      'h', 0, 'i', 0,                    // info "hi"
      'a', 0,                            // label "a"
      'b', 0, 'c', 0,                    // label "bc"
      0, 0, 0, 0, 0, 0, 0xF0, 0x3F,      // range 1.0
      1, 2, 3};                          // LUT bytes
  const std::vector<uint8_t> big = {
      'I', 'J', 'I', 'J', 'i', 'n', 'f', 'o', 0, 0, 0, 1, 'l', 'a', 'b', 'l', 0, 0, 0, 2,
      'r', 'a', 'n', 'g', 0, 0, 0, 1, 'l', 'u', 't', 's', 0, 0, 0, 1,
      0, 'h', 0, 'i', 0, 'a', 0, 'b', 0, 'c', 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  for (bool dstBig : {false, true}) {
    SCOPED_TRACE(dstBig ? "into MM" : "into II");
    kemtest::TempDir dir;
    TiffBuilder b;
    b.AddPage().Gray8(4, 2).Long(50838, {36, 4, 2, 4, 8, 3}).Byte(50839, little);
    ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));
    ASSERT_TRUE(ThreePages(dstBig).WriteTo(dir.File("dst.tif")));
    KemTiffDoc src = OpenDoc(dir.File("src.tif")), dst = OpenDoc(dir.File("dst.tif"), dstBig);
    ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, nullptr), 0);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(dst, &page, 1, MODE_READ), 0);
    std::vector<uint8_t> copied(little.size());
    ASSERT_EQ(KemTiffPageGetData(page, PageTag(page, 50839), 0, KEMT_BYTE, uint32_t(copied.size()),
                                 copied.data()),
              0);
    EXPECT_EQ(copied, dstBig ? big : little);
    KemTiffPageClose(page);
    KemTiffFree(src);
    KemTiffFree(dst);
  }
}

// Counts that do not add up, or an item of a kind not known, leave the
// metadata unconverted: the copy is refused (the table above), and the
// conversion says so for every shape.
TEST(PageCopy, ImageJConversionRefusesWhatIsNotImageJsLayout) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> counts;
  } cases[] = {
      {"no counts", {'J', 'I', 'J', 'I'}, {}},
      {"header past the value", {'J', 'I', 'J', 'I'}, {12}},
      {"wrong magic", {'I', 'J', 'I', 'J'}, {4}},
      {"more items than counts", {'J', 'I', 'J', 'I', 'l', 'b', 'a', 'l', 2, 0, 0, 0, 'a', 0}, {12, 2}},
      {"odd text", {'J', 'I', 'J', 'I', 'l', 'b', 'a', 'l', 1, 0, 0, 0, 'a'}, {12, 1}},
      {"item past the value", {'J', 'I', 'J', 'I', 'l', 'b', 'a', 'l', 1, 0, 0, 0, 'a', 0}, {12, 4}},
      {"counts left over", {'J', 'I', 'J', 'I', 'l', 'b', 'a', 'l', 1, 0, 0, 0, 'a', 0}, {12, 2, 2}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(kem::CopyConvertImageJ(c.bytes.data(), c.bytes.size(), c.counts.data(),
                                        uint32_t(c.counts.size()), 0));
  }
  std::vector<uint8_t> fine = {'J', 'I', 'J', 'I', 'l', 'b', 'a', 'l', 1, 0, 0, 0, 'a', 0};
  const uint32_t counts[] = {12, 2};
  EXPECT_TRUE(kem::CopyConvertImageJ(fine.data(), fine.size(), counts, 2, 0));
  EXPECT_EQ(fine, (std::vector<uint8_t>{'I', 'J', 'I', 'J', 'l', 'a', 'b', 'l', 0, 0, 0, 1, 0, 'a'}));
}

TEST(PageCopy, WithinADocumentNothingPastTheOldEndIsRead) {
  kemtest::TempDir dir;
  const std::string path = dir.File("doc.tif");
  TiffBuilder b;
  b.AddPage()
      .Long(ImageWidth, {8})
      .Long(ImageLength, {2})
      .Short(BitsPerSample, {8})
      .Long(StripOffsets, {0, 0})
      .Long(StripByteCounts, {64, 60})
      .Strip(std::vector<uint8_t>(64, 7));
  const uint32_t end = uint32_t(b.Build().size());
  b.Page(1).Long(StripOffsets, {end - 64, end + 2});
  ASSERT_EQ(b.Build().size(), end);
  ASSERT_TRUE(b.WriteTo(path));
  KemTiffDoc doc = OpenDoc(path);
  EXPECT_EQ(KemTiffPageCopy(doc, 1, doc, 2, MODE_INSERT, nullptr), ERR_SHORT_READ);
  EXPECT_EQ(KemTiffDocPageCount(doc), 1);
  KemTiffFree(doc);
  // The page's directory, unchanged, is still the only one.
  const std::string after = kemtest::ReadFileBytes(path);
  EXPECT_EQ(kemtest::ChainOf(after), std::vector<uint32_t>{b.DirOffset(1)});
}

// Strips without a byte count above 0 are copied as stored: the byte
// counts with their type and count, PlanarConfiguration 1 and every other
// entry as the source has them, no bytes for such a strip and its offset 0,
// where page open's repair of a single strip's count finds no data. The copy,
// read with corrections, delivers what the source stores.
struct EmptyStripCase {
  const char *name;
  std::vector<uint32_t> offsets, counts;  // kPastTheEnd: past the source's end
  std::vector<uint32_t> copiedOffsets;    // kRebased: wherever the data went
};
constexpr uint32_t kPastTheEnd = 0x100000, kRebased = 0xFFFFFFFF;

class PageCopyEmptyStrips : public ::testing::TestWithParam<EmptyStripCase> {};

TEST_P(PageCopyEmptyStrips, KeepTheirCountsAndPointAtNoData) {
  const EmptyStripCase &c = GetParam();
  kemtest::TempDir dir;
  TiffBuilder b;
  b.AddPage()
      .Long(ImageWidth, {2})
      .Long(ImageLength, {2})
      .Short(BitsPerSample, {8})
      .Short(PlanarConfiguration, {1})  // close leaves it out of one-sample pages
      .Long(RowsPerStrip, {c.offsets.size() == 1 ? 2u : 1u})
      .Long(StripOffsets, c.offsets)
      .Long(StripByteCounts, c.counts)
      .Strip({'a', 'b', 'c', 'd'});
  b.Build();
  std::vector<uint32_t> offsets = c.offsets;  // the one strip of data where the builder put it
  for (uint32_t &offset : offsets) offset = offset == kPastTheEnd ? offset : b.StripOffset(1, 0);
  b.Page(1).Long(StripOffsets, offsets);
  ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));
  KemTiffDoc src = OpenDoc(dir.File("src.tif"));
  KemTiffDoc dst = OpenDoc(dir.File("dst.tif"));
  ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, nullptr), 0);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(src, &page, 1, MODE_READ | MODE_RAW), 0);
  const std::vector<std::string> stored = ReadStrips(page);
  KemTiffPageClose(page);
  KemTiffFree(src);
  KemTiffFree(dst);

  const std::string from = kemtest::ReadFileBytes(dir.File("src.tif"));
  const std::string to = kemtest::ReadFileBytes(dir.File("dst.tif"));
  const std::vector<DirEntry> want = kemtest::DirEntries(from, b.DirOffset(1));
  const std::vector<DirEntry> got = kemtest::DirEntries(to, kemtest::ChainOf(to).at(0));
  ExpectSameEntries(got, want);
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    SCOPED_TRACE("tag " + std::to_string(want[i].tag));
    if (want[i].tag != StripOffsets) {
      EXPECT_EQ(kemtest::DirEntryValue(to, got[i]), kemtest::DirEntryValue(from, want[i]));
      continue;
    }
    const std::string value = kemtest::DirEntryValue(to, got[i]);
    ASSERT_EQ(value.size(), 4 * c.copiedOffsets.size());
    for (size_t k = 0; k < c.copiedOffsets.size(); ++k) {
      uint32_t offset;
      std::memcpy(&offset, value.data() + 4 * k, 4);
      if (c.copiedOffsets[k] == kRebased) {
        EXPECT_GE(offset, 8u) << "strip " << k;
      } else {
        EXPECT_EQ(offset, c.copiedOffsets[k]) << "strip " << k;
      }
    }
  }
  KemTiffDoc copy = OpenDoc(dir.File("dst.tif"));
  ASSERT_EQ(KemTiffPageOpen(copy, &page, 1, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), stored);
  KemTiffPageClose(page);
  KemTiffFree(copy);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, PageCopyEmptyStrips,
    ::testing::Values(
        EmptyStripCase{"NoCounts", {kRebased}, {}, {0}},
        EmptyStripCase{"ZeroCount", {kRebased}, {0}, {0}},
        EmptyStripCase{"ZeroCountPastTheEnd", {kPastTheEnd}, {0}, {0}},
        EmptyStripCase{"ZeroCountAmongStrips", {kRebased, kPastTheEnd}, {4, 0}, {kRebased, 0}},
        EmptyStripCase{"CountsTooFew", {kRebased, kPastTheEnd}, {4}, {kRebased, 0}}),
    kemtest::CaseName());

TEST(PageCopy, NullHandles) {
  uint32_t dropped = 99;
  EXPECT_EQ(KemTiffPageCopy(0, 1, 0, 1, MODE_INSERT, &dropped), ERR_BAD_HANDLE);
  EXPECT_EQ(dropped, 0u);
}

class PageCopyFailures : public PageCopyFailureTest {
 protected:
  TiffBuilder Source() override { return OddPage(false); }
};

TEST_F(PageCopyFailures, NoMemoryAnywhereLosesNothing) {
  EXPECT_GT(EachAllocationFailing(), 10);
  EXPECT_EQ(copied.strips, std::vector<std::string>{std::string(16, 'Z')});
}

TEST_F(PageCopyFailures, FailedWriteAnywhereLosesNothing) {
  EXPECT_GT(EachWriteFailing(), 3);
}

}  // namespace
