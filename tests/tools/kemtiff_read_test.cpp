// info, tags and extract on documents of the tool's own (sample), documents
// the tests build, and the shared fixtures (skipped, saying so, without).
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

// Gives an empty string when there is no fixtures folder, so each test that uses it first checks
// FixturesDir and skips; otherwise the tool would be run on an empty path.
std::string Fixture(const std::string &name) {
  std::string dir = kemtest::FixturesDir();
  return dir.empty() ? std::string() : dir + "/" + name;
}

TEST(KemtiffInfo, SampleDocumentPageByPage) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 4);
  ToolResult r = RunTool({"info", doc});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // The whole output is compared, so any change of wording, order or spacing in info shows up
  // here. Page 4 is the case with several strips: 60 rows at 16 to a strip make 16 + 16 + 16 + 12,
  // hence 4 strips.
  const std::string expected =
      doc +
      ": 4 pages, little-endian (II), TIFF version 42\n"
      "page 1: 96 x 64 pixels, 1 sample of 8 bits, compression 1 (none), photometric 1 "
      "(BlackIsZero), 1 strip of 64 rows, 72 x 72 pixels per inch\n"
      "page 2: 128 x 64 pixels, 1 sample of 1 bit, compression 1 (none), photometric 0 "
      "(WhiteIsZero), 1 strip of 64 rows, 72 x 72 pixels per inch\n"
      "page 3: 64 x 48 pixels, 3 samples of 8 bits, compression 1 (none), photometric 2 (RGB), "
      "1 strip of 48 rows, 72 x 72 pixels per inch\n"
      "page 4: 80 x 60 pixels, 1 sample of 8 bits, compression 1 (none), photometric 1 "
      "(BlackIsZero), 4 strips of 16 rows, 72 x 72 pixels per inch\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST(KemtiffInfo, JsonIsValidAndCarriesTheFacts) {
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  kemtest::TempDir dir;
  // The quote in the file name makes the tool escape it: the JSON must hold a backslash before the
  // quote, which the last of the parts below looks for.
  const std::string doc = dir.File("quote\"d.tif");
  // Three pages are needed, since the RGB page that gives "bitsPerSample": [8, 8, 8] is the third
  // of the sample.
  tooltest::MakeSample(doc, 3);
  ToolResult r = RunTool({"info", "--json", doc});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(tooltest::IsJson(r.out)) << r.out;
  for (const char *part :
       {"\"pageCount\": 3", "\"byteOrder\": \"II\"", "\"bitsPerSample\": [8, 8, 8]",
        "\"layout\": \"strips\"", "\"xResolution\": [72, 1]", "quote\\\"d.tif"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(KemtiffInfo, BigEndianTiledAndUnopenablePages) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b(/*bigEndian=*/true);
  b.AddPage().Gray8(4, 2);
  // A page without image data is listed with the reason, not dropped.
  b.AddPage().Short(256, {4}).Short(257, {2});
  // A page of 32 x 32 cut into tiles of 16 x 16 needs 2 x 2 = 4 of them, each 16 * 16 = 256 bytes
  // at 8 bits. It gets no photometric and no resolution tag, so that info has to say they are
  // absent.
  b.AddPage()
      .Long(256, {32})
      .Long(257, {32})
      .Long(322, {16})
      .Long(323, {16})
      .Short(258, {8})
      .Tiles()
      .Strip(std::vector<uint8_t>(256))
      .Strip(std::vector<uint8_t>(256))
      .Strip(std::vector<uint8_t>(256))
      .Strip(std::vector<uint8_t>(256));
  ASSERT_TRUE(b.WriteTo(dir.File("b.tif")));
  // The page that cannot be read makes the status 1, unless asked to go on.
  ToolResult r = RunTool({"info", dir.File("b.tif")});
  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.out.find("; not readable as an image: ERR_NO_IMAGE_DATA"), std::string::npos) << r.out;
  // The same document gives status 0 with --keep-going. The checks below go back to r, the run
  // without that option, and so also prove that page 3 is still listed after the unreadable page
  // 2.
  EXPECT_EQ(RunTool({"info", "--keep-going", dir.File("b.tif")}).exitCode, 0);
  EXPECT_NE(r.out.find("3 pages, big-endian (MM)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 1: 4 x 2 pixels, 1 sample of 8 bits"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 2: 4 x 2 pixels"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 3: 32 x 32 pixels, 1 sample of 8 bits, compression 1 (none), no "
                       "photometric, 4 tiles of 16 x 16, no resolution"),
            std::string::npos)
      << r.out;
}

