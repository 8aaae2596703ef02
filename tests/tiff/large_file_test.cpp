// Documents past 2 and 4 GiB, made sparse so that they take no disk: a small
// document, a hole up to the size wanted, then pages written at the end.
// BigTIFF past 4 GiB is counted, read, moved, deleted and retagged with its
// directories, values and strips above 2^32 (and read by tiffdump and libtiff
// as we read it); a classic file between 2 and 4 GiB is read and appended;
// a classic file refuses a write that would pass 4 GiB - 1.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/entry_conformance.h"
#include "support/tool_run.h"
#include "tiff/tiff_internal.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

constexpr uint64_t k4G = uint64_t{1} << 32;

// Big-endian files are written with each directory before its data, the
// others after it: both layouts of written pages take part.
KemTiffDoc OpenAs(const std::string &path, bool bigTiff, bool bigEndian = false) {
  kemtest::DocSettings settings;
  settings.bigTiff = bigTiff;
  settings.bigEndian = bigEndian;
  settings.beforeData = bigEndian;
  return kemtest::OpenDocument(path, settings);
}

void Extend(const std::string &path, uint64_t size) {
  ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0) << "a sparse hole up to " << size;
}

// The first 4 KiB: the header and the small document in front of the hole.
std::string Head(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(4096, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

uint64_t FileSize(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// A one-page document (seed 10) at name in dir, then a hole up to size.
std::string SparseDocument(const kemtest::TempDir &dir, const char *name, bool bigTiff,
                           uint64_t size, bool bigEndian = false) {
  const std::string path = dir.File(name);
  KemTiffDoc doc = OpenAs(path, bigTiff, bigEndian);
  EXPECT_NE(doc, 0u);
  AppendSeededPage(doc, 10);
  KemTiffFree(doc);
  Extend(path, size);
  return path;
}

// Per page: the first byte of its first strip and its description.
std::vector<std::pair<int, std::string>> Pages(const std::string &path, bool bigTiff) {
  KemTiffDoc doc = OpenAs(path, bigTiff);
  std::vector<std::pair<int, std::string>> pages;
  const int32_t count = KemTiffDocPageCount(doc);
  for (int32_t p = 1; p <= count; ++p) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, p, MODE_READ) != 0) {
      pages.push_back({-1, ""});
      continue;
    }
    std::vector<std::string> strips = ReadStrips(page);
    char text[128] = {};
    KemTiffPageGetData(page, PageTag(page, ImageDescriptionTag), 0, KEMT_ASCII, sizeof text - 1,
                       text);
    pages.push_back({strips.size() == 2 && strips[1].size() == 16 ? uint8_t(strips[0][0]) : -2,
                     text});
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
  return pages;
}

std::vector<int> Seeds(const std::string &path, bool bigTiff) {
  std::vector<int> seeds;
  for (const auto &page : Pages(path, bigTiff)) seeds.push_back(page.first);
  return seeds;
}

void ExpectLibtiffReadsAsWeDo(const std::string &path, const std::string &step) {
  SCOPED_TRACE(step);
  if (kemtest::TiffdumpProgram().empty()) GTEST_SKIP() << "tiffdump is not installed";
  kemtest::DifferenceTable table;
  ASSERT_TRUE(table.Load(kemtest::ConformanceDir() + "/deliberate_differences.tsv"));
  kemtest::ConformanceTally tally;
  kemtest::CheckFile(path, "large/" + step, table, &tally);
  EXPECT_TRUE(tally.Unexpected().empty()) << tally.Summary(step);
}

class BigTiffPastFourGibibytes : public ::testing::TestWithParam<bool> {};

TEST_P(BigTiffPastFourGibibytes, EveryEditWorksAboveTwoToThe32) {
  const bool bigEndian = GetParam();
  kemtest::TempDir dir;
  const std::string path = SparseDocument(dir, "large.tif", true, k4G + (k4G >> 3), bigEndian);
  KemTiffDoc doc = OpenAs(path, true, bigEndian);
  for (uint8_t seed : {20, 30, 40}) AppendSeededPage(doc, seed);
  // The directories lie above 2^32: the published view is LONG8.
  const kem::Tag *view = kem::TiffDocFromHandle(doc)->pageOffsets;
  ASSERT_EQ(kem::TagType(view), kem::LONG8);
  for (uint32_t p = 2; p <= 4; ++p) {
    uint64_t offset = 0;
    ASSERT_EQ(KemtTagGetData(KemtListFind(KemTiffDocTags(doc), PageOffsetsTag), p, KEMT_LONG8, 1,
                             &offset),
              0);
    EXPECT_GT(offset, k4G) << "page " << p;
  }
  KemTiffFree(doc);
  EXPECT_EQ(Seeds(path, true), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(Pages(path, true)[3].second, "page of seed 40, well past its entry");
  ExpectLibtiffReadsAsWeDo(path, "appended");

  // The page copy carries a page across 4 GiB both ways: from above 2^32
  // into a classic file, and back to the end of the BigTIFF.
  const std::string small = dir.File("small.tif");
  doc = OpenAs(path, true, bigEndian);
  KemTiffDoc classic = OpenAs(small, false);
  ASSERT_EQ(KemTiffPageCopy(doc, 4, classic, 1, MODE_INSERT, nullptr), 0);
  ASSERT_EQ(KemTiffPageCopy(classic, 1, doc, 5, MODE_INSERT, nullptr), 0);
  KemTiffFree(classic);
  KemTiffFree(doc);
  EXPECT_EQ(Pages(small, false),
            (std::vector<std::pair<int, std::string>>{{40, "page of seed 40, well past its entry"}}));
  EXPECT_EQ(Seeds(path, true), (std::vector<int>{10, 20, 30, 40, 40}));
  ExpectLibtiffReadsAsWeDo(path, "copied");

  doc = OpenAs(path, true, bigEndian);
  ASSERT_EQ(KemTiffDocPageMove(doc, 4, 4, 2), 0);
  ASSERT_EQ(KemTiffDocPageDelete(doc, 3, 3), 0);
  KemTiffFree(doc);
  EXPECT_EQ(Seeds(path, true), (std::vector<int>{10, 40, 30, 40}));
  ExpectLibtiffReadsAsWeDo(path, "moved and deleted");

  // A page above 2^32 retagged in place: a longer description goes to the end.
  doc = OpenAs(path, true, bigEndian);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
  const char *text = "retagged above four gibibytes, with a description longer than before";
  ASSERT_EQ(KemtTagSetData(PageTag(page, ImageDescriptionTag), 0, KEMT_ASCII, 0, text), 0);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
  const auto pages = Pages(path, true);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1], (std::pair<int, std::string>{40, text}));
  EXPECT_EQ(pages[2].second, "page of seed 30, well past its entry");
  ExpectLibtiffReadsAsWeDo(path, "retagged");
}

