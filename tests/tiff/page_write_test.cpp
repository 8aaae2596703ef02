// KemTiffPageWrite: where strips go in the file, the strip arrays, and the
// refusals that keep other bytes of the file safe.
#include <gtest/gtest.h>

#include "support/host_io.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

struct LayoutCase {
  bool beforeData;
  uint32_t reserve;  // zero bytes in front of every strip
};

class StripPlacement : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StripPlacement, StripsStartEvenBehindTheirReserve) {
  const LayoutCase c = GetParam();
  kemtest::TempDir dir;
  KemTiffDoc doc = OpenDoc(dir.File("w.tif"), false, c.beforeData);
  ASSERT_NE(doc, 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  // 3 bytes, then 2 in two calls, then 4: the second strip would start odd.
  ASSERT_EQ(KemTiffPageWrite(page, "abc", 3), 3);
  ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);
  ASSERT_EQ(KemTiffPageWrite(page, "d", 1), 1);
  ASSERT_EQ(KemTiffPageWrite(page, "e", 1), 1);
  ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);
  ASSERT_EQ(KemTiffPageWrite(page, "fghi", 4), 4);

  uint32_t first = 8 + c.reserve;
  uint32_t second = first + 3 + 1 + c.reserve;
  uint32_t third = second + 2 + c.reserve;
  EXPECT_EQ(TagValue(page, StripOffsets, 0), first);
  EXPECT_EQ(TagValue(page, StripOffsets, 1), second);
  EXPECT_EQ(TagValue(page, StripOffsets, 2), third);
  EXPECT_EQ(TagValue(page, StripByteCounts, 0), 3u);
  EXPECT_EQ(TagValue(page, StripByteCounts, 1), 2u);
  KemTiffDocClose(doc);  // closes the page, the open strip's count included
  KemTiffFree(doc);

  std::string file = kemtest::ReadFileBytes(dir.File("w.tif"));
  ASSERT_GE(file.size(), third + 4);
  EXPECT_EQ(file.substr(first, 3), "abc");
  EXPECT_EQ(file[first + 3], '\0');  // the alignment byte
  EXPECT_EQ(file.substr(second, 2), "de");
  EXPECT_EQ(file.substr(third, 4), "fghi");
  EXPECT_EQ(file.substr(second - c.reserve, c.reserve), std::string(c.reserve, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Layouts, StripPlacement,
                         ::testing::Values(LayoutCase{false, 0}, LayoutCase{true, 512}),
                         [](const auto &info) {
                           return std::string(info.param.beforeData ? "DirectoryBeforeData"
                                                                    : "DirectoryAfterData");
                         });

TEST(PageWrite, ZeroLengthCallsRecordEmptyStrips) {
  kemtest::TempDir dir;
  KemTiffDoc doc = OpenDoc(dir.File("w.tif"));
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);  // strip 0 empty, no offset for it
  ASSERT_EQ(KemTiffPageWrite(page, "xy", 2), 2);
  ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);
  ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);  // strip 2 empty too
  EXPECT_EQ(TagValue(page, StripByteCounts, 0), 0u);
  EXPECT_EQ(TagValue(page, StripByteCounts, 1), 2u);
  EXPECT_EQ(TagValue(page, StripByteCounts, 2), 0u);
  EXPECT_EQ(TagValue(page, StripOffsets, 0), 0u);
  EXPECT_EQ(TagValue(page, StripOffsets, 1), 8u);
  KemTiffFree(doc);
}

