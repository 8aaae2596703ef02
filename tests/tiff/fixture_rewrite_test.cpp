// Files written by other programs, changed by this library the way a host
// changes them: every page in turn has a tag changed or added and is closed,
// then a page built from page 1's raw strips is appended. After each step
// libtiff must read the document with the same page count, every page's raw
// strip (or tile) bytes as they were, and the change in place. Both layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_list.h"
#include "support/libtiff_units.h"
#include "tiff/write_test_support.h"

#ifdef KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

#ifdef KEMTIFFN_HAVE_LIBTIFF

using namespace writetest;
using Units = std::vector<std::string>;  // raw bytes of each strip or tile

constexpr uint32_t kPrivateTag = 65000;

// Classic TIFF fixtures that tiffinfo read without a word of complaint; the
// others are left out, since there is no clean reading of them to compare
// with. BigTIFF is not this library's format.
std::vector<std::string> CleanFixtures(const std::string &dir) {
  return kemtest::CleanClassicFixtures(dir);
}

int g_libtiffErrors = 0;
std::string g_libtiffMessage;  // the first error libtiff reported
void CountError(const char *, const char *format, va_list args) {
  if (g_libtiffErrors++ == 0) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_libtiffMessage = text;
  }
}
void Quiet(const char *, const char *, va_list) {}

// What libtiff sees of a document: raw units of each page and the values of
// the fields this test changes.
struct PageView {
  Units units;
  bool hasPrivate = false;
  std::vector<uint32_t> privateValues;
  float xResolution = 0;
  uint16_t resolutionUnit = 0;
};

bool LibtiffView(const std::string &path, std::vector<PageView> *pages) {
  TIFFSetErrorHandler(CountError);
  TIFFSetWarningHandler(Quiet);
  g_libtiffErrors = 0;
  g_libtiffMessage.clear();
  pages->clear();
  // "c": single strips are not cut into pieces.
  TIFF *tif = TIFFOpen(path.c_str(), "rmc");
  if (tif == nullptr) return false;
  do {
    PageView view;
    view.units = kemtest::LibtiffPageUnits(tif);
    uint32_t count = 0;
    void *data = nullptr;
    if (TIFFGetField(tif, kPrivateTag, &count, &data) && data != nullptr) {
      view.hasPrivate = true;
      auto *values = static_cast<const uint32_t *>(data);
      view.privateValues.assign(values, values + count);
    }
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &view.xResolution);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &view.resolutionUnit);
    pages->push_back(view);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return true;
}

// The change made to page p: a private LONG array added (more entries: the
// directory moves), or on odd pages an existing RATIONAL and SHORT changed in
// place when the page has them.
bool ChangePage(KemTiffPage page, int32_t p) {
  bool inPlace = (p % 2) == 1 && PageTag(page, XResolution) != 0 &&
                 PageTag(page, ResolutionUnit) != 0;
  if (inPlace) {
    uint32_t resolution[2] = {123, 4};
    KemtTagSetData(PageTag(page, XResolution), 0, KEMT_RATIONAL, 1, resolution);
    SetTag(page, ResolutionUnit, KEMT_SHORT, {TagValue(page, ResolutionUnit) == 2 ? 3u : 2u});
  } else {
    SetTag(page, kPrivateTag, KEMT_LONG, {uint32_t(p), 7, 0x01020304});
  }
  return inPlace;
}

// The tags a reader needs to take page 1's raw units for what they are.
constexpr uint32_t kLayoutTags[] = {
    ImageWidth,     ImageLength, BitsPerSample, Compression, PhotometricInterpretation,
    FillOrder,      SamplesPerPixel, RowsPerStrip, PlanarConfiguration, ColorMap,
    317 /* Predictor */, 322 /* TileWidth */, 323 /* TileLength */,
    338 /* ExtraSamples */, 339 /* SampleFormat */, YCbCrSubSampling};

// Where two pages' raw units first differ, or "" when they are the same.
std::string UnitsDiffer(const Units &got, const Units &want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " units, not " + std::to_string(want.size());
  for (size_t u = 0; u < got.size(); ++u) {
    if (got[u] != want[u])
      return "unit " + std::to_string(u) + " differs (" + std::to_string(got[u].size()) +
             " bytes, " + std::to_string(want[u].size()) + " before)";
  }
  return "";
}

void CopyLayoutTags(KemTiffPage from, KemTiffPage to) {
  for (uint32_t number : kLayoutTags) {
    KemtTag tag = PageTag(from, number);
    uint32_t type = 0, count = 0, flags = 0;
    if (tag == 0 || KemtTagGetType(tag, &type) != 0 || KemtTagGetCount(tag, &count) != 0 ||
        KemtTagGetFlags(tag, &flags) != 0 || (flags & TAG_DEFERRED) != 0 || type > KEMT_RATIONAL)
      continue;
    std::vector<uint8_t> value(size_t(count) * 8 + 8);
    if (KemtTagGetData(tag, 0, type, count, value.data()) != 0) continue;
    KemtTag copy = KemtTagNew(number, type, TAG_WRITE);
    KemtTagSetData(copy, 0, type, count, value.data());
    KemtListInsert(KemTiffPageTags(to), copy);
  }
}

