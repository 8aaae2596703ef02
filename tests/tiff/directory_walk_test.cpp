// The page directory walk: page check and page count with the end flag, the
// rules that end a chain, cycles, the position cache and walk failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/case_name.h"
#include "tiff/doc_test_support.h"

namespace {

using kemtest::DocPtr;
using kemtest::IoSlot;

DocPtr OpenBuilt(kemtest::TempDir &dir, kemtest::TiffBuilder &b, bool hostTable = false) {
  std::string path = dir.File("w.tif");
  EXPECT_TRUE(b.WriteTo(path));
  DocPtr doc = kemtest::NewDoc(path, 0, hostTable);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  return doc;
}

TEST(PageCheck, WalksOnlyAsFarAsAskedAndSetsTheEndFlagAtTheEnd) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  kemtest::HostIoReset();
  DocPtr doc = OpenBuilt(dir, b, true);
  const uint32_t h = doc->handle;
  int32_t end = -1;

  const int64_t readsAtOpen = kemtest::HostIoCalls(IoSlot::Read);
  EXPECT_EQ(KemTiffDocPageCheck(h, 0, &end), 1) << "page 0 reads nothing";
  EXPECT_EQ(end, 0);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Read), readsAtOpen);

  EXPECT_EQ(KemTiffDocPageCheck(h, 1, &end), 1);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(KemTiffDocPageCheck(h, 3, &end), 3);
  EXPECT_EQ(end, 0) << "page 4 has not been tried yet";
  EXPECT_EQ(KemTiffDocPageCheck(h, 4, &end), 3);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(KemTiffDocPageCount(h), 3);
  EXPECT_EQ(doc->lastStatus, 0) << "the ordinary end of the chain is no failure";
  EXPECT_EQ(KemTiffDocPageCheck(h, 2, nullptr), 3);

  // Every page is now known: asking again reads nothing.
  const int64_t reads = kemtest::HostIoCalls(IoSlot::Read);
  EXPECT_EQ(KemTiffDocPageCount(h), 3);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Read), reads);
  EXPECT_EQ(kemtest::Offsets(doc.get()), (std::vector<uint32_t>{0, b.DirOffset(1), b.DirOffset(2), b.DirOffset(3)}));
}

TEST(PageCheck, NegativePageNumberAsksForEveryPage) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(4);
  DocPtr doc = OpenBuilt(dir, b);
  int32_t end = 0;
  EXPECT_EQ(KemTiffDocPageCheck(doc->handle, -1, &end), 4);
  EXPECT_EQ(end, 1);
}

struct ChainEndCase {
  const char *name;
  uint32_t pages;
  uint32_t brokenPage;  // its next field gets `next`
  int64_t next;         // -1: file size; -2: a link back to page `backTo`
  uint32_t backTo;
  int32_t count;
  int32_t lastStatus;
};

class ChainEnd : public ::testing::TestWithParam<ChainEndCase> {};

