// KemTiffPageClose: completion of new pages, left-out tags, where directories
// go, how pages are linked, and that nothing outside a page is overwritten.
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "support/case_name.h"
#include "support/host_io.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

// The tags of page `index` after reopening the file.
struct Reopened {
  explicit Reopened(const std::string &path, int32_t index = 1) {
    doc = OpenDoc(path);
    EXPECT_EQ(KemTiffPageOpen(doc, &page, index, MODE_READ), 0);
  }
  ~Reopened() { KemTiffFree(doc); }
  KemTiffDoc doc = 0;
  KemTiffPage page = 0;
};

TEST(PageClose, NewPageIsCompletedFromItsData) {
  kemtest::TempDir dir;
  const std::string path = dir.File("c.tif");
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  // Bilevel, the default width 2544: 318 bytes a row, 330 rows, one strip.
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  WriteStrips(page, {Pattern(330 * 318, 1)});
  SetTag(page, Orientation, KEMT_LONG, {4});  // page value 4 = file value 6
  ASSERT_EQ(KemTiffPageClose(page), 0);
  // 16 pixels wide, three samples with BitsPerSample given once, set after open.
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);
  SetTag(page, ImageWidth, KEMT_LONG, {16});
  SetTag(page, SamplesPerPixel, KEMT_SHORT, {3});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  WriteStrips(page, {Pattern(16 * 3 * 5, 2)});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  {
    Reopened first(path, 1);
    EXPECT_EQ(TagValue(first.page, ImageLength), 330u);
    EXPECT_EQ(TagValue(first.page, RowsPerStrip), 330u);
    EXPECT_EQ(TagValue(first.page, Orientation), 4u);  // read back as the page value
    // FillOrder 1 and T4Options are left out; tag 1792 never reaches the file.
    EXPECT_EQ(PageTag(first.page, FillOrder), 0u);
    EXPECT_EQ(PageTag(first.page, T4Options), 0u);
    EXPECT_EQ(PageTag(first.page, PrivateDefaultsTag), 0u);
    EXPECT_EQ(PageTag(first.page, ColorMap), 0u);
  }
  {
    Reopened second(path, 2);
    EXPECT_EQ(TagValue(second.page, ImageLength), 5u);
    EXPECT_EQ(TagCount(second.page, BitsPerSample), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(TagValue(second.page, BitsPerSample, i), 8u);
    EXPECT_EQ(TagValue(second.page, PhotometricInterpretation), 2u);
    EXPECT_EQ(TagValue(second.page, PlanarConfiguration), 1u);
  }
  // The file value of the orientation, as other readers see it.
  std::string file = kemtest::ReadFileBytes(path);
  uint32_t dir1 = kemtest::ReadU32(file, 4, false);
  uint16_t n = kemtest::ReadU16(file, dir1, false);
  bool found = false;
  for (uint16_t i = 0; i < n; ++i) {
    uint32_t entry = dir1 + 2 + 12u * i;
    if (kemtest::ReadU16(file, entry, false) != Orientation) continue;
    EXPECT_EQ(kemtest::ReadU32(file, entry + 8, false), 6u);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST(PageClose, PlexusKeepsDefaultFaxTags) {
  kemtest::TempDir dir;
  const std::string path = dir.File("p.tif");
  KemTiffDoc doc = OpenDoc(path, false, true, 0x110000);
  ASSERT_NE(doc, 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  SetTag(page, Compression, KEMT_SHORT, {4});
  SetTag(page, ImageLength, KEMT_LONG, {10});
  WriteStrips(page, {Pattern(100, 3)});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  Reopened again(path);
  EXPECT_EQ(TagValue(again.page, FillOrder), 1u);
  EXPECT_EQ(TagValue(again.page, T6Options), 0u);
  EXPECT_EQ(PageTag(again.page, T4Options), 0u);  // compression 4 has no T4Options
}

// A three-page file by another writer (values after each directory).
TiffBuilder ThreePages(bool bigEndian = false) {
  TiffBuilder b(bigEndian);
  for (uint32_t p = 1; p <= 3; ++p) {
    b.AddPage()
        .Long(ImageWidth, {8})
        .Long(ImageLength, {2})
        .Short(BitsPerSample, {8})
        .Short(PhotometricInterpretation, {1})
        .Ascii(305, "writer " + std::to_string(p))
        .Rational(XResolution, {200, 1})
        .Strip(std::vector<uint8_t>(16, uint8_t(p)));
  }
  return b;
}

TEST(PageClose, InsertAndReplaceRelinkTheChain) {
  kemtest::TempDir dir;
  const std::string path = dir.File("r.tif");
  TiffBuilder b = ThreePages();
  b.WriteTo(path);
  KemTiffDoc doc = OpenDoc(path);
  ASSERT_EQ(KemTiffDocPageCount(doc), 3);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);  // before page 1
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  WriteStrips(page, {std::string(16, 'N')});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 4, MODE_REPLACE), 0);  // the last page
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  WriteStrips(page, {std::string(8, 'R')});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  // The page directory followed every change.
  EXPECT_EQ(KemTiffDocPageCount(doc), 4);
  KemTiffFree(doc);

  std::string file = kemtest::ReadFileBytes(path);
  std::vector<uint32_t> chain = kemtest::ChainOf(file);
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[1], b.DirOffset(1));
  EXPECT_EQ(chain[2], b.DirOffset(2));
  const char expected[] = {'N', 1, 2, 'R'};
  for (int32_t p = 1; p <= 4; ++p) {
    Reopened again(path, p);
    std::vector<std::string> strips = ReadStrips(again.page);
    ASSERT_EQ(strips.size(), 1u) << p;
    EXPECT_EQ(strips[0][0], expected[p - 1]) << p;
  }
  // The replaced page's directory and data stay in the file, unlinked.
  EXPECT_EQ(file.substr(b.StripOffset(3, 0), 16), std::string(16, '\3'));
}

