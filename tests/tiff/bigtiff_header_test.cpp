// A BigTIFF header is another format's: document open declines it with
// ERR_WRONG_FORMAT (so that another driver may be asked) and touches nothing,
// while every other version from 42 up, 43 included, still opens as classic.
#include <gtest/gtest.h>

#include <string>

#include "tiff/doc_test_support.h"

namespace {

// Eight header bytes in the mark's byte order, then zero bytes to size.
std::string Header(const char *mark, uint16_t version, uint16_t third, uint16_t fourth,
                   size_t size = 64) {
  std::string h(mark, 2);
  const bool big = mark[0] == 'M';
  for (uint16_t v : {version, third, fourth}) {
    h.push_back(char(big ? v >> 8 : v));
    h.push_back(char(big ? v : v >> 8));
  }
  h.resize(size, '\0');
  return h;
}

TEST(BigTiffHeader, IsDeclinedAndOtherVersionsStillOpen) {
  struct Case {
    const char *what;
    std::string bytes;
    int32_t status;
  };
  // Classic header: version, then the first offset's two halves in file
  // order; BigTIFF: 43, offset size 8, reserved 0, then an 8-byte offset.
  const Case cases[] = {
      {"BigTIFF, II", Header("II", 43, 8, 0), ERR_WRONG_FORMAT},
      {"BigTIFF, MM", Header("MM", 43, 8, 0), ERR_WRONG_FORMAT},
      {"43, offset size 8, reserved not 0", Header("II", 43, 8, 1, 0x10010), 0},
      {"43, offset size 4", Header("MM", 43, 0, 0), 0},
      {"44, offset size 8, reserved 0", Header("II", 44, 8, 0), 0},
      {"42, first directory at 8", Header("II", 42, 8, 0), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kemtest::TempDir dir;
    const std::string path = dir.File("h.tif");
    ASSERT_TRUE(kemtest::WriteFileBytes(path, c.bytes.data(), c.bytes.size()));
    kemtest::HostIoReset();
    kemtest::DocPtr doc = kemtest::NewDoc(path, OPENMODE_CREATE | FILE_ACCESS_READWRITE, true);
    EXPECT_EQ(kem::TiffDocOpen(doc.get()), c.status);
    if (c.status != 0) {
      EXPECT_EQ(doc->lastStatus, c.status);
      EXPECT_EQ(doc->file, -1);
      EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Create), 0) << "a refused file is no missing file";
      EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Write), 0);
    }
    doc.reset();
    EXPECT_EQ(kemtest::ReadFileBytes(path), c.bytes);
  }
}

} // namespace
