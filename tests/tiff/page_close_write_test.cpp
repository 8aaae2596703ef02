// Page close: the directory image in the file's byte order, with values of
// types the library does not interpret written back as the file had them.
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/dir_entries.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

// Tags of the TIFF types this library does not interpret (signed, floating
// point) are written back as the file had them: type, count and the value
// field unchanged, whether the value lies in the entry or elsewhere.
struct ForeignEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> bytes;  // the value as stored, TIFF element sizes
};

const std::vector<ForeignEntry> &ForeignEntries() {
  static const std::vector<ForeignEntry> entries = {
      {33000, 8, 1, {0x34, 0x12}},                         // SSHORT, in the entry
      {33001, 9, 1, {1, 2, 3, 4}},                         // SLONG, in the entry
      {33002, 12, 1, {1, 2, 3, 4, 5, 6, 7, 8}},            // DOUBLE, elsewhere
      {33003, 11, 3, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}},  // FLOAT x 3, elsewhere
      {33004, 8, 3, {1, 0, 2, 0, 3, 0}},                   // SSHORT x 3, elsewhere
  };
  return entries;
}

// The stored bytes of a tag of the page at dirOffset, by TIFF element size.
std::string StoredValue(const std::string &file, uint32_t dirOffset, uint16_t tag, bool big,
                        uint16_t *type, uint32_t *count) {
  static const uint32_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  for (const kemtest::DirEntry &entry : kemtest::DirEntries(file, dirOffset, big)) {
    if (entry.tag != tag) continue;
    *type = entry.type;
    *count = entry.count;
    uint32_t size = kSizes[*type] * *count;
    uint32_t at = size <= 4 ? entry.at + 8 : entry.value;
    return file.substr(at, size);
  }
  return "(missing)";
}

struct ForeignCase {
  const char *name;
  bool bigEndian;
  bool beforeData;
  bool addTag;
};

class ForeignTypes : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignTypes, WrittenBackUnchanged) {
  const ForeignCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("foreign.tif");
  TiffBuilder b(c.bigEndian);
  b.DirectoryBeforeData(c.beforeData);
  auto &p = b.AddPage().Gray8(8, 2);
  for (const ForeignEntry &e : ForeignEntries()) p.Raw(e.tag, e.type, e.count, e.bytes);
  ASSERT_TRUE(b.WriteTo(path));

  KemTiffDoc doc = OpenDoc(path, c.bigEndian, c.beforeData);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  SetTag(page, PhotometricInterpretation, KEMT_SHORT, {0});
  if (c.addTag) SetTag(page, 40000, KEMT_LONG, {1, 2, 3});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  KemTiffFree(doc);

  const std::string after = kemtest::ReadFileBytes(path);
  const uint32_t dir1 = kemtest::ReadU32(after, 4, c.bigEndian);
  for (const ForeignEntry &e : ForeignEntries()) {
    uint16_t type = 0;
    uint32_t count = 0;
    std::string value = StoredValue(after, dir1, e.tag, c.bigEndian, &type, &count);
    EXPECT_EQ(type, e.type) << e.tag;
    EXPECT_EQ(count, e.count) << e.tag;
    EXPECT_EQ(value, std::string(e.bytes.begin(), e.bytes.end())) << e.tag;
  }
  Reopened again(path);
  EXPECT_EQ(TagValue(again.page, PhotometricInterpretation), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ForeignTypes,
    ::testing::Values(ForeignCase{"in_place", false, false, false},
                      ForeignCase{"in_place_MM", true, false, false},
                      ForeignCase{"moved_MM", true, false, true},
                      ForeignCase{"before_data", false, true, false},
                      ForeignCase{"before_data_moved", false, true, true}),
    kemtest::CaseName());

} // namespace