struct ReadPageCase {
  const char *name;
  bool bigEndian;
  bool beforeData;
  bool addTag;  // a new tag: more entries than before
  bool expectInPlace;
};

class ChangedReadPage : public ::testing::TestWithParam<ReadPageCase> {};

TEST_P(ChangedReadPage, RewritesWithoutTouchingOtherBytes) {
  const ReadPageCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("m.tif");
  TiffBuilder b = ThreePages(c.bigEndian);
  b.DirectoryBeforeData(c.beforeData);
  b.WriteTo(path);
  const std::string before = kemtest::ReadFileBytes(path);

  KemTiffDoc doc = OpenDoc(path, c.bigEndian, c.beforeData);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
  SetTag(page, PhotometricInterpretation, KEMT_SHORT, {0});
  if (c.addTag) {
    KemtTag artist = KemtTagNew(315, KEMT_ASCII, TAG_WRITE);
    KemtTagSetData(artist, 0, KEMT_ASCII, 0, "an artist");
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), artist), 0);
  }
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  const std::string after = kemtest::ReadFileBytes(path);
  std::vector<uint32_t> chain = kemtest::ChainOf(after);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[1] == b.DirOffset(2), c.expectInPlace) << c.name;
  // Every byte of the old file that does not belong to page 2's directory is
  // unchanged: strips and other pages' directories and values.
  uint32_t dirStart = b.DirOffset(2);
  uint32_t dirEnd = dirStart + 6 + 12 * uint32_t(kemtest::ReadU16(before, dirStart, c.bigEndian));
  for (uint32_t p = 1; p <= 3; ++p)
    EXPECT_EQ(after.substr(b.StripOffset(p, 0), 16), before.substr(b.StripOffset(p, 0), 16));
  for (uint32_t p : {1u, 3u}) {
    std::string old = before.substr(b.DirOffset(p), 80);
    EXPECT_EQ(after.substr(b.DirOffset(p), old.size()), old) << "page " << p;
  }
  if (!c.expectInPlace) {
    EXPECT_EQ(after.substr(dirStart, dirEnd - dirStart),
              before.substr(dirStart, dirEnd - dirStart));
  }

  for (int32_t p = 1; p <= 3; ++p) {
    Reopened again(path, p);
    EXPECT_EQ(TagValue(again.page, PhotometricInterpretation), p == 2 ? 0u : 1u);
    EXPECT_EQ(TagValue(again.page, XResolution), 200u);
    char text[16] = {};
    KemtTagGetData(PageTag(again.page, 305), 0, KEMT_ASCII, sizeof text, text);
    EXPECT_EQ(std::string(text), "writer " + std::to_string(p));
    EXPECT_EQ(ReadStrips(again.page), (std::vector<std::string>{std::string(16, char(p))}));
    if (p == 2 && c.addTag) {
      char artist[16] = {};
      KemtTagGetData(PageTag(again.page, 315), 0, KEMT_ASCII, sizeof artist, artist);
      EXPECT_EQ(std::string(artist), "an artist");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChangedReadPage,
    ::testing::Values(ReadPageCase{"short changed, after data", false, false, false, true},
                      ReadPageCase{"short changed, after data, MM", true, false, false, true},
                      ReadPageCase{"tag added, after data", false, false, true, false},
                      ReadPageCase{"short changed, before data", false, true, false, true},
                      ReadPageCase{"tag added, before data", true, true, true, false}),
    kemtest::CaseName());

TEST(PageClose, UnchangedReadPageWritesNothingUnlessALeftOutTagIsThere) {
  kemtest::TempDir dir;
  const std::string path = dir.File("u.tif");
  TiffBuilder b = ThreePages();
  b.WriteTo(path);
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  std::vector<uint8_t> original = b.Build();
  EXPECT_EQ(kemtest::ReadFileBytes(path), std::string(original.begin(), original.end()));

  // FillOrder 1 and T4Options 0 in the file: the directory is rewritten without them.
  b.Page(1).Short(FillOrder, {1}).Short(T4Options, {0});
  b.WriteTo(path);
  doc = OpenDoc(path);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  Reopened again(path);
  EXPECT_EQ(PageTag(again.page, FillOrder), 0u);
  EXPECT_EQ(PageTag(again.page, T4Options), 0u);
  EXPECT_EQ(TagValue(again.page, ImageWidth), 8u);
}

TEST(PageClose, FailedCloseLeavesLinkedPagesIntact) {
  kemtest::TempDir dir;
  const std::string path = dir.File("f.tif");
  TiffBuilder b = ThreePages();
  b.WriteTo(path);
  const std::string before = kemtest::ReadFileBytes(path);
  // Every write of the close fails in turn: each time the file reads as the
  // same three pages with their old links.
  for (int64_t failing = 1; failing <= 4; ++failing) {
    KemTiffDoc doc = OpenDoc(path);
    kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);
    WriteStrips(page, {"new data"});
    IOFns saved = typed->ioFns;
    kemtest::HostIoReset();
    typed->ioFns = kemtest::HostIOFns();
    kemtest::HostIoFailCall(kemtest::IoSlot::Write, failing, ERR_WRITE);
    int32_t status = KemTiffPageClose(page);
    typed->ioFns = saved;
    KemTiffFree(doc);
    std::vector<uint32_t> chain = kemtest::ChainOf(kemtest::ReadFileBytes(path));
    if (status == 0) {
      EXPECT_EQ(chain.size(), 4u) << failing;
      break;  // fewer writes than planned failures: the page is in
    }
    EXPECT_EQ(status, ERR_WRITE);
    EXPECT_EQ(chain.size(), 3u) << failing;
    for (uint32_t p = 1; p <= 3; ++p) EXPECT_EQ(chain[p - 1], b.DirOffset(p));
  }
}


