// Page close: where a directory and its values go (in place, at the end of
// the file, in the reserve in front of the data) and that nothing outside
// the page's own bytes is overwritten.
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/dir_entries.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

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
  uint32_t dirEnd = kemtest::DirLinkField(before, dirStart, c.bigEndian) + 4;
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
  const std::vector<kemtest::DirEntry> oldEntries = kemtest::DirEntries(before, dir1);
  const std::vector<kemtest::DirEntry> newEntries = kemtest::DirEntries(after, dir1);
  ASSERT_EQ(newEntries.size(), oldEntries.size());
  uint32_t moved = 0;
  for (uint32_t i = 0; i < oldEntries.size(); ++i) {
    const uint32_t entry = oldEntries[i].at;
    ASSERT_EQ(before.compare(entry, 8, after, entry, 8), 0) << "entry " << i;
    const uint16_t tag = newEntries[i].tag;
    const uint32_t oldValue = oldEntries[i].value;
    const uint32_t newValue = newEntries[i].value;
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
  // The tags taken out are the caller's to release.
  for (uint32_t number : {uint32_t{StripOffsets}, uint32_t{StripByteCounts}}) {
    KemtTag taken = KemtListFind(KemTiffPageTags(page), number);
    ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), number), 0);
    EXPECT_EQ(KemtTagFree(taken), taken);
  }
  SetTag(page, StripOffsets, KEMT_LONG, {8 + 512});
  SetTag(page, StripByteCounts, KEMT_LONG, {80});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  // Only page 1's next-directory field (now leading to page 2) changed.
  std::string after = kemtest::ReadFileBytes(path);
  ASSERT_GE(after.size(), before.size());
  const uint32_t link = kemtest::DirLinkField(before, 8);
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
