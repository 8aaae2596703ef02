// Page data read: strips and tiles as stored, the boundary results, the end
// of the data, reset, pages read side by side, and the value query.
#include <gtest/gtest.h>

#include "tiff/page_test_support.h"
#include "tiff/tiff_internal.h"

namespace {

using kemtest::TiffBuilder;
using pagetest::BuiltDoc;
using pagetest::ReadCall;
using pagetest::ReadTranscript;

std::string Text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::vector<uint8_t> kStrips[] = {{1, 2, 3, 4, 5}, {6, 7}, {8, 9, 10}};

// Three strips (or tiles) of 5, 2 and 3 bytes.
void AddThreeUnitPage(TiffBuilder &b, bool tiles) {
  auto &p = b.AddPage().Long(256, {10}).Long(257, {1}).Short(258, {1});
  if (tiles) p.Tiles().Long(322, {16}).Long(323, {16});
  for (const auto &strip : kStrips) p.Strip(strip);
}

KemTiffPage OpenPage(const BuiltDoc &d, int32_t index = 1, uint32_t mode = MODE_READ) {
  KemTiffPage page = 0;
  EXPECT_EQ(KemTiffPageOpen(d.doc(), &page, index, mode), 0);
  return page;
}

TEST(PageRead, StripsComeOneAtATimeWithBoundariesAndAnEnd) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  BuiltDoc d(b);
  KemTiffPage page = OpenPage(d);
  std::vector<ReadCall> expected = {{5, Text(kStrips[0])}, {0, ""}, {2, Text(kStrips[1])},
                                    {0, ""}, {3, Text(kStrips[2])}, {-1, ""}};
  EXPECT_EQ(ReadTranscript(page, 100), expected);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);
  // The end stays the end until a reset.
  char byte;
  EXPECT_EQ(KemTiffPageRead(page, &byte, 1), -1);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);
  EXPECT_EQ(KemTiffPageReset(page), 0);
  EXPECT_EQ(ReadTranscript(page, 100), expected);
  KemTiffPageClose(page);
}

// A one-byte buffer: every byte its own call, one boundary result per strip
// boundary, two per tile boundary.
TEST(PageRead, OneByteBufferForStripsAndTiles) {
  for (bool tiles : {false, true}) {
    SCOPED_TRACE(tiles ? "tiles" : "strips");
    TiffBuilder b;
    AddThreeUnitPage(b, tiles);
    BuiltDoc d(b);
    KemTiffPage page = OpenPage(d);
    std::vector<ReadCall> expected;
    for (size_t s = 0; s < std::size(kStrips); ++s) {
      if (s > 0) {
        expected.push_back({0, ""});
        if (tiles) expected.push_back({0, ""});
      }
      for (uint8_t v : kStrips[s]) expected.push_back({1, std::string(1, char(v))});
    }
    expected.push_back({-1, ""});
    EXPECT_EQ(ReadTranscript(page, 1), expected);
    KemTiffPageClose(page);
  }
}

TEST(PageRead, ReadsSplitAStripButNeverJoinTwo) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  BuiltDoc d(b);
  KemTiffPage page = OpenPage(d);
  std::vector<ReadCall> expected = {{3, "\1\2\3"}, {2, "\4\5"}, {0, ""}, {2, "\6\7"},
                                    {0, ""},       {3, "\x08\x09\x0a"}, {-1, ""}};
  EXPECT_EQ(ReadTranscript(page, 3), expected);
  // A length of 0 (or less) delivers nothing and changes nothing.
  KemTiffPageReset(page);
  char buffer[8];
  EXPECT_EQ(KemTiffPageRead(page, buffer, 0), 0);
  EXPECT_EQ(KemTiffPageRead(page, buffer, -5), 0);
  EXPECT_EQ(KemTiffPageRead(page, buffer, 8), 5);
  KemTiffPageClose(page);
}

