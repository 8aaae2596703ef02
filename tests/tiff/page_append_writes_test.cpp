// Appending pages: the writes one page costs, and the bytes they leave, the
// same through a host's file functions as through the default ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/case_name.h"
#include "support/doc_snapshot.h"
#include "tiff/doc_test_support.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

// The write calls this process made so far, as the kernel counts them.
int64_t WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

struct AppendCase {
  const char *name;
  bool beforeData;
  bool bigTiff;
  bool bigEndian;
  uint32_t pieces;          // KemTiffPageWrite calls for the page's one strip
  uint32_t pieceBytes;      // bytes of each (plus the page number for the last)
  int64_t writesPerPage;    // write calls an appended page costs
};

class PageAppend : public ::testing::TestWithParam<AppendCase> {};

// Pages first..last, of one strip each with out-of-line values (a
// description, the resolutions close adds).
void AppendPages(kem::TiffDoc *doc, const AppendCase &c, uint32_t first, uint32_t last) {
  for (uint32_t p = first; p <= last; ++p) {
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc->handle, &page, 0x7FFFFFFF, MODE_INSERT), 0);
    const std::string strip = Pattern(c.pieces * c.pieceBytes + p, p);
    SetTag(page, ImageWidth, LONG, {100});
    SetTag(page, ImageLength, LONG, {uint32_t(strip.size() / 100)});
    SetTag(page, BitsPerSample, SHORT, {8});
    SetTag(page, PhotometricInterpretation, SHORT, {1});
    const std::string text = "page " + std::to_string(p) + std::string(p, '+');
    KemtTag description = KemtTagNew(270, KEMT_ASCII, 0);
    ASSERT_EQ(KemtTagSetData(description, 0, KEMT_ASCII, uint32_t(text.size() + 1), text.c_str()), 0);
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), description), 0);
    for (uint32_t piece = 0, at = 0; piece < c.pieces; ++piece) {
      const uint32_t bytes = piece + 1 < c.pieces ? c.pieceBytes : uint32_t(strip.size()) - at;
      ASSERT_EQ(KemTiffPageWrite(page, strip.data() + at, int32_t(bytes)), int32_t(bytes));
      at += bytes;
    }
    ASSERT_EQ(KemTiffPageClose(page), 0);
  }
}

kemtest::DocPtr Created(const std::string &path, const AppendCase &c, bool hostTable) {
  kemtest::DocSettings settings;
  settings.bigEndian = c.bigEndian;
  settings.bigTiff = c.bigTiff;
  settings.beforeData = c.beforeData;
  KemTiffDoc handle = kemtest::OpenDocument(path, settings);
  EXPECT_NE(handle, 0u);
  kem::TiffDoc *doc = kem::TiffDocFromHandle(handle);
  if (doc != nullptr && hostTable) kemtest::UseIOFns(doc->handle, kemtest::HostIOFns());
  return kemtest::DocPtr(doc);
}

// A small one-strip page of a local file costs two writes: its strip with
// its directory and their values, and the link; a larger strip goes out as
// it comes. A reserve in front of the strip is a hole that reads as the
// zeros a host's functions write, so both make the same bytes.
TEST_P(PageAppend, ThreeWritesAPageAndTheBytesOfAHostsFunctions) {
  const AppendCase &c = GetParam();
  kemtest::TempDir dir;
  const uint32_t pages = 6;
  {
    kemtest::DocPtr doc = Created(dir.File("local.tif"), c, false);
    ASSERT_NE(doc, nullptr);
    AppendPages(doc.get(), c, 1, 1);
    const int64_t before = WriteCalls();
    AppendPages(doc.get(), c, 2, pages);
    ASSERT_GE(before, 0) << "the kernel counts no write calls here";
#ifndef __SANITIZE_ADDRESS__  // the sanitizers make write calls of their own
    EXPECT_EQ(WriteCalls() - before, c.writesPerPage * int64_t(pages - 1));
#endif
  }
  {
    kemtest::HostIoReset();
    kemtest::DocPtr doc = Created(dir.File("host.tif"), c, true);
    ASSERT_NE(doc, nullptr);
    AppendPages(doc.get(), c, 1, pages);
  }
  const std::string local = kemtest::ReadFileBytes(dir.File("local.tif"));
  const std::string host = kemtest::ReadFileBytes(dir.File("host.tif"));
  EXPECT_EQ(local.size(), host.size());
  const auto differ = std::mismatch(local.begin(), local.end(), host.begin(), host.end());
  EXPECT_EQ(differ.first - local.begin(), int64_t(std::min(local.size(), host.size())))
      << "the first byte that differs";
  EXPECT_EQ(kemtest::PagesAsRead(dir.File("local.tif")).size(), pages);
  EXPECT_EQ(kemtest::LibtiffCheck(dir.File("local.tif")), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, PageAppend,
                         ::testing::Values(AppendCase{"BeforeData", true, false, false, 1, 1000, 2},
                                           AppendCase{"AfterData", false, false, false, 1, 1000, 2},
                                           AppendCase{"BeforeDataBigTiffBigEndian", true, true, true, 2, 500, 2},
                                           AppendCase{"AfterDataBigTiff", false, true, false, 1, 1000, 2},
                                           // Too large to keep back by the third piece: the
                                           // bytes kept go first, then the rest as it comes.
                                           AppendCase{"LargeStripBeforeData", true, false, false, 3, 7000, 4},
                                           AppendCase{"LargeStripAfterData", false, false, false, 3, 7000, 4}),
                         kemtest::CaseName());

}  // namespace