// A directory of tens of thousands of entries is rewritten in place: every
// tag finds its old entry; values that lay after the old directory are written
// again at the end of the file, the rest of the directory is unchanged.
TEST(PageClose, LargeDirectoryRewrittenInPlace) {
  kemtest::TempDir dir;
  const std::string path = dir.File("large.tif");
  kemtest::TiffBuilder builder;
  auto &p = builder.AddPage();
  p.Long(ImageWidth, {4}).Long(ImageLength, {2}).Short(BitsPerSample, {8});
  p.Short(Compression, {1}).Short(PhotometricInterpretation, {1}).Strip(std::vector<uint8_t>(8, 7));
  for (uint32_t i = 0; i < 20000; ++i) p.Short(uint16_t(40000 + i), {i & 0xFFFF});
  for (uint32_t i = 0; i < 50; ++i) p.Long(uint16_t(60000 + i), {i, i + 1, i + 2});
  ASSERT_TRUE(builder.WriteTo(path));
  const std::string before = kemtest::ReadFileBytes(path);

  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  SetTag(page, 41500, KEMT_SHORT, {4242});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  const std::string after = kemtest::ReadFileBytes(path);
  EXPECT_EQ(after.size(), before.size() + 50 * 12);
  const uint32_t dir1 = builder.DirOffset(1);
  ASSERT_EQ(kemtest::ReadU32(after, 4, false), dir1);
  const uint16_t n = kemtest::ReadU16(before, dir1, false);
  ASSERT_EQ(kemtest::ReadU16(after, dir1, false), n);
  uint32_t moved = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t entry = dir1 + 2 + 12 * i;
    ASSERT_EQ(before.compare(entry, 8, after, entry, 8), 0) << "entry " << i;
    const uint16_t tag = kemtest::ReadU16(after, entry, false);
    const uint32_t oldValue = kemtest::ReadU32(before, entry + 8, false);
    const uint32_t newValue = kemtest::ReadU32(after, entry + 8, false);
    if (tag == 41500) {
      EXPECT_EQ(newValue & 0xFFFF, 4242u);
    } else if (tag >= 60000) {
      EXPECT_GE(newValue, before.size());
      EXPECT_EQ(after.compare(newValue, 12, before, oldValue, 12), 0);
      ++moved;
    } else {
      EXPECT_EQ(newValue, oldValue) << "tag " << tag;
    }
  }
  EXPECT_EQ(moved, 50u);

  Reopened reopened(path);
  EXPECT_EQ(TagValue(reopened.page, 41500), 4242u);
  EXPECT_EQ(TagValue(reopened.page, 60049, 2), 51u);
}


