// Page move and delete when a link write fails: each of the link writes fails
// in turn, and the file, its pages and the page directory stay exactly as they
// were; when putting a link back fails too, the status says so.
#include <gtest/gtest.h>

#include "support/doc_snapshot.h"
#include "tiff/doc_test_support.h"

namespace {

using kemtest::IoSlot;

struct RunCase {
  const char *name;
  int32_t first, last, destination;  // destination 0: a delete
  int64_t links;                      // the link writes it makes
};

class LinkWriteFailure : public ::testing::TestWithParam<RunCase> {};

int32_t Relink(kem::TiffDoc *doc, const RunCase &c) {
  return c.destination == 0 ? KemTiffDocPageDelete(doc->handle, c.first, c.last)
                            : KemTiffDocPageMove(doc->handle, c.first, c.last, c.destination);
}

TEST_P(LinkWriteFailure, LeavesTheDocumentAsItWas) {
  const RunCase &c = GetParam();
  const int64_t links = c.links;
  for (bool sticky : {false, true}) {
    for (int64_t failing = 1; failing <= links; ++failing) {
      SCOPED_TRACE(std::string(sticky ? "from write " : "write ") + std::to_string(failing));
      kemtest::TempDir dir;
      const std::string path = dir.File("m.tif");
      ASSERT_TRUE(kemtest::PagesDocument(4).WriteTo(path));
      const std::string bytes = kemtest::ReadFileBytes(path);
      const std::vector<std::string> pages = kemtest::PagesAsRead(path);
      kemtest::HostIoReset();
      kemtest::DocPtr doc = kemtest::NewDoc(path, 2, true);
      ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
      ASSERT_EQ(KemTiffDocPageCount(doc->handle), 4);
      const std::vector<uint32_t> directory = kemtest::Offsets(doc.get());

      kemtest::HostIoFailCall(IoSlot::Write, failing, ERR_WRITE, sticky);
      // Putting back a written link needs a write that works.
      int32_t expected = sticky && failing > 1 ? ERR_NOT_RESTORED : ERR_WRITE;
      EXPECT_EQ(Relink(doc.get(), c), expected);
      EXPECT_EQ(KemTiffError(doc->handle), expected);
      EXPECT_EQ(kemtest::Offsets(doc.get()), directory);
      if (expected == ERR_NOT_RESTORED) continue;
      // The failed write and those before it, each put back.
      EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Write), 2 * failing);
      EXPECT_EQ(kemtest::ReadFileBytes(path), bytes);
      EXPECT_EQ(kemtest::PagesAsRead(path), pages);
      EXPECT_EQ(KemTiffDocPageCount(doc->handle), 4);
      // The document is as good as before: the same operation now succeeds.
      kemtest::HostIoFailCall(IoSlot::Write, 0, 0);
      EXPECT_EQ(Relink(doc.get(), c), 0);
      doc.reset();
      EXPECT_EQ(kemtest::LibtiffCheck(path), "");
      EXPECT_EQ(kemtest::PagesAsRead(path).size(),
                c.destination == 0 ? 4 - size_t(c.last - c.first + 1) : 4u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LinkWriteFailure,
                         ::testing::Values(RunCase{"LastToFront", 4, 4, 1, 3},
                                           RunCase{"FirstToEnd", 1, 1, 5, 3},
                                           RunCase{"MiddleRunToFront", 2, 3, 1, 5},
                                           RunCase{"FrontRunToMiddle", 1, 1, 3, 5},
                                           RunCase{"FrontRunToEnd", 1, 2, 5, 3},
                                           RunCase{"DeleteMiddle", 2, 3, 0, 1},
                                           RunCase{"DeleteFirst", 1, 1, 0, 1}),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// A chain whose last page leads back to page 2 (as a move cut short may
// leave it): a move ends the chain in 0, and a move whose write fails puts
// the loop back byte for byte.
TEST(LinkWriteFailure, AChainEndingInALoopKeepsItUntilAMoveIsDone) {
  kemtest::TempDir dir;
  const std::string path = dir.File("loop.tif");
  kemtest::TiffBuilder builder = kemtest::PagesDocument(4);
  builder.Link(4, 2);
  ASSERT_TRUE(builder.WriteTo(path));
  const std::string bytes = kemtest::ReadFileBytes(path);
  for (int64_t failing = 1; failing <= 6; ++failing) {  // 6: none fails
    SCOPED_TRACE("write " + std::to_string(failing));
    ASSERT_TRUE(builder.WriteTo(path));
    kemtest::HostIoReset();
    kemtest::DocPtr doc = kemtest::NewDoc(path, 2, true);
    ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
    ASSERT_EQ(KemTiffDocPageCount(doc->handle), 4);
    kemtest::HostIoFailCall(IoSlot::Write, failing, ERR_WRITE);
    const int32_t status = KemTiffDocPageMove(doc->handle, 1, 1, 3);
    doc.reset();
    if (failing <= 5) {
      EXPECT_EQ(status, ERR_WRITE);
      EXPECT_EQ(kemtest::ReadFileBytes(path), bytes);
    } else {
      EXPECT_EQ(status, 0);
      const std::vector<uint32_t> chain = kemtest::ChainOf(kemtest::ReadFileBytes(path));
      ASSERT_EQ(chain.size(), 4u);
      EXPECT_EQ(kemtest::LibtiffCheck(path), "");  // no loop left
      EXPECT_EQ(chain, (std::vector<uint32_t>{builder.DirOffset(2), builder.DirOffset(1),
                                              builder.DirOffset(3), builder.DirOffset(4)}));
    }
  }
}

}  // namespace
