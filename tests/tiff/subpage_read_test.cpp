// KemTiffSubPageOpen: a page's SubIFDs (listed, then chained behind the last
// one listed), its Exif directory and the Interoperability directory inside
// that, each read as a page in both byte orders; and the hostile pointers
// (loops, offsets into the header or past the end, huge counts, deep
// nesting), each refused or ending the chain without a crash.
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "tiff/page_test_support.h"
#include "tiff/subdir_test_support.h"

namespace {

using kemtest::TiffBuilder;
using pagetest::BuiltDoc;

using subdirtest::kExif;
using subdirtest::kInterop;
using subdirtest::kSubIfds;
using subdirtest::LongOf;
using subdirtest::Tree;

class SubPageRead : public ::testing::TestWithParam<bool> {};

TEST_P(SubPageRead, ListedChainedAndNestedDirectoriesReadAsPages) {
  TiffBuilder b = Tree(GetParam());
  BuiltDoc built(b);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(built.doc(), &page, 1, MODE_READ), 0);
  int32_t count = -1;
  ASSERT_EQ(KemTiffSubPageCount(page, kSubIfds, &count), 0);
  EXPECT_EQ(count, 3);  // two listed, one chained behind the second
  ASSERT_EQ(KemTiffSubPageCount(page, kExif, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(KemTiffSubPageCount(page, 700, &count), 0);
  EXPECT_EQ(count, 0);

  const struct {
    int32_t index;
    uint32_t width;
    std::string data;
  } levels[] = {{0, 2, "\x07\x08"}, {1, 1, "\x09"}, {2, 1, "\x0A"}};
  for (const auto &level : levels) {
    KemTiffPage sub = 0;
    ASSERT_EQ(KemTiffSubPageOpen(page, &sub, kSubIfds, level.index, MODE_READ), 0) << level.index;
    EXPECT_EQ(LongOf(sub, 256), level.width);
    EXPECT_EQ(kemtest::ReadStream(sub, 64), level.data);
    EXPECT_EQ(KemTiffPageClose(sub), 0);
  }
  KemTiffPage sub = 0;
  EXPECT_EQ(KemTiffSubPageOpen(page, &sub, kSubIfds, 3, MODE_READ), ERR_OUT_OF_RANGE);

  // Exif, then Interoperability inside it, typed as the file has them.
  KemTiffPage exif = 0, interop = 0;
  ASSERT_EQ(KemTiffSubPageOpen(page, &exif, kExif, 0, MODE_READ), 0);
  EXPECT_EQ(LongOf(exif, 34855), 400u);
  KemtTag exposure = KemtListFind(KemTiffPageTags(exif), 33434);
  ASSERT_NE(exposure, 0u);
  uint32_t rational[2] = {};
  EXPECT_EQ(KemtTagGetData(exposure, 0, KEMT_RATIONAL, 1, rational), 0);
  EXPECT_EQ(rational[0], 1u);
  EXPECT_EQ(rational[1], 250u);
  // No image defaults in a directory that holds no image.
  EXPECT_EQ(KemtListFind(KemTiffPageTags(exif), 256), 0u);
  KemtTag shutter = KemtListFind(KemTiffPageTags(exif), 37377);
  ASSERT_NE(shutter, 0u);
  uint32_t type = 0;
  KemtTagGetType(shutter, &type);
  EXPECT_EQ(type, 10u);
  ASSERT_EQ(KemTiffSubPageOpen(exif, &interop, kInterop, 0, MODE_READ), 0);
  KemtTag index = KemtListFind(KemTiffPageTags(interop), 1);
  ASSERT_NE(index, 0u);
  char text[8] = {};
  EXPECT_EQ(KemtTagGetData(index, 0, KEMT_ASCII, 4, text), 0);
  EXPECT_STREQ(text, "R98");
  EXPECT_EQ(KemTiffPageClose(interop), 0);

  // Read only: a changed tag makes close refuse, and nothing is written.
  KemtTagSetOneLong(KemtListFind(KemTiffPageTags(exif), 34855), 800);
  EXPECT_EQ(KemTiffPageClose(exif), ERR_ACCESS);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  ASSERT_EQ(KemTiffPageOpen(built.doc(), &page, 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffSubPageOpen(page, &exif, kExif, 0, MODE_READ), 0);
  EXPECT_EQ(LongOf(exif, 34855), 400u);
  EXPECT_EQ(KemTiffSubPageOpen(exif, &sub, kInterop, 0, MODE_INSERT), ERR_ACCESS);
  EXPECT_EQ(KemTiffPageClose(exif), 0);
  EXPECT_EQ(KemTiffPageClose(page), 0);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SubPageRead, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "big" : "little"; });

// Hostile pointers: a status for the index asked, the count of what the
// chain reaches, and never a crash or a hang.
struct Hostile {
  const char *name;
  // Changes the tree after its first build (offsets known).
  void (*change)(TiffBuilder &b);
  int32_t status;  // of KemTiffSubPageOpen(page 1, SubIFDs, index)
  int32_t index;
  int32_t count;  // KemTiffSubPageCount, or its status when negative
};

const Hostile kHostile[] = {
    {"points_to_itself", [](TiffBuilder &b) { b.Page(1).Long(kSubIfds, {b.DirOffset(1)}); },
     ERR_WRONG_FORMAT, 0, ERR_WRONG_FORMAT},
    {"points_to_a_page_of_the_chain",
     [](TiffBuilder &b) { b.Page(1).Long(kSubIfds, {b.DirOffset(7)}); }, ERR_WRONG_FORMAT, 0,
     ERR_WRONG_FORMAT},
    {"into_the_header", [](TiffBuilder &b) { b.Page(1).Long(kSubIfds, {4}); }, ERR_WRONG_FORMAT, 0,
     ERR_WRONG_FORMAT},
    {"past_the_end", [](TiffBuilder &b) { b.Page(1).Long(kSubIfds, {0x7FFFFFF0}); },
     ERR_WRONG_FORMAT, 0, ERR_WRONG_FORMAT},
    {"value_listed_twice",
     [](TiffBuilder &b) {
       b.Page(1).Long(kSubIfds, {b.DirOffset(2), b.DirOffset(2)});
     },
     ERR_WRONG_FORMAT, 1, ERR_WRONG_FORMAT},
    {"huge_count",
     [](TiffBuilder &b) { b.Page(1).Pointer(kSubIfds, 4, 0x40000000, b.DirOffset(2)); },
     ERR_WRONG_FORMAT, 0, ERR_WRONG_FORMAT},
    // Too many for page open to load: the values stay in the file.
    {"values_past_the_end",
     [](TiffBuilder &b) { b.Page(1).Pointer(kSubIfds, 4, 5000, b.DirOffset(2)); }, ERR_WRONG_FORMAT,
     0, ERR_WRONG_FORMAT},
    // Chains that loop end where they would repeat a directory.
    {"chain_back_to_the_page", [](TiffBuilder &b) { b.Link(4, 1); }, ERR_OUT_OF_RANGE, 3, 3},
    {"chain_back_to_a_listed_one", [](TiffBuilder &b) { b.Link(4, 2); }, ERR_OUT_OF_RANGE, 3, 3},
    {"chain_to_itself", [](TiffBuilder &b) { b.Link(3, 3); }, ERR_OUT_OF_RANGE, 2, 2},
    {"chain_into_the_header", [](TiffBuilder &b) { b.NextRaw(4, 2); }, ERR_OUT_OF_RANGE, 3, 3},
    {"chain_past_the_end", [](TiffBuilder &b) { b.NextRaw(3, 0x7FFFFF00); }, ERR_OUT_OF_RANGE, 2,
     2},
    {"not_a_pointer_type",
     [](TiffBuilder &b) { b.Page(1).Short(kSubIfds, {uint32_t(b.DirOffset(2) & 0xFFFF)}); },
     ERR_NO_TAG, 0, 0},
};

class SubPageHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(SubPageHostile, RefusedOrEndedWithoutHarm) {
  const Hostile &c = GetParam();
  for (bool big : {false, true}) {
    TiffBuilder b = Tree(big);
    // Twice: a change of size moves the directories the first one named.
    for (int pass = 0; pass < 2; ++pass) {
      subdirtest::Repoint(b);
      c.change(b);
      b.Build();
    }
    BuiltDoc built(b);
    KemTiffPage page = 0, sub = 0;
    ASSERT_EQ(KemTiffPageOpen(built.doc(), &page, 1, MODE_READ), 0);
    // The page chain is walked first, so that a pointer to page 2 is known.
    ASSERT_EQ(KemTiffDocPageCount(built.doc()), 2);
    int32_t count = 0;
    int32_t status = KemTiffSubPageCount(page, kSubIfds, &count);
    EXPECT_EQ(status < 0 ? status : count, c.count) << (big ? "big" : "little");
    EXPECT_EQ(KemTiffSubPageOpen(page, &sub, kSubIfds, c.index, MODE_READ), c.status);
    EXPECT_EQ(KemTiffPageClose(page), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubPageHostile, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

// Each level's SubIFD pointing to the next: eight levels open, the ninth is
// refused, whatever the file says.
TEST(SubPageNesting, DepthIsBounded) {
  TiffBuilder b(false);
  b.AddPage().Gray8(1, 1).Long(kSubIfds, {0});
  for (int level = 1; level <= 9; ++level) b.AddPage().Gray8(1, 1).Long(kSubIfds, {0});
  for (uint32_t p = 1; p <= 10; ++p) b.Link(p, 0);
  b.Build();
  for (uint32_t p = 1; p < 10; ++p) b.Page(p).Long(kSubIfds, {b.DirOffset(p + 1)});
  b.Build();
  BuiltDoc built(b);
  std::vector<KemTiffPage> open(1);
  ASSERT_EQ(KemTiffPageOpen(built.doc(), &open[0], 1, MODE_READ), 0);
  for (int level = 1; level <= 8; ++level) {
    KemTiffPage sub = 0;
    ASSERT_EQ(KemTiffSubPageOpen(open.back(), &sub, kSubIfds, 0, MODE_READ), 0) << level;
    open.push_back(sub);
  }
  KemTiffPage sub = 0;
  EXPECT_EQ(KemTiffSubPageOpen(open.back(), &sub, kSubIfds, 0, MODE_READ), ERR_WRONG_FORMAT);
  for (auto it = open.rbegin(); it != open.rend(); ++it) EXPECT_EQ(KemTiffPageClose(*it), 0);
}

}  // namespace
