// KemTiffPageCopy on sub-directories other programs wrote, made at test
// time: Exif and GPS added by exiftool, a tifffile pyramid of SubIFDs, and
// SubIFDs written through libtiff. Every document is copied page by page
// into either byte order; exiftool and tifffile must then show the same
// Exif and GPS values and pyramid levels, and libtiff must read every
// sub-page's raw data identically. Each tool that is missing skips its test,
// saying so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/libtiff_units.h"
#include "support/temp_dir.h"
#include "support/tiff_snapshot.h"
#include "tiff/subdir_test_support.h"
#include "tiff/write_test_support.h"

#if KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

// Copies every page of source into a new document at copy in the given
// byte order; the dropped bits of all pages together.
uint32_t CopyDocument(const std::string &source, const std::string &copy, bool big) {
  std::remove(copy.c_str());
  kemtest::DocSettings readOnly;
  readOnly.openMode = FILE_ACCESS_READ;
  KemTiffDoc src = kemtest::OpenDocument(source, readOnly);
  KemTiffDoc dst = writetest::OpenDoc(copy, big);
  EXPECT_NE(src, 0u);
  EXPECT_NE(dst, 0u);
  uint32_t all = 0;
  const int32_t pages = KemTiffDocPageCount(src);
  EXPECT_GT(pages, 0);
  for (int32_t p = 1; p <= pages; ++p) {
    uint32_t dropped = 0;
    EXPECT_EQ(KemTiffPageCopy(src, p, dst, p, MODE_INSERT, &dropped), 0) << "page " << p;
    all |= dropped;
  }
  KemTiffFree(src);
  KemTiffFree(dst);
  return all;
}

bool Have(const std::string &probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

const char *kPython = "/usr/bin/python3";

bool Tifffile(const std::string &script) {
  return std::system((std::string(kPython) + " -c '" + script + "' 2>/dev/null").c_str()) == 0;
}

// exiftool's view of the Exif, GPS and Interoperability directories, by
// group and tag, values as numbers (the file's name left out).
std::string ExifView(const std::string &path) {
  return subdirtest::CommandOutput(
      "exiftool -G1 -a -n -s -ExifIFD:all -GPS:all -InteropIFD:all -IFD0:Make '" + path + "'");
}

TEST(PageCopySubdirsMade, ExiftoolExifAndGpsSurviveEitherOrder) {
  if (!Have("exiftool -ver")) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
  if (!Tifffile("import numpy, tifffile")) GTEST_SKIP() << "python3-tifffile is not installed";
  kemtest::TempDir dir;
  for (const char *order : {"<", ">"}) {
    SCOPED_TRACE(order);
    const std::string source = dir.File("exif.tif");
    ASSERT_TRUE(Tifffile(
        std::string("import numpy, tifffile\n") + "tifffile.imwrite(\"" + source +
        "\", numpy.arange(3 * 256, dtype=" + "numpy.uint8).reshape(3, 16, 16), byteorder=\"" +
        order + "\", photometric=\"minisblack\", metadata=None)"));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Kem -ExposureTime=1/250 "
                           "-ISO=400 -DateTimeOriginal=\"2026:12:25 10:00:00\" "
                           "-InteropIndex=R98 -GPSLatitude=48.8566 -GPSLatitudeRef=N "
                           "-GPSLongitude=2.3522 -GPSLongitudeRef=E -GPSAltitude=35 '" +
                           source + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string want = ExifView(source);
    ASSERT_NE(want.find("GPSLatitude"), std::string::npos) << want;
    ASSERT_NE(want.find("InteropIndex"), std::string::npos) << want;
    for (bool big : {false, true}) {
      const std::string copy = dir.File(big ? "copy_mm.tif" : "copy_ii.tif");
      EXPECT_EQ(CopyDocument(source, copy, big), 0u);
      EXPECT_EQ(ExifView(copy), want) << (big ? "into MM" : "into II");
      EXPECT_EQ(subdirtest::CommandOutput("exiftool -validate -warning -a -s '" + copy + "'"),
                subdirtest::CommandOutput("exiftool -validate -warning -a -s '" + source + "'"));
    }
  }
}

// tifffile's view of every page and its SubIFD levels: shape and a digest
// of the decoded data.
std::string PyramidView(const std::string &path) {
  const std::string out = path + ".view";
  if (!Tifffile("import hashlib, tifffile\n"
                "with tifffile.TiffFile(\"" +
                path + "\") as f, open(\"" + out +
                "\", \"w\") as o:\n"
                "  for p in f.pages:\n"
                "    for s in [p] + list(p.pages or []):\n"
                "      o.write(str(s.shape) + hashlib.sha1(s.asarray().tobytes()).hexdigest() + "
                "\"\\n\")\n"))
    return "";
  return kemtest::ReadFileBytes(out);
}

TEST(PageCopySubdirsMade, TifffilePyramidLevelsSurviveEitherOrder) {
  if (!Tifffile("import numpy, tifffile")) GTEST_SKIP() << "python3-tifffile is not installed";
  kemtest::TempDir dir;
  for (const char *order : {"<", ">"}) {
    SCOPED_TRACE(order);
    const std::string source = dir.File("pyramid.tif");
    ASSERT_TRUE(
        Tifffile(std::string("import numpy, tifffile\n") +
                 "d = numpy.arange(64 * 64, dtype=numpy.uint8).reshape(64, 64)\n"
                 "with tifffile.TiffWriter(\"" +
                 source + "\", byteorder=\"" + order +
                 "\") as t:\n"
                 "  t.write(d, subifds=2, tile=(16, 16), compression=\"zlib\")\n"
                 "  t.write(d[::2, ::2], subfiletype=1, tile=(16, 16), compression=\"zlib\")\n"
                 "  t.write(d[::4, ::4], subfiletype=1, tile=(16, 16), compression=\"zlib\")\n"
                 "  t.write(d + 1, subifds=1)\n"
                 "  t.write(d[::2, ::2] + 1, subfiletype=1)\n"));
    const std::string want = PyramidView(source);
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 5) << want;
    for (bool big : {false, true}) {
      const std::string copy = dir.File(big ? "copy_mm.tif" : "copy_ii.tif");
      EXPECT_EQ(CopyDocument(source, copy, big), 0u);
      EXPECT_EQ(PyramidView(copy), want) << (big ? "into MM" : "into II");
    }
  }
}

