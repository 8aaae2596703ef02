// Writing BigTIFF documents (VersionTag 43): a new document's header, pages
// appended, inserted and replaced, a read page retagged in place, pages moved
// and deleted, in both byte orders and both layouts of written pages. After
// each step the file is compared entry by entry with tiffdump and strip by
// strip with libtiff, and read back here.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/entry_conformance.h"
#include "support/tool_run.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

struct WriteCase {
  bool bigEndian;
  bool beforeData;
};

class BigTiffWrite : public ::testing::TestWithParam<WriteCase> {};

KemTiffDoc OpenBig(const std::string &path, const WriteCase &c) {
  kemtest::DocSettings settings;
  settings.bigEndian = c.bigEndian;
  settings.bigTiff = true;
  settings.beforeData = c.beforeData;
  return kemtest::OpenDocument(path, settings);
}

// A gray page of 16 by rows rows, one strip a row, each row filled with seed.
void WritePage(KemTiffDoc doc, int32_t index, uint32_t mode, uint32_t rows, uint8_t seed) {
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, index, mode), 0);
  SetTag(page, ImageWidth, LONG, {16});
  SetTag(page, ImageLength, LONG, {rows});
  SetTag(page, BitsPerSample, SHORT, {8});
  SetTag(page, RowsPerStrip, LONG, {1});
  SetTag(page, PhotometricInterpretation, SHORT, {1});
  std::vector<std::string> strips;
  for (uint32_t r = 0; r < rows; ++r) strips.push_back(std::string(16, char(seed + r)));
  WriteStrips(page, strips);
  ASSERT_EQ(KemTiffPageClose(page), 0);
}

// The first strip's first byte of every page, and the page count.
std::vector<int> Seeds(const std::string &path) {
  KemTiffDoc doc = OpenDoc(path);
  std::vector<int> seeds;
  const int32_t pages = KemTiffDocPageCount(doc);
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, p, MODE_READ) != 0) {
      seeds.push_back(-1);
      continue;
    }
    std::vector<std::string> strips = ReadStrips(page);
    seeds.push_back(strips.empty() || strips[0].empty() ? -2 : uint8_t(strips[0][0]));
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
  return seeds;
}

void ExpectReadIdentically(const std::string &path, const std::string &step) {
  SCOPED_TRACE(step);
  if (kemtest::TiffdumpProgram().empty()) return;
  kemtest::DifferenceTable table;
  ASSERT_TRUE(table.Load(kemtest::ConformanceDir() + "/deliberate_differences.tsv"));
  kemtest::ConformanceTally tally;
  kemtest::CheckFile(path, "written/" + step, table, &tally);
  EXPECT_TRUE(tally.Unexpected().empty()) << tally.Summary(step);
}

