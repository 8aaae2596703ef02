// Page open on hostile directories whose entries all name the same bytes of
// the file: what the library allocates stays within a small multiple of the
// file's size plus a constant, measured with the memory layer's byte counter;
// the values past the page's budget stay in the file and read back whole.
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tiff/page_test_support.h"

namespace {

using kemtest::TiffBuilder;

struct HostileCase {
  const char *name;
  uint16_t type;
  uint32_t count;    // elements of each entry's value
  uint32_t entries;  // entries that name the page's strip
};

class PageOpenMemory : public ::testing::TestWithParam<HostileCase> {};

TEST_P(PageOpenMemory, StaysWithinAMultipleOfTheFileSize) {
  const HostileCase &c = GetParam();
  TiffBuilder b;
  // A 16 KB strip at offset 8 (the builder puts data first), and entries
  // whose values all lie in it.
  auto &page = b.AddPage().Gray8(128, 128);
  for (uint32_t i = 0; i < c.entries; ++i) page.Pointer(uint16_t(10000 + i), c.type, c.count, 8);
  pagetest::BuiltDoc doc(b);
  ASSERT_NE(doc.doc(), 0u);
  const int64_t fileSize = int64_t(kemtest::ReadFileBytes(doc.path()).size());

  const int64_t before = kem::testing::AllocatedBytes();
  KemTiffPage opened = 0;
  ASSERT_EQ(KemTiffPageOpen(doc.doc(), &opened, 1, MODE_READ), 0);
  const int64_t allocated = kem::testing::AllocatedBytes() - before;
  // Before the budget these files cost over 2,000 times their size.
  EXPECT_LE(allocated, 16 * fileSize + (int64_t{4} << 20)) << "file of " << fileSize << " bytes";

  // Every entry is there; the last ones stayed in the file and read back as
  // the strip's bytes.
  KemtList tags = KemTiffPageTags(opened);
  KemtTag last = KemtListFind(tags, 10000 + c.entries - 1);
  ASSERT_NE(last, 0u);
  uint32_t flags = 0;
  KemtTagGetFlags(last, &flags);
  EXPECT_NE(flags & TAG_DEFERRED, 0u);
  std::string bytes(16384, '\0');
  ASSERT_EQ(KemTiffPageGetData(opened, last, 0, KEMT_BYTE, 16384, bytes.data()), 0);
  for (uint32_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(uint8_t(bytes[i]), i & 0xFF) << i;
  EXPECT_EQ(KemTiffPageClose(opened), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PageOpenMemory,
    ::testing::Values(HostileCase{"Bytes", kemtest::kTypeByte, 16384, 4000},
                      HostileCase{"Shorts", kemtest::kTypeShort, 8192, 4000},
                      HostileCase{"Rationals", kemtest::kTypeRational, 2048, 10000}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return info.param.name; });

}  // namespace