TEST_P(ChainEnd, EndsTheChainAndCountsThePagesBefore) {
  const ChainEndCase &c = GetParam();
  for (bool big : {false, true}) {
    kemtest::TempDir dir;
    kemtest::TiffBuilder b = kemtest::PagesDocument(c.pages, big);
    if (c.next == -2) {
      b.Link(c.brokenPage, c.backTo);
    } else if (c.next == -1) {
      b.Trailer(16);
      uint32_t size = uint32_t(b.Build().size());
      b.NextRaw(c.brokenPage, size);
    } else {
      b.NextRaw(c.brokenPage, uint32_t(c.next));
    }
    DocPtr doc = OpenBuilt(dir, b);
    int32_t end = 0;
    EXPECT_EQ(KemTiffDocPageCheck(doc->handle, 1000, &end), c.count) << (big ? "MM" : "II");
    EXPECT_EQ(end, 1);
    EXPECT_EQ(doc->chainEnded, 1u);
    EXPECT_EQ(kem::TiffEnsureDirectory(doc.get(), uint32_t(c.count) + 1), ERR_OUT_OF_RANGE);
    EXPECT_EQ(KemTiffDocPageCount(doc->handle), c.count);
    EXPECT_EQ(doc->lastStatus, c.lastStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChainEnd,
    ::testing::Values(ChainEndCase{"NextAtFileSize", 3, 2, -1, 0, 2, 0},
                      ChainEndCase{"NextInsideHeader", 3, 1, 4, 0, 1, 0},
                      ChainEndCase{"NextAbove2G", 3, 1, 0x80000010u, 0, 1, 0},
                      ChainEndCase{"NextFarBeyondEnd", 3, 2, 0x7FFFFFF0u, 0, 2, 0},
                      ChainEndCase{"CycleToFirst", 3, 3, -2, 1, 3, 0},
                      ChainEndCase{"CycleToItself", 3, 2, -2, 2, 2, 0},
                      ChainEndCase{"CycleIntoMiddle", 6, 6, -2, 3, 6, 0}),
    kemtest::CaseName());

// Raw directory bytes: a page whose next-directory field would lie beyond
// the end of the file (its entry count claims more entries than there are).
TEST(ChainEnd, NextFieldBeyondTheFileEndsWithLastStatus) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(2);
  std::vector<uint8_t> bytes = b.Build();
  // Page 2 claims 0x7000 entries: its next field lies far past the end.
  bytes[b.DirOffset(2)] = 0x00;
  bytes[b.DirOffset(2) + 1] = 0x70;
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("w.tif"), bytes.data(), bytes.size()));
  DocPtr doc = kemtest::NewDoc(dir.File("w.tif"), 0);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 2);
  EXPECT_EQ(doc->lastStatus, ERR_OUT_OF_RANGE);
}

TEST(ChainEnd, NegativeEntryCountEndsTheChainAfterThatPage) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  std::vector<uint8_t> bytes = b.Build();
  bytes[b.DirOffset(2) + 1] = 0xFF; // entry count 0xFF09: negative as 16 bits
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("w.tif"), bytes.data(), bytes.size()));
  DocPtr doc = kemtest::NewDoc(dir.File("w.tif"), 0);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 2);
  EXPECT_EQ(doc->chainEnded, 1u);
}

TEST(ChainEnd, LongCycleIsFoundWithoutWalkingForever) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  for (uint32_t p = 1; p <= 5000; ++p) b.AddPage().Short(256, {p});
  b.Link(5000, 2500);
  DocPtr doc = OpenBuilt(dir, b);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 5000);
  EXPECT_EQ(kem::TiffPageOffset(doc.get(), 5000), b.DirOffset(5000));
}

TEST(ChainIndex, RebuildsAfterTheDirectoryChangesUnderIt) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(4);
  DocPtr doc = OpenBuilt(dir, b);
  ASSERT_EQ(kem::TiffEnsureDirectory(doc.get(), 2), 0);
  bool known = false;
  ASSERT_EQ(kem::TiffChainKnows(doc.get(), b.DirOffset(2), &known), 0);
  EXPECT_TRUE(known);
  // Page 2 replaced by another directory offset, as page close would do.
  uint32_t other = b.DirOffset(4);
  kem::TagSetData(doc->pageOffsets, 2, kem::LONG, 1, &other);
  kem::TiffChainIndexInvalidate(doc.get());
  ASSERT_EQ(kem::TiffFindDirectoryTags(doc.get()), 0); // the tag as set, read back
  ASSERT_EQ(kem::TiffChainKnows(doc.get(), b.DirOffset(2), &known), 0);
  EXPECT_FALSE(known);
  ASSERT_EQ(kem::TiffChainKnows(doc.get(), b.DirOffset(4), &known), 0);
  EXPECT_TRUE(known);
}