// Tags of the TIFF types this library does not interpret (signed, floating
// point) are written back as the file had them: type, count and the value
// field unchanged, whether the value lies in the entry or elsewhere.
struct ForeignEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> bytes;  // the value as stored, TIFF element sizes
};

const std::vector<ForeignEntry> &ForeignEntries() {
  static const std::vector<ForeignEntry> entries = {
      {33000, 8, 1, {0x34, 0x12}},                         // SSHORT, in the entry
      {33001, 9, 1, {1, 2, 3, 4}},                         // SLONG, in the entry
      {33002, 12, 1, {1, 2, 3, 4, 5, 6, 7, 8}},            // DOUBLE, elsewhere
      {33003, 11, 3, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}},  // FLOAT x 3, elsewhere
      {33004, 8, 3, {1, 0, 2, 0, 3, 0}},                   // SSHORT x 3, elsewhere
  };
  return entries;
}

// The stored bytes of a tag of the page at dirOffset, by TIFF element size.
std::string StoredValue(const std::string &file, uint32_t dirOffset, uint16_t tag, bool big,
                        uint16_t *type, uint32_t *count) {
  static const uint32_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  uint16_t n = kemtest::ReadU16(file, dirOffset, big);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t entry = dirOffset + 2 + 12 * i;
    if (kemtest::ReadU16(file, entry, big) != tag) continue;
    *type = kemtest::ReadU16(file, entry + 2, big);
    *count = kemtest::ReadU32(file, entry + 4, big);
    uint32_t size = kSizes[*type] * *count;
    uint32_t at = size <= 4 ? entry + 8 : kemtest::ReadU32(file, entry + 8, big);
    return file.substr(at, size);
  }
  return "(missing)";
}

