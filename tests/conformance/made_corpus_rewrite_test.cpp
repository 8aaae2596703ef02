// Files made at test time by other programs (made_corpus.h), changed by this
// library the way a host changes them, each change followed by libtiff
// reading every page with the same raw bytes and tiffdump finding the change
// (and every entry as this library reads it, as in made_corpus_test.cpp):
//   1. a tag changed in place: page 1's XResolution becomes 123/4;
//   2. a tag added, so that the last page's directory grows (and moves
//      unless it ends the file): a private LONG array;
//   3. on files of several pages, page 1 moved to the end, then the new
//      page 1 deleted.
// Both layouts of written directories.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "kemtiffn.h"
#include "support/entry_conformance.h"
#include "support/made_corpus.h"
#include "support/open_doc.h"
#include "support/temp_dir.h"
#include "support/tiff_snapshot.h"

namespace {

constexpr uint32_t kXResolution = 282;
constexpr uint32_t kPrivateTag = 65100;

struct Outcome {
  int files = 0, inPlace = 0, added = 0, moved = 0, directoriesMoved = 0;
  std::vector<std::string> left;  // files left out, and why
};

// The directory entry of tag on page (1-based) as tiffdump lists it.
const kemtest::DumpEntry *Listed(const kemtest::DumpListing &listing, size_t page, uint32_t tag) {
  if (page == 0 || page > listing.directories.size()) return nullptr;
  for (const kemtest::DumpEntry &e : listing.directories[page - 1].entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// libtiff reads the file without an error, with exactly these pages.
void ExpectPages(const std::string &path, const std::vector<kemtest::RawUnits> &pages,
                 const std::string &step) {
  const kemtest::LibtiffPages read = kemtest::LibtiffRawUnits(path);
  ASSERT_TRUE(read.opened) << step << ": libtiff cannot open the file";
  EXPECT_EQ(read.firstError, "") << step;
  ASSERT_EQ(read.pages.size(), pages.size()) << step;
  for (size_t p = 0; p < pages.size(); ++p)
    EXPECT_TRUE(read.pages[p] == pages[p]) << step << ": page " << p + 1 << "'s data differs";
}

class MadeCorpusRewrite : public ::testing::TestWithParam<bool> {
 protected:
  KemTiffDoc Open(const std::string &path) {
    kemtest::DocSettings settings;
    settings.beforeData = GetParam();
    return kemtest::OpenDocument(path, settings);
  }

  // Closes the page and the document; then the file is compared.
  void Finish(KemTiffDoc doc, KemTiffPage page, const std::string &step) {
    if (page != 0) {
      EXPECT_EQ(KemTiffPageClose(page), 0) << step;
    }
    KemTiffFree(doc);
  }

  void Rewrite(const std::string &path, const std::string &name, Outcome *outcome);

  kemtest::DifferenceTable table_;
  kemtest::ConformanceTally tally_;
};

void MadeCorpusRewrite::Rewrite(const std::string &path, const std::string &name,
                                Outcome *outcome) {
  const kemtest::LibtiffPages original = kemtest::LibtiffRawUnits(path);
  if (!original.opened || !original.firstError.empty() || original.pages.empty()) {
    outcome->left.push_back(name + " (libtiff reports " + original.firstError + ")");
    return;
  }
  ++outcome->files;
  const std::vector<kemtest::RawUnits> &before = original.pages;
  const size_t pages = before.size();

  // 1. A RATIONAL changed in place.
  {
    KemTiffDoc doc = Open(path);
    ASSERT_NE(doc, 0u);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    KemtTag resolution = KemtListFind(KemTiffPageTags(page), kXResolution);
    if (resolution != 0) {
      const uint32_t value[2] = {123, 4};
      ASSERT_EQ(KemtTagSetData(resolution, 0, KEMT_RATIONAL, 1, value), 0);
      ++outcome->inPlace;
    }
    Finish(doc, page, "XResolution changed");
    ExpectPages(path, before, "XResolution changed");
    if (resolution != 0) {
      const kemtest::DumpListing listing = kemtest::TiffdumpListing(path);
      const kemtest::DumpEntry *e = Listed(listing, 1, kXResolution);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value, "30.75");
    }
  }

  // 2. A tag added to the last page.
  {
    const uint64_t was = kemtest::TiffdumpListing(path).directories.back().offset;
    KemTiffDoc doc = Open(path);
    ASSERT_NE(doc, 0u);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, int32_t(pages), MODE_READ), 0);
    KemtTag added = KemtTagNew(kPrivateTag, KEMT_LONG, TAG_WRITE);
    const uint32_t values[3] = {7, 8, 0x01020304};
    ASSERT_EQ(KemtTagSetData(added, 0, KEMT_LONG, 3, values), 0);
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(page), added), 0);
    Finish(doc, page, "tag added");
    ExpectPages(path, before, "tag added");
    const kemtest::DumpListing listing = kemtest::TiffdumpListing(path);
    const kemtest::DumpEntry *e = Listed(listing, pages, kPrivateTag);
    ASSERT_NE(e, nullptr) << "tiffdump does not list the added tag";
    EXPECT_EQ(e->value, "7 8 16909060");
    ++outcome->added;
    if (listing.directories.back().offset != was) ++outcome->directoriesMoved;
  }

  // 3. Page 1 moved to the end, then the new page 1 deleted.
  if (pages >= 2) {
    KemTiffDoc doc = Open(path);
    ASSERT_NE(doc, 0u);
    ASSERT_EQ(KemTiffDocPageMove(doc, 1, 1, int32_t(pages) + 1), 0);
    Finish(doc, 0, "page moved");
    std::vector<kemtest::RawUnits> moved(before.begin() + 1, before.end());
    moved.push_back(before[0]);
    ExpectPages(path, moved, "page 1 moved to the end");

    doc = Open(path);
    ASSERT_NE(doc, 0u);
    ASSERT_EQ(KemTiffDocPageDelete(doc, 1, 1), 0);
    Finish(doc, 0, "page deleted");
    moved.erase(moved.begin());
    ExpectPages(path, moved, "page 1 deleted");
    ++outcome->moved;
  }
  kemtest::CheckFile(path, name, table_, &tally_);
}

