// Page counts of real TIFF files written by other programs, against the
// counts libtiff's tiffinfo gave for them (the fixtures' MANIFEST.tsv).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tiff/doc_test_support.h"

namespace {

struct ManifestRow {
  std::string path;
  std::string byteOrder;
  std::string bigtiff;
  std::string pages;
  std::string diagnostics; // tiffinfo printed errors or warnings
};

std::vector<ManifestRow> ReadManifest(const std::string &dir) {
  std::vector<ManifestRow> rows;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line); // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) fields.push_back(field);
    if (fields.size() < 8) continue;
    rows.push_back({fields[0], fields[2], fields[4], fields[5], fields[7]});
  }
  return rows;
}

TEST(Fixtures, PageCountAgreesWithTiffinfo) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "the shared fixtures folder is absent";
  std::vector<ManifestRow> rows = ReadManifest(dir);
  ASSERT_FALSE(rows.empty());
  int compared = 0;
  int bigTiffs = 0;
  for (const ManifestRow &row : rows) {
    kemtest::DocPtr doc = kemtest::NewDoc(dir + "/" + row.path, /*openMode=*/0);
    const int32_t status = kem::TiffDocOpen(doc.get());
    if (row.bigtiff == "yes") ++bigTiffs;
    const int32_t count = status == 0 ? KemTiffDocPageCount(doc->handle) : status;
    if (row.pages == "error") {
      // tiffinfo gave up on these (a directory it could not read, or one
      // missing a required field), so there is no count to agree with. Only
      // the main chain counts here and no directory's contents are checked,
      // so this library may find pages in them: the walk must end, cleanly.
      EXPECT_TRUE(count >= 0 || status != 0) << row.path;
      continue;
    }
    EXPECT_EQ(status, 0) << row.path;
    EXPECT_EQ(std::to_string(count), row.pages) << row.path;
    ++compared;
  }
  EXPECT_GT(compared, 0);
  EXPECT_GT(bigTiffs, 0) << "the fixtures hold BigTIFF files";
}

} // namespace
