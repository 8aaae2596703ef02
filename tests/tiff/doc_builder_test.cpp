// The test TIFF builder itself, checked against libtiff: the files it makes
// must be valid TIFF in both byte orders and both layouts, or every test built
// on it proves nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"

#ifdef KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

// Makes small TIFF files with TiffBuilder and checks where their directories lie and how they
// link. A parameterized test writes three pages for each pairing of byte order and directory
// placement, follows the chain in the raw bytes, then has libtiff read the same file back. A plain
// test relinks the pages by hand and checks the chain that results.
struct BuilderCase {
  bool bigEndian;
  bool dirBeforeData;
};

class BuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderTest, LibtiffReadsPagesTagsAndStrips) {
#ifndef KEMTIFFN_HAVE_LIBTIFF
  GTEST_SKIP() << "libtiff not found; the builder is checked against it";
#else
  kemtest::TempDir dir;
  kemtest::TiffBuilder b(GetParam().bigEndian);
  b.DirectoryBeforeData(GetParam().dirBeforeData);
  // Page p is 4 pixels wide and p high, so the heights tell the pages apart if libtiff meets them
  // in the wrong order.
  for (uint32_t p = 1; p <= 3; ++p) {
    b.AddPage().Gray8(4, p, {}).Ascii(305, "builder").Rational(282, {72, 1});
  }
  std::string path = dir.File("b.tif");
  ASSERT_TRUE(b.WriteTo(path));
  std::string bytes = kemtest::ReadFileBytes(path);
  EXPECT_EQ(kemtest::ChainOf(bytes).size(), 3u);
  for (uint32_t p = 1; p <= 3; ++p) {
    // TIFF requires a directory to begin on a word boundary.
    EXPECT_EQ(b.DirOffset(p) % 2, 0u);
    // The offset of page p stands in the link field before it: field 0, in the file header, leads
    // to page 1, and field 1 to page 2.
    EXPECT_EQ(kemtest::ReadU32(bytes, b.LinkFieldOffset(p - 1), GetParam().bigEndian), b.DirOffset(p));
  }

  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
  for (uint32_t p = 1; p <= 3; ++p) {
    ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<uint16_t>(p - 1)));
    uint32_t width = 0, height = 0;
    char *software = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The string belongs to libtiff, so it must be compared before the directory changes or the
    // file is closed.
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software));
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, p);
    EXPECT_STREQ(software, "builder");
    // One byte a pixel: page 3 has 4 * 3 = 12 bytes, expected to run from 0 to 11.
    std::vector<uint8_t> strip(4 * p);
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
    for (size_t i = 0; i < strip.size(); ++i) EXPECT_EQ(strip[i], static_cast<uint8_t>(i));
  }
  TIFFClose(tif);
#endif
}

INSTANTIATE_TEST_SUITE_P(Layouts, BuilderTest,
                         ::testing::Values(BuilderCase{false, false}, BuilderCase{true, false},
                                           BuilderCase{false, true}, BuilderCase{true, true}),
                         [](const auto &info) {
                           return std::string(info.param.bigEndian ? "MM" : "II") +
                                  (info.param.dirBeforeData ? "_before" : "_after");
                         });

TEST(Builder, LinksAndRawNextFields) {
  kemtest::TiffBuilder b;
  b.AddPage().Short(256, {1});
  b.AddPage().Short(256, {2});
  b.AddPage().Short(256, {3});
  // Page 3 leads back to page 2, which closes a loop, so ChainOf has to stop there and give each
  // directory once.
  b.Link(0, 2).Link(2, 1).Link(1, 3).Link(3, 2); // 2, 1, 3, then back to 1... via 2
  std::vector<uint8_t> bytes = b.Build();
  std::string s(bytes.begin(), bytes.end());
  EXPECT_EQ(kemtest::ChainOf(s), (std::vector<uint32_t>{b.DirOffset(2), b.DirOffset(1), b.DirOffset(3)}));
  // The raw value replaces the earlier link from page 1 to page 3 and shows only after another
  // Build.
  b.NextRaw(1, 5);
  bytes = b.Build();
  EXPECT_EQ(kemtest::ReadU32(bytes, b.LinkFieldOffset(1), false), 5u);
}

} // namespace