INSTANTIATE_TEST_SUITE_P(ByteOrdersAndLayouts, BigTiffPastFourGibibytes, ::testing::Bool(),
                         [](const auto &info) {
                           return std::string(info.param ? "MMDirectoryBeforeData"
                                                         : "IIDirectoryAfterData");
                         });

// A classic file between 2 and 4 GiB: its offsets fit 32 bits, and it is read
// and appended to like any other.
TEST(ClassicLargeFile, BetweenTwoAndFourGibibytesIsReadAndAppended) {
  kemtest::TempDir dir;
  const std::string path = SparseDocument(dir, "classic.tif", false, 3 * (k4G >> 2));
  KemTiffDoc doc = OpenAs(path, false);
  AppendSeededPage(doc, 20);
  KemTiffFree(doc);
  doc = OpenAs(path, false);
  AppendSeededPage(doc, 30);
  EXPECT_GT(kem::TiffPageOffset(kem::TiffDocFromHandle(doc), 3), k4G >> 1);
  KemTiffFree(doc);
  EXPECT_EQ(Seeds(path, false), (std::vector<int>{10, 20, 30}));
  ExpectLibtiffReadsAsWeDo(path, "classic past 2 GiB");
}

// A classic file whose next write would pass 4 GiB - 1 refuses it before
// writing: the data that would not fit, and a page that has no data but
// whose directory would not fit.
TEST(ClassicLargeFile, AWritePastFourGibibytesIsRefusedWithTheFileUnchanged) {
  kemtest::TempDir dir;
  const uint64_t size = k4G - 100;
  const std::string path = SparseDocument(dir, "classic.tif", false, size);
  const std::string head = Head(path);
  KemTiffDoc doc = OpenAs(path, false);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);
  SetTag(page, ImageWidth, LONG, {200});
  SetTag(page, ImageLength, LONG, {1});
  SetTag(page, BitsPerSample, SHORT, {8});
  const std::string row(200, 'x');
  EXPECT_EQ(KemTiffPageWrite(page, row.data(), int32_t(row.size())), -1);
  EXPECT_EQ(KemTiffError(doc), ERR_OUT_OF_RANGE);
  EXPECT_NE(KemTiffPageClose(page), 0);
  // No data, but the directory itself would pass the limit.
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);
  SetTag(page, ImageWidth, LONG, {1});
  SetTag(page, ImageLength, LONG, {1});
  EXPECT_EQ(KemTiffPageClose(page), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffDocPageCount(doc), 1);
  KemTiffFree(doc);
  EXPECT_EQ(FileSize(path), size);
  EXPECT_EQ(Head(path), head);
}

} // namespace