TEST(KemtiffInfo, FixturesAgreeWithTheirManifest) {
  if (kemtest::FixturesDir().empty()) GTEST_SKIP() << "no shared fixtures folder";
  struct Case {
    const char *file;
    const char *header;
    const char *part;
  } cases[] = {
      {"generated/g4-3p-be.tif", "3 pages, big-endian (MM)", "compression 4 (CCITT Group 4 fax)"},
      {"generated/gray8-5p-strips16.tif", "5 pages, little-endian (II)", "strips of 16 rows"},
      {"generated/rgb8-3p-tiled64.tif", "3 pages", "tiles of 64 x 64"},
      {"generated/rgb-jpeg-3p-ycbcr.tif", "3 pages", "compression 7 (JPEG), photometric 6 (YCbCr)"},
  };
  // The header and the part are searched for separately and anywhere in the output, so a part
  // proves that some page has it, not that every page does.
  for (const Case &c : cases) {
    ToolResult r = RunTool({"info", Fixture(c.file)});
    EXPECT_EQ(r.exitCode, 0) << c.file << Describe(r);
    EXPECT_NE(r.out.find(c.header), std::string::npos) << c.file << "\n" << r.out;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << c.file << "\n" << r.out;
  }
}

TEST(KemtiffTags, ValuesTypesAndShortening) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  std::vector<uint32_t> many;
  // Twenty values, 0 to 190. The shortened form shows the first 8, up to 70, and counts the other
  // 20 - 8 = 12 as "(12 more)".
  for (uint32_t i = 0; i < 20; ++i) many.push_back(i * 10);
  b.AddPage()
      .Gray8(4, 2)
      .Ascii(305, "say \"hi\"")
      .Short(320, many)
      .Rational(282, {300, 1})
      .Short(274, {6});
  ASSERT_TRUE(b.WriteTo(dir.File("t.tif")));
  ToolResult r = RunTool({"tags", dir.File("t.tif")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  for (const char *part :
       {"page 1: ", "  305 Software ", "ASCII ", "\"say \\\"hi\\\"\"", "  320 ", "SHORT ",
        "0, 10, 20, 30, 40, 50, 60, 70 ... (12 more)", "RATIONAL ", "300/1", "  274 "})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // Orientation shows the file's value, whatever the page holds inside.
  EXPECT_NE(r.out.find("1  6 (page value 4)"), std::string::npos) << r.out;
  // With --full the list must run to its end: the newline searched for after 190 shows that no
  // "more" note follows the last value.
  ToolResult full = RunTool({"tags", dir.File("t.tif"), "1", "--full"});
  EXPECT_NE(full.out.find("180, 190\n"), std::string::npos) << full.out;
}

TEST(KemtiffTags, ValuesLeftInTheFileAreReadInItsByteOrder) {
  kemtest::TempDir dir;
  for (bool bigEndian : {false, true}) {
    kemtest::TiffBuilder b(bigEndian);
    // SSHORT -2, 3 and a DOUBLE 1.5, types the tag model cannot hold.
    std::vector<uint8_t> sshort = bigEndian ? std::vector<uint8_t>{0xFF, 0xFE, 0x00, 0x03}
                                            : std::vector<uint8_t>{0xFE, 0xFF, 0x03, 0x00};
    // 1.5 as an IEEE double is 0x3FF8000000000000: sign 0, biased exponent 0x3FF for 2 to the
    // power 0, and the top fraction bit for the half. The little-endian file needs the same eight
    // bytes reversed.
    std::vector<uint8_t> dbl = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    if (!bigEndian) dbl = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    // Raw takes the tag, the TIFF type number, the count and the bytes as they are to lie in the
    // file; the builder's byte order does not touch them, which is why the test picks them itself.
    // The UNDEFINED bytes are the same in both rounds, as single bytes have no order to swap.
    b.AddPage()
        .Gray8(4, 2)
        .Raw(33000, 8, 2, sshort)
        .Raw(33001, 12, 1, dbl)
        .Raw(33002, 7, 6, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02});
    ASSERT_TRUE(b.WriteTo(dir.File("d.tif")));
    ToolResult r = RunTool({"tags", dir.File("d.tif"), "1"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("SSHORT         2  -2, 3  [in the file at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DOUBLE         1  1.5  [in the file at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UNDEFINED      6  de ad be ef 01 02  [in the file at"), std::string::npos)
        << r.out;
  }
}

TEST(KemtiffTags, JsonAndPageRanges) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 5);
  // The pages are asked for out of order on purpose: the output must follow the request, page 4
  // before page 2, and leave out pages that were not named.
  ToolResult some = RunTool({"tags", doc, "4,2"});
  ASSERT_EQ(some.exitCode, 0) << Describe(some);
  size_t four = some.out.find("page 4: "), two = some.out.find("page 2: ");
  EXPECT_TRUE(four != std::string::npos && two != std::string::npos && four < two) << some.out;
  EXPECT_EQ(some.out.find("page 1: "), std::string::npos);

  // The range starts on a page that exists and ends past the last one. The message names page 9,
  // the end of the range, and the status is 1, not the 2 that a wrong command line gives in the
  // extract test.
  ToolResult bad = RunTool({"tags", doc, "3-9"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "kemtiff: " + doc + ": page 9 does not exist (the document has 5 pages)\n");

  // The skip stands after the text checks, so those still run on a machine without python3.
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  ToolResult json = RunTool({"tags", doc, "--json"});
  ASSERT_EQ(json.exitCode, 0) << Describe(json);
  EXPECT_TRUE(tooltest::IsJson(json.out)) << json.out;
  EXPECT_NE(json.out.find("{\"tag\": 285, "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"value\": \"page 5 of 5: grey gradient\""), std::string::npos);
}

