// Documents written with the library, read back two ways: by the library
// itself (tags and bytes exactly as written) and by libtiff (same pages, tags
// and decoded pixels).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/case_name.h"
#include "tiff/write_test_support.h"
#if KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using namespace writetest;

// One way of laying out the written file. The two flags and formatId go to OpenDoc unchanged; the
// pages and their bytes are the same for each layout, so both tests can expect fixed values.
struct Layout {
  const char *name;
  bool bigEndian;
  bool beforeData;
  uint32_t formatId;
};

class RoundTrip : public ::testing::TestWithParam<Layout> {};

// Three pages: 8-bit grey in two strips, RGB in one strip and uncompressed
// bilevel; the RGB page is inserted in front of the bilevel one.
void WriteDocument(const std::string &path, const Layout &layout) {
  // The function returns void because ASSERT_* needs that. A failed ASSERT ends only
  // WriteDocument, and the calling test carries on to its own open and checks.
  KemTiffDoc doc = OpenDoc(path, layout.bigEndian, layout.beforeData, layout.formatId);
  ASSERT_NE(doc, 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
  // ImageLength is left unset on all three pages and has to follow from the bytes written. Here a
  // row is 20 bytes, so the 60-byte strip holds the 3 rows of RowsPerStrip and the 40-byte one the
  // last 2: 5 rows in all.
  SetTag(page, ImageWidth, KEMT_LONG, {20});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  SetTag(page, PhotometricInterpretation, KEMT_SHORT, {1});
  SetTag(page, RowsPerStrip, KEMT_LONG, {3});
  KemtTag software = KemtTagNew(305, KEMT_ASCII, TAG_WRITE);
  KemtTagSetData(software, 0, KEMT_ASCII, 0, "roundtrip");
  // From here the page's list holds the tag, so it is not freed here.
  KemtListInsert(KemTiffPageTags(page), software);
  WriteStrips(page, {Pattern(60, 1), Pattern(40, 2)});
  ASSERT_EQ(KemTiffPageClose(page), 0);

  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);  // appended
  // Neither BitsPerSample nor PhotometricInterpretation is set, so this page depends on the
  // bilevel defaults.
  SetTag(page, ImageWidth, KEMT_LONG, {16});
  WriteStrips(page, {Pattern(2 * 7, 3)});  // 16 bilevel pixels: 2 bytes a row
  ASSERT_EQ(KemTiffPageClose(page), 0);

  // Inserting at 2 moves the bilevel page to 3, so readers meet grey, RGB, bilevel although the
  // RGB page was written last.
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);  // before page 2
  SetTag(page, ImageWidth, KEMT_LONG, {4});
  SetTag(page, SamplesPerPixel, KEMT_SHORT, {3});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  // 4 pixels of 3 bytes make a 12-byte row, so these 72 bytes are 6 rows.
  WriteStrips(page, {Pattern(4 * 3 * 6, 4)});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
}

TEST_P(RoundTrip, LibraryReadsBackWhatItWrote) {
  kemtest::TempDir dir;
  const std::string path = dir.File("rt.tif");
  WriteDocument(path, GetParam());
  // The layout is not passed again: one call has to read all five variants.
  KemTiffDoc doc = OpenDoc(path);
  ASSERT_EQ(KemTiffDocPageCount(doc), 3);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), (std::vector<std::string>{Pattern(60, 1), Pattern(40, 2)}));
  EXPECT_EQ(TagValue(page, ImageLength), 5u);
  EXPECT_EQ(TagValue(page, RowsPerStrip), 3u);
  char text[16] = {};
  KemtTagGetData(PageTag(page, 305), 0, KEMT_ASCII, sizeof text, text);
  EXPECT_STREQ(text, "roundtrip");
  // WriteDocument never sets a resolution; this checks a value that was filled in without it.
  EXPECT_EQ(TagValue(page, XResolution), 300u);
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), (std::vector<std::string>{Pattern(72, 4)}));
  EXPECT_EQ(TagValue(page, ImageLength), 6u);
  // 2 is RGB. WriteDocument gives this page no photometric tag, so the value must have been
  // supplied for a page of three samples.
  EXPECT_EQ(TagValue(page, PhotometricInterpretation), 2u);
  KemTiffPageClose(page);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 3, MODE_READ), 0);
  EXPECT_EQ(ReadStrips(page), (std::vector<std::string>{Pattern(14, 3)}));
  EXPECT_EQ(TagValue(page, ImageLength), 7u);
  KemTiffFree(doc);
}

