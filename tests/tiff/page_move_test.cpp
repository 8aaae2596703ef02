// Page move and delete: the new order checked in the page directory, in the
// file's link fields and through libtiff's tiffinfo; the refusals; and the
// page directory kept when the file cannot be rewritten.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "platform/memory.h"
#include "support/case_name.h"
#include "tiff/doc_test_support.h"

namespace {

using kemtest::DocPtr;
using kemtest::IoSlot;

// A document of generated pages in its own temporary folder, opened and ready to relink. The order
// of the members matters: path is built from dir, so dir comes first, and doc is destroyed before
// the folder its file lies in.
struct Fixture {
  kemtest::TempDir dir;
  kemtest::TiffBuilder builder;
  std::string path;
  DocPtr doc;

  explicit Fixture(uint32_t pages, uint32_t openMode = 2, bool big = false, bool hostTable = false)
      : builder(kemtest::PagesDocument(pages, big)), path(dir.File("m.tif")) {
    // EXPECT rather than ASSERT, because a constructor cannot hold gtest's fatal checks, which
    // return from the function. A failed setup is reported, but the test body still runs.
    EXPECT_TRUE(builder.WriteTo(path));
    doc = kemtest::NewDoc(path, openMode, hostTable);
    EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  }

  // Directory offsets of the original pages in the given order.
  std::vector<uint32_t> OffsetsOf(const std::vector<uint32_t> &order) const {
    std::vector<uint32_t> out;
    for (uint32_t p : order) out.push_back(builder.DirOffset(p));
    return out;
  }

  // The page directory without element 0.
  std::vector<uint32_t> Directory() const {
    // Element 0 belongs to no page, so page p sits at index p. It must exist even when no page is
    // left, or begin() + 1 would pass the end.
    std::vector<uint32_t> all = kemtest::Offsets(doc.get());
    return std::vector<uint32_t>(all.begin() + 1, all.end());
  }

  // Reads the file again on each call, so the chain on disk is checked independently of the
  // directory held in memory.
  std::vector<uint32_t> FileChain() const { return kemtest::ChainOf(kemtest::ReadFileBytes(path)); }
};

// One move of pages first to last. The destination is the page the run lands in front of, numbered
// as before the move, and pages + 1 means the end: with 5 pages, moving 1-2 to 5 gives 3 4 1 2 5.
struct MoveCase {
  const char *name;
  uint32_t pages;
  int32_t first, last, destination;
  int32_t status;
  std::vector<uint32_t> order; // original page numbers after the move
};

class PageMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PageMove, RelinksTheChainAndTheDirectory) {
  const MoveCase &c = GetParam();
  for (bool big : {false, true}) {
    Fixture f(c.pages, 2, big);
    const std::string before = kemtest::ReadFileBytes(f.path);
    std::vector<int16_t> counts = kemtest::EntryCounts(f.doc.get());
    (void)KemTiffDocPageCount(f.doc->handle);
    // Read after the page count call, which walks the rest of the chain, so that there is a count
    // for every page. These are the values the moved counts are compared with.
    counts = kemtest::EntryCounts(f.doc.get());

    EXPECT_EQ(KemTiffDocPageMove(f.doc->handle, c.first, c.last, c.destination), c.status);
    EXPECT_EQ(f.Directory(), f.OffsetsOf(c.order));
    EXPECT_EQ(f.FileChain(), f.OffsetsOf(c.order)) << "the file says the same";
    // A move only rewrites link fields in place; nothing is appended.
    EXPECT_EQ(kemtest::ReadFileBytes(f.path).size(), before.size()) << "the file keeps its length";
    // Entry counts travel with their offsets.
    std::vector<int16_t> moved = kemtest::EntryCounts(f.doc.get());
    // New position i + 1 must hold the count of the original page now there. For the order 3 4 1 2
    // 5, moved[1] is compared with counts[3].
    for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(moved[i + 1], counts[c.order[i]]);
    // A refusal must also be kept as the document's last status and leave every byte of the file
    // alone.
    if (c.status != 0) {
      EXPECT_EQ(f.doc->lastStatus, c.status);
      EXPECT_EQ(kemtest::ReadFileBytes(f.path), before);
    }
    EXPECT_EQ(KemTiffDocPageCount(f.doc->handle), int32_t(c.pages));
  }
}