TEST(ChainIndex, KnowsTheLastPageAfterItMovesToTheFront) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  ASSERT_TRUE(b.WriteTo(dir.File("m.tif")));
  DocPtr doc = kemtest::NewDoc(dir.File("m.tif"));
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  // The walk found page 3 after the index last caught up; the move carries
  // it in among the pages the index holds.
  ASSERT_EQ(KemTiffDocPageCount(doc->handle), 3);
  ASSERT_EQ(KemTiffDocPageMove(doc->handle, 3, 3, 1), 0);
  for (uint32_t page = 1; page <= 3; ++page) {
    bool known = false;
    ASSERT_EQ(kem::TiffChainKnows(doc.get(), b.DirOffset(page), &known), 0);
    EXPECT_TRUE(known) << "page " << page << " of the file";
  }
}

// Chains in any order of the file: the chain index keeps to sorted offsets
// while every link leads further into the file and takes up its hash at the
// first link back, so a cycle is found either way.
struct ChainOrderCase {
  const char *name;
  uint32_t pages;               // directories in the file, in file order
  std::vector<uint32_t> chain;  // the directories the chain visits, in order
  uint32_t lastLinksTo;         // where the last one leads (0: nowhere)
};

class ChainOrder : public ::testing::TestWithParam<ChainOrderCase> {};

TEST_P(ChainOrder, CountsEachDirectoryOnceAndKnowsThemAll) {
  const ChainOrderCase &c = GetParam();
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(c.pages);
  for (size_t i = 0; i + 1 < c.chain.size(); ++i) b.Link(c.chain[i], c.chain[i + 1]);
  b.Link(c.chain.back(), c.lastLinksTo);
  DocPtr doc = OpenBuilt(dir, b);
  ASSERT_EQ(KemTiffDocPageCount(doc->handle), int32_t(c.chain.size()));
  for (uint32_t page = 1; page <= c.chain.size(); ++page) {
    const uint32_t offset = b.DirOffset(c.chain[page - 1]);
    EXPECT_EQ(kem::TiffPageOffset(doc.get(), page), offset) << "page " << page;
    bool known = false;
    ASSERT_EQ(kem::TiffChainKnows(doc.get(), offset, &known), 0);
    EXPECT_TRUE(known) << "page " << page;
  }
  // A directory of the file the chain never reached is not one of its pages.
  for (uint32_t file = 1; file <= c.pages; ++file) {
    if (std::find(c.chain.begin(), c.chain.end(), file) != c.chain.end()) continue;
    bool known = true;
    ASSERT_EQ(kem::TiffChainKnows(doc.get(), b.DirOffset(file), &known), 0);
    EXPECT_FALSE(known) << "directory " << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChainOrder,
    ::testing::Values(ChainOrderCase{"AscendingCycleToSecond", 4, {1, 2, 3, 4}, 2},
                      ChainOrderCase{"BackThenCycleToTheFurthest", 3, {1, 3, 2}, 3},
                      ChainOrderCase{"BackThenToItself", 3, {1, 3, 2}, 2},
                      ChainOrderCase{"ForwardAndBackTurnAbout", 5, {1, 4, 2, 5, 3}, 4},
                      ChainOrderCase{"DescendingSkippingOne", 5, {1, 5, 4, 2}, 5},
                      ChainOrderCase{"BackToTheFirst", 3, {1, 3, 2}, 1}),
    kemtest::CaseName());

// Page close makes room in the chain index before the link is written: the
// change taken in afterwards asks for no memory, with or without the hash
// (a directory placed below the furthest one brings the hash in at once).
TEST(ChainIndex, ChangesTakenInAfterTheReserveAskForNoMemory) {
  kemtest::TempDir dir;
  for (const bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "placed below the furthest directory" : "placed past them all");
    // 64 offsets fill the index's first room: one more has to grow it.
    kemtest::TiffBuilder b = kemtest::PagesDocument(64);
    DocPtr doc = OpenBuilt(dir, b);
    ASSERT_EQ(KemTiffDocPageCount(doc->handle), 64);
    ASSERT_EQ(kem::TiffChainIndexSync(doc.get()), 0);
    const uint32_t old = b.DirOffset(10);
    const uint32_t moved = backward ? b.DirOffset(10) + 2 : b.DirOffset(64) + 4096;
    ASSERT_EQ(kem::PageDirectoryReserve(doc.get(), 10, false), 0);
    kem::testing::FailAllocationsAfter(0);
    EXPECT_EQ(kem::TiffChainIndexReserve(doc.get(), moved), ERR_NO_MEMORY);
    kem::testing::AllocationFailuresOff();
    ASSERT_EQ(kem::TiffChainIndexReserve(doc.get(), moved), 0);
    kem::testing::FailAllocationsAfter(0);
    kem::PageDirectoryPlace(doc.get(), 10, false, moved, kem::TiffPageEntryCount(doc.get(), 10));
    EXPECT_EQ(kem::testing::InjectedFailures(), 0);
    kem::testing::AllocationFailuresOff();
    EXPECT_STREQ(kem::TiffChainIndexBroken(doc.get()), nullptr);
    bool known = false;
    ASSERT_EQ(kem::TiffChainKnows(doc.get(), moved, &known), 0);
    EXPECT_TRUE(known);
    ASSERT_EQ(kem::TiffChainKnows(doc.get(), old, &known), 0);
    EXPECT_FALSE(known);
    uint64_t above = 0;
    ASSERT_EQ(kem::TiffLowestKnownDirectoryAbove(doc.get(), moved, &above), 0);
    EXPECT_EQ(above, backward ? b.DirOffset(11) : 0u);
  }
}

