// The data path of KemTiffPageCopy: between local files of the default
// functions the bytes move inside the kernel, through a host's table (or
// where the kernel refuses) they pass through memory in large pieces; every
// route writes the same document, odd-sized strips and their padding alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/host_io.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

// Strips of odd sizes on both sides of the 64 KiB piece, each followed by a
// pad byte, so that every copied range ends at an odd offset.
const std::vector<size_t> kStripSizes = {300001, 70001, 5, (2u << 20) + 3};

kemtest::TiffBuilder LargeStrips() {
  kemtest::TiffBuilder b;
  auto &page = b.AddPage();
  page.Long(ImageWidth, {1}).Long(ImageLength, {uint32_t(kStripSizes.size())});
  page.Short(BitsPerSample, {8}).Short(PhotometricInterpretation, {1}).Long(RowsPerStrip, {1});
  for (size_t i = 0; i < kStripSizes.size(); ++i) {
    std::string bytes = Pattern(kStripSizes[i], uint32_t(i + 1));
    page.Strip(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  return b;
}

std::vector<std::string> ExpectedStrips() {
  std::vector<std::string> strips;
  for (size_t i = 0; i < kStripSizes.size(); ++i) strips.push_back(Pattern(kStripSizes[i], uint32_t(i + 1)));
  return strips;
}

bool SameDevice(const std::string &a, const std::string &b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

struct Route {
  const char *name;
  bool hostSource, hostTarget;
  bool otherFileSystem;  // the source in /dev/shm: the kernel may refuse the pair
};

TEST(PageCopyData, EveryRouteWritesTheSameDocument) {
  kemtest::TempDir dir;
  const std::string shm = "/dev/shm/kemtiffn-copy-data-" + std::to_string(getpid()) + ".tif";
  const Route routes[] = {
      {"kernel", false, false, false},
      {"host source", true, false, false},
      {"host target", false, true, false},
      {"other file system", false, false, true},
  };
  std::string first;
  for (const Route &route : routes) {
    SCOPED_TRACE(route.name);
    if (route.otherFileSystem &&
        (access("/dev/shm", W_OK) != 0 || SameDevice("/dev/shm", dir.path()))) {
      std::printf("skipped the route from another file system: no separate /dev/shm\n");
      continue;
    }
    const std::string srcPath = route.otherFileSystem ? shm : dir.File("src.tif");
    const std::string dstPath = dir.File(std::string(route.name) + ".tif");
    ASSERT_TRUE(LargeStrips().WriteTo(srcPath));
    KemTiffDoc src = OpenDoc(srcPath), dst = OpenDoc(dstPath);
    ASSERT_NE(src, 0u);
    ASSERT_NE(dst, 0u);
    kemtest::HostIoReset();
    if (route.hostSource) kemtest::UseIOFns(src, kemtest::HostIOFns());
    if (route.hostTarget) kemtest::UseIOFns(dst, kemtest::HostIOFns());
    EXPECT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, nullptr), 0);
    // A second copy into the same document reads what the first wrote.
    EXPECT_EQ(KemTiffPageCopy(dst, 1, dst, 2, MODE_INSERT, nullptr), 0);
    KemTiffFree(src);
    KemTiffFree(dst);
    unlink(shm.c_str());
    std::string bytes = kemtest::ReadFileBytes(dstPath);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "the document differs from the kernel route's";
    for (int32_t index = 1; index <= 2; ++index) {
      Reopened copy(dstPath, index);
      EXPECT_EQ(ReadStrips(copy.page), ExpectedStrips()) << "page " << index;
    }
  }
}

TEST(PageCopyData, DataThroughMemoryMovesInLargePieces) {
  kemtest::TempDir dir;
  ASSERT_TRUE(LargeStrips().WriteTo(dir.File("src.tif")));
  KemTiffDoc src = OpenDoc(dir.File("src.tif")), dst = OpenDoc(dir.File("dst.tif"));
  kemtest::UseIOFns(src, kemtest::HostIOFns());
  kemtest::HostIoReset();
  ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, nullptr), 0);
  // 2.4 MiB of strips: 6 reads for the 4 ranges (the largest in 3 pieces)
  // and those of the directory and its values; 64 KiB pieces took 48.
  EXPECT_LE(kemtest::HostIoCalls(kemtest::IoSlot::Read), 16);
  KemTiffFree(src);
  KemTiffFree(dst);
}

}  // namespace