// An empty unit (zero count; a sparse file's unwritten block at offset 0) is
// a unit of no bytes: its boundary result, and reading goes on to the last
// unit, in both modes, for strips and tiles, first, middle and last.
TEST(PageRead, EmptyUnitsAreDeliveredAndReadingGoesOn) {
  struct Case {
    const char *name;
    std::vector<uint32_t> counts;  // 0 marks an empty unit, offset 0
  } cases[] = {{"middle", {5, 0, 3}}, {"first", {0, 2, 3}}, {"last", {5, 2, 0}},
               {"two first", {0, 0, 3}}};
  for (const Case &c : cases)
    for (bool tiles : {false, true})
      for (uint32_t mode : {uint32_t{MODE_READ}, uint32_t{MODE_READ | MODE_RAW}}) {
        SCOPED_TRACE(std::string(c.name) + (tiles ? " tiles" : " strips") +
                     (mode & MODE_RAW ? " raw" : ""));
        TiffBuilder b;
        AddThreeUnitPage(b, tiles);
        b.Build();
        std::vector<uint32_t> offsets;
        for (uint32_t u = 0; u < 3; ++u) offsets.push_back(c.counts[u] ? b.StripOffset(1, u) : 0);
        b.Page(1).Long(tiles ? 324 : 273, offsets).Long(tiles ? 325 : 279, c.counts);
        BuiltDoc d(b);
        KemTiffPage page = OpenPage(d, 1, mode);
        std::vector<ReadCall> expected;
        for (uint32_t u = 0; u < 3; ++u) {
          if (u > 0) expected.insert(expected.end(), tiles ? 2 : 1, ReadCall{0, ""});
          if (c.counts[u] != 0) expected.push_back({int32_t(c.counts[u]), Text(kStrips[u])});
        }
        expected.push_back({-1, ""});
        EXPECT_EQ(ReadTranscript(page, 100), expected);
        EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);
        KemTiffPageClose(page);
      }
}

TEST(PageRead, AStripPastTheEndOfTheFileFailsAsAShortRead) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  std::vector<uint8_t> bytes = b.Build();
  b.Page(1).Long(273, {b.StripOffset(1, 0), uint32_t(bytes.size()) - 1}).Long(279, {5, 0x80000000});
  BuiltDoc d(b);
  KemTiffPage page = OpenPage(d, 1, MODE_READ | MODE_RAW);
  std::vector<ReadCall> calls = ReadTranscript(page, 100);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].result, 0);
  EXPECT_EQ(calls[2].result, -1);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_SHORT_READ);
  KemTiffPageClose(page);
}

// Each page resumes where it stopped, whatever other pages did to the file.
TEST(PageRead, PagesReadSideBySideKeepTheirPlaces) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  b.AddPage().Gray8(4, 1, {40, 41, 42, 43});
  BuiltDoc d(b);
  KemTiffPage first = OpenPage(d, 1);
  KemTiffPage second = OpenPage(d, 2);
  char a[2], c[2];
  ASSERT_EQ(KemTiffPageRead(first, a, 2), 2);
  ASSERT_EQ(KemTiffPageRead(second, c, 2), 2);
  ASSERT_EQ(KemTiffPageRead(first, a, 2), 2);
  EXPECT_EQ(std::string(a, 2), "\3\4");
  ASSERT_EQ(KemTiffPageRead(second, c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "\x2a\x2b");
  KemTiffPageClose(first);
  KemTiffPageClose(second);
}

