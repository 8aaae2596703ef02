// Page close, first steps: the tags a new page gets from its data, and the
// orientation back to its file value.
#include <gtest/gtest.h>

#include "support/dir_entries.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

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

} // namespace