TEST(KemtiffTags, DeferredIccProfileFixture) {
  if (kemtest::FixturesDir().empty()) GTEST_SKIP() << "no shared fixtures folder";
  ToolResult r = RunTool({"tags", Fixture("pillow/hopper.iccprofile.tif")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("34675 "), std::string::npos) << r.out;
  // The count is in bytes for UNDEFINED: 3144 in all, 8 shown, 3136 left. The count and the offset
  // 204 belong to this very fixture, so a regenerated file would need new numbers here.
  EXPECT_NE(r.out.find("UNDEFINED   3144  00 00 0c 48 4c 69 6e 6f ... (3136 more)  [in the "
                       "file at 204]"),
            std::string::npos)
      << r.out;
}

TEST(KemtiffExtract, StripsAsStoredOnePageOrSeveral) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  // One row to a strip makes two strips of 2 bytes for the 2 x 2 page, so the 4 bytes expected
  // below also show that the strips are joined in order.
  b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Strip({1, 2}).Strip({3, 4});
  b.AddPage().Gray8(3, 1, {7, 8, 9});
  ASSERT_TRUE(b.WriteTo(dir.File("x.tif")));
  ToolResult one = RunTool({"extract", dir.File("x.tif"), "1", dir.File("one.bin")});
  ASSERT_EQ(one.exitCode, 0) << Describe(one);
  EXPECT_EQ(kemtest::ReadFileBytes(dir.File("one.bin")), std::string("\1\2\3\4", 4));
  // The report goes to the error stream, which leaves standard output free for the data when OUT
  // is "-".
  EXPECT_EQ(one.err, "page 1: 4 bytes to " + dir.File("one.bin") + "\n");

  // %d in OUT becomes the page number, so page 2 lands in p2.bin. The expected string is in octal:
  // \7 \10 \11 are the bytes 7, 8 and 9.
  ToolResult both = RunTool({"extract", dir.File("x.tif"), "1-2", dir.File("p%d.bin")});
  ASSERT_EQ(both.exitCode, 0) << Describe(both);
  EXPECT_EQ(kemtest::ReadFileBytes(dir.File("p2.bin")), std::string("\7\10\11", 3));

  ToolResult out = RunTool({"extract", dir.File("x.tif"), "2", "-"});
  // Equality, not a search: a single byte of report mixed into standard output would spoil the
  // data and fail here.
  EXPECT_EQ(out.out, std::string("\7\10\11", 3));

  // Without %d both pages would go to the same file, so the tool refuses, with status 2 as for a
  // wrong command line.
  ToolResult noPattern = RunTool({"extract", dir.File("x.tif"), "1-2", dir.File("same.bin")});
  EXPECT_EQ(noPattern.exitCode, 2);
  EXPECT_NE(noPattern.err.find("2 pages need an OUT with %d"), std::string::npos);
}