struct ForeignCase {
  const char *name;
  bool bigEndian;
  bool beforeData;
  bool addTag;
};

class ForeignTypes : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignTypes, WrittenBackUnchanged) {
  const ForeignCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("foreign.tif");
  TiffBuilder b(c.bigEndian);
  b.DirectoryBeforeData(c.beforeData);
  auto &p = b.AddPage().Gray8(8, 2);
  for (const ForeignEntry &e : ForeignEntries()) p.Raw(e.tag, e.type, e.count, e.bytes);
  ASSERT_TRUE(b.WriteTo(path));

  KemTiffDoc doc = OpenDoc(path, c.bigEndian, c.beforeData);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  SetTag(page, PhotometricInterpretation, KEMT_SHORT, {0});
  if (c.addTag) SetTag(page, 40000, KEMT_LONG, {1, 2, 3});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  const std::string after = kemtest::ReadFileBytes(path);
  const uint32_t dir1 = kemtest::ReadU32(after, 4, c.bigEndian);
  for (const ForeignEntry &e : ForeignEntries()) {
    uint16_t type = 0;
    uint32_t count = 0;
    std::string value = StoredValue(after, dir1, e.tag, c.bigEndian, &type, &count);
    EXPECT_EQ(type, e.type) << e.tag;
    EXPECT_EQ(count, e.count) << e.tag;
    EXPECT_EQ(value, std::string(e.bytes.begin(), e.bytes.end())) << e.tag;
  }
  Reopened again(path);
  EXPECT_EQ(TagValue(again.page, PhotometricInterpretation), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ForeignTypes,
    ::testing::Values(ForeignCase{"in_place", false, false, false},
                      ForeignCase{"in_place_MM", true, false, false},
                      ForeignCase{"moved_MM", true, false, true},
                      ForeignCase{"before_data", false, true, false},
                      ForeignCase{"before_data_moved", false, true, true}),
    kemtest::CaseName());


// Tiles are padded to whole tiles: the bytes written say nothing about the
// image length, so close keeps the host's. A stripped page is completed.
TEST(PageClose, TiledPageKeepsItsImageLength) {
  kemtest::TempDir dir;
  const std::string path = dir.File("tiles.tif");
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  SetTag(page, ImageWidth, KEMT_LONG, {20});
  SetTag(page, ImageLength, KEMT_LONG, {20});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  SetTag(page, 322, KEMT_LONG, {16});  // TileWidth
  SetTag(page, 323, KEMT_LONG, {16});  // TileLength
  WriteStrips(page, {Pattern(256, 1), Pattern(256, 2), Pattern(256, 3), Pattern(256, 4)},
              /*leaveOpen=*/false);
  std::vector<uint32_t> offsets(4), counts(4);
  KemtTagGetData(PageTag(page, StripOffsets), 0, KEMT_LONG, 4, offsets.data());
  KemtTagGetData(PageTag(page, StripByteCounts), 0, KEMT_LONG, 4, counts.data());
  KemtListRemove(KemTiffPageTags(page), StripOffsets);
  KemtListRemove(KemTiffPageTags(page), StripByteCounts);
  KemtListRemove(KemTiffPageTags(page), RowsPerStrip);
  SetTag(page, TileOffsets, KEMT_LONG, offsets);
  SetTag(page, TileByteCounts, KEMT_LONG, counts);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  Reopened again(path);
  EXPECT_EQ(TagValue(again.page, ImageLength), 20u);
  std::string data;
  for (const std::string &tile : ReadStrips(again.page)) data += tile;
  EXPECT_EQ(data, Pattern(256, 1) + Pattern(256, 2) + Pattern(256, 3) + Pattern(256, 4));
}


// In the directory-before-data layout a new page's directory goes into the
// 512 bytes its own writes reserved in front of its data. A page whose strip
// offsets the host pointed at data already in the file (here page 1's) has
// no such room: the bytes in front belong to page 1, its directory first.
struct SharedStripCase {
  const char *name;
  uint32_t emptyStrips;  // zero-length calls before the page's own data
  bool ownData;          // the page wrote a strip before the host repointed it
};

class ReserveOfThePage : public ::testing::TestWithParam<SharedStripCase> {};

TEST_P(ReserveOfThePage, UsedOnlyWhenThePageWroteIt) {
  const SharedStripCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("shared.tif");
  KemTiffDoc doc = OpenDoc(path, false, /*beforeData=*/true);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  WriteStrips(page, {Pattern(80, 1)});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  const std::string before = kemtest::ReadFileBytes(path);

  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);
  for (uint32_t i = 0; i < c.emptyStrips; ++i) ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);
  if (c.ownData) WriteStrips(page, {Pattern(40, 2)}, /*leaveOpen=*/false);
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, ImageLength, KEMT_LONG, {10});
  SetTag(page, RowsPerStrip, KEMT_LONG, {10});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  KemtListRemove(KemTiffPageTags(page), StripOffsets);
  KemtListRemove(KemTiffPageTags(page), StripByteCounts);
  SetTag(page, StripOffsets, KEMT_LONG, {8 + 512});
  SetTag(page, StripByteCounts, KEMT_LONG, {80});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  // Only page 1's next-directory field (now leading to page 2) changed.
  std::string after = kemtest::ReadFileBytes(path);
  ASSERT_GE(after.size(), before.size());
  const uint32_t link = 8 + 2 + 12 * kemtest::ReadU16(before, 8, false);
  EXPECT_NE(kemtest::ReadU32(after, link, false), 0u);
  after.replace(link, 4, before.substr(link, 4));
  EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
  for (int32_t p = 1; p <= 2; ++p) {
    Reopened again(path, p);
    EXPECT_EQ(TagValue(again.page, ImageWidth), 8u) << p;
    EXPECT_EQ(ReadStrips(again.page), (std::vector<std::string>{Pattern(80, 1)})) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostOffsets, ReserveOfThePage,
    ::testing::Values(SharedStripCase{"no_data_written", 0, false},
                      SharedStripCase{"own_strip_repointed", 0, true},
                      SharedStripCase{"empty_strips_then_own_strip", 6, true}),
    kemtest::CaseName());