// A destination from first to last is refused, even first itself, while the page right after the
// run is accepted and changes nothing. With 3 pages, destination 4 is the end and 5 is out of
// range.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageMove,
    ::testing::Values(
        MoveCase{"LastBeforeFirst", 3, 3, 3, 1, 0, {3, 1, 2}},
        MoveCase{"FirstToEnd", 3, 1, 1, 4, 0, {2, 3, 1}},
        MoveCase{"RunBackToFront", 5, 2, 3, 1, 0, {2, 3, 1, 4, 5}},
        MoveCase{"RunForward", 5, 1, 2, 5, 0, {3, 4, 1, 2, 5}},
        MoveCase{"RunForwardToEnd", 5, 2, 3, 6, 0, {1, 4, 5, 2, 3}},
        MoveCase{"MiddleBack", 6, 4, 5, 2, 0, {1, 4, 5, 2, 3, 6}},
        MoveCase{"DestinationRightAfterRun", 3, 1, 2, 3, 0, {1, 2, 3}},
        MoveCase{"DestinationIsFirst", 3, 2, 3, 2, ERR_OUT_OF_RANGE, {1, 2, 3}},
        MoveCase{"DestinationInsideRun", 5, 2, 4, 3, ERR_OUT_OF_RANGE, {1, 2, 3, 4, 5}},
        MoveCase{"OnePageToItself", 1, 1, 1, 1, ERR_OUT_OF_RANGE, {1}},
        MoveCase{"OnePageToEnd", 1, 1, 1, 2, 0, {1}},
        MoveCase{"LastBeyondCount", 3, 2, 4, 1, ERR_OUT_OF_RANGE, {1, 2, 3}},
        MoveCase{"DestinationBeyondEnd", 3, 1, 1, 5, ERR_OUT_OF_RANGE, {1, 2, 3}},
        MoveCase{"FirstZero", 3, 0, 1, 3, ERR_OUT_OF_RANGE, {1, 2, 3}},
        MoveCase{"LastBeforeFirst_", 3, 3, 2, 1, ERR_OUT_OF_RANGE, {1, 2, 3}}),
    kemtest::CaseName());

// As MoveCase without a destination; order lists the original numbers of the pages that remain,
// and is empty when the only page goes.
struct DeleteCase {
  const char *name;
  uint32_t pages;
  int32_t first, last;
  int32_t status;
  std::vector<uint32_t> order;
};

class PageDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(PageDelete, UnlinksTheRun) {
  const DeleteCase &c = GetParam();
  for (bool big : {false, true}) {
    Fixture f(c.pages, 2, big);
    const std::string before = kemtest::ReadFileBytes(f.path);
    EXPECT_EQ(KemTiffDocPageDelete(f.doc->handle, c.first, c.last), c.status);
    // Comes before the directory checks: the delete may leave later pages not yet loaded, and
    // counting the pages fills them in.
    EXPECT_EQ(KemTiffDocPageCount(f.doc->handle), int32_t(c.order.size()));
    EXPECT_EQ(f.Directory(), f.OffsetsOf(c.order));
    EXPECT_EQ(f.FileChain(), f.OffsetsOf(c.order));
    EXPECT_EQ(kemtest::EntryCounts(f.doc.get()).size(), c.order.size() + 1);
    const std::string after = kemtest::ReadFileBytes(f.path);
    // Fatal, since the loop below indexes both strings by the length of one.
    ASSERT_EQ(after.size(), before.size());
    // Exactly one link field (or none) was rewritten.
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    // A link field is 4 bytes, and fewer differ when the old and new offsets share some bytes, so
    // 4 is an upper limit.
    EXPECT_LE(changed, c.status == 0 ? 4u : 0u);
    EXPECT_EQ(KemTiffDocPageCount(f.doc->handle), int32_t(c.order.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageDelete,
    ::testing::Values(DeleteCase{"OnlyPage", 1, 1, 1, 0, {}},
                      DeleteCase{"MiddleRun", 5, 2, 3, 0, {1, 4, 5}},
                      DeleteCase{"FirstTwo", 5, 1, 2, 0, {3, 4, 5}},
                      DeleteCase{"LastOfTwo", 2, 2, 2, 0, {1}},
                      DeleteCase{"Tail", 5, 3, 5, 0, {1, 2}},
                      DeleteCase{"LastBeyondCount", 3, 2, 4, ERR_OUT_OF_RANGE, {1, 2, 3}},
                      DeleteCase{"FirstZero", 3, 0, 1, ERR_OUT_OF_RANGE, {1, 2, 3}},
                      DeleteCase{"LastBeforeFirst", 3, 3, 2, ERR_OUT_OF_RANGE, {1, 2, 3}}),
    kemtest::CaseName());

TEST(PageDelete, KeepsAnOffsetKnownWithoutItsEntryCount) {
  Fixture f(5);
  ASSERT_EQ(kem::TiffEnsureDirectory(f.doc.get(), 3), 0);
  // As page open of page 3 leaves it: page 4's offset known, its count not.
  uint32_t fourth = f.builder.DirOffset(4);
  // Index 4 is page 4, as element 0 is not a page. The offsets now reach one page further than the
  // entry counts.
  ASSERT_EQ(kem::TagSetData(f.doc->pageOffsets, 4, kem::LONG, 1, &fourth), 0);
  ASSERT_EQ(KemTiffDocPageDelete(f.doc->handle, 1, 2), 0);
  EXPECT_EQ(f.Directory(), f.OffsetsOf({3, 4}));
  // The two are element 0 and the count of original page 3, now page 1.
  EXPECT_EQ(kemtest::EntryCounts(f.doc.get()).size(), 2u) << "no entry count is invented";
  EXPECT_EQ(KemTiffDocPageCount(f.doc->handle), 3);
  // Counting the pages resumed from the last known offset and found original page 5.
  EXPECT_EQ(f.Directory(), f.OffsetsOf({3, 4, 5}));
}

// Deleting pages 2 and 3 of 40000 leaves 39997 pages behind the run, more than a signed 16-bit
// count can hold.
TEST(PageDelete, MoreThan32767PagesAfterTheRunStayInOrder) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  const uint32_t pages = 40000;
  for (uint32_t p = 1; p <= pages; ++p) b.AddPage().Short(256, {p & 0xFFFF});
  ASSERT_TRUE(b.WriteTo(dir.File("big.tif")));
  DocPtr doc = kemtest::NewDoc(dir.File("big.tif"), 2);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  ASSERT_EQ(KemTiffDocPageDelete(doc->handle, 2, 3), 0);
  ASSERT_EQ(KemTiffDocPageCount(doc->handle), int32_t(pages - 2));
  EXPECT_EQ(kem::TiffPageOffset(doc.get(), 1), b.DirOffset(1));
  // From page 2 on, each page is the original two further along: 2 was 4, and 39998 was 40000.
  // ASSERT stops at the first mismatch instead of reporting thousands.
  for (uint32_t p = 2; p <= pages - 2; ++p) ASSERT_EQ(kem::TiffPageOffset(doc.get(), p), b.DirOffset(p + 2)) << p;
  EXPECT_EQ(kemtest::ChainOf(kemtest::ReadFileBytes(dir.File("big.tif"))).size(), pages - 2);
}

TEST(PageMoveDelete, RefusedWhilePagesAreOpen) {
  Fixture f(3);
  const std::string before = kemtest::ReadFileBytes(f.path);
  kem::TiffPage *page = nullptr;
  ASSERT_EQ(kem::TiffPageOpen(f.doc.get(), 2, MODE_READ, &page), 0);
  // The open page 2 is in neither run; one open page anywhere is enough to refuse both operations.
  EXPECT_EQ(KemTiffDocPageMove(f.doc->handle, 3, 3, 1), ERR_ACCESS);
  EXPECT_EQ(KemTiffDocPageDelete(f.doc->handle, 1, 1), ERR_ACCESS);
  EXPECT_EQ(f.doc->lastStatus, ERR_ACCESS);
  EXPECT_EQ(kemtest::ReadFileBytes(f.path), before);
  kem::TiffPageFree(page);
  EXPECT_EQ(KemTiffDocPageDelete(f.doc->handle, 1, 1), 0);
}

TEST(PageMoveDelete, ReadOnlyDocumentKeepsItsPageDirectory) {
  Fixture f(4, /*openMode=*/0);
  // Loads the whole directory first, so the comparison after the refusals covers all four pages.
  ASSERT_EQ(KemTiffDocPageCount(f.doc->handle), 4);
  const std::vector<uint32_t> directory = f.Directory();
  const std::vector<int16_t> counts = kemtest::EntryCounts(f.doc.get());
  const std::string before = kemtest::ReadFileBytes(f.path);

  int32_t moved = KemTiffDocPageMove(f.doc->handle, 4, 4, 1);
  // Only a negative status is required here, not a particular code, but it must match the last
  // status.
  EXPECT_LT(moved, 0);
  EXPECT_EQ(f.doc->lastStatus, moved);
  int32_t deleted = KemTiffDocPageDelete(f.doc->handle, 2, 3);
  EXPECT_LT(deleted, 0);
  EXPECT_EQ(f.Directory(), directory);
  EXPECT_EQ(kemtest::EntryCounts(f.doc.get()), counts);
  EXPECT_EQ(KemTiffDocPageCount(f.doc->handle), 4);
  EXPECT_EQ(kemtest::ReadFileBytes(f.path), before);
}

TEST(PageMove, FailureAfterTheFirstLinkLeavesTheDirectoryAsBefore) {
  kemtest::HostIoReset();
  // The last argument turns on the host table, through which the writes are counted and made to
  // fail.
  Fixture f(3, 2, false, true);
  ASSERT_EQ(KemTiffDocPageCount(f.doc->handle), 3);
  // Only the second write fails; the later ones work, so the links can be put back.
  kemtest::HostIoFailCall(IoSlot::Write, 2, ERR_WRITE);
  EXPECT_EQ(KemTiffDocPageMove(f.doc->handle, 3, 3, 1), ERR_WRITE);
  // The failed write, then it and the first link written (page 2's, which
  // led to the run) put back: the file holds the old chain again.
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Write), 4);
  EXPECT_EQ(f.Directory(), f.OffsetsOf({1, 2, 3}));
  const std::string bytes = kemtest::ReadFileBytes(f.path);
  EXPECT_EQ(kemtest::ReadU32(bytes, f.builder.LinkFieldOffset(2), false), f.builder.DirOffset(3));
  // Offset 4 of the header holds the link to the first page.
  EXPECT_EQ(kemtest::ReadU32(bytes, 4, false), f.builder.DirOffset(1));
}

