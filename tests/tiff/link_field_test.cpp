// The link field of a page: the one rule by which the directory walk, page
// close and page move find the four bytes that lead to the next page.
#include <gtest/gtest.h>

#include "tiff/doc_test_support.h"

namespace {

using kemtest::DocPtr;

struct LinkCase {
  const char *name;
  uint32_t directory;  // page 1's directory offset
  int64_t entries;     // its entry count; -1: not known
  int64_t fileEnd;
  bool usable;
  uint64_t position;
};

class LinkFieldOfPage : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkFieldOfPage, LiesWhollyInTheFileOrIsRefused) {
  const LinkCase &c = GetParam();
  kemtest::TempDir dir;
  DocPtr doc = kemtest::NewDoc(dir.File("unused.tif"));
  ASSERT_EQ(kem::TiffFindDirectoryTags(doc.get()), 0);
  doc->fileEnd = c.fileEnd;
  ASSERT_EQ(kem::TagSetData(doc->pageOffsets, 1, kem::LONG, 1, &c.directory), 0);
  if (c.entries >= 0) {
    uint16_t entries = uint16_t(c.entries);
    ASSERT_EQ(kem::TagSetData(doc->pageEntryCounts, 1, kem::SHORT, 1, &entries), 0);
  }
  ASSERT_EQ(kem::TiffFindDirectoryTags(doc.get()), 0); // the tags as set, read back
  uint64_t position = 0;
  EXPECT_EQ(kem::TiffLinkFieldOfPage(doc.get(), 1, &position), c.usable);
  if (c.usable) {
    EXPECT_EQ(position, c.position);
  }
  // Page 0 stands for the header, whose field always lies at offset 4.
  EXPECT_TRUE(kem::TiffLinkFieldOfPage(doc.get(), 0, &position));
  EXPECT_EQ(position, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LinkFieldOfPage,
    ::testing::Values(LinkCase{"Ordinary", 8, 2, 100, true, 8 + 2 + 24},
                      LinkCase{"EndsAtTheFileEnd", 8, 2, 38, true, 34},
                      LinkCase{"StraddlesTheFileEnd", 8, 2, 37, false, 0},
                      LinkCase{"NegativeEntryCount", 200, 0xFFF0, 1000, false, 0},
                      LinkCase{"EntryCountNotKnown", 8, -1, 100, false, 0},
                      LinkCase{"DirectoryInsideHeader", 4, 1, 100, false, 0},
                      LinkCase{"DirectoryPastTheEnd", 0x80000000u, 0, 0x7FFFFFFF, false, 0},
                      LinkCase{"DirectoryAbove2G", 0x80000000u, 0, 0x90000000, true, 0x80000002u},
                      LinkCase{"FieldNear4G", 0xFFFFFFF0u, 1, 0x100000100, true, 0xFFFFFFFEu}),
    [](const auto &info) { return std::string(info.param.name); });

// A document of `pages` pages whose last page has entry count -1 (its next
// field would lie 10 bytes in front of the directory, inside the page
// before), open for writing; *bytes receives the file as written.
DocPtr LastPageCountNegative(const std::string &path, uint32_t pages, std::vector<uint8_t> *bytes) {
  kemtest::TiffBuilder b = kemtest::PagesDocument(pages);
  *bytes = b.Build();
  (*bytes)[b.DirOffset(pages)] = 0xFF;
  (*bytes)[b.DirOffset(pages) + 1] = 0xFF;
  EXPECT_TRUE(kemtest::WriteFileBytes(path, bytes->data(), bytes->size()));
  DocPtr doc = kemtest::NewDoc(path, 2);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), int32_t(pages));
  return doc;
}

// A page whose entry count is negative has no link field: a page inserted
// after it is refused instead of being linked through bytes in front of
// that directory.
TEST(LinkField, InsertAfterAPageWithNegativeEntryCountWritesNoLink) {
  kemtest::TempDir dir;
  const std::string path = dir.File("w.tif");
  std::vector<uint8_t> bytes;
  DocPtr doc = LastPageCountNegative(path, 2, &bytes);

  kem::TiffPage *page = nullptr;
  ASSERT_EQ(kem::TiffPageOpen(doc.get(), 3, MODE_INSERT, &page), 0);
  EXPECT_EQ(kem::TiffPageClose(page), ERR_SEEK);
  kem::TiffDocClose(doc.get());
  std::string after = kemtest::ReadFileBytes(path);
  ASSERT_GE(after.size(), bytes.size());
  EXPECT_EQ(after.substr(0, bytes.size()), std::string(bytes.begin(), bytes.end()))
      << "no byte of the file as it was is rewritten";
}

// A move borrows the last page's link field to keep every page on the chain;
// where that field cannot be used (a negative entry count), the move is
// refused before anything is written rather than done in an order that
// drops pages for an instant.
TEST(LinkField, AMoveNeedsTheLastPagesLinkField) {
  kemtest::TempDir dir;
  const std::string path = dir.File("m.tif");
  std::vector<uint8_t> bytes;
  DocPtr doc = LastPageCountNegative(path, 4, &bytes);
  EXPECT_EQ(KemTiffDocPageMove(doc->handle, 1, 1, 3), ERR_OUT_OF_RANGE);
  EXPECT_EQ(kemtest::ReadFileBytes(path), std::string(bytes.begin(), bytes.end()));
  // A delete needs only the link before its run.
  EXPECT_EQ(KemTiffDocPageDelete(doc->handle, 2, 2), 0);
}

}  // namespace
