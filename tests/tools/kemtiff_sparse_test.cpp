// Sparse pages: strips without bytes (an unwritten block, offset 0 and count
// 0) are empty units, never made-up data, in the library, in extract and in
// check; a page rewritten for a changed tag keeps its strip arrays as read.
// GDAL's sparse files are made at test time (skipped, saying so, without
// gdal_create); a builder-made page covers the same without GDAL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kemtiffn.h"
#include "support/libtiff_units.h"
#include "support/open_doc.h"
#include "support/page_read.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

// The stored strip arrays of page 1, read raw (no corrections).
std::vector<uint32_t> StoredArray(const std::string &path, uint32_t number) {
  kemtest::DocSettings settings;
  settings.openMode = FILE_ACCESS_READ;
  KemTiffDoc doc = kemtest::OpenDocument(path, settings);
  KemTiffPage page = 0;
  std::vector<uint32_t> values;
  if (doc != 0 && KemTiffPageOpen(doc, &page, 1, MODE_READ | MODE_RAW) == 0) {
    KemtTag tag = KemtListFind(KemTiffPageTags(page), number);
    uint32_t count = 0;
    if (tag != 0 && KemtTagGetCount(tag, &count) == 0) {
      values.resize(count);
      KemtTagGetData(tag, 0, KEMT_LONG, count, values.data());
    }
    KemTiffPageClose(page);
  }
  if (doc != 0) KemTiffFree(doc);
  return values;
}

// Page 1's units as the library delivers them with the corrections.
std::vector<std::string> LibraryUnits(const std::string &path) {
  kemtest::DocSettings settings;
  settings.openMode = FILE_ACCESS_READ;
  KemTiffDoc doc = kemtest::OpenDocument(path, settings);
  KemTiffPage page = 0;
  std::vector<std::string> units;
  if (doc != 0 && KemTiffPageOpen(doc, &page, 1, MODE_READ) == 0) {
    units = kemtest::ReadUnits(page);
    EXPECT_EQ(KemTiffError(doc), ERR_END_OF_DATA);
    KemTiffPageClose(page);
  }
  if (doc != 0) KemTiffFree(doc);
  return units;
}

// Opens the file read-write, gives page 1 an ImageDescription and closes it.
void SetDescription(const std::string &path) {
  KemTiffDoc doc = kemtest::OpenDocument(path);
  ASSERT_NE(doc, 0u);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  KemtTag tag = KemtTagNew(ImageDescriptionTag, KEMT_ASCII, TAG_WRITE);
  ASSERT_NE(tag, 0u);
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, 0, "hello"), 0);
  ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), tag), 0);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);
}

std::string Joined(const std::vector<std::string> &units) {
  std::string all;
  for (const std::string &unit : units) all += unit;
  return all;
}

// Everything a sparse page must show: the units as libtiff lists them, the
// same bytes from extract, check clean, and strip arrays a rewrite keeps.
void CheckSparsePage(const std::string &path, const kemtest::TempDir &dir) {
  const std::vector<std::string> units = LibraryUnits(path);
#if KEMTIFFN_HAVE_LIBTIFF
  kemtest::LibtiffPages reference = kemtest::LibtiffRawUnits(path);
  ASSERT_EQ(reference.pages.size(), 1u);
  EXPECT_EQ(units, reference.pages[0]);
#endif
  const std::string out = dir.File("data.bin");
  ToolResult extract = RunTool({"extract", path, "1", out});
  ASSERT_EQ(extract.exitCode, 0) << Describe(extract);
  EXPECT_EQ(kemtest::ReadFileBytes(out), Joined(units));
  ToolResult check = RunTool({"check", path});
  EXPECT_EQ(check.exitCode, 0) << Describe(check);

  const std::vector<uint32_t> offsets = StoredArray(path, StripOffsetsTag);
  const std::vector<uint32_t> counts = StoredArray(path, StripByteCountsTag);
  SetDescription(path);
  EXPECT_EQ(StoredArray(path, StripOffsetsTag), offsets);
  EXPECT_EQ(StoredArray(path, StripByteCountsTag), counts);
  EXPECT_EQ(LibraryUnits(path), units);
}

