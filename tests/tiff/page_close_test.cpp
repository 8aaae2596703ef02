// KemTiffPageClose as a whole: pages linked into the chain, the order of
// writes that keeps a failed close from breaking it, a page closed from two
// records, and memory running out anywhere in writing and closing a page.
#include <gtest/gtest.h>

#include <optional>

#include "platform/memory.h"
#include "support/case_name.h"
#include "support/host_io.h"
#include "support/leak_check.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

TEST(PageClose, InsertAndReplaceRelinkTheChain) {
  kemtest::TempDir dir;
  const std::string path = dir.File("r.tif");
  TiffBuilder b = ThreePages();
  b.WriteTo(path);
  KemTiffDoc doc = OpenDoc(path);
  ASSERT_EQ(KemTiffDocPageCount(doc), 3);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);  // before page 1
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  WriteStrips(page, {std::string(16, 'N')});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 4, MODE_REPLACE), 0);  // the last page
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  WriteStrips(page, {std::string(8, 'R')});
  ASSERT_EQ(KemTiffPageClose(page), 0);
  // The page directory followed every change.
  EXPECT_EQ(KemTiffDocPageCount(doc), 4);
  KemTiffFree(doc);

  std::string file = kemtest::ReadFileBytes(path);
  std::vector<uint32_t> chain = kemtest::ChainOf(file);
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[1], b.DirOffset(1));
  EXPECT_EQ(chain[2], b.DirOffset(2));
  const char expected[] = {'N', 1, 2, 'R'};
  for (int32_t p = 1; p <= 4; ++p) {
    Reopened again(path, p);
    std::vector<std::string> strips = ReadStrips(again.page);
    ASSERT_EQ(strips.size(), 1u) << p;
    EXPECT_EQ(strips[0][0], expected[p - 1]) << p;
  }
  // The replaced page's directory and data stay in the file, unlinked.
  EXPECT_EQ(file.substr(b.StripOffset(3, 0), 16), std::string(16, '\3'));
}

TEST(PageClose, FailedCloseLeavesLinkedPagesIntact) {
  kemtest::TempDir dir;
  const std::string path = dir.File("f.tif");
  TiffBuilder b = ThreePages();
  b.WriteTo(path);
  const std::string before = kemtest::ReadFileBytes(path);
  // Every write of the close fails in turn: each time the file reads as the
  // same three pages with their old links.
  for (int64_t failing = 1; failing <= 4; ++failing) {
    KemTiffDoc doc = OpenDoc(path);
    kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_INSERT), 0);
    WriteStrips(page, {"new data"});
    IOFns saved = typed->ioFns;
    kemtest::HostIoReset();
    kemtest::UseIOFns(typed->handle, kemtest::HostIOFns());
    kemtest::HostIoFailCall(kemtest::IoSlot::Write, failing, ERR_WRITE);
    int32_t status = KemTiffPageClose(page);
    kemtest::UseIOFns(typed->handle, saved);
    KemTiffFree(doc);
    std::vector<uint32_t> chain = kemtest::ChainOf(kemtest::ReadFileBytes(path));
    if (status == 0) {
      EXPECT_EQ(chain.size(), 4u) << failing;
      break;  // fewer writes than planned failures: the page is in
    }
    EXPECT_EQ(status, ERR_WRITE);
    EXPECT_EQ(chain.size(), 3u) << failing;
    for (uint32_t p = 1; p <= 3; ++p) EXPECT_EQ(chain[p - 1], b.DirOffset(p));
  }
}

// One page open in two records: the first record's close moves or reshapes
// the directory, then the second record's close rewrites the page again. The
// last close wins, and neither close may touch another page's bytes or break
// the chain.
struct TwiceCase {
  const char *name;
  bool beforeData;
  bool firstGrows;  // the first record adds a tag; otherwise it removes one
};

class PageOpenedTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(PageOpenedTwice, LastCloseWinsAndOtherPagesStayIntact) {
  const TwiceCase c = GetParam();
  kemtest::TempDir dir;
  const std::string path = dir.File("twice.tif");
  TiffBuilder b = ThreePages(false);
  b.DirectoryBeforeData(c.beforeData);
  b.WriteTo(path);
  const std::string before = kemtest::ReadFileBytes(path);

