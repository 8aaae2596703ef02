// Page close: which tags go into the directory (left-out tags, the fax tags
// a Plexus document keeps) and whether a read page changed at all.
#include <gtest/gtest.h>

#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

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

} // namespace