TEST(PageWrite, RefusalsLeaveThePageAsItWas) {
  kemtest::TempDir dir;
  KemTiffDoc doc = OpenDoc(dir.File("w.tif"));
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  WriteStrips(page, {"data"});
  ASSERT_EQ(KemTiffPageClose(page), 0);

  KemTiffPage reading = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &reading, 1, MODE_READ), 0);
  EXPECT_EQ(KemTiffPageWrite(reading, "zz", 2), -1);
  EXPECT_EQ(KemTiffError(doc), ERR_ACCESS);
  EXPECT_EQ(KemTiffPageClose(reading), 0);

  KemTiffPage writing = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &writing, 2, MODE_INSERT), 0);
  EXPECT_EQ(KemTiffPageWrite(writing, "zz", -2), -1);
  EXPECT_EQ(KemTiffError(doc), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffPageWrite(writing, nullptr, 2), -1);
  EXPECT_EQ(KemTiffError(doc), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffPageWrite(0, "zz", 2), -1);
  EXPECT_EQ(kem::TiffPageFromHandle(writing)->write.totalBytes, 0);

  // A failing file write: -1, the write's status, counters unchanged.
  kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
  IOFns saved = typed->ioFns;
  kemtest::HostIoReset();
  kemtest::UseIOFns(typed->handle, kemtest::HostIOFns());
  ASSERT_EQ(KemTiffPageWrite(writing, "ab", 2), 2);
  kemtest::HostIoFailCall(kemtest::IoSlot::Write, 1, ERR_WRITE);
  EXPECT_EQ(KemTiffPageWrite(writing, "cd", 2), -1);
  EXPECT_EQ(KemTiffError(doc), ERR_WRITE);
  kem::TiffPage *typedPage = kem::TiffPageFromHandle(writing);
  EXPECT_EQ(typedPage->write.stripBytesWritten, 2);
  EXPECT_EQ(typedPage->write.totalBytes, 2);
  kemtest::UseIOFns(typed->handle, saved);
  KemTiffFree(doc);
}

TEST(PageWrite, AnotherPageAppendingNeverLosesBytes) {
  kemtest::TempDir dir;
  KemTiffDoc doc = OpenDoc(dir.File("w.tif"));
  KemTiffPage a = 0, b = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &a, 1, MODE_INSERT), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &b, 1, MODE_INSERT), 0);
  ASSERT_EQ(KemTiffPageWrite(a, "AAAA", 4), 4);
  ASSERT_EQ(KemTiffPageWrite(b, "BBBBBB", 6), 6);
  // Page a's strip is no longer at the end of the file: continuing it would
  // run into page b's data.
  EXPECT_EQ(KemTiffPageWrite(a, "aa", 2), -1);
  EXPECT_EQ(KemTiffError(doc), ERR_NOT_SUPPORTED);
  // A new strip of page a starts behind page b's data.
  ASSERT_EQ(KemTiffPageWrite(a, "", 0), 0);
  ASSERT_EQ(KemTiffPageWrite(a, "CC", 2), 2);
  EXPECT_EQ(TagValue(a, StripOffsets, 1), 8u + 4 + 6);
  SetTag(a, RowsPerStrip, KEMT_LONG, {1});
  ASSERT_EQ(KemTiffPageClose(a), 0);
  ASSERT_EQ(KemTiffPageClose(b), 0);

  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffDocPageCount(doc), 2);
  // Pages inserted at the same place go in the order they were closed.
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), (std::vector<std::string>{"AAAA", "CC"}));
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), (std::vector<std::string>{"BBBBBB"}));
  KemTiffFree(doc);
}

}  // namespace

namespace {

// The host may replace or remove tags between writes: an old-style JPEG strip
// continued after StripOffsets was taken out of the list must not read the
// released tag (the sanitizer build catches such a read).
TEST(PageWrite, StripOffsetsRemovedInTheMiddleOfAJpegStrip) {
  kemtest::TempDir dir;
  const std::string path = dir.File("j.tif");
  KemTiffDoc doc = OpenDoc(path);
  ASSERT_NE(doc, 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  SetTag(page, Compression, KEMT_SHORT, {6});
  const uint8_t start[] = {0xFF, 0xD8, 0xFF};  // SOI, then a marker still to come
  ASSERT_EQ(KemTiffPageWrite(page, start, sizeof start), int32_t(sizeof start));
  KemtList tags = KemTiffPageTags(page);
  KemtTag offsets = KemtListFind(tags, StripOffsets);
  ASSERT_EQ(KemtListRemove(tags, StripOffsets), 0);
  KemtTagFree(offsets);
  const uint8_t more[] = {0xDB, 0x00, 0x43, 0x00};
  EXPECT_EQ(KemTiffPageWrite(page, more, sizeof more), int32_t(sizeof more));
  EXPECT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
}

}  // namespace