TEST_P(MadeCorpusRewrite, LibtiffReadsEveryPageAfterEveryChange) {
  if (kemtest::TiffdumpProgram().empty())
    GTEST_SKIP() << "tiffdump (libtiff-tools) is not installed";
  if (!kemtest::HaveLibtiff()) GTEST_SKIP() << "libtiff was not found for the tests";
  kemtest::TempDir dir;
  const kemtest::MadeCorpus corpus = kemtest::MakeCorpus(dir.path());
  for (const std::string &missing : corpus.missing) std::printf("not made: %s\n", missing.c_str());
  if (corpus.files.empty()) GTEST_SKIP() << "no tool made a file (tiffcp, convert, Pillow)";
  ASSERT_TRUE(table_.Load(kemtest::ConformanceDir() + "/deliberate_differences.tsv"));
  Outcome outcome;
  for (const std::string &file : corpus.files) {
    SCOPED_TRACE(file);
    Rewrite(dir.File(file), "made/" + file, &outcome);
    if (HasFatalFailure()) return;
  }
  for (const std::string &left : outcome.left) std::printf("left out: %s\n", left.c_str());
  std::printf(
      "rewritten: %d files; %d with a tag changed in place, %d with a tag added (%d directories "
      "moved), %d with a page moved and one deleted\n",
      outcome.files, outcome.inPlace, outcome.added, outcome.directoriesMoved, outcome.moved);
  tally_.Report(std::string("made corpus rewritten, directory ") +
                (GetParam() ? "before" : "after") + " data");
  EXPECT_TRUE(tally_.Unexpected().empty()) << "differences not in the table: see the summary";
  EXPECT_GT(outcome.moved, 5);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MadeCorpusRewrite, ::testing::Bool(), [](const auto &info) {
  return std::string(info.param ? "DirectoryBeforeData" : "DirectoryAfterData");
});

}  // namespace