TEST(PageMove, ScratchMemoryFailureChangesNothing) {
  Fixture f(5);
  // Done while memory is still available, so the failure below hits the move and not the loading
  // of the directory.
  ASSERT_EQ(KemTiffDocPageCount(f.doc->handle), 5);
  const std::string before = kemtest::ReadFileBytes(f.path);
  kem::testing::FailAllocationsAfter(0);
  int32_t status = KemTiffDocPageMove(f.doc->handle, 4, 5, 1);
  // Switched off before any check, as the setting is not tied to this document and would affect
  // later work.
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(status, ERR_NO_MEMORY);
  EXPECT_EQ(f.Directory(), f.OffsetsOf({1, 2, 3, 4, 5}));
  EXPECT_EQ(kemtest::ReadFileBytes(f.path), before);
}

// The page widths in the order tiffinfo lists the directories.
std::vector<int> TiffinfoWidths(const std::string &path) {
  std::vector<int> widths;
  std::string command = "tiffinfo '" + path + "' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  // Without a pipe the list stays empty, which fails the caller's comparison.
  if (pipe == nullptr) return widths;
  char line[512];
  std::regex width("Image Width: ([0-9]+)");
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::cmatch m;
    if (std::regex_search(line, m, width)) widths.push_back(std::stoi(m[1]));
  }
  pclose(pipe);
  return widths;
}

TEST(PageMoveDelete, TiffinfoListsThePagesInTheNewOrder) {
  // The status is that of the last command, so only a missing tiffinfo skips the test, whatever
  // the trial run before it returns.
  if (system("tiffinfo >/dev/null 2>&1 </dev/null; command -v tiffinfo >/dev/null") != 0)
    GTEST_SKIP() << "tiffinfo is not installed";
  Fixture f(6);
  // Each step numbers the pages as the step before left them: page 4 of the delete is original
  // page 2, and page 3 of the last move is original page 1.
  ASSERT_EQ(KemTiffDocPageMove(f.doc->handle, 5, 6, 1), 0); // 5 6 1 2 3 4
  ASSERT_EQ(KemTiffDocPageDelete(f.doc->handle, 4, 4), 0);  // 5 6 1 3 4
  ASSERT_EQ(KemTiffDocPageMove(f.doc->handle, 3, 3, 6), 0); // 5 6 3 4 1
  kem::TiffDocClose(f.doc.get());
  // The builder gives page p the width p, so the widths spell out the original page numbers.
  EXPECT_EQ(TiffinfoWidths(f.path), (std::vector<int>{5, 6, 3, 4, 1}));
}

} // namespace
