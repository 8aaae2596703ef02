// Every page of every classic TIFF in the shared fixtures opens in MODE_RAW,
// lists its tags, and yields the same raw strip (or tile) bytes as libtiff's
// TIFFReadRawStrip / TIFFReadRawTile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/libtiff_units.h"
#include "support/temp_dir.h"
#include "tiff/page_test_support.h"

namespace {

namespace fs = std::filesystem;
using Units = std::vector<std::string>;  // the bytes of each strip or tile

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(kemtest::FixturesDir())) {
    std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".tif" || ext == ".tiff"))
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Version 43 marks BigTIFF, whose directories this library does not read.
bool IsClassicTiff(const std::string &bytes) {
  if (bytes.size() < 8) return false;
  bool little = bytes[0] == 'I' && bytes[1] == 'I';
  bool big = bytes[0] == 'M' && bytes[1] == 'M';
  if (!little && !big) return false;
  auto b = [&](int i) { return unsigned(static_cast<unsigned char>(bytes[i])); };
  unsigned version = little ? b(2) | b(3) << 8 : b(3) | b(2) << 8;
  return version == 42;
}

#ifdef KEMTIFFN_HAVE_LIBTIFF
// libtiff's raw units of each page, empty ones included; false when libtiff
// cannot open the file.
bool LibtiffUnits(const std::string &path, std::vector<Units> *pages) {
  kemtest::LibtiffPages read = kemtest::LibtiffRawUnits(path);
  *pages = std::move(read.pages);
  return read.opened;
}
#endif

// The shared fixtures are never opened themselves: closing a read page may
// rewrite its directory, so the library works on a copy.
KemTiffDoc OpenCopy(const std::string &bytes, const kemtest::TempDir &dir) {
  std::string copy = dir.File("copy.tif");
  if (!kemtest::WriteFileBytes(copy, bytes.data(), bytes.size())) return 0;
  return pagetest::OpenDocFile(copy);
}

struct PageResult {
  int32_t openStatus = 0;
  uint32_t directory = 0;  // file offset of the page's directory
  Units units;
};

// Opens every page, walks its tag list and reads its data.
std::vector<PageResult> ReadWithLibrary(KemTiffDoc doc, int32_t chunk,
                                        uint32_t mode = MODE_READ | MODE_RAW) {
  std::vector<PageResult> results;
  int32_t pages = KemTiffDocPageCount(doc);
  KemtTag offsets = KemtListFind(KemTiffDocTags(doc), PageOffsetsTag);
  for (int32_t p = 1; p <= pages; ++p) {
    PageResult result;
    KemtTagGetData(offsets, uint32_t(p), KEMT_LONG, 1, &result.directory);
    KemTiffPage page = 0;
    result.openStatus = KemTiffPageOpen(doc, &page, p, mode);
    if (result.openStatus == 0) {
      KemtList tags = KemTiffPageTags(page);
      for (int32_t i = 0; i < KemtListSize(tags); ++i) {
        uint32_t number = 0;
        EXPECT_EQ(KemtTagGetTag(KemtListIndex(tags, i), &number), 0);
      }
      result.units = pagetest::ReadUnits(page, chunk);
      KemTiffPageClose(page);
    }
    results.push_back(result);
  }
  return results;
}

// Whether a directory is cut off by the end of the file, or holds a value
// that page open loads (types 1 to 5, at most 16384 bytes or a strip or tile
// array) and that reaches past the end: such a page is refused with
// ERR_SHORT_READ.
bool ReachesPastEnd(const std::string &bytes, uint32_t directory) {
  const bool big = bytes[0] == 'M';
  const uint32_t sizes[] = {1, 1, 1, 2, 4, 8};
  uint16_t n = kemtest::ReadU16(bytes, directory, big);
  if (directory + 2 + 12 * uint64_t{n} + 4 > bytes.size()) return true;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t entry = directory + 2 + 12 * i;
    uint16_t tag = kemtest::ReadU16(bytes, entry, big);
    uint16_t type = kemtest::ReadU16(bytes, entry + 2, big);
    uint64_t count = kemtest::ReadU32(bytes, entry + 4, big);
    if (type > 5) continue;
    uint64_t size = sizes[type] * count;
    bool array = tag == 273 || tag == 279 || tag == 324 || tag == 325;
    if (size > 4 && (size <= 16384 || array) &&
        kemtest::ReadU32(bytes, entry + 8, big) + size > bytes.size())
      return true;
  }
  return false;
}

#ifdef KEMTIFFN_HAVE_LIBTIFF
// Files where libtiff and this library see the stored structure differently
// on purpose, and how they are compared instead.
enum class Rule { LibtiffPagesOnly, LibtiffStripsOnly, WithCorrections, ListedStripsOnly };
struct Exclusion {
  const char *file;
  Rule rule;
  const char *why;
};
const Exclusion kExclusions[] = {
    {"crash-2020-10-test.tif", Rule::LibtiffPagesOnly,
     "libtiff stops at the broken second directory; this library opens all three raw"},
    {"tiff_overflow_rows_per_strip.tif", Rule::LibtiffStripsOnly,
     "libtiff derives 3 strips from RowsPerStrip; the file stores 39, all delivered"},
    {"libtiff_segfault.tif", Rule::ListedStripsOnly,
     "the file lists 1 of the 23 strips RowsPerStrip asks for: libtiff adds 22 empty ones"},
    {"tiff_wrong_bits_per_sample.tiff", Rule::WithCorrections,
     "the stored byte count passes the file end: a short read raw, cut at the end otherwise"},
};

const Exclusion *ExclusionFor(const std::string &path) {
  for (const Exclusion &e : kExclusions)
    if (fs::path(path).filename() == e.file) return &e;
  return nullptr;
}

