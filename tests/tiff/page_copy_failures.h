// Shared by the page copy tests: a copy of page 1 of a source file into
// page 2 of a three-page destination, with each allocation failing in turn
// and each write failing in turn. After a failure the destination holds its
// pages as before; after success the derived test checks the copy.
#pragma once

#include <gtest/gtest.h>

#include "support/host_io.h"
#include "support/leak_check.h"
#include "support/tiff_snapshot.h"
#include "tiff/write_test_support.h"

namespace writetest {

class PageCopyFailureTest : public kemtest::LeakCheckedTest {
 protected:
  // The source file; checks the destination after a copy that succeeded
  // (its documents still open).
  virtual kemtest::TiffBuilder Source() = 0;
  virtual void CheckCopied() {}

  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_TRUE(Source().WriteTo(dir.File("src.tif")));
    ASSERT_TRUE(ThreePages().WriteTo(dir.File("base.tif")));
    base = kemtest::ReadFileBytes(dir.File("base.tif"));
    before = kemtest::SnapshotOf(base);
  }
  void Fresh() {
    ASSERT_TRUE(kemtest::WriteFileBytes(path, base.data(), base.size()));
    src = OpenDoc(dir.File("src.tif"));
    dst = OpenDoc(path);
  }
  void Check(int32_t status) {
    if (status == 0) CheckCopied();
    KemTiffFree(src);
    KemTiffFree(dst);
    kemtest::DocSnapshot now = kemtest::SnapshotOf(kemtest::ReadFileBytes(path));
    if (status != 0) {
      EXPECT_EQ(kemtest::SnapshotDifference(before, now), "");
    } else {
      ASSERT_EQ(now.pages.size(), 4u);
      copied = now.pages[1];
    }
  }

  // Each allocation failing in turn; returns how many runs met a failure.
  int EachAllocationFailing() {
    return kemtest::RunWithEachAllocationFailing(
        [&] { Fresh(); }, [&] { return KemTiffPageCopy(src, 1, dst, 2, MODE_INSERT, nullptr); },
        [&](int32_t status, bool injected) {
          if (injected && status != 0) {
            EXPECT_EQ(status, ERR_NO_MEMORY);
          }
          Check(status);
        });
  }
  // Each write failing in turn; returns how many writes the copy makes.
  int64_t EachWriteFailing() {
    for (int64_t failing = 1;; ++failing) {
      SCOPED_TRACE("write " + std::to_string(failing));
      Fresh();
      kem::TiffDoc *typed = kem::TiffDocFromHandle(dst);
      IOFns saved = typed->ioFns;
      kemtest::HostIoReset();
      kemtest::UseIOFns(typed->handle, kemtest::HostIOFns());
      kemtest::HostIoFailCall(kemtest::IoSlot::Write, failing, ERR_WRITE, /*sticky=*/true);
      int32_t status = KemTiffPageCopy(src, 1, dst, 2, MODE_INSERT, nullptr);
      bool reached = kemtest::HostIoCalls(kemtest::IoSlot::Write) >= failing;
      kemtest::UseIOFns(typed->handle, saved);
      Check(status);
      if (!reached) {
        EXPECT_EQ(status, 0);
        return failing - 1;
      }
      EXPECT_EQ(status, ERR_WRITE);
    }
  }

  kemtest::TempDir dir;
  const std::string path = dir.File("dst.tif");
  std::string base;
  kemtest::DocSnapshot before;
  kemtest::PageSnapshot copied;  // page 2 after a copy that succeeded
  KemTiffDoc src = 0, dst = 0;
};

}  // namespace writetest
