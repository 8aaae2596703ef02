// Page close of a changed read page when a write fails: every write (and
// every write from then on) of closes that rewrite a directory in place, shrink
// it over its old entries or move it fails in turn, in both layouts. Each time
// every page reads back exactly as before, libtiff reads the file cleanly,
// and once the writes go through the change is in.
#include <gtest/gtest.h>

#include <functional>

#include "platform/memory.h"
#include "support/doc_snapshot.h"
#include "support/host_io.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::IoSlot;

// Three pages with values of every kind; page p is p + 4 pixels wide.
kemtest::TiffBuilder Document(bool beforeData) {
  kemtest::TiffBuilder b;
  b.DirectoryBeforeData(beforeData);
  for (uint32_t p = 1; p <= 3; ++p) {
    b.AddPage()
        .Gray8(p + 4, 2)
        .Rational(XResolution, {72 * p, 1})
        .Short(ResolutionUnit, {2})
        .Ascii(305, "writer " + std::to_string(p))
        .Long(700, {p, p + 1, p + 2, p + 3});
  }
  return b;
}

struct CloseCase {
  const char *name;
  bool beforeData;
  std::function<void(KemTiffPage)> change;
  const char *fixture = nullptr;  // a file of the shared fixtures instead of the builder's
};

// Writes the document a round starts from; false when it cannot be had.
bool MakeDocument(const CloseCase &c, const std::string &path) {
  if (c.fixture == nullptr) return Document(c.beforeData).WriteTo(path);
  const std::string bytes = kemtest::ReadFileBytes(kemtest::FixturesDir() + "/" + c.fixture);
  return !bytes.empty() && kemtest::WriteFileBytes(path, bytes.data(), bytes.size());
}

void ChangeValues(KemTiffPage page) {
  SetTag(page, ResolutionUnit, KEMT_SHORT, {3});
  const uint32_t resolution[2] = {300, 7};
  ASSERT_EQ(KemtTagSetData(PageTag(page, XResolution), 0, KEMT_RATIONAL, 1, resolution), 0);
  SetTag(page, 700, KEMT_LONG, {9, 8, 7, 6});
}
void RemoveTag(KemTiffPage page) {
  KemtTag removed = PageTag(page, 305);
  ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), 305), 0);
  KemtTagFree(removed);  // the host's again once out of the list
  SetTag(page, 700, KEMT_LONG, {5, 5, 5, 5});
}
void AddTag(KemTiffPage page) { SetTag(page, 701, KEMT_LONG, {1, 2, 3, 4, 5, 6}); }
// A page written by another program (values before its directory, FillOrder 1,
// which close leaves out): its resolution changes in place.
void ChangeResolution(KemTiffPage page) {
  const uint32_t resolution[2] = {200, 1};
  ASSERT_EQ(KemtTagSetData(PageTag(page, XResolution), 0, KEMT_RATIONAL, 1, resolution), 0);
}

// Each test starts from the case's document at path, read as before.
class CloseWriteFailure : public ::testing::TestWithParam<CloseCase> {
 protected:
  void SetUp() override {
    const CloseCase &c = GetParam();
    if (c.fixture != nullptr && !MakeDocument(c, path))
      GTEST_SKIP() << "fixture " << c.fixture << " not found in the shared fixtures folder";
    ASSERT_TRUE(MakeDocument(c, path));
    before = kemtest::PagesAsRead(path);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(kemtest::LibtiffCheck(path), "");
  }

  kemtest::TempDir dir;
  const std::string path = dir.File("c.tif");
  std::vector<std::string> before;
};

TEST_P(CloseWriteFailure, EveryPageReadsAsBefore) {
  const CloseCase &c = GetParam();
  std::string changed;  // page 2 once the close went through

  for (bool sticky : {false, true}) {
    for (int64_t failing = 1;; ++failing) {
      SCOPED_TRACE(std::string(sticky ? "from write " : "write ") + std::to_string(failing));
      KemTiffDoc doc = OpenDoc(path, false, c.beforeData);
      ASSERT_NE(doc, 0u);
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
      c.change(page);
      kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
      IOFns saved = typed->ioFns;
      kemtest::HostIoReset();
      kemtest::UseIOFns(typed->handle, kemtest::HostIOFns());
      kemtest::HostIoFailCall(IoSlot::Write, failing, ERR_WRITE, sticky);
      int32_t status = KemTiffPageClose(page);
      bool reached = kemtest::HostIoCalls(IoSlot::Write) >= failing;
      kemtest::UseIOFns(typed->handle, saved);
      KemTiffFree(doc);
      EXPECT_EQ(kemtest::LibtiffCheck(path), "");
      if (!reached) {
        ASSERT_EQ(status, 0);
        std::vector<std::string> after = kemtest::PagesAsRead(path);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_NE(after[1], before[1]);
        EXPECT_EQ(after[2], before[2]);
        changed = after[1];
        ASSERT_TRUE(MakeDocument(c, path));  // for the next round
        break;
      }
      EXPECT_LT(status, 0);
      // Only a failure to put old bytes back may leave the file changed.
      if (status != ERR_NOT_RESTORED) {
        EXPECT_EQ(status, ERR_WRITE);
        EXPECT_EQ(kemtest::PagesAsRead(path), before);
      } else {
        // Every write from the failing one on failed, the restores too: the
        // file is as the writes before left it, a moment of the close (what a
        // crash there leaves). The chain holds then too, the other pages are
        // untouched, and the page reads wholly old or wholly new.
        std::vector<std::string> now = kemtest::PagesAsRead(path);
        ASSERT_EQ(now.size(), 3u);
        EXPECT_EQ(now[0], before[0]);
        EXPECT_TRUE(now[1] == before[1] || now[1] == changed) << now[1];
        EXPECT_EQ(now[2], before[2]);
      }
      ASSERT_TRUE(MakeDocument(c, path));
    }
  }
}

// Memory running out at each allocation of the close (the old bytes it keeps
// included): nothing leaks, and a failed close leaves every page as it was.
TEST_P(CloseWriteFailure, RunningOutOfMemoryLeavesThePagesAsBefore) {
  const CloseCase &c = GetParam();
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("failing after " + std::to_string(n) + " allocations");
    const int64_t live = kem::testing::LiveAllocations();
    KemTiffDoc doc = OpenDoc(path, false, c.beforeData);
    ASSERT_NE(doc, 0u);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
    c.change(page);
    kem::testing::FailAllocationsAfter(n);
    int32_t status = KemTiffPageClose(page);
    const bool injected = kem::testing::InjectedFailures() != 0;
    kem::testing::AllocationFailuresOff();
    KemTiffFree(doc);
    EXPECT_EQ(kem::testing::LiveAllocations(), live);
    if (!injected) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, ERR_NO_MEMORY);
    EXPECT_EQ(kemtest::PagesAsRead(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CloseWriteFailure,
    ::testing::Values(CloseCase{"ValuesAfterData", false, ChangeValues},
                      CloseCase{"ValuesBeforeData", true, ChangeValues},
                      CloseCase{"ShrinkAfterData", false, RemoveTag},
                      CloseCase{"ShrinkBeforeData", true, RemoveTag},
                      CloseCase{"GrowAfterData", false, AddTag},
                      CloseCase{"GrowBeforeData", true, AddTag},
                      CloseCase{"FixtureBigEndian", false, ChangeResolution,
                                "generated/g4-3p-be.tif"}),
    [](const ::testing::TestParamInfo<CloseCase> &info) { return info.param.name; });

}  // namespace
