// A chain whose last page leads back to page 2, as a move stopped between
// its writes leaves it: readers stop there. A command that takes page 2's
// directory off the chain (a delete, a changed page written elsewhere, a
// link run replacing it) must not let the last link lead to it again, where
// readers would find the page that left, or its old directory, after the
// last page. Each command runs whole and stopped at each of its writes; the
// file holds the old pages or the new ones, never one more.
#include <gtest/gtest.h>

#include <functional>

#include "support/doc_snapshot.h"
#include "tiff/doc_test_support.h"

namespace {

using kemtest::IoSlot;

struct LoopCase {
  const char *name;
  std::function<void(KemTiffDoc)> run;
  size_t pagesAfter;
};

void RunOnce(const LoopCase &c, const std::string &path, int64_t stopAt) {
  ASSERT_TRUE(kemtest::PagesDocument(4).Link(4, 2).WriteTo(path));
  kemtest::HostIoReset();
  kemtest::DocPtr doc = kemtest::NewDoc(path, 2, true);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  ASSERT_EQ(KemTiffDocPageCount(doc->handle), 4);
  if (stopAt != 0) kemtest::HostIoFailCall(IoSlot::Write, stopAt, ERR_WRITE, true);
  c.run(doc->handle);
}

class ChainEndLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ChainEndLoop, APageLeavingTheChainDoesNotComeBackAtItsEnd) {
  const LoopCase &c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("loop.tif");
  ASSERT_TRUE(kemtest::PagesDocument(4).Link(4, 2).WriteTo(path));
  const std::vector<std::string> before = kemtest::PagesAsRead(path);
  ASSERT_EQ(before.size(), 4u);
  RunOnce(c, path, 0);
  const int64_t writes = kemtest::HostIoCalls(IoSlot::Write);
  const std::vector<std::string> after = kemtest::PagesAsRead(path);
  ASSERT_EQ(after.size(), c.pagesAfter);
  EXPECT_EQ(kemtest::LibtiffCheck(path), "");
  for (int64_t stopAt = 1; stopAt <= writes; ++stopAt) {
    SCOPED_TRACE("stopped at write " + std::to_string(stopAt));
    RunOnce(c, path, stopAt);
    const std::vector<std::string> seen = kemtest::PagesAsRead(path);
    EXPECT_TRUE(seen == before || seen == after) << seen.size() << " pages";
  }
}

// Page 2 given a tag its directory has no room for.
void ChangePage2(KemTiffDoc doc) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, 2, MODE_READ) != 0) return;
  const uint32_t values[16] = {2};
  KemtTag tag = KemtTagNew(65000, KEMT_LONG, TAG_WRITE);
  KemtTagSetData(tag, 0, KEMT_LONG, 16, values);
  KemtListInsert(KemTiffPageTags(page), tag);
  KemTiffPageClose(page);
}

// Page 1 copied in front of page 2, replacing it.
void ReplacePage2(KemTiffDoc doc) {
  if (KemTiffDocLinkRun(doc, KEMT_RUN_BEGIN, 0) != 0) return;
  if (KemTiffPageCopy(doc, 1, doc, 2, MODE_INSERT, nullptr) != 0) return;
  KemTiffDocLinkRun(doc, KEMT_RUN_COMMIT, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ChainEndLoop,
    ::testing::Values(
        LoopCase{"Delete", [](KemTiffDoc doc) { KemTiffDocPageDelete(doc, 2, 2); }, 3},
        LoopCase{"ChangedPageWrittenElsewhere", ChangePage2, 4},
        LoopCase{"LinkRunReplacing", ReplacePage2, 4}),
    [](const ::testing::TestParamInfo<LoopCase> &info) { return info.param.name; });

}  // namespace