struct WalkFailureCase {
  const char *name;
  IoSlot slot;
  int32_t result;
  int32_t expected;
};

class WalkFailure : public ::testing::TestWithParam<WalkFailureCase> {};

TEST_P(WalkFailure, IsReportedAndRecorded) {
  const WalkFailureCase &c = GetParam();
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  kemtest::HostIoReset();
  DocPtr doc = OpenBuilt(dir, b, true);
  kemtest::HostIoFailCall(c.slot, 2, c.result);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), c.expected);
  EXPECT_EQ(doc->lastStatus, c.expected);
  EXPECT_EQ(doc->chainEnded, 0u);
  // The failure was passing: the walk resumes where it stopped.
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 3);
}

INSTANTIATE_TEST_SUITE_P(Failures, WalkFailure,
                         ::testing::Values(WalkFailureCase{"ReadFails", IoSlot::Read, ERR_READ, ERR_READ},
                                           WalkFailureCase{"ReadShort", IoSlot::Read, 1, ERR_SHORT_READ},
                                           WalkFailureCase{"SeekFails", IoSlot::Seek, ERR_SEEK, ERR_SEEK},
                                           WalkFailureCase{"SeekElsewhere", IoSlot::Seek, 12, ERR_SEEK}),
                         kemtest::CaseName());

// The page directory lives in the settings list, where a host may replace
// its tags (which releases the old ones) or remove them. The walk and page
// open follow the tags the list holds and never use a released one.
TEST(PageDirectoryTags, ReplacedOrRemovedByTheHostAreFollowed) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  DocPtr doc = OpenBuilt(dir, b);
  const uint32_t h = doc->handle;
  ASSERT_EQ(KemTiffDocPageCheck(h, 2, nullptr), 2);
  const KemtList settings = KemTiffDocTags(h);

  // Copies of both tags put in their place: the same directory, new objects.
  for (uint32_t number : {uint32_t(PageOffsetsTag), uint32_t(PageEntryCountsTag)}) {
    KemtTag old = KemtListFind(settings, number);
    uint32_t type = 0;
    ASSERT_EQ(KemtTagGetType(old, &type), 0);
    KemtTag copy = KemtTagNew(number, type, 0);
    ASSERT_EQ(KemtTagCopy(copy, old), 0);
    ASSERT_EQ(KemtListInsert(settings, copy), 0);
  }
  EXPECT_EQ(KemTiffDocPageCount(h), 3);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(h, &page, 3, MODE_READ), 0);
  uint32_t width = 0;
  EXPECT_EQ(KemtTagGetData(KemtListFind(KemTiffPageTags(page), 256), 0, KEMT_LONG, 1, &width), 0);
  EXPECT_EQ(width, 3u);
  EXPECT_EQ(KemTiffPageClose(page), 0);

  // Removed and released: the document knows no pages any more, and says so.
  for (uint32_t number : {uint32_t(PageOffsetsTag), uint32_t(PageEntryCountsTag)}) {
    KemtTag removed = KemtListFind(settings, number);
    ASSERT_EQ(KemtListRemove(settings, number), 0);
    KemtTagFree(removed);
  }
  EXPECT_EQ(KemTiffDocPageCount(h), 0);
  EXPECT_EQ(KemTiffPageOpen(h, &page, 1, MODE_READ), ERR_OUT_OF_RANGE);
  EXPECT_NE(KemtListFind(settings, PageOffsetsTag), 0u) << "made afresh with element 0";
}

