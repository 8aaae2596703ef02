// Page open's repairs of the first strip: ImageLength derived from the byte
// count as cut to what the file holds, and the cut at the lowest known
// directory inside the strip, which must follow every change of the page
// directory (walks, directories that move, deletes, moves, new pages).
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "tiff/doc_test_support.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

constexpr uint32_t kClaimed = 100000;  // bytes a strip claims, far past the file

TEST(ImageLength, IsDerivedFromTheFirstCountAsCut) {
  // 16 one-bit pixels: 2 bytes a row. The strip holds 40 bytes and claims
  // 100,000 (50,000 rows); it ends at the end of the file (directory before
  // the data) or at the page's own directory (directory after the data).
  for (bool directoryFirst : {true, false}) {
    SCOPED_TRACE(directoryFirst ? "cut at the end of the file" : "cut at its directory");
    TiffBuilder b;
    b.DirectoryBeforeData(directoryFirst);
    b.AddPage()
        .Long(ImageWidth, {16})
        .Short(BitsPerSample, {1})
        .Long(RowsPerStrip, {0xFFFFFFFF})
        .Long(StripByteCounts, {kClaimed})
        .Strip(std::vector<uint8_t>(40, 0xA5));
    kemtest::TempDir dir;
    const std::string path = dir.File("l.tif");
    ASSERT_TRUE(b.WriteTo(path));
    KemTiffDoc doc = OpenDoc(path);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    EXPECT_EQ(TagValue(page, StripByteCounts), 40u);
    EXPECT_EQ(TagValue(page, ImageLength), 20u);
    EXPECT_EQ(TagValue(page, RowsPerStrip), 20u);
    KemTiffFree(doc);
  }
}

// The first strip's offset and byte count as page open gives them in mode.
std::pair<uint32_t, uint32_t> FirstStrip(kem::TiffDoc *doc, int32_t p, uint32_t mode) {
  KemTiffPage page = 0;
  EXPECT_EQ(KemTiffPageOpen(doc->handle, &page, p, mode), 0);
  std::pair<uint32_t, uint32_t> strip{TagValue(page, StripOffsets), TagValue(page, StripByteCounts)};
  EXPECT_EQ(KemTiffPageClose(page), 0);
  return strip;
}

// Checks the first strip byte count page open gives page p against the rule
// applied to the stored count with every known directory looked at.
void OpenedCount(kem::TiffDoc *doc, int32_t p) {
  // A page rewritten by close holds its count as page open had cut it.
  const uint32_t stored = FirstStrip(doc, p, MODE_READ | MODE_RAW).second;
  const auto [offset, count] = FirstStrip(doc, p, MODE_READ);
  std::vector<uint32_t> known = kemtest::Offsets(doc);
  uint32_t end = std::min<uint32_t>(uint32_t(doc->fileEnd), offset + stored);
  for (size_t i = 1; i < known.size(); ++i)
    if (known[i] > offset && known[i] < end) end = known[i];
  EXPECT_EQ(count, end - offset) << "page " << p;
}

void ExpectEveryPageCut(kem::TiffDoc *doc) {
  const int32_t pages = KemTiffDocPageCount(doc->handle);
  for (int32_t p = 1; p <= pages; ++p) OpenedCount(doc, p);
}

// Five pages, each directory in front of its strip, so that a strip runs into
// the next page's directory; every strip claims far more than the file holds.
// Opened read-write; changed directories go to the end of the file.
kemtest::DocPtr ClaimingDocument(const kemtest::TempDir &dir) {
  TiffBuilder b;
  b.DirectoryBeforeData();
  for (int p = 0; p < 5; ++p) b.AddPage().Gray8(8, 8).Long(StripByteCounts, {kClaimed});
  const std::string path = dir.File("c.tif");
  EXPECT_TRUE(b.WriteTo(path));
  kemtest::DocPtr doc = kemtest::NewDoc(path);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  doc->ifdBeforeData = 0;
  return doc;
}

void AddTagTo(kem::TiffDoc *doc, int32_t index) {
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc->handle, &page, index, MODE_READ), 0);
  SetTag(page, 700, KEMT_LONG, {1});  // one entry more: the directory moves
  ASSERT_EQ(KemTiffPageClose(page), 0);
}

void InsertPage(kem::TiffDoc *doc, int32_t index, uint32_t mode = MODE_INSERT) {
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc->handle, &page, index, mode), 0);
  WriteStrips(page, {Pattern(318, uint32_t(index))});
  ASSERT_EQ(KemTiffPageClose(page), 0);
}

TEST(FirstStripCut, FollowsChangesMadeBeforeTheChainIsWalked) {
  kemtest::TempDir dir;
  kemtest::DocPtr doc = ClaimingDocument(dir);
  AddTagTo(doc.get(), 1);  // pages 1 and 2 known
  InsertPage(doc.get(), 2);
  ASSERT_EQ(KemTiffDocPageDelete(doc->handle, 4, 4), 0);
  ExpectEveryPageCut(doc.get());
}

TEST(FirstStripCut, FollowsThePageDirectoryThroughEveryChange) {
  kemtest::TempDir dir;
  kemtest::DocPtr doc = ClaimingDocument(dir);

  // Before the chain is walked, page 1 knows only page 2 (read at its open).
  OpenedCount(doc.get(), 1);
  {
    SCOPED_TRACE("walked");
    ExpectEveryPageCut(doc.get());
  }
  {
    SCOPED_TRACE("page 2's directory moved to the end");
    AddTagTo(doc.get(), 2);
    ExpectEveryPageCut(doc.get());
  }
  {
    SCOPED_TRACE("page 3 deleted");
    ASSERT_EQ(KemTiffDocPageDelete(doc->handle, 3, 3), 0);
    ExpectEveryPageCut(doc.get());
  }
  {
    SCOPED_TRACE("page 4 moved to the front");
    ASSERT_EQ(KemTiffDocPageMove(doc->handle, 4, 4, 1), 0);
    ExpectEveryPageCut(doc.get());
  }
  {
    SCOPED_TRACE("pages inserted and appended");
    for (int32_t at : {2, 99}) InsertPage(doc.get(), at);
    ExpectEveryPageCut(doc.get());
  }
  {
    SCOPED_TRACE("a page replaced");
    InsertPage(doc.get(), 3, MODE_REPLACE);
    ExpectEveryPageCut(doc.get());
  }
}

TEST(FirstStripCut, HoldsForAChainAgainstTheFileOrder) {
  // The chain visits the directories from the end of the file back to its
  // start: every page learned lies below those known before.
  TiffBuilder b;
  b.DirectoryBeforeData();
  const uint32_t pages = 6;
  for (uint32_t p = 0; p < pages; ++p) b.AddPage().Gray8(8, 8).Long(StripByteCounts, {kClaimed});
  b.Link(0, pages);
  for (uint32_t p = pages; p > 1; --p) b.Link(p, p - 1);
  b.Link(1, 0);
  kemtest::TempDir dir;
  const std::string path = dir.File("r.tif");
  ASSERT_TRUE(b.WriteTo(path));
  kemtest::DocPtr doc = kemtest::NewDoc(path, FILE_ACCESS_READ);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  for (int32_t p = 1; p <= int32_t(pages); ++p) OpenedCount(doc.get(), p);  // walked as read
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), int32_t(pages));
  ExpectEveryPageCut(doc.get());
}

}  // namespace
