// Durable mode (DurableWritesTag): the file is flushed before each link write
// that publishes new work, so that the link never reaches the disk ahead of
// what it leads to, and after it. Checked through the order of the calls a
// counting host table receives.
#include <gtest/gtest.h>

#include <regex>

#include "tiff/tiff_default_io.h"
#include "support/host_io.h"
#include "support/tiff_snapshot.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::IoSlot;

void SetDurable(KemTiffDoc doc, uint32_t value) {
  KemtTag tag = KemtTagNew(DurableWritesTag, KEMT_LONG, 0);
  KemtTagSetOneLong(tag, value);
  ASSERT_EQ(KemtListInsert(KemTiffDocTags(doc), tag), 0);
}

int32_t AppendPage(KemTiffDoc doc, uint32_t seed) {
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, 0x7FFF, MODE_INSERT);
  if (status != 0) return status;
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  SetTag(page, 65000, KEMT_LONG, {seed, seed, seed});
  WriteStrips(page, {Pattern(32, seed)});
  return KemTiffPageClose(page);
}

int32_t RetagPage(KemTiffDoc doc, int32_t index) {
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, index, MODE_READ);
  if (status != 0) return status;
  SetTag(page, 65000, KEMT_LONG, {1, 2, 3});
  return KemTiffPageClose(page);
}

int32_t LinkRunOfTwo(KemTiffDoc doc) {
  int32_t status = KemTiffDocLinkRun(doc, KEMT_RUN_BEGIN, 0);
  if (status == 0) status = AppendPage(doc, 11);
  if (status == 0) status = AppendPage(doc, 12);
  return status == 0 ? KemTiffDocLinkRun(doc, KEMT_RUN_COMMIT, 0) : status;
}

// A document of three pages on the default table, then the counting host
// table installed with an empty log.
class Durable : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("durable.tif");
    doc_ = OpenDoc(path_, false, false);
    ASSERT_NE(doc_, 0u);
    for (uint32_t p = 1; p <= 3; ++p) ASSERT_EQ(AppendPage(doc_, p), 0);
    kemtest::UseIOFns(doc_, kemtest::HostIOFns());
    kemtest::HostIoReset();
  }
  void TearDown() override { KemTiffFree(doc_); }

  int32_t PagesOnDisk() {
    KemTiffDoc reader = OpenDoc(path_);
    int32_t pages = KemTiffDocPageCount(reader);
    KemTiffFree(reader);
    return pages;
  }

  kemtest::TempDir dir_;
  std::string path_;
  KemTiffDoc doc_ = 0;
};

// The log without seeks and reads, as letters: F flush, W a write of four
// bytes (a link field), D any other write (data, directory, values).
std::string Order() {
  std::string order;
  for (const kemtest::HostIoCall &call : kemtest::HostIoLog()) {
    if (call.slot == IoSlot::Flush) order += 'F';
    if (call.slot == IoSlot::Write) order += call.value == 4 ? 'W' : 'D';
  }
  return order;
}

struct OrderCase {
  const char *name;
  bool beforeData;
  int32_t (*run)(KemTiffDoc);
  const char *order;  // the whole sequence of flushes and writes, as a pattern
};

TEST_F(Durable, FlushesBeforeAndAfterEveryLinkWrite) {
  const OrderCase cases[] = {
      // Strips, directory and values, then the link between two flushes.
      {"append, directory after data", false, [](KemTiffDoc d) { return AppendPage(d, 9); },
       "D+FWF"},
      {"append, directory before data", true, [](KemTiffDoc d) { return AppendPage(d, 9); },
       "D+FWF"},
      // Values at the end, a flush, the directory over the old one (the link
      // already leads there), a flush.
      {"rewrite in place", false, [](KemTiffDoc d) { return RetagPage(d, 2); }, "D+FDF"},
      // Each link of a move between two flushes (five for a run moved
      // from the front to the middle, three for one moved to the end); a
      // delete's one.
      {"move", false, [](KemTiffDoc d) { return KemTiffDocPageMove(d, 1, 1, 4); }, "(FW){5}F"},
      {"move to the end", false,
       [](KemTiffDoc d) { return KemTiffDocPageMove(d, 1, 1, KemTiffDocPageCount(d) + 1); },
       "(FW){3}F"},
      {"delete", false, [](KemTiffDoc d) { return KemTiffDocPageDelete(d, 2, 2); }, "FWF"},
      // Pages of a link run chained without a flush; the one link of the
      // commit between two.
      {"link run", false, [](KemTiffDoc d) { return LinkRunOfTwo(d); }, "D+D+WFWF"},
  };
  SetDurable(doc_, 1);
  for (const OrderCase &c : cases) {
    kem::TiffDocFromHandle(doc_)->ifdBeforeData = c.beforeData ? 1 : 0;
    kemtest::HostIoReset();
    ASSERT_EQ(c.run(doc_), 0) << c.name;
    EXPECT_TRUE(std::regex_match(Order(), std::regex(c.order))) << c.name << ": " << Order();
  }
}