// A walk publishes what it found at its end, in one go: when memory runs out
// there, the pages it found are forgotten again, so that the view and the
// document agree; the next walk finds them.
TEST(PageDirectoryTags, AWalkOutOfMemoryLeavesTheViewAsTheDocumentKnowsIt) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(300); // past the view's first room
  DocPtr doc = OpenBuilt(dir, b);
  const uint32_t h = doc->handle;
  ASSERT_EQ(KemTiffDocPageCheck(h, 10, nullptr), 10);
  const KemtList settings = KemTiffDocTags(h);
  int failures = 0;
  for (int64_t successes = 0;; ++successes) {
    kem::testing::FailAllocationsAfter(successes);
    const int32_t counted = KemTiffDocPageCount(h);
    kem::testing::AllocationFailuresOff();
    const uint32_t known = kem::TiffKnownPages(doc.get());
    uint32_t count = 0;
    KemtTag offsets = KemtListFind(settings, PageOffsetsTag);
    ASSERT_EQ(KemtTagGetCount(offsets, &count), 0);
    ASSERT_EQ(count, known + 1) << "after " << successes << " allocations";
    uint32_t last = 0;
    ASSERT_EQ(KemtTagGetData(offsets, known, KEMT_LONG, 1, &last), 0);
    EXPECT_EQ(last, b.DirOffset(known));
    if (counted == 300) break;
    EXPECT_EQ(counted, ERR_NO_MEMORY);
    EXPECT_EQ(known, 10u);
    ++failures;
  }
  EXPECT_GT(failures, 0);
  EXPECT_EQ(KemTiffDocPageCount(h), 300);
}

// Values changed in place are followed too: the driver keeps the page
// directory itself and reads the tags back when the host changed them.
TEST(PageDirectoryTags, ChangedInPlaceByTheHostAreFollowed) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  DocPtr doc = OpenBuilt(dir, b);
  const uint32_t h = doc->handle;
  ASSERT_EQ(KemTiffDocPageCheck(h, 2, nullptr), 2);
  const KemtTag offsets = KemtListFind(KemTiffDocTags(h), PageOffsetsTag);
  const uint32_t third = b.DirOffset(3);
  ASSERT_EQ(KemtTagSetData(offsets, 2, KEMT_LONG, 1, &third), 0);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(h, &page, 2, MODE_READ), 0);
  uint32_t width = 0;
  EXPECT_EQ(KemtTagGetData(KemtListFind(KemTiffPageTags(page), 256), 0, KEMT_LONG, 1, &width), 0);
  EXPECT_EQ(width, 3u) << "page 2 is the directory the host named";
  EXPECT_EQ(KemTiffPageClose(page), 0);

  // Cut short by the host: the document knows one page, and finds the rest again.
  ASSERT_EQ(KemtTagSetCount(offsets, 2), 0);
  ASSERT_EQ(KemtTagSetCount(KemtListFind(KemTiffDocTags(h), PageEntryCountsTag), 2), 0);
  EXPECT_EQ(KemTiffDocPageCheck(h, 1, nullptr), 1);
  EXPECT_EQ(kem::TiffKnownPages(doc.get()), 1u);
}