TEST(SparsePages, GdalSparseFilesReadAsStoredAndSurviveARewrite) {
  if (!tooltest::HaveProgram("gdal_create") || !tooltest::HaveProgram("gdal_translate"))
    GTEST_SKIP() << "gdal_create and gdal_translate (Debian package gdal-bin) are not installed";
  kemtest::TempDir dir;
  // Every block unwritten (one strip, and four), and one block of four
  // written (rows 16 to 23).
  const std::string one = dir.File("one.tif");
  const std::string empty = dir.File("sparse.tif"), part = dir.File("part.tif");
  const std::string pgm = dir.File("in.pgm");
  std::string image = "P5\n64 32\n255\n";
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) image += char(y >= 16 && y < 24 ? (x + y) % 250 + 1 : 0);
  ASSERT_TRUE(kemtest::WriteFileBytes(pgm, image.data(), image.size()));
  const std::string options = " -q -of GTiff -co SPARSE_OK=TRUE -co BLOCKYSIZE=8 ";
  ASSERT_EQ(std::system(("gdal_create -outsize 64 32 -bands 1" + options + empty).c_str()), 0);
  ASSERT_EQ(std::system(("gdal_create -q -of GTiff -co SPARSE_OK=TRUE -outsize 64 32 -bands 1 " +
                         one).c_str()),
            0);
  ASSERT_EQ(std::system(("gdal_translate" + options + pgm + " " + part).c_str()), 0);
  for (const std::string &path : {one, empty, part}) {
    SCOPED_TRACE(path);
    CheckSparsePage(path, dir);
    if (tooltest::HaveProgram("gdalinfo")) {
      EXPECT_EQ(std::system(("gdalinfo -checksum " + path + " >/dev/null 2>&1").c_str()), 0);
    }
  }
  EXPECT_EQ(LibraryUnits(part),
            (std::vector<std::string>{"", "", image.substr(image.size() - 2048 + 1024, 512), ""}));
}

// The same without GDAL: four strips of which the first and third were never
// written (offset 0, count 0). The first strip's zero count is an empty
// strip, not a count to make up from the rows (which read the file header).
TEST(SparsePages, BuiltPageWithAnEmptyFirstStrip) {
  kemtest::TiffBuilder b;
  auto &p = b.AddPage().Long(256, {4}).Long(257, {8}).Short(258, {8}).Short(262, {1}).Long(278, {2});
  const std::vector<uint8_t> strips[] = {{}, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {9, 10, 11, 12, 13, 14, 15, 16}};
  for (const auto &strip : strips) p.Strip(strip.empty() ? std::vector<uint8_t>{0} : strip);
  b.Build();
  p.Long(273, {0, b.StripOffset(1, 1), 0, b.StripOffset(1, 3)}).Long(279, {0, 8, 0, 8});
  kemtest::TempDir dir;
  const std::string path = dir.File("built.tif");
  ASSERT_TRUE(b.WriteTo(path));
  EXPECT_EQ(LibraryUnits(path),
            (std::vector<std::string>{"", "\1\2\3\4\5\6\7\x08", "", "\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"}));
  CheckSparsePage(path, dir);

  // One unwritten strip: offset 0 is the header, never data to make a count for.
  kemtest::TiffBuilder single;
  auto &q = single.AddPage().Long(256, {4}).Long(257, {8}).Short(258, {8}).Short(262, {1});
  q.Strip({0});
  single.Build();
  q.Long(273, {0}).Long(279, {0});
  const std::string onePath = dir.File("one.tif");
  ASSERT_TRUE(single.WriteTo(onePath));
  EXPECT_EQ(LibraryUnits(onePath), std::vector<std::string>{""});
  CheckSparsePage(onePath, dir);
}

}  // namespace