TEST_F(Durable, OffUnlessTheTagIsNonzero) {
  for (int round = 0; round < 2; ++round) {
    if (round == 1) SetDurable(doc_, 0);
    ASSERT_EQ(AppendPage(doc_, 7), 0);
    ASSERT_EQ(RetagPage(doc_, 1), 0);
    ASSERT_EQ(KemTiffDocPageMove(doc_, 1, 1, 3), 0);
    ASSERT_EQ(KemTiffDocPageDelete(doc_, 1, 1), 0);
    EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Flush), 0) << (round == 0 ? "absent" : "zero");
  }
}

TEST_F(Durable, HostTableWithoutFlushIsSkipped) {
  kem::TiffDocFromHandle(doc_)->ioFns.Flush = nullptr;
  SetDurable(doc_, 1);
  ASSERT_EQ(AppendPage(doc_, 7), 0);
  ASSERT_EQ(KemTiffDocPageMove(doc_, 4, 4, 1), 0);
  EXPECT_EQ(PagesOnDisk(), 4);
}

// A flush that fails before the link stops the work: nothing is published,
// the file reads as before. One that fails after it is reported, and the
// work stands.
TEST_F(Durable, FailedFlushIsReported) {
  struct Case {
    const char *name;
    int32_t (*run)(KemTiffDoc);
    int64_t failingFlush;
    int32_t pagesAfter;
    bool unchanged;  // the file holds exactly the pages it held before
  };
  auto append = [](KemTiffDoc d) { return AppendPage(d, 5); };
  auto retag = [](KemTiffDoc d) { return RetagPage(d, 2); };
  auto remove = [](KemTiffDoc d) { return KemTiffDocPageDelete(d, 1, 1); };
  const Case cases[] = {
      {"append, flush before the link", append, 1, 3, true},
      {"append, flush after the link", append, 2, 4, false},
      {"rewrite in place, flush before the directory", retag, 1, 3, true},
      {"rewrite in place, flush after the directory", retag, 2, 3, false},
      {"delete, flush before the link", remove, 1, 3, true},
      {"delete, flush after the link", remove, 2, 2, false},
  };
  SetDurable(doc_, 1);
  for (const Case &c : cases) {
    const int32_t before = KemTiffDocPageCount(doc_);
    const kemtest::DocSnapshot file = kemtest::SnapshotOfFile(path_);
    kemtest::HostIoReset();
    kemtest::HostIoFailCall(IoSlot::Flush, c.failingFlush, ERR_WRITE);
    EXPECT_EQ(c.run(doc_), ERR_WRITE) << c.name;
    EXPECT_EQ(KemTiffError(doc_), ERR_WRITE) << c.name;
    EXPECT_EQ(PagesOnDisk(), c.pagesAfter) << c.name;
    EXPECT_EQ(KemTiffDocPageCount(doc_), c.pagesAfter)
        << c.name << ": the page directory follows the file";
    const std::string difference =
        kemtest::SnapshotDifference(file, kemtest::SnapshotOfFile(path_));
    EXPECT_EQ(difference.empty(), c.unchanged) << c.name << ": " << difference;
    // Back to three pages for the next case.
    if (c.pagesAfter > before) {
      ASSERT_EQ(KemTiffDocPageDelete(doc_, 4, 4), 0);
    } else if (c.pagesAfter < before) {
      ASSERT_EQ(AppendPage(doc_, 6), 0);
    }
  }
}

TEST(DefaultFlush, SyncsAnOpenFileAndRefusesOthers) {
  kemtest::TempDir dir;
  const IOFns fns = kem::DefaultIOFns();
  const std::string path = dir.File("flush.bin");
  int32_t file = fns.Create(path.c_str(), 0, 0, 0, 0);
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Write(file, "data", 4), 0);
  EXPECT_EQ(fns.Flush(file), 0);
  EXPECT_EQ(fns.Close(file), 0);
  EXPECT_EQ(fns.Flush(file), ERR_BAD_HANDLE) << "a closed file";
  file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  EXPECT_EQ(fns.Flush(file), 0) << "a file opened for reading";
  EXPECT_EQ(fns.Close(file), 0);
}

}  // namespace
