// KemTiffPageCopy with sub-directories: SubIFDs (listed and chained), Exif
// and the Interoperability directory inside it copied whole into either byte
// order, nothing dropped; loops cut in the copy; pointers that lead nowhere
// and directories that share one strip many times left out and reported; a
// MakerNote reported unless it counts its offsets from its own start; and
// failing allocations and writes that leave the destination as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tiff/page_copy_failures.h"
#include "tiff/page_test_support.h"
#include "tiff/subdir_test_support.h"
#include "tiff/write_test_support.h"

namespace {

using kemtest::TiffBuilder;
using namespace subdirtest;

struct Orders {
  const char *name;
  bool srcBig, dstBig;
};

class PageCopySubdirs : public ::testing::TestWithParam<Orders> {};

// The bytes of a value left in the file, as the document stores them.
std::vector<uint8_t> FileBytes(KemTiffPage page, uint32_t number, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  KemtTag tag = KemtListFind(KemTiffPageTags(page), number);
  EXPECT_EQ(KemTiffPageGetData(page, tag, 0, KEMT_BYTE, size, bytes.data()), 0);
  return bytes;
}

TEST_P(PageCopySubdirs, TreeCopiedWholeInEitherOrder) {
  const Orders &c = GetParam();
  kemtest::TempDir dir;
  ASSERT_TRUE(Tree(c.srcBig).WriteTo(dir.File("src.tif")));
  KemTiffDoc src = writetest::OpenDoc(dir.File("src.tif"), c.srcBig);
  KemTiffDoc dst = writetest::OpenDoc(dir.File("dst.tif"), c.dstBig);
  for (int32_t p = 1; p <= 2; ++p) {
    uint32_t dropped = 99;
    ASSERT_EQ(KemTiffPageCopy(src, p, dst, p, MODE_INSERT, &dropped), 0);
    EXPECT_EQ(dropped, 0u);
  }
  KemTiffFree(src);
  KemTiffFree(dst);

  const std::string bytes = kemtest::ReadFileBytes(dir.File("dst.tif"));
  pagetest::BuiltDoc copy(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_EQ(KemTiffDocPageCount(copy.doc()), 2);
  KemTiffPage page = 0, sub = 0;
  ASSERT_EQ(KemTiffPageOpen(copy.doc(), &page, 1, MODE_READ), 0);
  // Still two listed, the third chained behind the second.
  KemtTag pointer = KemtListFind(KemTiffPageTags(page), kSubIfds);
  uint32_t listed = 0;
  KemtTagGetCount(pointer, &listed);
  EXPECT_EQ(listed, 2u);
  int32_t count = 0;
  ASSERT_EQ(KemTiffSubPageCount(page, kSubIfds, &count), 0);
  ASSERT_EQ(count, 3);
  const char *levels[] = {"\x07\x08", "\x09", "\x0A"};
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(KemTiffSubPageOpen(page, &sub, kSubIfds, i, MODE_READ), 0);
    EXPECT_EQ(kemtest::ReadStream(sub, 64), levels[i]);
    KemTiffPageClose(sub);
  }
  KemTiffPage exif = 0;
  ASSERT_EQ(KemTiffSubPageOpen(page, &exif, kExif, 0, MODE_READ), 0);
  EXPECT_EQ(LongOf(exif, 34855), 400u);
  uint32_t rational[2] = {};
  KemtTagGetData(KemtListFind(KemTiffPageTags(exif), 33434), 0, KEMT_RATIONAL, 1, rational);
  EXPECT_EQ(rational[1], 250u);
  // A signed rational in the destination's order.
  std::vector<uint8_t> shutter = FileBytes(exif, 37377, 8);
  const std::vector<uint8_t> big{0xFF, 0xFF, 0xFF, 0xF6, 0, 0, 0, 1},
      little{0xF6, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  EXPECT_EQ(shutter, c.dstBig ? big : little);
  ExpectInterop(exif);
  KemTiffPageClose(exif);
  KemTiffPageClose(page);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PageCopySubdirs,
                         ::testing::Values(Orders{"II_to_II", false, false},
                                           Orders{"II_to_MM", false, true},
                                           Orders{"MM_to_II", true, false},
                                           Orders{"MM_to_MM", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A page copied into its own document: every level reads only what the file
// held when the copy began, and the copy's tree reads as its source's.
TEST(PageCopySubdirsSameDocument, TreeCopiedIntoItsOwnDocument) {
  kemtest::TempDir dir;
  ASSERT_TRUE(Tree(false).WriteTo(dir.File("tree.tif")));
  KemTiffDoc doc = writetest::OpenDoc(dir.File("tree.tif"));
  uint32_t dropped = 99;
  ASSERT_EQ(KemTiffPageCopy(doc, 1, doc, 3, MODE_INSERT, &dropped), 0);
  EXPECT_EQ(dropped, 0u);
  for (int32_t p : {1, 3}) {
    KemTiffPage page = 0, exif = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, p, MODE_READ), 0);
    int32_t count = 0;
    EXPECT_EQ(KemTiffSubPageCount(page, kSubIfds, &count), 0);
    EXPECT_EQ(count, 3) << p;
    ASSERT_EQ(KemTiffSubPageOpen(page, &exif, kExif, 0, MODE_READ), 0);
    ExpectInterop(exif);
    KemTiffPageClose(exif);
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
}

// Sources the copy must not follow as they are.
struct Odd {
  const char *name;
  void (*change)(TiffBuilder &b);
  uint32_t dropped;
  int32_t subIfds;  // directories the copy's SubIFDs reach
};

// 200 SubIFDs that all name the 40000-byte strip of the page: copied, they
// would take eight megabytes out of a file of sixty kilobytes.
void SharedStrip(TiffBuilder &b) {
  constexpr uint32_t kLevels = 200;
  if (b.PageCount() != kLevels + 1) {
    b = TiffBuilder(false);
    b.AddPage().Gray8(200, 200).Long(kSubIfds, std::vector<uint32_t>(kLevels, 0));
    for (uint32_t p = 2; p <= kLevels + 1; ++p) b.AddPage().Gray8(1, 1);
    for (uint32_t p = 1; p <= kLevels + 1; ++p) b.Link(p, 0);
  }
  b.Build();
  std::vector<uint32_t> offsets;
  for (uint32_t p = 2; p <= kLevels + 1; ++p) {
    b.Page(p).Long(256, {200}).Long(257, {200}).Long(273, {b.StripOffset(1, 0)}).Long(279, {40000});
    offsets.push_back(b.DirOffset(p));
  }
  b.Page(1).Long(kSubIfds, offsets);
}

void MakerNote(TiffBuilder &b, const std::string &head) {
  std::vector<uint8_t> bytes(24, 0x11);
  std::copy(head.begin(), head.end(), bytes.begin());
  b.Page(5).Raw(37500, kUndefinedType, uint32_t(bytes.size()), bytes);
}

const Odd kOdd[] = {
    {"chain_loops_back", [](TiffBuilder &b) { b.Link(4, 2); }, 0, 3},
    {"pointer_into_the_header", [](TiffBuilder &b) { b.Page(1).Long(kSubIfds, {4}); },
     KEMT_DROPPED_SUBIFDS, 0},
    {"nested_pointer_past_the_end", [](TiffBuilder &b) { b.Page(5).Long(kInterop, {0x7FFFFFF0}); },
     KEMT_DROPPED_OTHER_IFD, 3},
    {"exif_values_past_the_end",
     [](TiffBuilder &b) { b.Page(5).Pointer(700, kemtest::kTypeLong, 3000, 0x7FFFFF00); },
     KEMT_DROPPED_EXIF, 3},
    {"directories_share_one_strip", SharedStrip, KEMT_DROPPED_SUBIFDS, 0},
    {"maker_note_of_its_own", [](TiffBuilder &b) { MakerNote(b, std::string("Nikon\0\2", 7)); }, 0,
     3},
    {"maker_note_counting_from_the_file", [](TiffBuilder &b) { MakerNote(b, "Canon"); },
     KEMT_DROPPED_MAKERNOTE, 3},
};

class PageCopySubdirsOdd : public ::testing::TestWithParam<Odd> {};

TEST_P(PageCopySubdirsOdd, LeftOutOrCutAndReported) {
  const Odd &c = GetParam();
  kemtest::TempDir dir;
  TiffBuilder b = Tree(false);
  // Twice: the change moves directories, and the pointers follow them.
  for (int pass = 0; pass < 2; ++pass) {
    if (b.PageCount() == 7) Repoint(b);
    c.change(b);
    b.Build();
  }
  ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));
  KemTiffDoc src = writetest::OpenDoc(dir.File("src.tif"));
  KemTiffDoc dst = writetest::OpenDoc(dir.File("dst.tif"));
  uint32_t dropped = 99;
  ASSERT_EQ(KemTiffPageCopy(src, 1, dst, 1, MODE_INSERT, &dropped), 0);
  EXPECT_EQ(dropped, c.dropped);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(dst, &page, 1, MODE_READ), 0);
  int32_t count = -1;
  ASSERT_EQ(KemTiffSubPageCount(page, kSubIfds, &count), 0);
  EXPECT_EQ(count, c.subIfds);
  if (count > 0) {
    // The copy's chain ends: its last directory's next field is 0.
    KemTiffPage last = 0;
    ASSERT_EQ(KemTiffSubPageOpen(page, &last, kSubIfds, count - 1, MODE_READ), 0);
    EXPECT_EQ(kem::TiffPageFromHandle(last)->sub.next, 0u);
    KemTiffPageClose(last);
  }
  KemTiffPageClose(page);
  KemTiffFree(src);
  KemTiffFree(dst);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageCopySubdirsOdd, ::testing::ValuesIn(kOdd),
                         [](const auto &info) { return std::string(info.param.name); });

// A failure anywhere in the copy of the tree leaves the destination's pages
// as they were: the directories written before it are reached by nothing.
class PageCopySubdirFailures : public writetest::PageCopyFailureTest {
 protected:
  TiffBuilder Source() override { return Tree(false); }
  void CheckCopied() override {
    KemTiffPage page = 0;
    int32_t count = 0;
    EXPECT_EQ(KemTiffPageOpen(dst, &page, 2, MODE_READ), 0);
    EXPECT_EQ(KemTiffSubPageCount(page, kSubIfds, &count), 0);
    EXPECT_EQ(count, 3);
    KemTiffPageClose(page);
  }
};

TEST_F(PageCopySubdirFailures, NoMemoryAnywhereLosesNothing) {
  EXPECT_GT(EachAllocationFailing(), 20);
}

TEST_F(PageCopySubdirFailures, FailedWriteAnywhereLosesNothing) {
  EXPECT_GT(EachWriteFailing(), 10);
}

}  // namespace
