// Link runs: pages copied or written while a run is pending stay off the
// file's chain until the commit's one write (or for ever, after a discard);
// the commit can replace pages after the run; everything else that would
// change the chain is refused meanwhile; and copies of a document into
// itself within a run read nothing the run wrote.
#include <gtest/gtest.h>

#include "support/doc_snapshot.h"
#include "support/open_doc.h"
#include "tiff/doc_test_support.h"

namespace {

// A page as read, without its strip offsets (a copy's data lies elsewhere).
std::string WithoutOffsets(std::string page) {
  size_t at = page.find("273/");
  if (at != std::string::npos) page.erase(at, page.find(';', at) + 1 - at);
  return page;
}
std::vector<std::string> PagesOf(const std::string &path) {
  std::vector<std::string> pages = kemtest::PagesAsRead(path);
  for (std::string &page : pages) page = WithoutOffsets(page);
  return pages;
}

struct Doc {
  kemtest::TempDir dir;
  std::string path = dir.File("r.tif");
  kemtest::TiffBuilder builder;
  std::vector<std::string> before;
  KemTiffDoc doc = 0;

  explicit Doc(kemtest::TiffBuilder b) : builder(std::move(b)) {
    EXPECT_TRUE(builder.WriteTo(path));
    before = PagesOf(path);
    doc = kemtest::OpenDocument(path);
    EXPECT_NE(doc, 0u);
  }
  ~Doc() { KemTiffFree(doc); }
  std::vector<std::string> Pages() const { return PagesOf(path); }
  // The original pages in this order, 1-based.
  std::vector<std::string> Order(const std::vector<int> &pages) const {
    std::vector<std::string> out;
    for (int p : pages) out.push_back(before[size_t(p - 1)]);
    return out;
  }
};

struct RunCase {
  const char *name;
  std::vector<int> copied;  // pages copied, by their number before the run
  int32_t at;               // the first copy goes in front of this page
  int32_t replaced;         // pages after the run the commit replaces
  std::vector<int> after;   // the pages after the commit
};

class LinkRunCommit : public ::testing::TestWithParam<RunCase> {};

TEST_P(LinkRunCommit, NothingIsOnTheChainBeforeTheCommit) {
  const RunCase &c = GetParam();
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "committed");
    Doc d(kemtest::PagesDocument(4));
    ASSERT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_BEGIN, 0), 0);
    int32_t copied = 0;
    for (int page : c.copied) {
      int32_t source = page >= c.at ? page + copied : page;
      ASSERT_EQ(KemTiffPageCopy(d.doc, source, d.doc, c.at + copied, MODE_INSERT, nullptr), 0);
      ++copied;
      // The page directory counts the run; the file's chain does not lead to it.
      EXPECT_EQ(KemTiffDocPageCount(d.doc), 4 + copied);
      EXPECT_EQ(d.Pages(), d.before);
    }
    if (discard) {
      ASSERT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_DISCARD, 0), 0);
      EXPECT_EQ(d.Pages(), d.before);
      EXPECT_EQ(KemTiffDocPageCount(d.doc), 4);
    } else {
      ASSERT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_COMMIT, c.replaced), 0);
      EXPECT_EQ(d.Pages(), d.Order(c.after));
      EXPECT_EQ(KemTiffDocPageCount(d.doc), int32_t(c.after.size()));
      EXPECT_EQ(kemtest::LibtiffCheck(d.path), "");
    }
    // The document goes on as any other: a move after the run.
    ASSERT_EQ(KemTiffDocPageMove(d.doc, 1, 1, KemTiffDocPageCount(d.doc) + 1), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LinkRunCommit,
    ::testing::Values(RunCase{"Appended", {1, 2, 3}, 5, 0, {1, 2, 3, 4, 1, 2, 3}},
                      RunCase{"AtTheFront", {4, 3}, 1, 0, {4, 3, 1, 2, 3, 4}},
                      RunCase{"InTheMiddle", {1, 4}, 3, 0, {1, 2, 1, 4, 3, 4}},
                      RunCase{"ReplacingOne", {4}, 2, 1, {1, 4, 3, 4}},
                      RunCase{"ReplacingTheLastTwo", {1, 1}, 3, 2, {1, 2, 1, 1}}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

// While a run is pending only the next page of the run may be linked.
TEST(LinkRun, RefusesWhatWouldChangeTheChainMeanwhile) {
  Doc d(kemtest::PagesDocument(4));
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_COMMIT, 0), ERR_ACCESS);
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_DISCARD, 0), ERR_ACCESS);
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, 7, 0), ERR_OUT_OF_RANGE);
  ASSERT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_BEGIN, 0), 0);
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_BEGIN, 0), ERR_ACCESS);
  ASSERT_EQ(KemTiffPageCopy(d.doc, 1, d.doc, 2, MODE_INSERT, nullptr), 0);
  EXPECT_EQ(KemTiffPageCopy(d.doc, 1, d.doc, 5, MODE_INSERT, nullptr), ERR_ACCESS);  // not next
  EXPECT_EQ(KemTiffPageCopy(d.doc, 1, d.doc, 3, MODE_REPLACE, nullptr), ERR_ACCESS);
  EXPECT_EQ(KemTiffDocPageMove(d.doc, 1, 1, 4), ERR_ACCESS);
  EXPECT_EQ(KemTiffDocPageDelete(d.doc, 1, 1), ERR_ACCESS);
  // A changed read page would write its link field, or lead into the run.
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(d.doc, &page, 1, MODE_READ), 0);
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_COMMIT, 0), ERR_ACCESS);  // a page is open
  KemtTag name = KemtTagNew(285, KEMT_ASCII, TAG_WRITE);
  KemtTagSetData(name, 0, KEMT_ASCII, 0, "changed");
  KemtListInsert(KemTiffPageTags(page), name);
  EXPECT_EQ(KemTiffPageClose(page), ERR_ACCESS);
  // An unchanged page closes as ever.
  ASSERT_EQ(KemTiffPageOpen(d.doc, &page, 3, MODE_READ), 0);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  EXPECT_EQ(d.Pages(), d.before);
  // More pages replaced than follow the run: nothing is linked, the run ends.
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_COMMIT, 4), ERR_OUT_OF_RANGE);
  EXPECT_EQ(d.Pages(), d.before);
  EXPECT_EQ(KemTiffDocPageCount(d.doc), 4);
  EXPECT_EQ(KemTiffDocLinkRun(d.doc, KEMT_RUN_DISCARD, 0), ERR_ACCESS);
}