TEST_P(BigTiffWrite, EveryEditLeavesAFileLibtiffReadsAsWeDo) {
  const WriteCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("big.tif");
  KemTiffDoc doc = OpenBig(path, c);
  ASSERT_NE(doc, 0u);
  const std::string header = kemtest::ReadFileBytes(path);
  ASSERT_EQ(header.size(), 16u);
  EXPECT_EQ(header, c.bigEndian ? std::string("MM\0\x2b\0\x08\0\0\0\0\0\0\0\0\0\0", 16)
                                : std::string("II\x2b\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16));
  for (int32_t p = 1; p <= 3; ++p) WritePage(doc, p, MODE_INSERT, 3, uint8_t(10 * p));
  KemTiffFree(doc);
  ExpectReadIdentically(path, "appended");
  EXPECT_EQ(Seeds(path), (std::vector<int>{10, 20, 30}));

  doc = OpenBig(path, c);
  WritePage(doc, 2, MODE_INSERT, 2, 50);
  WritePage(doc, 4, MODE_REPLACE, 4, 60);
  KemTiffFree(doc);
  ExpectReadIdentically(path, "inserted and replaced");
  EXPECT_EQ(Seeds(path), (std::vector<int>{10, 50, 20, 60}));

  // A read page retagged: a longer text and a LONG8 value of its own.
  doc = OpenBig(path, c);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  KemtTag software = KemtTagNew(305, KEMT_ASCII, TAG_WRITE);
  ASSERT_EQ(KemtTagSetData(software, 0, KEMT_ASCII, 0, "a longer software name"), 0);
  ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), software), 0);
  KemtTag wide = KemtTagNew(65000, KEMT_LONG8, TAG_WRITE);
  const uint64_t values[2] = {0x123456789ull, 7};
  ASSERT_EQ(KemtTagSetData(wide, 0, KEMT_LONG8, 2, values), 0);
  ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), wide), 0);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  ExpectReadIdentically(path, "retagged");
  {
    Reopened again(path);
    uint64_t back[2] = {};
    EXPECT_EQ(KemtTagGetData(PageTag(again.page, 65000), 0, KEMT_LONG8, 2, back), 0);
    EXPECT_EQ(back[0], values[0]);
    EXPECT_EQ(back[1], values[1]);
    KemTiffPageClose(again.page);
  }

  doc = OpenBig(path, c);
  ASSERT_EQ(KemTiffDocPageMove(doc, 3, 4, 1), 0);
  ASSERT_EQ(KemTiffDocPageDelete(doc, 2, 2), 0);
  KemTiffFree(doc);
  ExpectReadIdentically(path, "moved and deleted");
  EXPECT_EQ(Seeds(path), (std::vector<int>{20, 10, 50}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BigTiffWrite,
                         ::testing::Values(WriteCase{false, false}, WriteCase{true, false},
                                           WriteCase{false, true}, WriteCase{true, true}),
                         [](const auto &info) {
                           return std::string(info.param.bigEndian ? "MM" : "II") +
                                  (info.param.beforeData ? "DirectoryBeforeData"
                                                         : "DirectoryAfterData");
                         });

// A LONG8 tag the host gives a page of a classic file is written as LONG
// when its numbers fit; one that does not fit, or an SLONG8 tag, stops the
// close before anything is written.
TEST(BigTiffWrite, ClassicFilesTakeEightByteTagsNarrowedOrNotAtAll) {
  struct Case {
    const char *what;
    uint32_t type;
    std::vector<uint64_t> values;
    int32_t status;
  };
  const Case cases[] = {
      {"LONG8 that fits", KEMT_LONG8, {5, 0xFFFFFFFFull}, 0},
      {"IFD8 that fits", KEMT_IFD8, {16}, 0},
      {"LONG8 beyond 32 bits", KEMT_LONG8, {5, uint64_t{1} << 32}, ERR_OUT_OF_RANGE},
      {"SLONG8", KEMT_SLONG8, {uint64_t(-1)}, ERR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kemtest::TempDir dir;
    const std::string path = dir.File("classic.tif");
    KemTiffDoc doc = OpenDoc(path);
    WritePage(doc, 1, MODE_INSERT, 2, 7);
    const std::string before = kemtest::ReadFileBytes(path);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    KemtTag wide = KemtTagNew(65001, c.type, TAG_WRITE);
    ASSERT_EQ(KemtTagSetData(wide, 0, KEMT_LONG8, uint32_t(c.values.size()), c.values.data()), 0);
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), wide), 0);
    EXPECT_EQ(KemTiffPageClose(page), c.status);
    KemTiffFree(doc);
    if (c.status != 0) {
      EXPECT_EQ(kemtest::ReadFileBytes(path), before) << "a refused close writes nothing";
      continue;
    }
    ExpectReadIdentically(path, c.what);
    Reopened again(path);
    KemtTag narrowed = PageTag(again.page, 65001);
    uint32_t type = 0;
    KemtTagGetType(narrowed, &type);
    EXPECT_EQ(type, KEMT_LONG);
    for (uint32_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(TagValue(again.page, 65001, i), c.values[i]);
    KemTiffPageClose(again.page);
  }
}

// KemTiffPageCopy between the two formats, both ways and in both byte orders
// of the destination: a multi-page fixture copied classic -> BigTIFF -> classic,
// each result read by libtiff as by this library, the strips unchanged.
TEST(BigTiffCopy, ClassicToBigTiffAndBackKeepEveryPage) {
  const std::string fixtures = kemtest::FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "the shared fixtures folder is absent";
  for (const char *source : {"generated/g4-3p-le.tif", "generated/rgb8-3p-tiled64.tif",
                             "generated/rgb-jpeg-3p-ycbcr.tif"}) {
    SCOPED_TRACE(source);
    kemtest::TempDir dir;
    // A copy: the source is opened for writing, and fixtures are never changed.
    const std::string from = dir.File("source.tif");
    ASSERT_TRUE(std::filesystem::copy_file(fixtures + "/" + source, from));
    const std::string big = dir.File("big.tif"), back = dir.File("back.tif");
    KemTiffDoc src = OpenDoc(from);
    KemTiffDoc bigDoc = OpenBig(big, {false, false});
    const int32_t pages = KemTiffDocPageCount(src);
    for (int32_t p = 1; p <= pages; ++p)
      ASSERT_EQ(KemTiffPageCopy(src, p, bigDoc, p, MODE_INSERT, nullptr), 0) << p;
    KemTiffFree(bigDoc);
    ExpectReadIdentically(big, std::string("to BigTIFF ") + source);
    bigDoc = OpenDoc(big);
    KemTiffDoc backDoc = OpenDoc(back);
    for (int32_t p = 1; p <= pages; ++p)
      ASSERT_EQ(KemTiffPageCopy(bigDoc, p, backDoc, p, MODE_INSERT, nullptr), 0) << p;
    KemTiffFree(backDoc);
    KemTiffFree(bigDoc);
    ExpectReadIdentically(back, std::string("back to classic ") + source);
    for (const std::string &path : {big, back}) {
      KemTiffDoc copy = OpenDoc(path);
      ASSERT_EQ(KemTiffDocPageCount(copy), pages);
      for (int32_t p = 1; p <= pages; ++p) {
        KemTiffPage a = 0, b = 0;
        ASSERT_EQ(KemTiffPageOpen(src, &a, p, MODE_READ | MODE_RAW), 0);
        ASSERT_EQ(KemTiffPageOpen(copy, &b, p, MODE_READ | MODE_RAW), 0);
        EXPECT_EQ(ReadStrips(a), ReadStrips(b)) << path << " page " << p;
        KemTiffPageClose(a);
        KemTiffPageClose(b);
      }
      KemTiffFree(copy);
    }
    KemTiffFree(src);
  }
}

}  // namespace