TEST(KemtiffExtract, AFailedReadLeavesNoFile) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  // Two strips, the second claiming bytes far past the end of the file.
  b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Strip({1, 2}).Strip({3, 4});
  // The strip offsets are known once the document has been laid out, so it is built first, then
  // asked for the offset, then given its false tags. The test relies on the strip data staying
  // where it was when WriteTo writes the changed page.
  b.Build();
  uint32_t first = b.StripOffset(1, 0);
  // The first strip stays readable with its 2 bytes; the second starts right after it and claims
  // 100000. The failure therefore comes from the second strip, after one that is sound.
  b.Page(1).Long(273, {first, first + 2}).Long(279, {2, 100000});
  ASSERT_TRUE(b.WriteTo(dir.File("cut.tif")));
  const std::string out = dir.File("out.bin");
  // An older file under the output name lets the test tell a write that was given up from one that
  // truncated or replaced the file before failing.
  ASSERT_TRUE(kemtest::WriteFileBytes(out, "old", 3));
  ToolResult r = RunTool({"extract", dir.File("cut.tif"), "1", out});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find(": reading the data of page 1: ERR_"), std::string::npos) << r.err;
  // The old file stays as it was, and no temporary file is left beside it.
  EXPECT_EQ(kemtest::ReadFileBytes(out), "old");
  // The two entries are cut.tif and out.bin. The shell's test gives status 0 when the count
  // matches, which system passes on.
  EXPECT_EQ(std::system(("test $(ls " + dir.path() + " | wc -l) -eq 2").c_str()), 0);
}

// cjpeg's grey JPEG of a 16 x 8 test image, kept as dir's "a.jpg".
std::string GreyJpeg(const kemtest::TempDir &dir) {
  // A binary PGM: width 16, height 8, largest value 255, then one byte a pixel. The 128 pixels run
  // 0, 2, 4 up to 127 * 2 = 254, so none overflows a byte.
  std::string pgm = "P5\n16 8\n255\n";
  for (int i = 0; i < 16 * 8; ++i) pgm.push_back(char(i * 2));
  if (!kemtest::WriteFileBytes(dir.File("in.pgm"), pgm.data(), pgm.size())) return "";
  std::string command = "cjpeg -grayscale -outfile " + dir.File("a.jpg") + " " + dir.File("in.pgm");
  // Failure is an empty string, here as above. The callers need no check of their own: with no
  // data one finds no scan marker and the other collects no tables, and both assert on that.
  return std::system(command.c_str()) == 0 ? kemtest::ReadFileBytes(dir.File("a.jpg")) : "";
}

// An old-style JPEG page of that image's size; the caller adds its data.
kemtest::TiffPageBuilder &GreyOjpegPage(kemtest::TiffBuilder &b) {
  // Compression 6 is the old-style JPEG, and 8 rows to a strip cover the whole image in one strip.
  // The page is returned by reference so that the caller's chained calls go on changing the page
  // inside b.
  return b.AddPage()
      .Short(256, {16})
      .Short(257, {8})
      .Short(258, {8})
      .Short(259, {6})
      .Short(262, {1})
      .Short(277, {1})
      .Long(278, {8});
}