TEST(PositionCache, SeeksOnlyWhenTheFileIsElsewhere) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(2);
  kemtest::HostIoReset();
  DocPtr doc = OpenBuilt(dir, b, true);
  kem::TiffDoc *d = doc.get();
  ASSERT_EQ(kem::TiffSeek(d, 8, 0), 8);
  const int64_t seeks = kemtest::HostIoCalls(IoSlot::Seek);
  EXPECT_EQ(kem::TiffSeek(d, 8, 0), 8);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Seek), seeks) << "already there: no Seek";
  EXPECT_EQ(kem::TiffSeek(d, 0, 1), 8);
  EXPECT_EQ(kem::TiffSeek(d, 0, 2), d->fileEnd);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Seek), seeks + 2) << "origins 1 and 2 always seek";

  // A short read still moves the cached position by the count asked for.
  ASSERT_EQ(kem::TiffSeek(d, d->fileEnd - 2, 0), d->fileEnd - 2);
  uint8_t buffer[8];
  EXPECT_EQ(kem::TiffReadBytes(d, buffer, 8), ERR_SHORT_READ);
  EXPECT_EQ(d->position, d->fileEnd + 6);
  // A failed read makes it unknown, and the next seek asks the file again.
  kemtest::HostIoFailCall(IoSlot::Read, 1, ERR_READ);
  EXPECT_EQ(kem::TiffReadBytes(d, buffer, 2), ERR_READ);
  EXPECT_EQ(d->position, -1);
}

// A host's table that fails with a number of its own (a bare -1, say) is
// reported with this library's status of the operation; the library's own
// statuses pass unchanged.
TEST(PositionCache, ForeignFailuresBecomeTheOperationsStatus) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(2);
  kemtest::HostIoReset();
  DocPtr doc = OpenBuilt(dir, b, true);
  kem::TiffDoc *d = doc.get();
  uint8_t buffer[8] = {};
  struct Case {
    IoSlot slot;
    int32_t answer;
    int32_t status;
  } cases[] = {{IoSlot::Read, -1, ERR_READ},        {IoSlot::Read, -7, ERR_READ},
               {IoSlot::Read, ERR_ACCESS, ERR_ACCESS}, {IoSlot::Seek, -1, ERR_SEEK},
               {IoSlot::Write, -1, ERR_WRITE},      {IoSlot::Write, ERR_SHORT_WRITE, ERR_SHORT_WRITE}};
  for (const Case &c : cases) {
    kemtest::HostIoFailCall(c.slot, 1, c.answer);
    int32_t got = 0;
    if (c.slot == IoSlot::Read) got = kem::TiffReadBytes(d, buffer, 2);
    if (c.slot == IoSlot::Seek) got = kem::TiffSeek(d, 4, 1);
    if (c.slot == IoSlot::Write) got = kem::TiffWriteBytes(d, buffer, 2);
    EXPECT_EQ(got, c.status) << "answer " << c.answer;
    kemtest::HostIoReset();
  }
}

TEST(PositionCache, TwoSeeksPerNewPageWhenCounting) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(50);
  kemtest::HostIoReset();
  DocPtr doc = OpenBuilt(dir, b, true);
  const int64_t seeks = kemtest::HostIoCalls(IoSlot::Seek);
  const int64_t reads = kemtest::HostIoCalls(IoSlot::Read);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 50);
  // Page 1's entry count, then per further page its link field and entry count.
  EXPECT_LE(kemtest::HostIoCalls(IoSlot::Seek) - seeks, 2 * 50);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Read) - reads, 2 * 50);
}

TEST(Swap, ReversesOnlyWhenAsked) {
  uint16_t s = 0x1234;
  uint32_t l = 0x12345678;
  kem::TiffSwap16(0, &s);
  kem::TiffSwap32(0, &l);
  EXPECT_EQ(s, 0x1234);
  EXPECT_EQ(l, 0x12345678u);
  kem::TiffSwap16(1, &s);
  kem::TiffSwap32(1, &l);
  EXPECT_EQ(s, 0x3412);
  EXPECT_EQ(l, 0x78563412u);
}

} // namespace
