// The tags of a page read from a file get their handles when the host first
// names them: a page open makes none for its entries, every way of naming a
// tag gives the same handle, two threads naming it at once get one handle
// between them, and after the page's close the handles named are stale. A
// page's tags share one allocation: a tag taken out of the page's list lives
// on after the close, whichever of the two is released last. A new page's
// default tags are made the same way.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/handle_table.h"
#include "tiff/page_test_support.h"

namespace {

using kemtest::TiffBuilder;
using pagetest::BuiltDoc;

void AddTypicalPage(TiffBuilder &b) {
  b.AddPage().Gray8(4, 3).Short(262, {1}).Ascii(305, "scanner 1.0").Rational(282, {300, 1});
}

TEST(PageTagHandles, MadeWhenFirstNamedTheSameEveryWay) {
  TiffBuilder b;
  AddTypicalPage(b);
  BuiltDoc d(b);
  const int64_t before = kem::testing::LiveHandles();
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);
  const int32_t size = KemtListSize(tags);
  ASSERT_GT(size, 4);
  // The page and its list: no handle for any of its entries yet.
  EXPECT_LE(kem::testing::LiveHandles() - before, 2);

  KemtTag width = KemtListFind(tags, 256);
  ASSERT_NE(width, 0u);
  EXPECT_EQ(KemtListFind(tags, 256), width);
  std::vector<KemtTagEntry> entries(static_cast<size_t>(size));
  ASSERT_EQ(KemtListEntries(tags, entries.data(), size), size);
  std::vector<KemtTag> named;
  for (int32_t i = 0; i < size; ++i) {
    EXPECT_EQ(entries[size_t(i)].tag, KemtListIndex(tags, i));
    EXPECT_EQ(entries[size_t(i)].tag, KemtListFind(tags, entries[size_t(i)].number));
    named.push_back(entries[size_t(i)].tag);
  }
  uint32_t number = 0;
  EXPECT_EQ(KemtTagGetTag(width, &number), 0);
  EXPECT_EQ(number, 256u);

  ASSERT_EQ(KemTiffPageClose(page), 0);
  EXPECT_EQ(kem::testing::LiveHandles(), before);
  for (KemtTag tag : named) EXPECT_EQ(KemtTagGetTag(tag, &number), ERR_NO_TAG);
}

TEST(PageTagHandles, ThreadsNamingOneTagAtOnceGetOneHandle) {
  TiffBuilder b;
  AddTypicalPage(b);
  BuiltDoc d(b);
  for (int round = 0; round < 50; ++round) {
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(d.doc(), &page, 1, MODE_READ), 0);
    KemtList tags = KemTiffPageTags(page);
    const int64_t before = kem::testing::LiveHandles();
    KemtTag seen[4] = {};
    std::vector<std::thread> threads;
    for (KemtTag &slot : seen) threads.emplace_back([&slot, tags] { slot = KemtListFind(tags, 256); });
    for (std::thread &thread : threads) thread.join();
    for (KemtTag tag : seen) EXPECT_EQ(tag, seen[0]);
    EXPECT_NE(seen[0], 0u);
    EXPECT_EQ(kem::testing::LiveHandles() - before, 1);
    ASSERT_EQ(KemTiffPageClose(page), 0);
  }
}