// kemtiff extract of page 1 of tif gives dir's "b.jpg", which djpeg decodes
// to the pixels of "a.jpg".
void ExpectExtractDecodesLikeTheJpeg(const kemtest::TempDir &dir, const std::string &tif) {
  // The caller must have made a.jpg in dir with GreyJpeg before this. A failed ASSERT leaves this
  // function but not the test that called it, so the call belongs at the end of a test.
  ToolResult r = RunTool({"extract", tif, "1", dir.File("b.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  for (const char *name : {"a", "b"}) {
    std::string command = "djpeg -pnm -outfile " + dir.File(std::string(name) + ".pnm") + " " +
                          dir.File(std::string(name) + ".jpg");
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
  }
  std::string expected = kemtest::ReadFileBytes(dir.File("a.pnm"));
  // Two empty files would compare equal, so the reference must hold something before the
  // comparison means anything.
  ASSERT_FALSE(expected.empty());
  // Comparing inside EXPECT_TRUE keeps gtest from printing the binary images on a failure. The PNM
  // header is compared too, and with it the size of the image.
  EXPECT_TRUE(kemtest::ReadFileBytes(dir.File("b.pnm")) == expected);
}

// An old-style JPEG page cut from cjpeg output as old scanners stored it:
// the interchange header apart from the scan. extract gives a .jpg that
// djpeg decodes to the original's pixels.
TEST(KemtiffExtract, OldStyleJpegPageGivesAStandaloneJpeg) {
  if (!tooltest::HaveProgram("cjpeg") || !tooltest::HaveProgram("djpeg"))
    GTEST_SKIP() << "cjpeg or djpeg is not installed";
  kemtest::TempDir dir;
  const std::string jpeg = GreyJpeg(dir);
  // FF DA is the start-of-scan marker. What lies before it (the start of image, tables and frame)
  // becomes the header; the marker itself and all after it become the strip data.
  size_t scan = jpeg.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  std::vector<uint8_t> header(jpeg.begin(), jpeg.begin() + long(scan));
  std::vector<uint8_t> rest(jpeg.begin() + long(scan), jpeg.end());
  kemtest::TiffBuilder b;
  // Both pieces are added as strips simply to get their bytes into the file. After the build the
  // tags are set again: StripOffsets and StripByteCounts name the second piece alone, while 513
  // and 514 (JPEGInterchangeFormat and its length) name the first.
  GreyOjpegPage(b).Strip(header).Strip(rest);
  b.Build();
  b.Page(1)
      .Long(273, {b.StripOffset(1, 1)})
      .Long(279, {uint32_t(rest.size())})
      .Long(513, {b.StripOffset(1, 0)})
      .Long(514, {uint32_t(header.size())});
  ASSERT_TRUE(b.WriteTo(dir.File("o.tif")));
  ExpectExtractDecodesLikeTheJpeg(dir, dir.File("o.tif"));
}

// New-style JPEG pages (compression 7) as Pillow and tiffcp write them: an
// RGB page in two strips, a grey one, and YCbCr 2x2 in eight strips of 16
// rows. extract gives one .jpg (the JPEGTables merged, the strips joined)
// that djpeg decodes and Pillow reads to the pixels it reads from the TIFF.
TEST(KemtiffExtract, NewStyleJpegPageGivesAStandaloneJpeg) {
  // The full path makes the Pillow check and both scripts run under the same interpreter; another
  // python3 found on the PATH might not have Pillow.
  const std::string python = "/usr/bin/python3";
  if (!tooltest::HaveProgram("djpeg") || !tooltest::HaveProgram("tiffcp") ||
      std::system((python + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "djpeg, tiffcp or Pillow (python3-pil) is not installed";
  kemtest::TempDir dir;
  const std::string make =
      "import sys\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "g = Image.radial_gradient('L').resize((200, 120))\n"
      "g.convert('RGB').save(d + '/rgb.tif', compression='jpeg')\n"
      "g.resize((64, 40)).save(d + '/grey.tif', compression='jpeg')\n"
      "g.convert('RGB').save(d + '/plain.tif')\n";
  // The second image is converted to the mode of the first, because ImageChops compares images of
  // one mode. getbbox gives None when every difference is zero, so the script ends with 0 for
  // equal sizes and identical pixels.
  const std::string compare =
      "import sys\n"
      "from PIL import Image, ImageChops\n"
      "a = Image.open(sys.argv[1]); a.load()\n"
      "b = Image.open(sys.argv[2]).convert(a.mode)\n"
      "box = ImageChops.difference(a, b).getbbox()\n"
      "sys.exit(0 if a.size == b.size and box is None else 1)\n";
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("make.py"), make.data(), make.size()));
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("compare.py"), compare.data(), compare.size()));
  // This must come before tiffcp, which takes the plain.tif written here as its input.
  ASSERT_EQ(std::system((python + " " + dir.File("make.py") + " " + dir.path()).c_str()), 0);
  // 120 rows at 16 to a strip give 7 full strips and one of 8 rows, eight in all, so extract has
  // many strips to join, the last of them short.
  ASSERT_EQ(std::system(("tiffcp -c jpeg -r 16 " + dir.File("plain.tif") + " " +
                         dir.File("ycbcr.tif"))
                            .c_str()),
            0);
  for (const char *name : {"rgb", "grey", "ycbcr"}) {
    const std::string tif = dir.File(std::string(name) + ".tif"),
                      jpg = dir.File(std::string(name) + ".jpg");
    ToolResult r = RunTool({"extract", tif, "1", jpg});
    ASSERT_EQ(r.exitCode, 0) << name << Describe(r);
    // The decoded image is thrown away; the exit status of djpeg is what counts. The pixels are
    // compared by the script in the next step.
    EXPECT_EQ(std::system(("djpeg -outfile /dev/null " + jpg).c_str()), 0) << name;
    EXPECT_EQ(std::system((python + " " + dir.File("compare.py") + " " + jpg + " " + tif).c_str()),
              0)
        << name;
  }
}

// A JPEG page whose strips are no JPEG streams (broken, or cut short) is
// written as stored, said so, never joined from bytes that are not there.
TEST(KemtiffExtract, BrokenJpegStripsAreWrittenAsStored) {
  const std::vector<std::vector<uint8_t>> strips[] = {
      {{1, 2, 3, 4, 5, 6}},                                 // no SOI
      {{0xFF, 0xD8, 0xFF, 0xC0, 0xFF, 0xFF}},                // a frame longer than the strip
      {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}, {9, 9}},        // a scan without frame
  };
  for (const auto &data : strips) {
    // A folder for each case, so that a j.jpg from the case before cannot stand in for one that
    // was not written.
    kemtest::TempDir dir;
    kemtest::TiffBuilder b;
    auto &page = b.AddPage().Short(256, {16}).Short(257, {16}).Short(259, {7}).Short(262, {1});
    // The rows are shared out so that the strips fit the 16 rows of the page: 16 rows for a single
    // strip, 8 each for two.
    page.Short(278, {uint32_t(16 / data.size())});
    std::vector<uint8_t> stored;
    for (const auto &strip : data) {
      page.Strip(strip);
      stored.insert(stored.end(), strip.begin(), strip.end());
    }
    ASSERT_TRUE(b.WriteTo(dir.File("j.tif")));
    ToolResult r = RunTool({"extract", dir.File("j.tif"), "1", dir.File("j.jpg")});
    // Falling back to the stored bytes is no failure: the status stays 0 and the message alone
    // tells the user.
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.err.find("cannot be joined into one stream; written as stored"), std::string::npos)
        << Describe(r);
    EXPECT_TRUE(kemtest::ReadFileBytes(dir.File("j.jpg")) ==
                std::string(stored.begin(), stored.end()));
  }
}

