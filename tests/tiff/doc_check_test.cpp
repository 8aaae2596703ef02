// The debug check of a document: a document broken behind the driver's back
// stops the next export with a message naming the invariant. The check is
// compiled into the sanitizer and fuzz builds only; elsewhere these tests
// are skipped.
#include <gtest/gtest.h>

#include <functional>

#include "doc_test_support.h"
#include "support/case_name.h"
#include "tiff/tiff_doc_check.h"

namespace {

using kemtest::DocPtr;

struct Breakage {
  const char *name;
  uint32_t pageMode; // the mode of the page left open; kNoPage: none
  std::function<void(kem::TiffDoc *, kem::TiffPage *)> breakIt;
  const char *message;
};

constexpr uint32_t kNoPage = 0xFFFFFFFF;

const Breakage kBreakages[] = {
    {"DirectoryAndItsTagsDisagree", kNoPage,
     [](kem::TiffDoc *doc, kem::TiffPage *) { doc->directory.offsets[2] += 2; },
     "PageOffsetsTag holds the directory's offsets"},
    {"DirectoryLongerThanItsTags", kNoPage,
     [](kem::TiffDoc *doc, kem::TiffPage *) { --doc->directory.entryCountCount; },
     "published tags hold as many elements as the directory"},
    {"OpenListLinkBroken", MODE_READ,
     [](kem::TiffDoc *, kem::TiffPage *page) { page->link.next->prev = page->link.prev; },
     "each link's next leads back to it"},
    {"PageOnAnotherDocument", MODE_READ,
     [](kem::TiffDoc *, kem::TiffPage *page) { page->doc = nullptr; },
     "on its own document's open list"},
    {"PageReadWhileWritten", MODE_INSERT,
     [](kem::TiffDoc *, kem::TiffPage *page) { page->read.stripIndex = 0; },
     "a page being written is not read"},
    {"PageWrittenWhileRead", MODE_READ,
     [](kem::TiffDoc *, kem::TiffPage *page) { page->write.totalBytes = 10; },
     "a page being read is not written"},
    {"LinkRunRecordedWhileNonePending", kNoPage,
     [](kem::TiffDoc *doc, kem::TiffPage *) { doc->run.count = 1; },
     "nothing recorded while none is pending"},
};

class DocumentCheckCatches : public ::testing::TestWithParam<Breakage> {};

TEST_P(DocumentCheckCatches, ABrokenDocumentAtTheNextExport) {
#if !KEMTIFFN_CHECK_INVARIANTS
  GTEST_SKIP() << "the document check is compiled into the sanitizer and fuzz builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Breakage &c = GetParam();
  kemtest::TempDir dir;
  kemtest::TiffBuilder b = kemtest::PagesDocument(3);
  const std::string path = dir.File("checked.tif");
  ASSERT_TRUE(b.WriteTo(path));
  DocPtr doc = kemtest::NewDoc(path);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  ASSERT_EQ(KemTiffDocPageCount(doc->handle), 3);
  KemTiffPage pageHandle = 0;
  if (c.pageMode != kNoPage) {
    ASSERT_EQ(KemTiffPageOpen(doc->handle, &pageHandle, 2, c.pageMode), 0);
  }
  kem::TiffPage *page = kem::TiffPageFromHandle(pageHandle);
  ASSERT_EQ(kem::TiffDocBrokenInvariant(doc.get()), nullptr) << "the document holds before";
  // Broken in the child only: the document here stays whole.
  EXPECT_DEATH(
      {
        c.breakIt(doc.get(), page);
        KemTiffDocPageCount(doc->handle);
      },
      c.message);
  if (pageHandle != 0) KemTiffPageClose(pageHandle);
#endif
}

INSTANTIATE_TEST_SUITE_P(Invariants, DocumentCheckCatches, ::testing::ValuesIn(kBreakages),
                         kemtest::CaseName());

} // namespace