// The host may change the page's tags between reads: a replaced strip array
// is the one read from the next strip on, and a removed one ends the data.
TEST(PageRead, TagsChangedBetweenReadsAreFollowed) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  b.Build();
  uint32_t third = b.StripOffset(1, 2);
  BuiltDoc d(b);
  KemTiffPage page = OpenPage(d);
  KemtList tags = KemTiffPageTags(page);
  char buffer[16];
  ASSERT_EQ(KemTiffPageRead(page, buffer, 16), 5);
  KemtTag offsets = KemtTagNew(273, KEMT_LONG, TAG_WRITE);
  uint32_t values[3] = {0, third, 0};
  KemtTagSetData(offsets, 0, KEMT_LONG, 3, values);
  ASSERT_EQ(KemtListInsert(tags, offsets), 0); // releases the loaded StripOffsets
  EXPECT_EQ(KemTiffPageRead(page, buffer, 16), 0);
  ASSERT_EQ(KemTiffPageRead(page, buffer, 16), 2); // strip 2's count, strip 3's bytes
  EXPECT_EQ(std::string(buffer, 2), "\x08\x09");
  KemtTag counts = KemtListFind(tags, 279);
  ASSERT_EQ(KemtListRemove(tags, 279), 0);
  KemtTagFree(counts);
  EXPECT_EQ(KemTiffPageRead(page, buffer, 16), -1);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_END_OF_DATA);
  KemTiffPageClose(page);
}

TEST(PageRead, StaleAndNullHandles) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  BuiltDoc d(b);
  KemTiffPage page = OpenPage(d);
  char byte;
  EXPECT_EQ(KemTiffPageRead(page, nullptr, 4), -1);
  EXPECT_EQ(KemTiffError(d.doc()), ERR_OUT_OF_RANGE);
  KemTiffPageClose(page);
  EXPECT_EQ(KemTiffPageRead(page, &byte, 1), -1);
  EXPECT_EQ(KemTiffPageRead(0, &byte, 1), -1);
  EXPECT_EQ(KemTiffPageReset(page), ERR_BAD_HANDLE);
  EXPECT_EQ(KemTiffPageTags(0), 0u);
  EXPECT_EQ(KemTiffPageGetData(page, 0, 0, KEMT_LONG, 1, &byte), ERR_BAD_HANDLE);
}

// Freeing a TiffDoc closes its open pages: every page handle, and every tag
// handle of those pages, then answers as a null one.
TEST(PageRead, PagesOfAFreedDocumentAreStale) {
  TiffBuilder b;
  AddThreeUnitPage(b, false);
  kemtest::TempDir dir;
  ASSERT_TRUE(b.WriteTo(dir.File("a.tif")));
  KemTiffDoc doc = pagetest::OpenDocFile(dir.File("a.tif"));
  ASSERT_NE(doc, 0u);
  KemTiffPage pages[2] = {};
  ASSERT_EQ(KemTiffPageOpen(doc, &pages[0], 1, MODE_READ), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &pages[1], 1, MODE_READ), 0);
  KemtTag offsets = KemtListFind(KemTiffPageTags(pages[0]), 273);
  ASSERT_NE(offsets, 0u);
  KemTiffFree(doc);

  char byte = 0;
  uint32_t value = 0;
  for (KemTiffPage page : pages) {
    EXPECT_EQ(KemTiffPageRead(page, &byte, 1), -1);
    EXPECT_EQ(KemTiffPageTags(page), 0u);
    EXPECT_EQ(KemTiffPageGetData(page, offsets, 0, KEMT_LONG, 1, &value), ERR_BAD_HANDLE);
    EXPECT_EQ(KemTiffPageReset(page), ERR_BAD_HANDLE);
    EXPECT_EQ(KemTiffPageClose(page), ERR_BAD_HANDLE);
  }
  EXPECT_NE(KemtTagGetData(offsets, 0, KEMT_LONG, 1, &value), 0);
  EXPECT_EQ(KemTiffError(doc), ERR_BAD_HANDLE);
}