#if KEMTIFFN_HAVE_LIBTIFF

// A page of width by width grey bytes of value fill, in strips of 4 rows.
void WriteLibtiffPage(TIFF *tif, uint32_t width, uint8_t fill, uint32_t subfileType) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfileType);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, width);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
  std::vector<uint8_t> row(width);
  for (uint32_t y = 0; y < width; ++y) {
    for (uint32_t x = 0; x < width; ++x) row[x] = uint8_t(fill + x + y);
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
}

// Two pages, each with two SubIFD levels, as libtiff writes them: the
// page's directory, then the levels in the order its SubIFD tag promised.
bool WriteLibtiffPyramid(const std::string &path, bool big) {
  TIFF *tif = TIFFOpen(path.c_str(), big ? "wb" : "wl");
  if (tif == nullptr) return false;
  for (uint8_t page = 0; page < 2; ++page) {
    toff_t placeholders[2] = {0, 0};
    TIFFSetField(tif, TIFFTAG_SUBIFD, 2, placeholders);
    WriteLibtiffPage(tif, 32, uint8_t(page * 50), 0);
    TIFFWriteDirectory(tif);
    WriteLibtiffPage(tif, 16, uint8_t(page * 50 + 1), FILETYPE_REDUCEDIMAGE);
    TIFFWriteDirectory(tif);
    WriteLibtiffPage(tif, 8, uint8_t(page * 50 + 2), FILETYPE_REDUCEDIMAGE);
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return true;
}

// The raw strips of every page and of each of its SubIFDs, as libtiff reads
// them through TIFFSetSubDirectory.
std::vector<kemtest::RawUnits> LibtiffSubUnits(const std::string &path) {
  std::vector<kemtest::RawUnits> all;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return all;
  for (tdir_t page = 0; TIFFSetDirectory(tif, page); ++page) {
    all.push_back(kemtest::LibtiffPageUnits(tif));
    uint16_t count = 0;
    toff_t *offsets = nullptr;
    std::vector<toff_t> subs;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets)) subs.assign(offsets, offsets + count);
    for (toff_t offset : subs) {
      if (!TIFFSetSubDirectory(tif, offset)) break;
      all.push_back(kemtest::LibtiffPageUnits(tif));
    }
  }
  TIFFClose(tif);
  return all;
}

TEST(PageCopySubdirsMade, LibtiffReadsEverySubPageAlike) {
  kemtest::TempDir dir;
  for (bool sourceBig : {false, true}) {
    const std::string source = dir.File("libtiff.tif");
    ASSERT_TRUE(WriteLibtiffPyramid(source, sourceBig));
    const std::vector<kemtest::RawUnits> want = LibtiffSubUnits(source);
    ASSERT_EQ(want.size(), 6u);
    for (bool big : {false, true}) {
      const std::string copy = dir.File(big ? "copy_mm.tif" : "copy_ii.tif");
      EXPECT_EQ(CopyDocument(source, copy, big), 0u);
      EXPECT_TRUE(LibtiffSubUnits(copy) == want)
          << (sourceBig ? "MM" : "II") << (big ? " into MM" : " into II");
    }
  }
}

#endif

}  // namespace