// A baseline JPEG header for the marker scanner: SOI, DQT, SOF0 of one
// component, DHT, SOS, then a few scan bytes and EOI.
std::string SmallJpeg() {
  std::string j = "\xFF\xD8\xFF\xDB";
  j += std::string("\x00\x43\x00", 3) + std::string(64, '\x01');
  j += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  j += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + "\x05";
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\xFF\xD9", 14);
  return j;
}

// Memory running out anywhere in writing and closing a page (the strip
// arrays, the scanner's tags, the old-style JPEG tags, the directory) is
// reported or survived, and nothing stays allocated.
// The tag list grows its array every 16 tags: private tags shift the page's
// count so that each insert of the write and the close meets a growth.
// Old-style JPEG data followed by another strip has its scanner tags dropped
// again at close.
enum class MemoryCase { kPlain, kJpeg, kJpegThenStrip };

TEST(PageClose, RunningOutOfMemoryLeaksNothing) {
  for (uint32_t extra = 0; extra < 16; ++extra)
  for (MemoryCase c : {MemoryCase::kPlain, MemoryCase::kJpeg, MemoryCase::kJpegThenStrip}) {
    const bool jpeg = c != MemoryCase::kPlain;
    for (int64_t n = 0;; ++n) {
      kemtest::TempDir dir;
      const int64_t live = kem::testing::LiveAllocations();
      KemTiffDoc doc = OpenDoc(dir.File("m.tif"));
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
      if (jpeg) SetTag(page, Compression, KEMT_SHORT, {6});
      // The strip arrays are made again by the first write; removed tags
      // are the host's to release.
      for (uint32_t number : {StripOffsets, StripByteCounts}) {
        KemtTag removed = PageTag(page, number);
        ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), number), 0);
        KemtTagFree(removed);
      }
      for (uint32_t i = 0; i < extra; ++i) SetTag(page, 40000 + i, KEMT_SHORT, {i});
      kem::testing::FailAllocationsAfter(n);
      const std::string data = jpeg ? SmallJpeg() : Pattern(300, 1);
      KemTiffPageWrite(page, data.data(), 40);
      KemTiffPageWrite(page, data.data() + 40, int32_t(data.size() - 40));
      if (c != MemoryCase::kJpeg) KemTiffPageWrite(page, "", 0);
      if (c == MemoryCase::kJpegThenStrip) KemTiffPageWrite(page, "more", 4);
      int32_t status = KemTiffPageClose(page);
      const bool injected = kem::testing::InjectedFailures() != 0;
      kem::testing::AllocationFailuresOff();
      KemTiffFree(doc);
      EXPECT_EQ(kem::testing::LiveAllocations(), live)
          << "case " << int(c) << ", " << extra << " extra tags, failing after " << n;
      if (!injected) {
        EXPECT_EQ(status, 0);
        break;
      }
    }
  }
}


