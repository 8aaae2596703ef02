// A page whose data write failed is never linked: every write of the page's
// data fails in turn, in both layouts and for each write mode, and the
// document keeps exactly the pages it had.
#include <gtest/gtest.h>

#include "support/doc_snapshot.h"
#include "support/host_io.h"
#include "tiff/doc_test_support.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::IoSlot;

struct WriteFailureCase {
  const char *name;
  uint32_t mode;
  int32_t index;
  bool beforeData;
};

class PageWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(PageWriteFailure, PageIsNeitherLinkedNorWritable) {
  const WriteFailureCase &c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("w.tif");
  ASSERT_TRUE(kemtest::PagesDocument(2).WriteTo(path));
  const std::vector<std::string> before = kemtest::PagesAsRead(path);
  ASSERT_EQ(before.size(), 2u);
  const std::vector<std::string> strips = {"abc", "defgh"};

  for (int64_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing write " + std::to_string(failing));
    KemTiffDoc doc = OpenDoc(path, false, c.beforeData);
    ASSERT_NE(doc, 0u);
    kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, c.index, c.mode), 0);
    IOFns saved = typed->ioFns;
    kemtest::HostIoReset();
    kemtest::UseIOFns(typed->handle, kemtest::HostIOFns());
    kemtest::HostIoFailCall(IoSlot::Write, failing, ERR_WRITE);
    bool failed = false;
    for (const std::string &strip : strips) {
      int32_t got = KemTiffPageWrite(page, strip.data(), int32_t(strip.size()));
      if (got < 0) {
        EXPECT_EQ(KemTiffError(doc), ERR_WRITE);
        failed = true;
        break;
      }
      KemTiffPageWrite(page, "", 0);
    }
    if (failed) {
      // The file would take the bytes now; the page refuses them all the same.
      EXPECT_EQ(KemTiffPageWrite(page, "xy", 2), -1);
      EXPECT_EQ(KemTiffError(doc), ERR_WRITE);
    }
    kemtest::HostIoFailCall(IoSlot::Write, 0, 0);  // close itself writes freely
    EXPECT_EQ(KemTiffPageClose(page), failed ? ERR_WRITE : 0);
    kemtest::UseIOFns(typed->handle, saved);
    KemTiffFree(doc);
    if (!failed) break;  // every write of the page is covered
    EXPECT_EQ(kemtest::PagesAsRead(path), before);
    EXPECT_EQ(kemtest::LibtiffCheck(path), "");
  }
  EXPECT_EQ(kemtest::PagesAsRead(path).size(), c.mode == MODE_REPLACE ? 2u : 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PageWriteFailure,
    ::testing::Values(WriteFailureCase{"AppendAfterData", MODE_INSERT, 9, false},
                      WriteFailureCase{"AppendBeforeData", MODE_INSERT, 9, true},
                      WriteFailureCase{"InsertFirstAfterData", MODE_INSERT, 1, false},
                      WriteFailureCase{"InsertFirstBeforeData", MODE_INSERT, 1, true},
                      WriteFailureCase{"ReplaceAfterData", MODE_REPLACE, 2, false},
                      WriteFailureCase{"ReplaceBeforeData", MODE_REPLACE, 1, true}),
    [](const ::testing::TestParamInfo<WriteFailureCase> &info) { return info.param.name; });

}  // namespace