  KemTiffDoc doc = OpenDoc(path, false, c.beforeData);
  KemTiffPage first = 0, second = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &first, 2, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &second, 2, MODE_READ), 0);
  if (c.firstGrows) {
    KemtTag artist = KemtTagNew(315, KEMT_ASCII, TAG_WRITE);
    KemtTagSetData(artist, 0, KEMT_ASCII, 0, "a much longer artist name than before");
    ASSERT_EQ(KemtListInsert(KemTiffPageTags(first), artist), 0);
  } else {
    // A removed tag is the caller's to release: found first, while it is listed.
    KemtTag software = KemtListFind(KemTiffPageTags(first), 305);
    ASSERT_EQ(KemtListRemove(KemTiffPageTags(first), 305), 0);
    KemtTagFree(software);
  }
  ASSERT_EQ(KemTiffPageClose(first), 0);
  SetTag(second, PhotometricInterpretation, KEMT_SHORT, {0});
  SetTag(second, XResolution, KEMT_RATIONAL, {150, 1});
  ASSERT_EQ(KemTiffPageClose(second), 0);
  KemTiffFree(doc);

  const std::string after = kemtest::ReadFileBytes(path);
  ASSERT_EQ(kemtest::ChainOf(after).size(), 3u);
  for (uint32_t p : {1u, 3u}) {
    std::string old = before.substr(b.DirOffset(p), 80);
    EXPECT_EQ(after.substr(b.DirOffset(p), old.size()), old) << "page " << p;
  }
  for (int32_t p = 1; p <= 3; ++p) {
    Reopened again(path, p);
    EXPECT_EQ(ReadStrips(again.page), (std::vector<std::string>{std::string(16, char(p))}));
    char text[16] = {};
    KemtTagGetData(PageTag(again.page, 305), 0, KEMT_ASCII, sizeof text, text);
    EXPECT_EQ(std::string(text), "writer " + std::to_string(p));
    EXPECT_EQ(TagValue(again.page, PhotometricInterpretation), p == 2 ? 0u : 1u);
    EXPECT_EQ(TagValue(again.page, XResolution), p == 2 ? 150u : 200u);
    EXPECT_EQ(PageTag(again.page, 315), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PageOpenedTwice,
    ::testing::Values(TwiceCase{"grown_then_changed_after_data", false, true},
                      TwiceCase{"shrunk_then_changed_after_data", false, false},
                      TwiceCase{"grown_then_changed_before_data", true, true},
                      TwiceCase{"shrunk_then_changed_before_data", true, false}),
    kemtest::CaseName());

// A baseline JPEG header for the marker scanner: SOI, DQT, SOF0 of one
// component, DHT, SOS, then a few scan bytes and EOI.
std::string SmallJpeg() {
  std::string j = "\xFF\xD8\xFF\xDB";
  j += std::string("\x00\x43\x00", 3) + std::string(64, '\x01');
  j += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  j += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + "\x05";
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\xFF\xD9", 14);
  return j;
}

// Memory running out anywhere in writing and closing a page (the strip
// arrays, the scanner's tags, the old-style JPEG tags, the directory) is
// reported or survived, and nothing stays allocated.
// The tag list grows its array every 16 tags: private tags shift the page's
// count so that each insert of the write and the close meets a growth.
// Old-style JPEG data followed by another strip has its scanner tags dropped
// again at close.
enum class MemoryCase { kPlain, kJpeg, kJpegThenStrip };

TEST(PageClose, RunningOutOfMemoryLeaksNothing) {
  for (uint32_t extra = 0; extra < 16; ++extra)
  for (MemoryCase c : {MemoryCase::kPlain, MemoryCase::kJpeg, MemoryCase::kJpegThenStrip}) {
    SCOPED_TRACE(::testing::Message() << "case " << int(c) << ", " << extra << " extra tags");
    const bool jpeg = c != MemoryCase::kPlain;
    std::optional<kemtest::TempDir> dir;
    KemTiffDoc doc = 0;
    KemTiffPage page = 0;
    auto prepare = [&] {
      dir.emplace();
      doc = OpenDoc(dir->File("m.tif"));
      ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
      if (jpeg) SetTag(page, Compression, KEMT_SHORT, {6});
      // The strip arrays are made again by the first write; removed tags
      // are the host's to release.
      for (uint32_t number : {StripOffsets, StripByteCounts}) {
        KemtTag removed = PageTag(page, number);
        ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), number), 0);
        KemtTagFree(removed);
      }
      for (uint32_t i = 0; i < extra; ++i) SetTag(page, 40000 + i, KEMT_SHORT, {i});
    };
    auto writeAndClose = [&] {
      const std::string data = jpeg ? SmallJpeg() : Pattern(300, 1);
      KemTiffPageWrite(page, data.data(), 40);
      KemTiffPageWrite(page, data.data() + 40, int32_t(data.size() - 40));
      if (c != MemoryCase::kJpeg) KemTiffPageWrite(page, "", 0);
      if (c == MemoryCase::kJpegThenStrip) KemTiffPageWrite(page, "more", 4);
      return KemTiffPageClose(page);
    };
    auto finish = [&](int32_t, bool) {
      KemTiffFree(doc);
      dir.reset();
    };
    kemtest::RunWithEachAllocationFailing(prepare, writeAndClose, finish);
  }
}

} // namespace