// Empty when every page gave libtiff's units, else what differs.
std::string Compare(const std::vector<PageResult> &ours, const std::vector<Units> &theirs) {
  if (ours.size() != theirs.size())
    return "pages " + std::to_string(ours.size()) + " vs " + std::to_string(theirs.size());
  for (size_t p = 0; p < ours.size(); ++p) {
    std::string page = "page " + std::to_string(p + 1) + ": ";
    if (ours[p].openStatus == ERR_SHORT_READ) continue;  // its refusal is checked apart
    if (ours[p].openStatus != 0) return page + "open " + std::to_string(ours[p].openStatus);
    if (ours[p].units.size() != theirs[p].size())
      return page + "units " + std::to_string(ours[p].units.size()) + " vs " +
             std::to_string(theirs[p].size());
    for (size_t u = 0; u < theirs[p].size(); ++u)
      if (ours[p].units[u] != theirs[p][u])
        return page + "unit " + std::to_string(u) + " bytes " +
               std::to_string(ours[p].units[u].size()) + " vs " +
               std::to_string(theirs[p][u].size());
  }
  return "";
}

// Applies a file's exclusion rule to what this library read.
void Relax(const Exclusion &e, KemTiffDoc doc, const std::vector<Units> &theirs,
           std::vector<PageResult> *ours) {
  if (e.rule == Rule::LibtiffPagesOnly && ours->size() > theirs.size()) ours->resize(theirs.size());
  if (e.rule == Rule::LibtiffStripsOnly)
    for (size_t p = 0; p < ours->size() && p < theirs.size(); ++p)
      if ((*ours)[p].units.size() > theirs[p].size()) (*ours)[p].units.resize(theirs[p].size());
  if (e.rule == Rule::WithCorrections) *ours = ReadWithLibrary(doc, 1 << 20, MODE_READ);
  // libtiff's strips past those listed are empty: ours gets them too.
  if (e.rule == Rule::ListedStripsOnly)
    for (size_t p = 0; p < ours->size() && p < theirs.size(); ++p)
      if ((*ours)[p].units.size() < theirs[p].size() &&
          std::all_of(theirs[p].begin() + (*ours)[p].units.size(), theirs[p].end(),
                      [](const std::string &u) { return u.empty(); }))
        (*ours)[p].units.resize(theirs[p].size());
}
#endif

TEST(PageFixtures, EveryPageOpensRawAndMatchesLibtiffRawData) {
  if (kemtest::FixturesDir().empty()) GTEST_SKIP() << "no shared fixtures folder";
  [[maybe_unused]] int compared = 0;  // counted only against libtiff
  for (const std::string &path : FixtureFiles()) {
    SCOPED_TRACE(path);
    std::string bytes = kemtest::ReadFileBytes(path);
    kemtest::TempDir dir;
    KemTiffDoc doc = OpenCopy(bytes, dir);
    if (doc == 0) continue;  // refused cleanly: broken on purpose, or BigTIFF
    std::vector<PageResult> ours = ReadWithLibrary(doc, 1 << 20);
    bool classic = IsClassicTiff(bytes);
    // A page is refused only for a value it would have to load from past
    // the end of the file; libtiff drops such a tag and reads on, so those
    // pages are left out of the comparison.
    for (PageResult &page : ours) {
      if (page.openStatus == 0 || !classic) continue;
      EXPECT_EQ(page.openStatus, ERR_SHORT_READ) << "directory at " << page.directory;
      EXPECT_TRUE(ReachesPastEnd(bytes, page.directory)) << page.directory;
    }
    // With the corrections every page opens too, unless it has no image
    // data at all or the same value past the end.
    for (const PageResult &page : ReadWithLibrary(doc, 1 << 16, MODE_READ)) {
      if (page.openStatus == 0 || !classic) continue;
      EXPECT_TRUE(page.openStatus == ERR_NO_IMAGE_DATA || page.openStatus == ERR_SHORT_READ)
          << page.openStatus << " at " << page.directory;
    }
#ifdef KEMTIFFN_HAVE_LIBTIFF
    std::vector<Units> theirs;
    if (classic && LibtiffUnits(path, &theirs)) {  // else libtiff refuses it too
      if (const Exclusion *e = ExclusionFor(path)) Relax(*e, doc, theirs, &ours);
      EXPECT_EQ(Compare(ours, theirs), "");
      ++compared;
    }
#endif
    KemTiffFree(doc);
  }
#ifdef KEMTIFFN_HAVE_LIBTIFF
  EXPECT_GT(compared, 100);
#endif
}

// Small reads give the same units as one large buffer.
TEST(PageFixtures, OneByteReadsGiveTheSameUnits) {
  if (kemtest::FixturesDir().empty()) GTEST_SKIP() << "no shared fixtures folder";
  for (const char *name : {"generated/gray8-5p-strips16.tif", "generated/rgb8-3p-tiled64.tif",
                           "generated/g4-3p-be.tif"}) {
    SCOPED_TRACE(name);
    kemtest::TempDir dir;
    KemTiffDoc doc = OpenCopy(kemtest::ReadFileBytes(kemtest::FixturesDir() + "/" + name), dir);
    ASSERT_NE(doc, 0u);
    std::vector<PageResult> large = ReadWithLibrary(doc, 1 << 20);
    std::vector<PageResult> small = ReadWithLibrary(doc, 1);
    KemTiffFree(doc);
    ASSERT_EQ(large.size(), small.size());
    for (size_t p = 0; p < large.size(); ++p) EXPECT_EQ(large[p].units, small[p].units);
  }
}

}  // namespace