// Appends a page made of page 1's raw units and layout tags. A tiled page's
// units are handed over as strips, and their offsets then filed as tiles.
void AppendCopyOfPage1(KemTiffDoc doc, const Units &units, bool tiled) {
  KemTiffPage first = 0, page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &first, 1, MODE_READ), 0);
  int32_t pages = KemTiffDocPageCount(doc);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, pages + 1, MODE_INSERT), 0);
  CopyLayoutTags(first, page);
  ASSERT_EQ(KemTiffPageClose(first), 0);
  for (const std::string &unit : units) {
    if (!unit.empty()) {
      ASSERT_EQ(KemTiffPageWrite(page, unit.data(), int32_t(unit.size())), int32_t(unit.size()));
    }
    ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);
  }
  // Close completes ImageLength and RowsPerStrip from the bytes written; a
  // copy keeps page 1's, which say how its units were cut.
  KemtList tags = KemTiffPageTags(page);
  if (tiled) {
    // A page opened for writing has one; the tags taken out are released.
    KemtTag rows = PageTag(page, RowsPerStrip);
    KemtListRemove(tags, RowsPerStrip);
    KemtTagFree(rows);
    for (auto [strip, tile] : {std::pair{StripOffsets, TileOffsets},
                               std::pair{StripByteCounts, TileByteCounts}}) {
      std::vector<uint32_t> values(units.size());
      KemtTagGetData(PageTag(page, strip), 0, KEMT_LONG, uint32_t(values.size()), values.data());
      KemtTag taken = PageTag(page, strip);
      KemtListRemove(tags, strip);
      KemtTagFree(taken);
      SetTag(page, tile, KEMT_LONG, values);
    }
  }
  ASSERT_EQ(KemTiffPageClose(page), 0);
}

struct Outcome {
  int files = 0;
  int pagesChanged = 0;
  std::vector<std::string> skipped;
};

void RewriteFixture(const std::string &source, const std::string &name, bool beforeData,
                    Outcome *outcome) {
  kemtest::TempDir dir;
  const std::string path = dir.File("copy.tif");
  const std::string original = kemtest::ReadFileBytes(source);
  ASSERT_TRUE(kemtest::WriteFileBytes(path, original.data(), original.size()));
  std::vector<PageView> before;
  if (!LibtiffView(path, &before) || g_libtiffErrors != 0 || before.empty()) {
    outcome->skipped.push_back(name + " (libtiff reports errors reading it)");
    return;
  }
  const bool big = original[0] == 'M';
  ++outcome->files;

  KemTiffDoc doc = OpenDoc(path, big, beforeData);
  ASSERT_NE(doc, 0u) << name;
  const int32_t pages = KemTiffDocPageCount(doc);
  ASSERT_EQ(pages, int32_t(before.size())) << name;
  std::vector<PageView> after;
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, p, MODE_READ), 0) << name << " page " << p;
    bool inPlace = ChangePage(page, p);
    ASSERT_EQ(KemTiffPageClose(page), 0) << name << " page " << p;
    ++outcome->pagesChanged;

    ASSERT_TRUE(LibtiffView(path, &after)) << name << " page " << p;
    EXPECT_EQ(g_libtiffErrors, 0) << name << " page " << p << ": " << g_libtiffMessage;
    ASSERT_EQ(after.size(), before.size()) << name << " after page " << p;
    for (size_t q = 0; q < before.size(); ++q)
      ASSERT_EQ(UnitsDiffer(after[q].units, before[q].units), "")
          << name << " page " << q + 1 << " after page " << p << " changed";
    const PageView &changed = after[size_t(p - 1)];
    if (inPlace) {
      EXPECT_FLOAT_EQ(changed.xResolution, 123.0f / 4) << name << " page " << p;
      EXPECT_NE(changed.resolutionUnit, before[size_t(p - 1)].resolutionUnit) << name;
    } else {
      EXPECT_EQ(changed.privateValues, (std::vector<uint32_t>{uint32_t(p), 7, 0x01020304}))
          << name << " page " << p;
    }
  }

  {
    TIFF *tif = TIFFOpen(path.c_str(), "rmc");
    ASSERT_NE(tif, nullptr);
    bool tiled = TIFFIsTiled(tif);
    TIFFClose(tif);
    AppendCopyOfPage1(doc, before[0].units, tiled);
  }
  KemTiffFree(doc);
  ASSERT_TRUE(LibtiffView(path, &after)) << name;
  EXPECT_EQ(g_libtiffErrors, 0) << name << " with the appended page: " << g_libtiffMessage;
  ASSERT_EQ(after.size(), before.size() + 1) << name;
  for (size_t q = 0; q < before.size(); ++q)
    EXPECT_EQ(UnitsDiffer(after[q].units, before[q].units), "") << name << " page " << q + 1;
  EXPECT_EQ(UnitsDiffer(after.back().units, before[0].units), "")
      << name << " appended copy of page 1";
}

class FixtureRewrite : public ::testing::TestWithParam<bool> {};

TEST_P(FixtureRewrite, EveryPageChangedAndOneAppended) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "the shared fixtures folder is absent";
  Outcome outcome;
  for (const std::string &name : CleanFixtures(dir)) {
    SCOPED_TRACE(name);
    RewriteFixture(dir + "/" + name, name, GetParam(), &outcome);
    if (HasFatalFailure()) return;
  }
  for (const std::string &skipped : outcome.skipped) std::printf("left out: %s\n", skipped.c_str());
  std::printf("%d files, %d pages changed\n", outcome.files, outcome.pagesChanged);
  EXPECT_GT(outcome.files, 50);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FixtureRewrite, ::testing::Bool(),
                         [](const auto &info) {
                           return std::string(info.param ? "DirectoryBeforeData"
                                                         : "DirectoryAfterData");
                         });

#else

TEST(FixtureRewrite, NeedsLibtiff) { GTEST_SKIP() << "libtiff was not found for the tests"; }

#endif

}  // namespace