// An old-style JPEG page as many old scanners stored it: only its tables
// (JPEGQTables, JPEGDCTables, JPEGACTables), no interchange stream. extract
// still gives a .jpg that djpeg decodes to the original's pixels.
TEST(KemtiffExtract, OldStyleJpegPageWithOnlyItsTablesGivesAStandaloneJpeg) {
  if (!tooltest::HaveProgram("cjpeg") || !tooltest::HaveProgram("djpeg"))
    GTEST_SKIP() << "cjpeg or djpeg is not installed";
  kemtest::TempDir dir;
  const std::string jpeg = GreyJpeg(dir);
  // The tables' bodies (one of each for a grey image) and the scan after SOS.
  std::vector<uint8_t> q, dc, ac, scan;
  // Starts after the two bytes of the start-of-image marker, which has no length. From there each
  // round begins on the FF of a marker.
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    uint8_t code = uint8_t(jpeg[at + 1]);
    // The segment length is big-endian and counts its own two bytes but not the marker, hence at +
    // 2 + length. A quantization segment with one 8-bit table has length 67 and ends at at + 69.
    // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise turn
    // negative.
    size_t end = at + 2 + (size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]));
    // The byte at at + 4 holds the precision and table number; the 64 values after it, at + 5 to
    // at + 69, are what the JPEGQTables tag points to.
    if (code == 0xDB) q.assign(jpeg.begin() + long(at + 5), jpeg.begin() + long(at + 69));
    if (code == 0xC4) {
      // The high half of the byte after the length is the table class, 0 for DC and 1 for AC. The
      // body that follows is 16 code counts and then the symbols, up to the end of the segment.
      auto &table = (uint8_t(jpeg[at + 4]) >> 4) == 0 ? dc : ac;
      table.assign(jpeg.begin() + long(at + 5), jpeg.begin() + long(end));
    }
    if (code == 0xDA) {
      // Taken from the end of the scan header, so the strip holds the coded data without the SOS
      // segment. The walk must stop here, as the coded data is not made of segments with lengths.
      scan.assign(jpeg.begin() + long(end), jpeg.end());
      break;
    }
    at = end;
  }
  ASSERT_TRUE(!q.empty() && !dc.empty() && !ac.empty() && !scan.empty());
  std::vector<uint8_t> tables = q;
  tables.insert(tables.end(), dc.begin(), dc.end());
  // Pads so that the AC table starts an even number of bytes from the first table. With 64 bytes
  // of q, a DC table of 28 gives 92 and no padding, while one of 29 would give 93 and be padded to
  // 94.
  if (tables.size() % 2) tables.push_back(0);
  const uint32_t acAt = uint32_t(tables.size());
  tables.insert(tables.end(), ac.begin(), ac.end());
  kemtest::TiffBuilder b;
  // The three table tags get 0 for now, as their offsets are not known before the build; the
  // entries are there already and are given their values below.
  GreyOjpegPage(b).Long(512, {1}).Long(519, {0}).Long(520, {0}).Long(521, {0}).Strip(tables).Strip(
      scan);
  b.Build();
  const uint32_t base = b.StripOffset(1, 0);
  // The strip tags now name the scan alone, so the tables are reached through their own tags: the
  // quantization table at base, DC 64 bytes on, and AC at acAt, which allows for the padding.
  b.Page(1)
      .Long(273, {b.StripOffset(1, 1)})
      .Long(279, {uint32_t(scan.size())})
      .Long(519, {base})
      .Long(520, {base + 64})
      .Long(521, {base + acAt});
  ASSERT_TRUE(b.WriteTo(dir.File("t.tif")));
  ExpectExtractDecodesLikeTheJpeg(dir, dir.File("t.tif"));
}