// A read page whose lowest strip lies 512 bytes after its directory may take
// that gap in the directory-before-data layout, but not when another page's
// directory lies in it (here page 2's, written right after page 1's in the
// other layout, with page 1's strip offset pointed past it by the host).
TEST(PageClose, GapInFrontOfTheDataHoldingAnotherDirectoryIsLeftAlone) {
  kemtest::TempDir dir;
  const std::string path = dir.File("gap.tif");
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  for (int32_t p = 1; p <= 2; ++p) {
    ASSERT_EQ(KemTiffPageOpen(doc, &page, p, MODE_INSERT), 0);
    SetTag(page, ImageWidth, KEMT_LONG, {8});
    SetTag(page, BitsPerSample, KEMT_SHORT, {8});
    WriteStrips(page, {std::string(8, char('0' + p))});
    ASSERT_EQ(KemTiffPageClose(page), 0);
  }
  kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
  const uint32_t dir1 = kem::TiffPageOffset(typed, 1), dir2 = kem::TiffPageOffset(typed, 2);
  ASSERT_LT(dir2, dir1 + 512);
  kem::testing::SetDirectoryBeforeData(typed, true);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  SetTag(page, StripOffsets, KEMT_LONG, {dir1 + 512});
  SetTag(page, 40000, KEMT_LONG, {1, 2, 3});  // more entries than before
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  Reopened second(path, 2);
  EXPECT_EQ(KemTiffDocPageCount(second.doc), 2);
  EXPECT_EQ(TagValue(second.page, ImageWidth), 8u);
  EXPECT_EQ(ReadStrips(second.page), (std::vector<std::string>{std::string(8, '2')}));
}


// One page open in two records: the first record's close moves or reshapes
// the directory, then the second record's close rewrites the page again. The
// last close wins, and neither close may touch another page's bytes or break
// the chain.
struct TwiceCase {
  const char *name;
  bool beforeData;
  bool firstGrows;  // the first record adds a tag; otherwise it removes one
};

class PageOpenedTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(PageOpenedTwice, LastCloseWinsAndOtherPagesStayIntact) {
  const TwiceCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("twice.tif");
  TiffBuilder b = ThreePages(false);
  b.DirectoryBeforeData(c.beforeData);
  b.WriteTo(path);
  const std::string before = kemtest::ReadFileBytes(path);

