// KemTiffSubPageNew: a page written with two pyramid levels as SubIFDs (their
// own strips) and an Exif directory holding an Interoperability one, read
// back through KemTiffSubPageOpen and by libtiff, in both byte orders; and
// the refusals: a page being read, a sub-page closed after its page (which
// then leads to nothing), a pointer tag that no entry can hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/libtiff_units.h"
#include "tiff/page_test_support.h"
#include "tiff/subdir_test_support.h"
#include "tiff/write_test_support.h"

#if KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using namespace subdirtest;
using writetest::SetTag;

// A grey image of width by 1 rows with the given bytes as its one strip.
void WriteLevel(KemTiffPage page, const std::string &row) {
  SetTag(page, kem::ImageWidth, KEMT_LONG, {uint32_t(row.size())});
  SetTag(page, kem::ImageLength, KEMT_LONG, {1});
  SetTag(page, kem::BitsPerSample, KEMT_SHORT, {8});
  SetTag(page, kem::PhotometricInterpretation, KEMT_SHORT, {1});
  ASSERT_EQ(KemTiffPageWrite(page, row.data(), int32_t(row.size())), int32_t(row.size()));
}

class SubPageWrite : public ::testing::TestWithParam<bool> {};

TEST_P(SubPageWrite, LevelsAndExifWrittenWithThePage) {
  const bool big = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("new.tif");
  KemTiffDoc doc = writetest::OpenDoc(path, big);
  KemTiffPage page = 0, level = 0, exif = 0, interop = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  WriteLevel(page, "abcd");
  for (const char *row : {"ef", "g"}) {
    ASSERT_EQ(KemTiffSubPageNew(page, &level, kSubIfds), 0);
    WriteLevel(level, row);
    ASSERT_EQ(KemTiffPageClose(level), 0);
  }
  ASSERT_EQ(KemTiffSubPageNew(page, &exif, kExif), 0);
  EXPECT_EQ(KemtListSize(KemTiffPageTags(exif)), 0);  // no image defaults
  SetTag(exif, 34855, KEMT_SHORT, {400});
  const uint32_t exposure[2] = {1, 250};
  KemtTag time = KemtTagNew(33434, KEMT_RATIONAL, TAG_WRITE);
  KemtTagSetData(time, 0, KEMT_RATIONAL, 1, exposure);
  KemtListInsert(KemTiffPageTags(exif), time);
  ASSERT_EQ(KemTiffSubPageNew(exif, &interop, kInterop), 0);
  KemtTag text = KemtTagNew(1, KEMT_ASCII, TAG_WRITE);
  KemtTagSetData(text, 0, KEMT_ASCII, 0, "R98");
  KemtListInsert(KemTiffPageTags(interop), text);
  ASSERT_EQ(KemTiffPageClose(interop), 0);
  ASSERT_EQ(KemTiffPageClose(exif), 0);
  // Nothing leads to them before the page's close.
  EXPECT_EQ(KemTiffDocPageCount(doc), 0);
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  pagetest::BuiltDoc back([&] {
    std::string s = kemtest::ReadFileBytes(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }());
  ASSERT_EQ(KemTiffDocPageCount(back.doc()), 1);
  ASSERT_EQ(KemTiffPageOpen(back.doc(), &page, 1, MODE_READ), 0);
  EXPECT_EQ(kemtest::ReadStream(page, 64), "abcd");
  int32_t count = 0;
  ASSERT_EQ(KemTiffSubPageCount(page, kSubIfds, &count), 0);
  ASSERT_EQ(count, 2);
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(KemTiffSubPageOpen(page, &level, kSubIfds, i, MODE_READ), 0);
    EXPECT_EQ(kemtest::ReadStream(level, 64), i == 0 ? "ef" : "g");
    KemTiffPageClose(level);
  }
  ASSERT_EQ(KemTiffSubPageOpen(page, &exif, kExif, 0, MODE_READ), 0);
  EXPECT_EQ(LongOf(exif, 34855), 400u);
  ExpectInterop(exif);
  KemTiffPageClose(exif);
  KemTiffPageClose(page);

  // Other readers find them: exiftool the Exif and Interoperability values,
  // tifffile the levels (each skipped, saying so, when missing).
  if (std::system("exiftool -ver >/dev/null 2>&1") == 0) {
    EXPECT_EQ(subdirtest::CommandOutput("exiftool -s3 -n -ISO -ExposureTime -InteropIndex '" +
                                        path + "'"),
              "400\n0.004\nR98\n");
  } else {
    std::printf("exiftool is not installed: its reading not checked\n");
  }
  if (std::system("/usr/bin/python3 -c 'import tifffile' 2>/dev/null") == 0) {
    EXPECT_EQ(subdirtest::CommandOutput("/usr/bin/python3 -c 'import tifffile, sys\n"
                                        "p = tifffile.TiffFile(sys.argv[1]).pages[0]\n"
                                        "print([s.asarray().tobytes() for s in p.pages])' '" +
                                        path + "'"),
              "[b'ef', b'g']\n");
  } else {
    std::printf("python3-tifffile is not installed: its reading not checked\n");
  }

#if KEMTIFFN_HAVE_LIBTIFF
  // libtiff finds the levels and their strips through the SubIFD tag.
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t n = 0;
  toff_t *offsets = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets));
  ASSERT_EQ(n, 2);
  std::vector<toff_t> subs(offsets, offsets + n);
  ASSERT_TRUE(TIFFSetSubDirectory(tif, subs[1]));
  EXPECT_EQ(kemtest::LibtiffPageUnits(tif), kemtest::RawUnits{"g"});
  TIFFClose(tif);
#endif
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SubPageWrite, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "big" : "little"; });

TEST(SubPageWriteRefusals, ReadPagesLateClosesAndWideTags) {
  kemtest::TempDir dir;
  const std::string path = dir.File("new.tif");
  KemTiffDoc doc = writetest::OpenDoc(path);
  KemTiffPage page = 0, sub = 0, late = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  WriteLevel(page, "ab");
  EXPECT_EQ(KemTiffSubPageNew(page, &sub, 0), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffSubPageNew(page, &sub, 0x10000), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffSubPageNew(page, nullptr, kExif), ERR_OUT_OF_RANGE);
  ASSERT_EQ(KemTiffSubPageNew(page, &late, kGps), 0);
  SetTag(late, 1, KEMT_ASCII, {'N', 0});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  // Its page is gone: nothing could lead to it.
  EXPECT_EQ(KemTiffPageClose(late), ERR_ACCESS);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  EXPECT_EQ(KemTiffSubPageNew(page, &sub, kExif), ERR_ACCESS);
  EXPECT_EQ(KemtListFind(KemTiffPageTags(page), kGps), 0u);
  KemTiffPageClose(page);
  KemTiffFree(doc);
}

}  // namespace
