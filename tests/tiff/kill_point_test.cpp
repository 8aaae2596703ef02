// Kill points: each command that changes a document is stopped on entering
// each of its writes in turn, as a crash there would stop it: from that
// write on, no write reaches the file (the host file table drops them all;
// what the library then tries is as good as never done). Every state the
// file can be left in is read back and judged: the old document or the new
// one, nothing else; a move may also leave its pages in an order between
// the two, every page there once. Both layouts; a few seconds in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "support/doc_snapshot.h"
#include "tiff/doc_test_support.h"

namespace {

using kemtest::IoSlot;
using Command = std::function<void(KemTiffDoc)>;

struct KillCase {
  const char *name;
  Command run;
  bool move;  // an order between the old and the new one may be left
};

// Pages 1..count of the document copied in one link run in front of page at
// (the copies' sources renumbered as the run grows), replacing `replaced`
// pages after the run.
Command CopyRun(std::vector<int32_t> pages, int32_t at, int32_t replaced = 0) {
  return [=](KemTiffDoc doc) {
    if (KemTiffDocLinkRun(doc, KEMT_RUN_BEGIN, 0) != 0) return;
    int32_t copied = 0;
    for (int32_t page : pages) {
      int32_t source = page >= at ? page + copied : page;
      if (KemTiffPageCopy(doc, source, doc, at + copied, MODE_INSERT, nullptr) != 0) break;
      ++copied;
    }
    KemTiffDocLinkRun(doc, KEMT_RUN_COMMIT, replaced);
  };
}

Command Move(int32_t first, int32_t last, int32_t destination) {
  return [=](KemTiffDoc doc) { KemTiffDocPageMove(doc, first, last, destination); };
}

Command Delete(int32_t first, int32_t last) {
  return [=](KemTiffDoc doc) { KemTiffDocPageDelete(doc, first, last); };
}

Command CopyOne(int32_t page, int32_t at) {
  return [=](KemTiffDoc doc) { KemTiffPageCopy(doc, page, doc, at, MODE_INSERT, nullptr); };
}

// A new page of 8 by 2 appended, or a changed tag on page 2.
Command NewPage() {
  return [](KemTiffDoc doc) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, 0x7FFF, MODE_INSERT) != 0) return;
    KemtTagSetOneLong(KemtListFind(KemTiffPageTags(page), ImageWidthTag), 8);
    const char strip[16] = "new page strip.";
    KemTiffPageWrite(page, strip, 16);
    KemTiffPageClose(page);
  };
}
Command Retag() {
  return [](KemTiffDoc doc) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, 2, MODE_READ) != 0) return;
    KemtTag tag = KemtTagNew(ArtistTag, KEMT_ASCII, TAG_WRITE);
    KemtTagSetData(tag, 0, KEMT_ASCII, 0, "a much longer artist's name than fits");
    KemtListInsert(KemTiffPageTags(page), tag);
    KemTiffPageClose(page);
  };
}

class KillPoint : public ::testing::TestWithParam<KillCase> {};

// Runs the command on a fresh five-page document; nth: the write from which
// on nothing reaches the file (0: none). The writes the command made.
int64_t RunOnce(const KillCase &c, const std::string &path, bool beforeData, int64_t nth) {
  EXPECT_TRUE(kemtest::PagesDocument(5).WriteTo(path));
  kemtest::HostIoReset();
  kemtest::DocPtr doc = kemtest::NewDoc(path, 2, true);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  kem::testing::SetDirectoryBeforeData(doc.get(), beforeData);
  if (nth != 0) kemtest::HostIoFailCall(IoSlot::Write, nth, ERR_WRITE, true);
  c.run(doc->handle);
  const int64_t writes = kemtest::HostIoCalls(IoSlot::Write);
  doc.reset();
  return writes;
}

TEST_P(KillPoint, EveryStopLeavesTheOldDocumentOrTheNew) {
  const KillCase &c = GetParam();
  for (bool beforeData : {false, true}) {
    SCOPED_TRACE(beforeData ? "directory before data" : "directory after data");
    kemtest::TempDir dir;
    const std::string path = dir.File("k.tif");
    ASSERT_TRUE(kemtest::PagesDocument(5).WriteTo(path));
    const std::vector<std::string> before = kemtest::PagesAsRead(path);
    const int64_t writes = RunOnce(c, path, beforeData, 0);
    const std::vector<std::string> after = kemtest::PagesAsRead(path);
    ASSERT_NE(after, before) << "the command changed nothing";
    ASSERT_GE(writes, 1);
    EXPECT_EQ(kemtest::LibtiffCheck(path), "");
    std::cout << "[ KILLS    ] " << c.name << (beforeData ? ", directory before data: " : ": ")
              << writes << " kill points\n";
    for (int64_t nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("stopped at write " + std::to_string(nth) + " of " + std::to_string(writes));
      RunOnce(c, path, beforeData, nth);
      const std::vector<std::string> seen = kemtest::PagesAsRead(path);
      if (seen == before || seen == after) continue;
      EXPECT_TRUE(c.move && seen.size() == before.size() &&
                  std::is_permutation(seen.begin(), seen.end(), before.begin()))
          << "neither the old document nor the new one";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, KillPoint,
    ::testing::Values(KillCase{"MoveRunToTheEnd", Move(2, 3, 6), true},
                      KillCase{"MoveRunFromTheEnd", Move(4, 5, 2), true},
                      KillCase{"MoveFrontToTheMiddle", Move(1, 2, 5), true},
                      KillCase{"MoveMiddleToTheFront", Move(3, 4, 1), true},
                      KillCase{"DeleteRun", Delete(2, 4), false},
                      KillCase{"DeleteLast", Delete(5, 5), false},
                      KillCase{"CopyOnePageAppended", CopyOne(2, 0x7FFF), false},
                      KillCase{"CopyOnePageInserted", CopyOne(5, 1), false},
                      KillCase{"CopyRunAppended", CopyRun({1, 3, 5}, 6), false},
                      KillCase{"CopyRunInserted", CopyRun({4, 5}, 2), false},
                      KillCase{"CopyRunReplacing", CopyRun({1, 2}, 3, 1), false},
                      KillCase{"NewPageAppended", NewPage(), false},
                      KillCase{"TagChanged", Retag(), false}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return info.param.name; });

}  // namespace
