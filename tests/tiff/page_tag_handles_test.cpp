// The tags of a page read from a file get their handles when the host first
// names them: a page open makes none for its entries, every way of naming a
// tag gives the same handle, two threads naming it at once get one handle
// between them, and after the page's close the handles named are stale.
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

}  // namespace
