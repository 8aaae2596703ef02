// A BigTIFF header (43, offset size 8, reserved 0) opens as BigTIFF, and is
// declined with ERR_WRONG_FORMAT, touching nothing, when ClassicOnlyTag is
// set; every other version from 42 up, other 43 headers included, opens as
// classic.
#include <gtest/gtest.h>

#include <filesystem>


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

TEST(BigTiffHeader, OpensUnlessClassicOnlyAndOtherVersionsStayClassic) {
  struct Case {
    const char *what;
    std::string bytes;
    int32_t status;
    bool classicOnly = false;
    bool bigTiff = false;
  };
  // Classic header: version, then the first offset's two halves in file
  // order; BigTIFF: 43, offset size 8, reserved 0, then an 8-byte offset.
  const Case cases[] = {
      {"BigTIFF, II", Header("II", 43, 8, 0), 0, false, true},
      {"BigTIFF, MM", Header("MM", 43, 8, 0), 0, false, true},
      {"BigTIFF, classic only", Header("II", 43, 8, 0), ERR_WRONG_FORMAT, true},
      {"BigTIFF, MM, classic only", Header("MM", 43, 8, 0), ERR_WRONG_FORMAT, true},
      {"BigTIFF cut inside its first offset", Header("II", 43, 8, 0, 12), ERR_WRONG_FORMAT},
      {"BigTIFF whose first offset lies in its header", Header("II", 43, 8, 0).replace(8, 1, "\x0c"),
       ERR_WRONG_FORMAT},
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
    if (c.classicOnly) {
      kem::Tag *tag = kem::TagNew(ClassicOnlyTag, kem::LONG, 0);
      kem::TagSetOneLong(tag, 1);
      ASSERT_EQ(kem::ListInsert(doc->settings, tag), 0);
    }
    EXPECT_EQ(kem::TiffDocOpen(doc.get()), c.status);
    EXPECT_EQ(doc->bigTiff, c.bigTiff);
    // A classic host tells a BigTIFF file by VersionTag after the open.
    if (c.bigTiff) {
      EXPECT_EQ(kemtest::Setting(doc.get(), VersionTag), 43u);
    }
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

// A file of 2^31 bytes or more opens with the default functions, whose
// positions are 64-bit; a host's 32-bit table cannot reach its end, and the
// open fails with ERR_SEEK, classic or BigTIFF, never as another format.
TEST(BigTiffHeader, FilesPastTwoGibibytesNeedSixtyFourBitPositions) {
  for (const std::string &header : {Header("II", 42, 8, 0, 16), Header("MM", 43, 8, 0, 16)}) {
    kemtest::TempDir dir;
    const std::string path = dir.File("large.tif");
    ASSERT_TRUE(kemtest::WriteFileBytes(path, header.data(), header.size()));
    std::error_code error;
    std::filesystem::resize_file(path, (uint64_t{1} << 31) + 4096, error);
    ASSERT_FALSE(error) << "a sparse file past 2 GiB";
    kemtest::DocPtr wide = kemtest::NewDoc(path, FILE_ACCESS_READ);
    EXPECT_EQ(kem::TiffDocOpen(wide.get()), 0);
    EXPECT_EQ(wide->fileEnd, (int64_t{1} << 31) + 4096);
    kemtest::DocPtr narrow = kemtest::NewDoc(path, FILE_ACCESS_READ, true);
    EXPECT_EQ(kem::TiffDocOpen(narrow.get()), ERR_SEEK);
    EXPECT_EQ(narrow->file, -1);
  }
}

} // namespace
