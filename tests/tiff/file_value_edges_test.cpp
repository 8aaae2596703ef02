// Values whose file form the tag model cannot hold, and what page open and
// close do with them:
//   - an ASCII value without its terminating zero stays in the file
//     (TAG_DEFERRED), so that no character is lost when it is read or when
//     its page's directory is rewritten; a terminated one is loaded;
//   - a value left in the file that claims bytes past the end of the file
//     does not keep the page's close from appending a directory there.
// Both byte orders, both layouts.
#include <gtest/gtest.h>

#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

constexpr uint32_t kAdded = 65100;

std::vector<uint8_t> Text(const char *text, size_t size) {
  return std::vector<uint8_t>(text, text + size);
}

// The value of a tag: loaded values through KemtTagGetData, values left in
// the file through KemTiffPageGetData (raw bytes).
std::string Value(KemTiffPage page, uint32_t number, bool *deferred) {
  KemtTag tag = PageTag(page, number);
  uint32_t count = 0, flags = 0;
  KemtTagGetCount(tag, &count);
  KemtTagGetFlags(tag, &flags);
  *deferred = (flags & TAG_DEFERRED) != 0;
  std::string value(count, '?');
  int32_t status = *deferred ? KemTiffPageGetData(page, tag, 0, KEMT_BYTE, count, value.data())
                             : KemtTagGetData(tag, 0, KEMT_ASCII, count, value.data());
  return status == 0 ? value : "status " + std::to_string(status);
}

class FileValueEdges : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  bool big() const { return std::get<0>(GetParam()); }
  bool beforeData() const { return std::get<1>(GetParam()); }

  // Page 1 of the file at path gets the private LONGs 7 8 9 and is closed:
  // its directory is rewritten.
  void AddPrivateTag(const std::string &path) {
    KemTiffDoc doc = OpenDoc(path, big(), beforeData());
    ASSERT_NE(doc, 0u);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    SetTag(page, kAdded, KEMT_LONG, {7, 8, 9});
    EXPECT_EQ(KemTiffPageClose(page), 0);
    KemTiffFree(doc);
  }
};

TEST_P(FileValueEdges, UnterminatedTextKeepsEveryCharacter) {
  kemtest::TempDir dir;
  const std::string path = dir.File("text.tif");
  kemtest::TiffBuilder b(big());
  b.AddPage().Gray8(8, 2).Raw(305, 2, 3, Text("abc", 3)).Raw(306, 2, 7, Text("abcdefg", 7));
  b.Page(1).Raw(270, 2, 3, Text("ok\0", 3));
  ASSERT_TRUE(b.WriteTo(path));
  struct Expected {
    uint32_t tag;
    std::string value;
    bool deferred;
  };
  const Expected expected[] = {
      {305, "abc", true}, {306, "abcdefg", true}, {270, std::string("ok\0", 3), false}};
  auto check = [&](const char *when, uint32_t mode) {
    KemTiffDoc doc = OpenDoc(path, big(), beforeData());
    ASSERT_NE(doc, 0u);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, mode), 0) << when;
    for (const Expected &e : expected) {
      bool deferred = false;
      EXPECT_EQ(Value(page, e.tag, &deferred), e.value) << when << ", tag " << e.tag;
      EXPECT_EQ(deferred, e.deferred) << when << ", tag " << e.tag;
      EXPECT_EQ(TagCount(page, e.tag), e.value.size()) << when << ", tag " << e.tag;
    }
    KemTiffPageClose(page);
    KemTiffFree(doc);
  };
  check("raw", MODE_READ | MODE_RAW);
  check("corrected", MODE_READ);

  // The directory rewritten for another tag: the text goes back as it was.
  AddPrivateTag(path);
  check("after a rewrite", MODE_READ | MODE_RAW);
  Reopened reopened(path);
  EXPECT_EQ(TagCount(reopened.page, kAdded), 3u);
}

TEST_P(FileValueEdges, ValuePastTheEndDoesNotStopAClose) {
  kemtest::TempDir dir;
  const std::string path = dir.File("past-end.tif");
  kemtest::TiffBuilder b(big());
  // An UNDEFINED value of 1 GiB from offset 8, in a file of a few hundred bytes.
  b.AddPage().Gray8(8, 2).Pointer(65020, 7, 0x40000000, 8);
  ASSERT_TRUE(b.WriteTo(path));
  AddPrivateTag(path);

  Reopened reopened(path);
  EXPECT_EQ(TagCount(reopened.page, kAdded), 3u);
  EXPECT_EQ(TagValue(reopened.page, kAdded, 2), 9u);
  EXPECT_EQ(TagCount(reopened.page, 65020), 0x40000000u);
  uint32_t offset = 0;  // where the value lies, as stored
  EXPECT_EQ(KemtTagGetOneLong(PageTag(reopened.page, 65020), &offset), 0);
  EXPECT_EQ(offset, 8u);
  std::string strip(16, '\0');
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = char(i);
  EXPECT_EQ(ReadStrips(reopened.page), std::vector<std::string>{strip});
}

INSTANTIATE_TEST_SUITE_P(Orders, FileValueEdges,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) ? "MM" : "II") +
                                  (std::get<1>(info.param) ? "DirectoryBeforeData"
                                                           : "DirectoryAfterData");
                         });

}  // namespace