  KemTiffDoc doc = OpenDoc(path, false, c.beforeData);
  KemTiffPage first = 0, second = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &first, 2, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &second, 2, MODE_READ), 0);
  if (c.firstGrows) {
    KemtTag artist = KemtTagNew(315, KEMT_ASCII, TAG_WRITE);
    KemtTagSetData(artist, 0, KEMT_ASCII, 0, "a much longer artist name than before");
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(first), artist), 0);
  } else {
    ASSERT_EQ(KemtListRemove(KemTiffPageTags(first), 305), 0);  // Software
    KemtTagFree(KemtListFind(KemTiffPageTags(first), 305));
  }
  ASSERT_EQ(KemTiffPageClose(first), 0);
  SetTag(second, PhotometricInterpretation, KEMT_SHORT, {0});
  SetTag(second, XResolution, KEMT_RATIONAL, {150, 1});
  ASSERT_EQ(KemTiffPageClose(second), 0);
  KemTiffFree(doc);

  const std::string after = kemtest::ReadFileBytes(path);
  ASSERT_EQ(kemtest::ChainOf(after).size(), 3u);
  for (uint32_t p : {1u, 3u}) {
    std::string old = before.substr(b.DirOffset(p), 80);
    EXPECT_EQ(after.substr(b.DirOffset(p), old.size()), old) << "page " << p;
  }
  for (int32_t p = 1; p <= 3; ++p) {
    Reopened again(path, p);
    EXPECT_EQ(ReadStrips(again.page), (std::vector<std::string>{std::string(16, char(p))}));
    char text[16] = {};
    KemtTagGetData(PageTag(again.page, 305), 0, KEMT_ASCII, sizeof text, text);
    EXPECT_EQ(std::string(text), "writer " + std::to_string(p));
    EXPECT_EQ(TagValue(again.page, PhotometricInterpretation), p == 2 ? 0u : 1u);
    EXPECT_EQ(TagValue(again.page, XResolution), p == 2 ? 150u : 200u);
    EXPECT_EQ(PageTag(again.page, 315), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PageOpenedTwice,
    ::testing::Values(TwiceCase{"grown_then_changed_after_data", false, true},
                      TwiceCase{"shrunk_then_changed_after_data", false, false},
                      TwiceCase{"grown_then_changed_before_data", true, true},
                      TwiceCase{"shrunk_then_changed_before_data", true, false}),
    kemtest::CaseName());


// A value of a hostile file that points into another page's directory: when
// the host changes it, close must not rewrite it there (that would cut the
// chain); it moves, and every other page stays as it was.
TEST(PageClose, ChangedValuePointingIntoAnotherDirectoryMoves) {
  for (bool bigEndian : {false, true}) {
    kemtest::TempDir dir;
    const std::string path = dir.File("hostile.tif");
    TiffBuilder b = ThreePages(bigEndian);
    b.Page(2).Pointer(40000, kemtest::kTypeLong, 2, 0);
    b.Build();  // learn where page 1's next field lies, then aim the value at it
    b.Page(2).Pointer(40000, kemtest::kTypeLong, 2, b.LinkFieldOffset(1) - 4);
    ASSERT_TRUE(b.WriteTo(path));
    const std::string before = kemtest::ReadFileBytes(path);

    KemTiffDoc doc = OpenDoc(path, bigEndian);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
    SetTag(page, 40000, KEMT_LONG, {7, 9});
    ASSERT_EQ(KemTiffPageClose(page), 0);
    KemTiffFree(doc);

    const std::string after = kemtest::ReadFileBytes(path);
    EXPECT_EQ(kemtest::ChainOf(after).size(), 3u) << (bigEndian ? "MM" : "II");
    const uint32_t dir1 = b.DirOffset(1);
    const uint32_t dir1End = b.LinkFieldOffset(1) + 4;
    EXPECT_EQ(after.substr(dir1, dir1End - dir1), before.substr(dir1, dir1End - dir1));
    Reopened again(path, 2);
    EXPECT_EQ(TagValue(again.page, 40000, 0), 7u);
    EXPECT_EQ(TagValue(again.page, 40000, 1), 9u);
  }
}

} // namespace