#if KEMTIFFN_HAVE_LIBTIFF
// Returns one strip of the current directory as libtiff decodes it. The buffer takes the stored
// size, which is enough only while the data is uncompressed, as on the pages of WriteDocument.
std::string LibtiffStrip(TIFF *tiff, uint32_t strip) {
  std::string bytes(TIFFRawStripSize(tiff, strip), '\0');
  tmsize_t got = TIFFReadEncodedStrip(tiff, strip, bytes.data(), tmsize_t(bytes.size()));
  // libtiff returns -1 on error. That becomes an empty string, so the caller's comparison fails
  // instead of matching against the zero filler.
  bytes.resize(got < 0 ? 0 : size_t(got));
  return bytes;
}

TEST_P(RoundTrip, LibtiffReadsTheSamePages) {
  kemtest::TempDir dir;
  const std::string path = dir.File("rt.tif");
  WriteDocument(path, GetParam());
  // The handler is global to the process, so warnings stay off for later tests too.
  TIFFSetWarningHandler(nullptr);
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tiff), 3);
  uint32_t width = 0, length = 0;
  // 9 is a value the test does not expect, so a failed TIFFGetField cannot pass for a match.
  uint16_t bits = 0, samples = 0, photometric = 9;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
  EXPECT_EQ(width, 20u);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(LibtiffStrip(tiff, 0), Pattern(60, 1));
  EXPECT_EQ(LibtiffStrip(tiff, 1), Pattern(40, 2));
  // Steps to the next directory in the file's chain, so the checks must follow page order. Strip
  // numbers start again at 0 in each directory.
  ASSERT_TRUE(TIFFReadDirectory(tiff));
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // The defaulted getter would give 1 for a missing tag, so 8 shows that the tag was stored.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(photometric, 2);
  EXPECT_EQ(LibtiffStrip(tiff, 0), Pattern(72, 4));
  ASSERT_TRUE(TIFFReadDirectory(tiff));
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(LibtiffStrip(tiff, 0), Pattern(14, 3));
  TIFFClose(tiff);
  // The command-line tools accept the file too.
  std::string command = "tiffinfo -D " + path + " > /dev/null 2>&1";
  // Only the exit status counts, as the output is thrown away; tiffinfo must be on the path for
  // this to pass.
  EXPECT_EQ(std::system(command.c_str()), 0);
}
#endif

// The first four cases pair both values of each flag under one format id. The last differs from
// II_before in the format id alone.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip,
                         ::testing::Values(Layout{"II_after", false, false, 0x30000},
                                           Layout{"MM_after", true, false, 0x30000},
                                           Layout{"II_before", false, true, 0x30000},
                                           Layout{"MM_before", true, true, 0x30000},
                                           Layout{"Plexus", false, true, 0x110000}),
                         kemtest::CaseName());

#if KEMTIFFN_HAVE_LIBTIFF
// G4 strips copied from a file written by another program, through the
// library's read and write, decode to the same pixels with libtiff.
TEST(RoundTripFixtures, G4PagesCopiedDecodeAlike) {
  const std::string fixtures = kemtest::FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures folder: G4 copy not checked";
  // Read from a copy: opening a page of a read-write document may rewrite its
  // directory, and the shared fixtures must stay as they are.
  kemtest::TempDir dir;
  const std::string source = dir.File("source.tif");
  const std::string original = kemtest::ReadFileBytes(fixtures + "/generated/g4-3p-le.tif");
  ASSERT_FALSE(original.empty());
  ASSERT_TRUE(kemtest::WriteFileBytes(source, original.data(), original.size()));
  const std::string copy = dir.File("g4.tif");
  KemTiffDoc in = OpenDoc(source);
  ASSERT_NE(in, 0u);
  KemTiffDoc out = OpenDoc(copy, true, false);
  int32_t pages = KemTiffDocPageCount(in);
  ASSERT_GT(pages, 0);
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage from = 0, to = 0;
    ASSERT_EQ(KemTiffPageOpen(in, &from, p, MODE_READ), 0);
    // The output has p - 1 pages at this point, so inserting at p appends and keeps the source's
    // order.
    ASSERT_EQ(KemTiffPageOpen(out, &to, p, MODE_INSERT), 0);
    for (uint32_t number : {ImageWidth, ImageLength, Compression, PhotometricInterpretation})
      SetTag(to, number, KEMT_LONG, {TagValue(from, number)});
    std::vector<std::string> strips = ReadStrips(from);
    // Rows cannot be worked out from the byte count of a G4 strip as they can for uncompressed
    // data, so this has to be copied along with ImageLength.
    SetTag(to, RowsPerStrip, KEMT_LONG, {TagValue(from, RowsPerStrip)});
    WriteStrips(to, strips);
    EXPECT_EQ(KemTiffPageClose(to), 0);
    KemTiffPageClose(from);
  }
  KemTiffFree(in);
  KemTiffFree(out);

  TIFFSetWarningHandler(nullptr);
  TIFF *a = TIFFOpen(source.c_str(), "r");
  TIFF *b = TIFFOpen(copy.c_str(), "r");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int32_t seen = 0;
  // TIFFOpen has already loaded the first directory, so the body runs before the first step. The
  // loop stops when either file runs out, and the count of pages after it catches a copy that ends
  // early.
  do {
    uint32_t wa = 0, la = 0, wb = 0, lb = 0;
    TIFFGetField(a, TIFFTAG_IMAGEWIDTH, &wa);
    TIFFGetField(a, TIFFTAG_IMAGELENGTH, &la);
    TIFFGetField(b, TIFFTAG_IMAGEWIDTH, &wb);
    TIFFGetField(b, TIFFTAG_IMAGELENGTH, &lb);
    EXPECT_EQ(wa, wb);
    EXPECT_EQ(la, lb);
    std::string rowA(TIFFScanlineSize(a), '\0'), rowB(TIFFScanlineSize(b), '\0');
    // Rows are read in ascending order because each G4 row is coded relative to the one above it.
    for (uint32_t row = 0; row < la; ++row) {
      ASSERT_EQ(TIFFReadScanline(a, rowA.data(), row), 1);
      ASSERT_EQ(TIFFReadScanline(b, rowB.data(), row), 1) << "page " << seen << " row " << row;
      ASSERT_EQ(rowA, rowB) << "page " << seen << " row " << row;
    }
    ++seen;
  } while (TIFFReadDirectory(a) && TIFFReadDirectory(b));
  EXPECT_EQ(seen, pages);
  TIFFClose(a);
  TIFFClose(b);
}
#endif