// A document named by a URL goes through the library as a file does (a
// file: URL needs no server and names the local file; docs/urls.md): info,
// tags, check with its own byte walk, extract, copy, and a delete.
TEST(KemtiffUrls, AFileUrlWorksLikeTheFile) {
  kemtest::TempDir dir;
  const std::string path = dir.File("u.tif"), url = "file://" + dir.File("u.tif");
  tooltest::MakeSample(path, 2);
  // The first line of info begins with the document's name as given, which differs between the URL
  // and the path, so it is cut off before comparing. substr throws on a text without a newline, so
  // the exit status is asserted before the first use.
  auto afterFirstLine = [](const std::string &text) { return text.substr(text.find('\n')); };
  ToolResult info = RunTool({"info", url});
  ASSERT_EQ(info.exitCode, 0) << Describe(info);
  EXPECT_EQ(afterFirstLine(info.out), afterFirstLine(RunTool({"info", path}).out));
  EXPECT_EQ(RunTool({"check", url}).out, url + ": clean (2 pages)\n");
  EXPECT_EQ(RunTool({"tags", url}).out, RunTool({"tags", path}).out);
  EXPECT_TRUE(RunTool({"extract", url, "2", "-"}).out == RunTool({"extract", path, "2", "-"}).out);
  // The page number follows a colon, and the URL has a colon of its own after "file", so the tool
  // must tell the two apart.
  ToolResult copy = RunTool({"copy", url + ":2", dir.File("c.tif")});
  EXPECT_EQ(copy.exitCode, 0) << Describe(copy);
  EXPECT_EQ(tooltest::PageNames(dir.File("c.tif")),
            std::vector<std::string>{"page 2 of 2: bilevel stripes"});
  // Comes last because it changes u.tif itself: the comparisons above need both pages. The result
  // is read through the plain path, which proves that the delete by URL reached the local file.
  ToolResult del = RunTool({"delete", url, "1"});
  EXPECT_EQ(del.exitCode, 0) << Describe(del);
  EXPECT_EQ(tooltest::PageNames(path), std::vector<std::string>{"page 2 of 2: bilevel stripes"});
}

}  // namespace
