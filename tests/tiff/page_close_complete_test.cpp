// Page close, first steps: the tags a new page gets from its data, and the
// orientation back to its file value.
#include <gtest/gtest.h>

#include "support/dir_entries.h"
#include "support/tiff_snapshot.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

// Page 1 inserted into doc, 8-bit samples width pixels a row; 0 on failure.
KemTiffPage NewGrayPage(KemTiffDoc doc, uint32_t width) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, 1, MODE_INSERT) != 0) return 0;
  SetTag(page, ImageWidth, KEMT_LONG, {width});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  return page;
}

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
  bool found = false;
  for (const kemtest::DirEntry &entry : kemtest::DirEntries(file, kemtest::ReadU32(file, 4, false))) {
    if (entry.tag != Orientation) continue;
    EXPECT_EQ(entry.value, 6u);
    found = true;
  }
  EXPECT_TRUE(found);
}

// A new page of several strips whose RowsPerStrip the host left at page
// open's 0 gets the rows of its strips (all but the last), from their byte
// counts or, without a row size, from ImageLength; strips that fit no
// RowsPerStrip are refused, and a page without rows leaves the tag out. 0 is
// never written, and libtiff reads every page written.
TEST(PageClose, RowsPerStripOfSeveralStripsIsCompletedNeverZero) {
  struct Case {
    const char *what;
    uint32_t compression;            // 1: rows have a size; 32773: they have none
    int32_t hostLength;              // ImageLength set by the host; -1 none
    int32_t hostRows;                // RowsPerStrip set by the host; -1 left at 0
    std::vector<size_t> stripRows;   // rows of 16 bytes written per strip
    int32_t status;
    int64_t rowsPerStrip;            // written; -1 left out
  } cases[] = {
      {"counts of 4, 4, 2 rows", 1, -1, -1, {4, 4, 2}, 0, 4},
      {"host's value kept", 1, -1, 4, {4, 4, 2}, 0, 4},
      {"no row size: from ImageLength 10 and 3 strips", 32773, 10, -1, {1, 1, 1}, 0, 4},
      {"unequal strips", 1, -1, -1, {4, 3, 2}, ERR_OUT_OF_RANGE, 0},
      {"ImageLength 9 fits no 4 strips", 32773, 9, -1, {1, 1, 1, 1}, ERR_OUT_OF_RANGE, 0},
      {"no data at all", 1, -1, -1, {}, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kemtest::TempDir dir;
    const std::string path = dir.File("r.tif");
    KemTiffDoc doc = OpenDoc(path);
    KemTiffPage page = NewGrayPage(doc, 16);
    ASSERT_NE(page, 0u);
    SetTag(page, PhotometricInterpretation, KEMT_SHORT, {1});
    SetTag(page, Compression, KEMT_SHORT, {c.compression});
    if (c.hostLength >= 0) SetTag(page, ImageLength, KEMT_LONG, {uint32_t(c.hostLength)});
    if (c.hostRows >= 0) SetTag(page, RowsPerStrip, KEMT_LONG, {uint32_t(c.hostRows)});
    std::vector<std::string> strips;
    for (size_t s = 0; s < c.stripRows.size(); ++s) strips.push_back(Pattern(16 * c.stripRows[s], uint32_t(s)));
    WriteStrips(page, strips);
    EXPECT_EQ(KemTiffPageClose(page), c.status);
    KemTiffFree(doc);
    if (c.status != 0) continue;
    Reopened again(path);
    EXPECT_EQ(PageTag(again.page, RowsPerStrip) == 0 ? -1 : int64_t(TagValue(again.page, RowsPerStrip)),
              c.rowsPerStrip);
    if (!strips.empty()) {
      EXPECT_EQ(ReadStrips(again.page), strips);
    }
    if (kemtest::HaveLibtiff() && c.compression == 1 && !strips.empty()) {
      EXPECT_EQ(kemtest::LibtiffReadsCleanly(path, 1), "");
    }
  }
}

// Tiles are padded to whole tiles: the bytes written say nothing about the
// image length, so close keeps the host's. A stripped page is completed.
TEST(PageClose, TiledPageKeepsItsImageLength) {
  kemtest::TempDir dir;
  const std::string path = dir.File("tiles.tif");
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = NewGrayPage(doc, 20);
  ASSERT_NE(page, 0u);
  SetTag(page, ImageLength, KEMT_LONG, {20});
  SetTag(page, 322, KEMT_LONG, {16});  // TileWidth
  SetTag(page, 323, KEMT_LONG, {16});  // TileLength
  WriteStrips(page, {Pattern(256, 1), Pattern(256, 2), Pattern(256, 3), Pattern(256, 4)},
              /*leaveOpen=*/false);
  std::vector<uint32_t> offsets(4), counts(4);
  KemtTagGetData(PageTag(page, StripOffsets), 0, KEMT_LONG, 4, offsets.data());
  KemtTagGetData(PageTag(page, StripByteCounts), 0, KEMT_LONG, 4, counts.data());
  // The tags taken out are the caller's to release.
  for (uint32_t number : {uint32_t{StripOffsets}, uint32_t{StripByteCounts}, uint32_t{RowsPerStrip}}) {
    KemtTag taken = PageTag(page, number);
    ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), number), 0);
    EXPECT_EQ(KemtTagFree(taken), taken);
  }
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

} // namespace