// A JPEG stream made by cjpeg, written through the marker scanner as an
// old-style JPEG page, comes back from page read byte for byte.
TEST(RoundTripJpeg, StreamThroughTheScannerReadsBackExactly) {
  kemtest::TempDir dir;
  const std::string pgm = dir.File("in.pgm"), jpg = dir.File("in.jpg");
  {
    // The inner scope closes the stream, so the whole image is on disk before cjpeg reads it.
    std::ofstream image(pgm, std::ios::binary);
    // A binary PGM header: 24 wide, 16 high, maximum 255, then one byte a pixel, 384 in all.
    image << "P5 24 16 255\n" << Pattern(24 * 16, 9);
  }
  std::string command = "cjpeg -quality 80 -outfile " + jpg + " " + pgm + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cjpeg not available";
  const std::string stream = kemtest::ReadFileBytes(jpg);
  ASSERT_GT(stream.size(), 100u);

  // The scanner must give the same result wherever the calls cut the stream. With chunks of 1,
  // each two-byte marker is split between calls; the last size passes everything at once.
  for (size_t chunk : {size_t(1), size_t(5), size_t(97), stream.size()}) {
    const std::string path = dir.File("ojpeg.tif");
    KemTiffDoc doc = OpenDoc(path);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
    SetTag(page, Compression, KEMT_SHORT, {6});
    SetTag(page, ImageWidth, KEMT_LONG, {24});
    SetTag(page, ImageLength, KEMT_LONG, {16});
    SetTag(page, BitsPerSample, KEMT_SHORT, {8});
    for (size_t at = 0; at < stream.size(); at += chunk) {
      // The last piece may be short: 200 bytes in chunks of 97 go as 97, 97 and 6.
      int32_t n = int32_t(std::min(chunk, stream.size() - at));
      ASSERT_EQ(KemTiffPageWrite(page, stream.data() + at, n), n);
    }
    ASSERT_EQ(KemTiffPageWrite(page, "", 0), 0);  // a final zero-length call
    ASSERT_EQ(KemTiffPageClose(page), 0);
    KemTiffDocClose(doc);
    KemTiffFree(doc);

    KemTiffDoc again = OpenDoc(path);
    ASSERT_EQ(KemTiffPageOpen(again, &page, 1, MODE_READ), 0);
    // The test sets neither of these tags, so they must come from the written stream. JPEGProc 1
    // is the baseline process, which cjpeg uses by default.
    EXPECT_NE(PageTag(page, JPEGQTables), 0u);
    EXPECT_EQ(TagValue(page, JPEGProc), 1u);
    std::string back;
    // Joining the strips leaves only the bytes and their order to compare, not where the strips
    // are divided.
    for (const std::string &piece : ReadStrips(page)) back += piece;
    EXPECT_EQ(back, stream) << "chunk " << chunk;
    KemTiffFree(again);
    // Each round uses the same name, so the file is removed to let the next chunk size start
    // without the old page.
    std::remove(path.c_str());
  }
}

}  // namespace
