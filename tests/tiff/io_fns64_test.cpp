// The document's file functions with 64-bit positions: KemTiffSetIOFns64 and
// KemTiffGetIOFns64 beside the driver table's 32-bit SetIOFns, on a sparse
// file past 2 GiB that only 64-bit positions reach.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_functions.h"
#include "support/host_io.h"
#include "tiff/tiff_internal.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

int64_t seek64Calls = 0;

int32_t KEMAPI CountingSeek64(int32_t file, int64_t offset, int32_t origin, int64_t *position) {
  ++seek64Calls;
  return kem::FileSeek64(file, offset, origin, position);
}

// A one-page classic document with a hole behind it up to 2 GiB + 4 KiB.
std::string PastTwoGibibytes(const kemtest::TempDir &dir) {
  const std::string path = dir.File("large.tif");
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  EXPECT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  SetTag(page, ImageWidth, LONG, {4});
  SetTag(page, ImageLength, LONG, {1});
  SetTag(page, BitsPerSample, SHORT, {8});
  WriteStrips(page, {"abcd"});
  EXPECT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  std::error_code error;
  std::filesystem::resize_file(path, (uint64_t{1} << 31) + 4096, error);
  EXPECT_FALSE(error);
  return path;
}

// A TiffDoc on path, not opened, with the read-only open mode.
KemTiffDoc Unopened(const std::string &path) {
  KemTiffDoc doc = 0;
  EXPECT_EQ(KemTiffNew(&doc), 0);
  KemtTagSetData(KemtListFind(KemTiffDocTags(doc), FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTagSetOneLong(KemtListFind(KemTiffDocTags(doc), OpenModeTag), FILE_ACCESS_READ);
  return doc;
}

TEST(IoFns64, TheDefaultsAreSixtyFourBitAndTheSizeWordIsChecked) {
  KemTiffDoc doc = 0;
  ASSERT_EQ(KemTiffNew(&doc), 0);
  IOFns64 fns{};
  ASSERT_EQ(KemTiffGetIOFns64(doc, &fns), 0);
  EXPECT_EQ(fns.size, sizeof(IOFns64));
  EXPECT_EQ(fns.Seek64, &kem::FileSeek64);
  EXPECT_EQ(fns.fns.Seek, &kem::FileSeek);
  EXPECT_EQ(KemTiffGetIOFns64(doc, nullptr), ERR_OUT_OF_RANGE);
  IOFns64 small = fns;
  small.size = sizeof(IOFns64) - 1;
  EXPECT_EQ(KemTiffSetIOFns64(doc, &small), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffSetIOFns64(doc, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffSetIOFns64(0, &fns), ERR_BAD_HANDLE);
  EXPECT_EQ(KemTiffGetIOFns64(0, &fns), ERR_BAD_HANDLE);
  // A 32-bit table through the driver slot: the default Seek keeps the
  // default Seek64, a host's own Seek is 32-bit.
  uint32_t id = 0;
  DriverFns driver{};
  ASSERT_EQ(KemIFSetup(&id, &driver), 0);
  IOFns narrow = fns.fns;
  ASSERT_EQ(driver.SetIOFns(doc, &narrow), 0);
  ASSERT_EQ(KemTiffGetIOFns64(doc, &fns), 0);
  EXPECT_EQ(fns.Seek64, &kem::FileSeek64);
  narrow = kemtest::HostIOFns();
  ASSERT_EQ(driver.SetIOFns(doc, &narrow), 0);
  ASSERT_EQ(KemTiffGetIOFns64(doc, &fns), 0);
  EXPECT_EQ(fns.Seek64, nullptr);
  EXPECT_EQ(fns.fns.Seek, narrow.Seek);
  KemTiffFree(doc);
}

// A host's 64-bit table reaches the file past 2 GiB without its 32-bit Seek;
// a host's 32-bit table cannot, and the open says so.
TEST(IoFns64, AHostsTableReachesAsFarAsItsPositions) {
  kemtest::TempDir dir;
  const std::string path = PastTwoGibibytes(dir);

  KemTiffDoc doc = Unopened(path);
  IOFns64 fns{};
  ASSERT_EQ(KemTiffGetIOFns64(doc, &fns), 0);
  fns.fns.Seek = nullptr;
  fns.Seek64 = CountingSeek64;
  ASSERT_EQ(KemTiffSetIOFns64(doc, &fns), 0);
  seek64Calls = 0;
  ASSERT_EQ(KemTiffDocOpen(doc), 0);
  EXPECT_EQ(KemTiffDocPageCount(doc), 1);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), (std::vector<std::string>{"abcd"}));
  KemTiffPageClose(page);
  EXPECT_GT(seek64Calls, 0);
  KemTiffFree(doc);

  doc = Unopened(path);
  kemtest::HostIoReset();
  kemtest::UseIOFns(doc, kemtest::HostIOFns());
  EXPECT_EQ(KemTiffDocOpen(doc), ERR_SEEK);
  EXPECT_EQ(KemTiffError(doc), ERR_SEEK);
  KemTiffFree(doc);
}

} // namespace
