// Running out of memory anywhere on the read road through the image-file
// interface and this library's TIFF driver: every failure reaches the host
// as ERR_NO_MEMORY and nothing built on the way is left behind.
#include <gtest/gtest.h>

#include "imagefile/image_file_fixture.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kemtest {
namespace {

class MemoryTest : public ImageFileTest {
protected:
  void SetUp() override {
    ImageFileTest::SetUp();
    kem::DriverEntry *entry = nullptr;
    ASSERT_EQ(kem::DriverEnvAppend(env_, &entry), 0);
    ASSERT_EQ(KemIFSetup(&entry->driverId, &entry->fns), 0);
  }
};

// The first failure of a walk from open to close, closing what was opened.
int32_t ReadRoad(KemImageFile file) {
  int32_t status = KemIFDocOpen(file);
  if (status != 0) return status;
  int32_t pages = KemIFDocPageCount(file);
  KemImageFilePage page = 0;
  status = pages < 0 ? pages : KemIFPageOpen(file, &page, 2, MODE_READ);
  if (status == 0) {
    char buffer[8];
    while (KemIFPageRead(page, buffer, sizeof buffer) >= 0) {
    }
    if (KemIFError(file) != ERR_END_OF_DATA) status = KemIFError(file);
    int32_t closed = KemIFPageClose(page);
    if (status == 0) status = closed;
  }
  int32_t closed = KemIFDocClose(file);
  return status != 0 ? status : closed;
}

TEST_F(MemoryTest, ReadRoadReleasesEverythingAtEveryFailure) {
  TempDir dir;
  TiffBuilder b;
  b.AddPage().Gray8(4, 2);
  b.AddPage().Gray8(8, 3).Ascii(285, "second");
  ASSERT_TRUE(b.WriteTo(dir.File("a.tif")));
  KemImageFile file = 0;
  int runs = RunWithEachAllocationFailing(
      [&] {
        ASSERT_EQ(KemIFNew(&file, envHandle_), 0);
        KemtTagSetData(KemtListFind(KemIFDocTags(file), FileNameTag), 0, KEMT_ASCII, 0,
                       dir.File("a.tif").c_str());
        KemtTagSetOneLong(KemtListFind(KemIFDocTags(file), OpenModeTag), FILE_ACCESS_READ);
      },
      [&] { return ReadRoad(file); },
      [&](int32_t status, bool injected) {
        EXPECT_TRUE(status == 0 || (injected && status == ERR_NO_MEMORY)) << status;
        EXPECT_EQ(KemIFFree(file), 0);
      });
  EXPECT_GT(runs, 5);
}

} // namespace
} // namespace kemtest