// A document whose last strip runs past the end of the file, copied into
// itself: in one run the last page's copy must not read the bytes the copy
// of the page before just appended.
TEST(LinkRun, CopiesIntoTheSameDocumentReadNothingTheRunWrote) {
  kemtest::TiffBuilder b;
  b.DirectoryBeforeData();
  for (uint32_t p = 1; p <= 3; ++p) b.AddPage().Gray8(16, 4);
  std::vector<uint8_t> bytes = b.Build();
  bytes.resize(bytes.size() - 20);  // the last strip loses 20 of its 64 bytes
  kemtest::TempDir dir;
  const std::string path = dir.File("cut.tif");
  {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  KemTiffDoc doc = kemtest::OpenDocument(path);
  ASSERT_EQ(KemTiffDocLinkRun(doc, KEMT_RUN_BEGIN, 0), 0);
  EXPECT_EQ(KemTiffPageCopy(doc, 1, doc, 4, MODE_INSERT, nullptr), 0);
  EXPECT_EQ(KemTiffPageCopy(doc, 2, doc, 5, MODE_INSERT, nullptr), 0);
  // Without the run's limit this read bytes of page 2's copy and succeeded.
  EXPECT_EQ(KemTiffPageCopy(doc, 3, doc, 6, MODE_INSERT, nullptr), ERR_SHORT_READ);
  EXPECT_EQ(KemTiffDocLinkRun(doc, KEMT_RUN_DISCARD, 0), 0);
  KemTiffFree(doc);
  // The discarded run wrote only past the old end of the file.
  const std::string now = kemtest::ReadFileBytes(path);
  ASSERT_GT(now.size(), bytes.size());
  EXPECT_EQ(now.substr(0, bytes.size()), std::string(bytes.begin(), bytes.end()));
}

}  // namespace
