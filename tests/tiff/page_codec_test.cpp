// Codec hooks: only old-style JPEG pages (and JPEG pages opened with
// MODE_JPEG_STANDALONE) get a codec, attached at page open or, for a page
// whose Compression the host sets after open, at its first data write; a
// failure to allocate the codec's state is ERR_NO_MEMORY and leaves nothing
// behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/memory.h"
#include "tiff/page_codec.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

const kem::PageCodec *CodecOf(KemTiffPage page) { return kem::TiffPageFromHandle(page)->codec; }

TEST(PageCodec, OnlyOldStyleJpegPagesGetOneAndItsAllocationMayFail) {
  kemtest::TiffBuilder b;
  b.AddPage().Gray8(8, 2);
  b.AddPage().Gray8(8, 2).Short(Compression, {6});
  kemtest::TempDir dir;
  const std::string path = dir.File("two.tif");
  b.WriteTo(path);
  KemTiffDoc doc = OpenDoc(path);
  ASSERT_NE(doc, 0u);
  KemTiffPage plain = 0, jpeg = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &plain, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &jpeg, 2, MODE_READ), 0);
  EXPECT_EQ(CodecOf(plain), nullptr);
  EXPECT_NE(CodecOf(jpeg), nullptr);
  EXPECT_EQ(KemTiffPageClose(plain), 0);
  EXPECT_EQ(KemTiffPageClose(jpeg), 0);

  const int64_t live = kem::testing::LiveAllocations();
  bool failedOnce = false;
  for (int64_t n = 0; n < 60; ++n) {
    kem::testing::FailAllocationsAfter(n);
    KemTiffPage page = 0;
    int32_t status = KemTiffPageOpen(doc, &page, 2, MODE_READ);
    kem::testing::AllocationFailuresOff();
    if (status == 0) {
      EXPECT_NE(CodecOf(page), nullptr);
      EXPECT_EQ(KemTiffPageClose(page), 0);
    } else {
      EXPECT_EQ(status, ERR_NO_MEMORY) << "after " << n << " allocations";
      failedOnce = true;
    }
    EXPECT_EQ(kem::testing::LiveAllocations(), live) << "after " << n << " allocations";
  }
  EXPECT_TRUE(failedOnce);
  KemTiffFree(doc);
}

TEST(PageCodec, ANewPageGetsItAtTheFirstWriteAfterCompressionIsSet) {
  kemtest::TempDir dir;
  KemTiffDoc doc = OpenDoc(dir.File("w.tif"));
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  EXPECT_EQ(CodecOf(page), nullptr);  // a new page starts uncompressed
  SetTag(page, Compression, KEMT_SHORT, {6});
  // The codec cannot be made: the write is refused before any byte goes out,
  // and the page stays usable.
  kem::testing::FailAllocationsAfter(0);
  EXPECT_EQ(KemTiffPageWrite(page, "ab", 2), -1);
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(KemTiffError(doc), ERR_NO_MEMORY);
  EXPECT_EQ(CodecOf(page), nullptr);
  EXPECT_EQ(KemTiffPageWrite(page, "ab", 2), 2);
  EXPECT_NE(CodecOf(page), nullptr);
  EXPECT_EQ(TagValue(page, StripOffsets, 0), 8u);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
}

// A JPEG page (Compression 7) as libtiff writes it: abbreviated strips that
// leave their tables to JPEGTables. With MODE_JPEG_STANDALONE every strip
// decodes alone (djpeg) to the pixels libtiff decodes from the page; the
// default read still gives the strips as stored.
TEST(PageCodec, StandaloneJpegStripsDecodeLikeLibtiff) {
  for (const char *tool : {"tiffcp", "djpeg"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
  kemtest::TempDir dir;
  std::vector<uint8_t> pixels(64 * 48);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i % 64) * 3 ^ (i / 64) * 5);
  kemtest::TiffBuilder b;
  b.AddPage().Gray8(64, 48, pixels);
  b.WriteTo(dir.File("plain.tif"));
  const std::string make = "tiffcp -c jpeg -r 16 " + dir.File("plain.tif") + " " +
                           dir.File("jpeg.tif") + " && tiffcp -c none " + dir.File("jpeg.tif") +
                           " " + dir.File("decoded.tif");
  ASSERT_EQ(std::system(make.c_str()), 0);

  KemTiffDoc decodedDoc = OpenDoc(dir.File("decoded.tif"));
  KemTiffPage decoded = 0;
  ASSERT_EQ(KemTiffPageOpen(decodedDoc, &decoded, 1, MODE_READ), 0);
  const std::vector<std::string> expected = ReadStrips(decoded);
  KemTiffFree(decodedDoc);

  KemTiffDoc doc = OpenDoc(dir.File("jpeg.tif"));
  KemTiffPage stored = 0, standalone = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &stored, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &standalone, 1, MODE_READ | MODE_JPEG_STANDALONE), 0);
  EXPECT_EQ(CodecOf(stored), nullptr);
  const std::vector<std::string> raw = ReadStrips(stored);
  const std::vector<std::string> merged = ReadStrips(standalone);
  // Read again a byte at a time after a reset: the same streams.
  KemTiffPageReset(standalone);
  EXPECT_EQ(kemtest::ReadUnits(standalone, 1), merged);
  ASSERT_EQ(merged.size(), 3u);
  ASSERT_EQ(raw.size(), 3u);
  ASSERT_EQ(expected.size(), 3u);
  for (size_t s = 0; s < merged.size(); ++s) {
    // The stored strip's markers and data follow the merged tables.
    EXPECT_GT(merged[s].size(), raw[s].size()) << s;
    EXPECT_EQ(merged[s].substr(merged[s].size() - (raw[s].size() - 2)), raw[s].substr(2)) << s;
    const std::string jpg = dir.File("s" + std::to_string(s) + ".jpg");
    const std::string pgm = dir.File("s" + std::to_string(s) + ".pgm");
    ASSERT_TRUE(kemtest::WriteFileBytes(jpg, merged[s].data(), merged[s].size()));
    ASSERT_EQ(std::system(("djpeg -pnm -outfile " + pgm + " " + jpg).c_str()), 0) << s;
    const std::string image = kemtest::ReadFileBytes(pgm);
    ASSERT_GE(image.size(), expected[s].size());
    // The PGM header ("P5 64 16 255\n") comes before the rows.
    EXPECT_TRUE(image.substr(image.size() - expected[s].size()) == expected[s]) << s;
  }
  // JPEGTables set by a host as numbers (600 of them, SOI first) is no stream
  // of bytes: the strips come as stored.
  std::vector<uint32_t> numbers(600, 0xFF);
  numbers[1] = 0xD8;
  KemtTag fromFile = PageTag(standalone, 347);
  ASSERT_EQ(KemtListRemove(KemTiffPageTags(standalone), 347), 0);
  KemtTagFree(fromFile);
  SetTag(standalone, 347, KEMT_SHORT, numbers);
  KemTiffPageReset(standalone);
  EXPECT_EQ(ReadStrips(standalone), raw);
  KemTiffFree(doc);
}

}  // namespace
