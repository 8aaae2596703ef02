// The tool on documents past 2 and 4 GiB, made sparse at test time so that
// they take no disk: a one-page document, a hole, then pages written past it.
// info, tags, check, extract and copy read pages above 2^32 of a BigTIFF and
// pages past 2 GiB of a classic file as libtiff's tiffdump and tiffinfo do.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tiff/write_test_support.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;
using namespace writetest;

constexpr uint64_t k4G = uint64_t{1} << 32;

// Page 1 (seed 10) in front of a hole up to holeEnd, pages of seeds 20, 30
// ... after it.
void MakeLargeDocument(const std::string &path, bool bigTiff, uint64_t holeEnd, int pagesAfter) {
  kemtest::DocSettings settings;
  settings.bigTiff = bigTiff;
  KemTiffDoc doc = kemtest::OpenDocument(path, settings);
  ASSERT_NE(doc, 0u);
  AppendSeededPage(doc, 10);
  KemTiffFree(doc);
  ASSERT_EQ(truncate(path.c_str(), off_t(holeEnd)), 0) << "a sparse hole up to " << holeEnd;
  doc = kemtest::OpenDocument(path, settings);
  ASSERT_NE(doc, 0u);
  for (int p = 0; p < pagesAfter; ++p) AppendSeededPage(doc, uint8_t(20 + 10 * p));
  KemTiffFree(doc);
}

// Occurrences of needle in text.
size_t Count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct LargeCase {
  const char *name;
  bool bigTiff;
  uint64_t holeEnd;
  int pagesAfter;
};

class KemtiffLargeFile : public ::testing::TestWithParam<LargeCase> {};

TEST_P(KemtiffLargeFile, InfoTagsCheckExtractAndCopyReadPagesPastTheHole) {
  const LargeCase &c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("large.tif");
  MakeLargeDocument(path, c.bigTiff, c.holeEnd, c.pagesAfter);
  const int pages = 1 + c.pagesAfter;
  const std::string last = std::to_string(pages);
  const uint8_t lastSeed = uint8_t(10 + 10 * c.pagesAfter);

  ToolResult info = RunTool({"info", "--json", path});
  ASSERT_EQ(info.exitCode, 0) << Describe(info);
  EXPECT_NE(info.out.find("\"pageCount\": " + last), std::string::npos) << info.out;

  ToolResult tags = RunTool({"tags", path, last});
  ASSERT_EQ(tags.exitCode, 0) << Describe(tags);
  const std::string description = "page of seed " + std::to_string(lastSeed) + ", well past its entry";
  EXPECT_NE(tags.out.find(description), std::string::npos) << tags.out;

  ToolResult check = RunTool({"check", path});
  EXPECT_EQ(check.exitCode, 0) << Describe(check);

  ToolResult extract = RunTool({"extract", path, last, dir.File("last.bin")});
  ASSERT_EQ(extract.exitCode, 0) << Describe(extract);
  EXPECT_EQ(kemtest::ReadFileBytes(dir.File("last.bin")),
            std::string(16, char(lastSeed)) + std::string(16, char(lastSeed + 1)));

  ToolResult copy = RunTool({"copy", path + ":" + last, dir.File("copy.tif")});
  ASSERT_EQ(copy.exitCode, 0) << Describe(copy);
  ToolResult copied = RunTool({"tags", dir.File("copy.tif")});
  EXPECT_NE(copied.out.find(description), std::string::npos) << Describe(copied);
  ToolResult copiedCheck = RunTool({"check", dir.File("copy.tif")});
  EXPECT_EQ(copiedCheck.exitCode, 0) << Describe(copiedCheck);

  // libtiff reads the same pages, with the last one's description.
  const std::string tiffdump = kemtest::FindProgram("tiffdump");
  const std::string tiffinfo = kemtest::FindProgram("tiffinfo");
  if (tiffdump.empty() || tiffinfo.empty()) GTEST_SKIP() << "tiffdump or tiffinfo is not installed";
  kemtest::ToolRun dump = kemtest::RunTool(tiffdump + " " + kemtest::ShellQuoted(path));
  EXPECT_EQ(Count(dump.output, "Directory "), size_t(pages)) << dump.output;
  kemtest::ToolRun described = kemtest::RunTool(tiffinfo + " " + kemtest::ShellQuoted(path));
  EXPECT_NE(described.output.find(description), std::string::npos) << described.output;
}

INSTANTIATE_TEST_SUITE_P(Sizes, KemtiffLargeFile,
                         ::testing::Values(LargeCase{"BigTiffPast4GiB", true, k4G + (k4G >> 3), 2},
                                           LargeCase{"ClassicPast2GiB", false, 3 * (k4G >> 2), 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A number as little-endian bytes.
std::string Le(uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
  return bytes;
}

// A little-endian BigTIFF: the header with its first-directory offset, the
// bytes given, then some padding.
std::string BigTiff(uint64_t first, const std::string &tail) {
  return std::string("II\x2B\0\x08\0\0\0", 8) + Le(first, 8) + tail + std::string(64, '\0');
}

// Offsets and counts a small hostile BigTIFF holds past 2^32 are walked and
// reported as stored, never cut to 32 bits, and a count whose size passes
// 2^64 is past the end of the file, not a small value.
TEST(KemtiffLargeOffsets, CheckReportsWideOffsetsAndCountsAsStored) {
  const struct {
    const char *name;
    std::string bytes;
    const char *expected;
  } cases[] = {
      {"first directory above 2^32", BigTiff((uint64_t{1} << 32) + 16, ""),
       "points to offset 4294967312, past the end of the file"},
      {"entry count of 2^62", BigTiff(16, Le(uint64_t{1} << 62, 8)),
       "(at 16, 4611686018427387904 entries) runs past the end of the file"},
      {"LONG8 array of 2^61 elements at 2^40",
       BigTiff(16, Le(1, 8) + Le(273, 2) + Le(16, 2) + Le(uint64_t{1} << 61, 8) +
                           Le(uint64_t{1} << 40, 8) + Le(0, 8)),
       "bytes at 1099511627776) runs past the end of the file"},
  };
  kemtest::TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("hostile.tif");
    std::ofstream(path, std::ios::binary) << c.bytes;
    ToolResult check = RunTool({"check", path});
    EXPECT_EQ(check.exitCode, 1) << Describe(check);
    EXPECT_NE(check.out.find(c.expected), std::string::npos) << Describe(check);
  }
}

}  // namespace