TEST(PageTagHandles, TagsTakenOutOfTheListOutliveThePage) {
  TiffBuilder b;
  b.AddPage().Gray8(4, 3).Ascii(305, "scanner 1.0").Rational(282, {300, 1}).Ascii(306, "2026");
  kemtest::TempDir dir;
  const std::string path = dir.File("kept.tif");
  b.WriteTo(path);
  kemtest::DocSettings settings;
  settings.openMode = FILE_ACCESS_READWRITE;
  KemTiffDoc doc = kemtest::OpenDocument(path, settings, nullptr);
  ASSERT_NE(doc, 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  KemtList tags = KemTiffPageTags(page);
  KemtTag software = KemtListFind(tags, 305);
  KemtTag resolution = KemtListFind(tags, 282);
  KemtTag date = KemtListFind(tags, 306);
  ASSERT_NE(software, 0u);
  ASSERT_NE(resolution, 0u);
  ASSERT_NE(date, 0u);
  ASSERT_EQ(KemtListRemove(tags, 305), 0);
  ASSERT_EQ(KemtListRemove(tags, 282), 0);
  ASSERT_EQ(KemtListRemove(tags, 306), 0);
  // One goes back before the close, one goes into a list of the host's.
  EXPECT_EQ(KemtTagFree(date), date);
  KemtList kept = 0;
  ASSERT_EQ(KemtListCreate(&kept), 0);
  ASSERT_EQ(KemtListInsert(kept, resolution), 0);
  ASSERT_EQ(KemTiffPageClose(page), 0);

  char text[32] = {};
  ASSERT_EQ(KemtTagGetData(software, 0, KEMT_ASCII, sizeof text, text), 0);
  EXPECT_STREQ(text, "scanner 1.0");
  const char longer[] = "a value longer than the one read from the file";
  ASSERT_EQ(KemtTagSetData(software, 0, KEMT_ASCII, 0, longer), 0);
  uint32_t dpi[2] = {};
  ASSERT_EQ(KemtTagGetData(KemtListFind(kept, 282), 0, KEMT_RATIONAL, 1, dpi), 0);
  EXPECT_EQ(dpi[0], 300u);
  EXPECT_EQ(dpi[1], 1u);

  // Pages opened meanwhile reuse nothing of the kept tags' memory.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    ASSERT_EQ(KemTiffPageClose(page), 0);
  }
  char again[64] = {};
  ASSERT_EQ(KemtTagGetData(software, 0, KEMT_ASCII, sizeof again, again), 0);
  EXPECT_STREQ(again, longer);
  EXPECT_EQ(KemtTagFree(software), software);
  EXPECT_EQ(KemtListDestroy(kept), 0);
  KemTiffFree(doc);
}

TEST(PageTagHandles, ANewPagesDefaultTagsAreNamedWhenAskedAndOutliveThePage) {
  kemtest::TempDir dir;
  const std::string path = dir.File("new.tif");
  KemTiffDoc doc = kemtest::OpenDocument(path, kemtest::DocSettings{}, nullptr);
  ASSERT_NE(doc, 0u);
  const int64_t before = kem::testing::LiveHandles();
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  KemtList tags = KemTiffPageTags(page);
  ASSERT_GT(KemtListSize(tags), 10);
  // The page and its list: none for the default tags yet.
  EXPECT_LE(kem::testing::LiveHandles() - before, 2);
  KemtTag resolution = KemtListFind(tags, 282);
  ASSERT_NE(resolution, 0u);
  EXPECT_EQ(KemtListFind(tags, 282), resolution);
  uint32_t dpi[2] = {};
  ASSERT_EQ(KemtTagGetData(resolution, 0, KEMT_RATIONAL, 1, dpi), 0);
  EXPECT_EQ(dpi[0], 300u);
  EXPECT_EQ(dpi[1], 1u);
  ASSERT_EQ(KemtListRemove(tags, 282), 0);
  const uint32_t width = 8, rows = 2;
  ASSERT_EQ(KemtTagSetData(KemtListFind(tags, 256), 0, KEMT_LONG, 1, &width), 0);
  ASSERT_EQ(KemtTagSetData(KemtListFind(tags, 257), 0, KEMT_LONG, 1, &rows), 0);
  const uint8_t pixels[16] = {};
  ASSERT_EQ(KemTiffPageWrite(page, pixels, 16), 16);
  ASSERT_EQ(KemTiffPageClose(page), 0);

  // The taken tag holds its value after the close, and its block with it.
  uint32_t kept[2] = {};
  ASSERT_EQ(KemtTagGetData(resolution, 0, KEMT_RATIONAL, 1, kept), 0);
  EXPECT_EQ(kept[0], 300u);
  EXPECT_EQ(kept[1], 1u);
  EXPECT_EQ(KemtTagFree(resolution), resolution);
  EXPECT_EQ(kem::testing::LiveHandles(), before);

  // The default values were written: YResolution 300/1, Orientation 1.
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  tags = KemTiffPageTags(page);
  EXPECT_EQ(KemtListFind(tags, 282), 0u);
  uint32_t y[2] = {}, orientation = 0;
  ASSERT_EQ(KemtTagGetData(KemtListFind(tags, 283), 0, KEMT_RATIONAL, 1, y), 0);
  EXPECT_EQ(y[0], 300u);
  EXPECT_EQ(y[1], 1u);
  ASSERT_EQ(KemtTagGetData(KemtListFind(tags, 274), 0, KEMT_LONG, 1, &orientation), 0);
  EXPECT_EQ(orientation, 1u);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
}

}  // namespace