TEST(PageGetData, DeferredValuesAreFileBytesInFileOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    TiffBuilder b(big);
    b.AddPage().Gray8(2, 2).Short(700, {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E,
                                        0x0F10, 0x1112, 0x1314});
    BuiltDoc d(b);
    KemtTagSetOneLong(KemtListFind(KemTiffDocTags(d.doc()), LoadLimitTag), 8);
    KemTiffPage page = OpenPage(d);
    KemtTag tag = KemtListFind(KemTiffPageTags(page), 700);
    uint8_t got[4] = {};
    ASSERT_EQ(KemTiffPageGetData(page, tag, 10, KEMT_LONG, 4, got), 0);
    std::string expected = big ? pagetest::Bytes({0x0B, 0x0C, 0x0D, 0x0E})
                               : pagetest::Bytes({0x0C, 0x0B, 0x0E, 0x0D});
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 4), expected);
    // Past the end of the file: the short read it is.
    uint8_t many[64];
    EXPECT_EQ(KemTiffPageGetData(page, tag, 0x10000, 0, 4, many), ERR_SHORT_READ);
    EXPECT_EQ(KemTiffError(d.doc()), ERR_SHORT_READ);
    // Beyond 2^31 too: positions are 64-bit, the file simply ends first.
    EXPECT_EQ(KemTiffPageGetData(page, tag, 0x7FFFFFFF, 0, 4, many), ERR_SHORT_READ);
    EXPECT_EQ(KemTiffError(d.doc()), ERR_SHORT_READ);
    // Reading resumes at its own place after the queries moved the file.
    char first[8];
    EXPECT_EQ(KemTiffPageRead(page, first, 8), 4);
    KemTiffPageClose(page);
  }
}

// With a load limit of 0 even values inside their entries stay in the file;
// the query then reads them from the entry.
TEST(PageGetData, ValuesLeftInTheirEntriesAreReadFromThere) {
  TiffBuilder b(/*bigEndian=*/true);
  b.AddPage().Gray8(2, 2).Short(700, {0x0102, 0x0304});
  BuiltDoc d(b);
  KemtTagSetOneLong(KemtListFind(KemTiffDocTags(d.doc()), LoadLimitTag), 0);
  KemTiffPage page = OpenPage(d);
  KemtList tags = KemTiffPageTags(page);
  uint8_t got[4] = {};
  ASSERT_EQ(KemTiffPageGetData(page, KemtListFind(tags, 700), 1, 0, 3, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 3), pagetest::Bytes({0x02, 0x03, 0x04}));
  ASSERT_EQ(KemTiffPageGetData(page, KemtListFind(tags, 256), 0, 0, 4, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 4), pagetest::Bytes({0, 0, 0, 2}));
  // The strip arrays are loaded whatever the limit, so the data still reads.
  EXPECT_EQ(pagetest::ReadStream(page, 16), pagetest::Bytes({0, 1, 2, 3}));
  KemTiffPageClose(page);
}

TEST(PageGetData, LoadedValuesAndBadTagsLeaveTheLastStatus) {
  TiffBuilder b;
  b.AddPage().Gray8(2, 2).Short(700, {5, 6, 7});
  BuiltDoc d(b);
  KemTiffPage page = OpenPage(d);
  KemtList tags = KemTiffPageTags(page);
  int32_t before = KemTiffError(d.doc());
  uint32_t values[3] = {};
  ASSERT_EQ(KemTiffPageGetData(page, KemtListFind(tags, 700), 1, KEMT_LONG, 2, values), 0);
  EXPECT_EQ(values[0], 6u);
  EXPECT_EQ(values[1], 7u);
  EXPECT_EQ(KemTiffPageGetData(page, KemtListFind(tags, 700), 3, KEMT_LONG, 1, values),
            ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemTiffPageGetData(page, 0, 0, KEMT_LONG, 1, values), ERR_NO_TAG);
  KemtTag loose = KemtTagNew(1, KEMT_LONG, 0);
  KemtTagFree(loose);
  EXPECT_EQ(KemTiffPageGetData(page, loose, 0, KEMT_LONG, 1, values), ERR_NO_TAG);
  EXPECT_EQ(KemTiffError(d.doc()), before);
  KemTiffPageClose(page);
}

} // namespace
