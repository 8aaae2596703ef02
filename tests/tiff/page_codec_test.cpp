// Codec hooks: only old-style JPEG pages get a codec, attached at page open
// or, for a page whose Compression the host sets after open, at its first
// data write; a failure to allocate the codec's state is ERR_NO_MEMORY and
// leaves nothing behind.
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tiff/page_codec.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

const kem::PageCodec *CodecOf(KemTiffPage page) { return kem::TiffPageFromHandle(page)->codec; }

TEST(PageCodec, OnlyOldStyleJpegPagesGetOneAndItsAllocationMayFail) {
  kemtest::TiffBuilder b;
  b.AddPage().Gray8(8, 2);
  b.AddPage().Gray8(8, 2).Short(Compression, {6});
  kemtest::TempDir dir;
  const std::string path = dir.File("two.tif");
  b.WriteTo(path);
  KemTiffDoc doc = OpenDoc(path);
  ASSERT_NE(doc, 0u);
  KemTiffPage plain = 0, jpeg = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &plain, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &jpeg, 2, MODE_READ), 0);
  EXPECT_EQ(CodecOf(plain), nullptr);
  EXPECT_NE(CodecOf(jpeg), nullptr);
  EXPECT_EQ(KemTiffPageClose(plain), 0);
  EXPECT_EQ(KemTiffPageClose(jpeg), 0);

  const int64_t live = kem::testing::LiveAllocations();
  bool failedOnce = false;
  for (int64_t n = 0; n < 60; ++n) {
    kem::testing::FailAllocationsAfter(n);
    KemTiffPage page = 0;
    int32_t status = KemTiffPageOpen(doc, &page, 2, MODE_READ);
    kem::testing::AllocationFailuresOff();
    if (status == 0) {
      EXPECT_NE(CodecOf(page), nullptr);
      EXPECT_EQ(KemTiffPageClose(page), 0);
    } else {
      EXPECT_EQ(status, ERR_NO_MEMORY) << "after " << n << " allocations";
      failedOnce = true;
    }
    EXPECT_EQ(kem::testing::LiveAllocations(), live) << "after " << n << " allocations";
  }
  EXPECT_TRUE(failedOnce);
  KemTiffFree(doc);
}

TEST(PageCodec, ANewPageGetsItAtTheFirstWriteAfterCompressionIsSet) {
  kemtest::TempDir dir;
  KemTiffDoc doc = OpenDoc(dir.File("w.tif"));
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  EXPECT_EQ(CodecOf(page), nullptr);  // a new page starts uncompressed
  SetTag(page, Compression, KEMT_SHORT, {6});
  // The codec cannot be made: the write is refused before any byte goes out,
  // and the page stays usable.
  kem::testing::FailAllocationsAfter(0);
  EXPECT_EQ(KemTiffPageWrite(page, "ab", 2), -1);
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(KemTiffError(doc), ERR_NO_MEMORY);
  EXPECT_EQ(CodecOf(page), nullptr);
  EXPECT_EQ(KemTiffPageWrite(page, "ab", 2), 2);
  EXPECT_NE(CodecOf(page), nullptr);
  EXPECT_EQ(TagValue(page, StripOffsets, 0), 8u);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
}

}  // namespace
