// move, delete and set change documents in place: the pages end up in the
// asked order, the tags hold the asked values (also as libtiff reads them),
// and a refused or failed command leaves the file byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include "support/dir_entries.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

#ifdef KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using tooltest::Describe;
using tooltest::PageNames;
using tooltest::RunTool;
using tooltest::ToolResult;

// Rebuilds the PageName text the tests expect a sample document to hold. The four kinds repeat in
// turn, so page 5 gives (5 - 1) % 4 = 0, "grey gradient" again. Pages count from 1; page 0 would
// index before the array.
std::string Name(int page, int of) {
  static const char *const kinds[] = {"grey gradient", "bilevel stripes", "RGB colour bars",
                                      "grey checks in strips"};
  return "page " + std::to_string(page) + " of " + std::to_string(of) + ": " +
         kinds[(page - 1) % 4];
}

// Keeps the order given, so the list reads as the expected page order of the edited file. The
// count stays that of the sample as it was made: after a delete, the remaining pages of a
// five-page sample still say "of 5".
std::vector<std::string> Names(std::initializer_list<int> pages, int of) {
  std::vector<std::string> names;
  for (int page : pages) names.push_back(Name(page, of));
  return names;
}

struct RearrangeCase {
  const char *name;
  // The first element is the command itself; the test puts the document path right behind it and
  // the other elements after that.
  std::vector<std::string> arguments;   // after the document
  std::vector<std::string> pagesAfter;  // of a five-page sample
};

// A move takes FIRST, LAST and DEST, and DEST counts positions as they were before the move. In a
// five-page document DEST 6 is therefore the place behind the last page, the same as "end": moving
// 2-3 there gives 1, 4, 5, 2, 3. A delete list may be unordered and repeat a page: "5,2,2,1"
// deletes three pages and leaves 3 and 4.
TEST(KemtiffRearrange, MoveAndDeleteRelinkInPlace) {
  const RearrangeCase cases[] = {
      {"MoveLastToFront", {"move", "5", "5", "1"}, Names({5, 1, 2, 3, 4}, 5)},
      {"MoveRangeToEnd", {"move", "1", "2", "end"}, Names({3, 4, 5, 1, 2}, 5)},
      {"MoveRangeToCountPlusOne", {"move", "2", "3", "6"}, Names({1, 4, 5, 2, 3}, 5)},
      {"DeleteOne", {"delete", "2"}, Names({1, 3, 4, 5}, 5)},
      {"DeleteRange", {"delete", "2", "4"}, Names({1, 5}, 5)},
      {"DeleteList", {"delete", "1,3-4"}, Names({2, 5}, 5)},
      {"DeleteListUnordered", {"delete", "5,2,2,1"}, Names({3, 4}, 5)},
      {"DeleteToTheEnd", {"delete", "4-"}, Names({1, 2, 3}, 5)},
      {"MoveGnuForms", {"move", "--", "1", "1", "end"}, Names({2, 3, 4, 5, 1}, 5)},
  };
  for (const RearrangeCase &c : cases) {
    // Each case needs a fresh sample, since the command edits the document in place and the
    // expected orders all start from pages 1 to 5.
    kemtest::TempDir dir;
    const std::string doc = dir.File("s.tif");
    tooltest::MakeSample(doc, 5);
    // Builds COMMAND DOC REST, so {"move", "5", "5", "1"} runs as "move s.tif 5 5 1".
    std::vector<std::string> arguments = {c.arguments[0], doc};
    arguments.insert(arguments.end(), c.arguments.begin() + 1, c.arguments.end());
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.exitCode, 0) << c.name << Describe(r);
    EXPECT_EQ(PageNames(doc), c.pagesAfter) << c.name;
    // The right page names only show that the pages can be walked in order; check also has to
    // accept the structure that the relinking left behind.
    ToolResult check = RunTool({"check", doc});
    EXPECT_EQ(check.exitCode, 0) << c.name << Describe(check);
  }
}

// With three pages, DEST may be 1 to 4, where 4 is the place behind the last page, so 5 is
// refused. A DEST inside the moved range is refused even when the move would change nothing, as in
// "move 2 2 2". A list that covers every page counts as a wrong command line, although each page
// in it exists.
TEST(KemtiffRearrange, WrongPagesLeaveTheDocumentAlone) {
  struct Case {
    std::vector<std::string> arguments;
    const char *message;
    int exitCode;
  } cases[] = {
      // Malformed numbers and lists are wrong command lines (2); pages the
      // document lacks are failures (1).
      {{"move", "0", "1", "2"}, "FIRST '0' is no page number", 2},
      {{"move", "2", "1", "3"}, "LAST '1' is no page number from FIRST 2 on", 2},
      {{"move", "1", "4", "1"}, "LAST '4' is no page from FIRST 1 to 3", 1},
      {{"move", "1", "1", "5"}, "DEST '5' is no page position (1-4, or end)", 1},
      {{"move", "1", "2", "x"}, "DEST 'x' is no page position", 2},
      {{"move", "1", "3", "2"}, "DEST 2 lies inside the pages moved (1-3)", 2},
      {{"move", "2", "3", "3"}, "DEST 3 lies inside the pages moved (2-3)", 2},
      {{"move", "2", "2", "2"}, "DEST 2 lies inside the pages moved (2-2)", 2},
      {{"delete", "4"}, "page 4 does not exist (the document has 3 pages)", 1},
      {{"delete", "2,5-"}, "page 5 does not exist", 1},
      {{"delete", "2", "x"}, "'2 x' is no range FIRST LAST", 2},
      {{"delete", "2-x"}, "'2-x' is no page list", 2},
      {{"delete", "1-"}, "that deletes every page", 2},
      {{"delete", "3,1-2"}, "that deletes every page", 2},
  };
  kemtest::TempDir dir;
  // One document serves all cases, because none of them may change it. If one did, the byte
  // comparison would go on failing for the cases after it, so look at the first failure.
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 3);
  const std::string before = kemtest::ReadFileBytes(doc);
  for (const Case &c : cases) {
    std::vector<std::string> arguments = {c.arguments[0], doc};
    arguments.insert(arguments.end(), c.arguments.begin() + 1, c.arguments.end());
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
    // Compares two truth values: the usage text must appear with exit code 2 and must be absent
    // with exit code 1.
    EXPECT_EQ(r.err.find("usage:") != std::string::npos, c.exitCode == 2) << Describe(r);
    // Compared inside EXPECT_TRUE, so that a failure prints the short message and not the bytes of
    // two whole files.
    EXPECT_TRUE(kemtest::ReadFileBytes(doc) == before) << c.message;
  }
}

TEST(KemtiffRearrange, DeletingEveryPageNeedsAllowEmpty) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 2);
  ToolResult refused = RunTool({"delete", doc, "2,1"});
  EXPECT_EQ(refused.exitCode, 2) << Describe(refused);
  EXPECT_EQ(PageNames(doc).size(), 2u);
  // The open range "1-" is reported with its real end, as "pages 1-2".
  ToolResult allowed = RunTool({"delete", "--allow-empty", doc, "1-"});
  EXPECT_EQ(allowed.exitCode, 0) << Describe(allowed);
  EXPECT_EQ(allowed.out, doc + ": pages 1-2 deleted, 0 pages left\n");
  EXPECT_TRUE(PageNames(doc).empty());
  // The document has no pages left at this point, so a new two-page sample is made before the next
  // delete.
  tooltest::MakeSample(doc, 2);
  EXPECT_EQ(RunTool({"delete", doc, "2"}).out, doc + ": page 2 deleted, 1 page left\n");
  // One page is "1 page" in every summary.
  const std::string one = dir.File("one.tif");
  EXPECT_EQ(RunTool({"sample", one, "--pages", "1"}).out, one + ": 1 page written\n");
  // The document is down to one page here; replacing that page keeps the count at one, which is
  // why the summary says "1 page now".
  EXPECT_EQ(RunTool({"copy", one, doc, "--replace", "1"}).out,
            doc + ": 1 page copied, 1 page now\n");
}

TEST(KemtiffRearrange, AReadOnlyFileIsReportedAndLeftAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not refuse writes";
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 3);
  const std::string before = kemtest::ReadFileBytes(doc);
  // Reading stays allowed, so the delete can fail only once it wants to write, and the bytes can
  // still be compared afterwards.
  ASSERT_EQ(chmod(doc.c_str(), 0444), 0);
  ToolResult r = RunTool({"delete", doc, "1"});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("kemtiff: " + doc + ": "), std::string::npos) << r.err;
  EXPECT_TRUE(kemtest::ReadFileBytes(doc) == before);
}

TEST(KemtiffSet, ChangesAddsAndRemovesTags) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 2);
  ToolResult r = RunTool({"set", doc, "2", "PageName=renamed page", "xresolution=150.5",
                          "0x11b=300/2", "Orientation=6", "40000=7,8,70000", "40001:BYTE=1,2",
                          "Copyright=2026", "--remove", "Software"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, doc + ": page 2: 8 tags changed\n");
  // Page 1 must keep its name: only the page asked for is edited.
  EXPECT_EQ(PageNames(doc), (std::vector<std::string>{Name(1, 2), "renamed page"}));
  ToolResult tags = RunTool({"tags", doc, "2"});
  for (const char *part :
       {"RATIONAL       1  1505/10", "RATIONAL       1  300/2", "  274 ", "6 (page value 4)",
        "40000 ", "LONG           3  7, 8, 70000", "40001 ", "BYTE           2  1, 2"})
    EXPECT_NE(tags.out.find(part), std::string::npos) << part << "\n" << tags.out;
  // Tag 305 is Software, which the command removed.
  EXPECT_EQ(tags.out.find("  305 "), std::string::npos) << tags.out;
  // A new tag of a known name takes its TIFF 6.0 type, whatever its text looks like.
  EXPECT_NE(tags.out.find("33432 Copyright                  ASCII          5  \"2026\""),
            std::string::npos)
      << tags.out;
  ToolResult check = RunTool({"check", doc});
  EXPECT_EQ(check.exitCode, 0) << Describe(check);
#ifdef KEMTIFFN_HAVE_LIBTIFF
  // libtiff warns about tags it does not know, such as the private 40000 and 40001 set above; this
  // keeps those warnings out of the test output.
  TIFFSetWarningHandler(nullptr);
  TIFF *tiff = TIFFOpen(doc.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  // libtiff counts directories from 0, so 1 is page 2.
  ASSERT_TRUE(TIFFSetDirectory(tiff, 1));
  // TIFFGetField takes variable arguments, so the compiler does not check these types. They must
  // be the ones libtiff writes for each tag: float for a resolution, uint16_t for the orientation,
  // a char pointer for a text.
  float x = 0;
  uint16_t orientation = 0;
  char *name = nullptr;
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x));
  EXPECT_FLOAT_EQ(x, 150.5f);
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation));
  EXPECT_EQ(orientation, 6);
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PAGENAME, &name));
  // The text belongs to the open TIFF handle, so it has to be compared before TIFFClose.
  EXPECT_STREQ(name, "renamed page");
  TIFFClose(tiff);
#endif
}

// Edits of set that must be refused as a wrong command line.
struct RefusedEdit {
  std::vector<std::string> edit;  // after "set DOC 1"
  const char *message;
};

// Runs every edit on page 1 of doc: each exits 2 with its message (and
// alsoSays, when given) and leaves the file byte for byte as it was.
void ExpectRefusedAndUnchanged(const std::string &doc, const std::vector<RefusedEdit> &cases,
                               const char *alsoSays = "") {
  // Read once, before the first edit: a change made by any edit shows up in its own comparison and
  // in all later ones.
  const std::string before = kemtest::ReadFileBytes(doc);
  for (const RefusedEdit &c : cases) {
    std::vector<std::string> arguments = {"set", doc, "1"};
    arguments.insert(arguments.end(), c.edit.begin(), c.edit.end());
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.exitCode, 2) << c.message << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find(alsoSays), std::string::npos) << Describe(r);
    EXPECT_TRUE(kemtest::ReadFileBytes(doc) == before) << c.message;
  }
}

// set changes only what it was asked to: the entries it did not touch stay
// as read, FillOrder 1 and PlanarConfiguration of a one-sample page (which a
// normal-form rewrite leaves out) included, as tiffset leaves them.
TEST(KemtiffSet, KeepsEveryEntryItDidNotTouchAsTiffsetDoes) {
  kemtest::TempDir dir;
  // Two equal files from one builder: the tool edits the first and tiffset the second, so any
  // difference afterwards comes from the programs.
  const std::string doc = dir.File("a.tif"), theirs = dir.File("b.tif");
  kemtest::TiffBuilder b;
  b.AddPage().Gray8(8, 4).Short(266, {1}).Short(284, {1}).Ascii(305, "tool");
  ASSERT_TRUE(b.WriteTo(doc));
  ASSERT_TRUE(b.WriteTo(theirs));
  const std::string before = kemtest::ReadFileBytes(doc);
  // Maps each tag of the first directory to "type/count/value", so two files can be compared
  // whatever the directory's place in them. Only the two low bytes of the header's offset are
  // read, low byte first: the file must be little-endian with its directory below 65536, which
  // suits a page as small as this one.
  auto entries = [](const std::string &bytes) {
    uint32_t at = uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8;
    std::map<uint16_t, std::string> out;
    for (const kemtest::DirEntry &e : kemtest::DirEntries(bytes, at))
      out[e.tag] = std::to_string(e.type) + "/" + std::to_string(e.count) + "/" +
                   kemtest::DirEntryValue(bytes, e);
    return out;
  };
  // A page the command does not change stays byte for byte as it was.
  ToolResult same = RunTool({"set", doc, "1", "--remove", "Artist"});
  ASSERT_EQ(same.exitCode, 0) << Describe(same);
  // Removing a tag the page lacks is a success, not an error, and must not even rewrite the
  // directory.
  EXPECT_TRUE(kemtest::ReadFileBytes(doc) == before);

  ToolResult r = RunTool({"set", doc, "1", "Artist=me"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  auto expected = entries(before), written = entries(kemtest::ReadFileBytes(doc));
  ASSERT_EQ(written.count(315), 1u);
  // Tag 315 is Artist, the one entry that was asked for. With it taken out, the directory must
  // equal the one from before the edit in every tag, type, count and value.
  written.erase(315);
  EXPECT_EQ(written, expected);
  // The skip comes only here, so the checks that need no tiffset have already run.
  if (!tooltest::HaveProgram("tiffset")) GTEST_SKIP() << "tiffset (libtiff-tools) is not installed";
  ASSERT_EQ(std::system(("tiffset -s 315 me " + theirs).c_str()), 0);
  auto byTiffset = entries(kemtest::ReadFileBytes(theirs));
  std::set<uint16_t> ours, tiffsets;
  for (const auto &entry : entries(kemtest::ReadFileBytes(doc))) ours.insert(entry.first);
  for (const auto &entry : byTiffset) tiffsets.insert(entry.first);
  // Only the sets of tag numbers are compared with tiffset's result, not types or values.
  EXPECT_EQ(ours, tiffsets);
}

// In the first case 285=fine is valid by itself and comes before the bad value, which shows that
// an edit is applied whole or not at all. The other limits are those of the types: 70000 is above
// 65535, the largest SHORT, and 256 above 255, the largest BYTE.
TEST(KemtiffSet, ABadValueChangesNothing) {
  const std::vector<RefusedEdit> cases = {
      {{"285=fine", "258=70000"}, "'70000' is no SHORT value for tag 258"},
      {{"282=1/0"}, "'1/0' is no RATIONAL value for tag 282"},
      {{"40000:SHORT=1,x"}, "'1,x' is no SHORT value for tag 40000"},
      {{"40001:BYTE=256"}, "'256' is no BYTE value for tag 40001"},
  };
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 1);
  const std::string before = kemtest::ReadFileBytes(doc);
  ExpectRefusedAndUnchanged(doc, cases);
  // A page the document lacks is a failure with exit code 1, not a wrong command line, so this
  // case cannot go through ExpectRefusedAndUnchanged, which demands 2.
  ToolResult page = RunTool({"set", doc, "2", "285=x"});
  EXPECT_EQ(page.exitCode, 1);
  EXPECT_EQ(page.err, "kemtiff: " + doc + ": page 2 does not exist (the document has 1 page)\n");
  EXPECT_TRUE(kemtest::ReadFileBytes(doc) == before);
}

// Edits the library's tag facts say would leave a page unreadable: refused
// with exit 2 and the file untouched, written with --force.
TEST(KemtiffSet, EditsThatBreakAPageNeedForce) {
  // Four kinds of refusal: tags that are required or locate data, values outside the allowed set,
  // a wrong type, and a wrong count. DateTime takes 20 values because its 19 characters are
  // followed by a NUL. BitsPerSample is measured against the page itself, whose one sample allows
  // one value.
  const std::vector<RefusedEdit> cases = {
      {{"--remove", "ImageWidth"}, "ImageWidth is required on every page"},
      {{"--remove", "ImageLength"}, "ImageLength is required on every page"},
      {{"--remove", "StripByteCounts"}, "StripByteCounts locates data"},
      {{"StripOffsets=8"}, "StripOffsets locates data"},
      {{"JPEGInterchangeFormatLength=8"}, "JPEGInterchangeFormatLength locates data"},
      {{"ExifIFD=8"}, "ExifIFD locates data"},
      {{"Orientation=9"}, "9 is no Orientation value (1, 2, 3, 4, 5, 6, 7, 8)"},
      {{"Orientation=0"}, "0 is no Orientation value"},
      {{"ResolutionUnit=4"}, "4 is no ResolutionUnit value (1, 2, 3)"},
      {{"PlanarConfiguration=3"}, "3 is no PlanarConfiguration value (1, 2)"},
      {{"Compression=0"}, "0 is no Compression value"},
      {{"NewSubfileType=8"}, "8 is no NewSubfileType bit set (sums of 1, 2, 4)"},
      {{"XResolution:SHORT=3"}, "XResolution is never SHORT"},
      {{"PageNumber=1"}, "PageNumber takes 2 values, not 1"},
      {{"DateTime=today"}, "DateTime takes 20 values"},
      {{"BitsPerSample=8,8"}, "BitsPerSample takes one value per sample (1), not 2"},
  };
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 1);
  // The last argument makes every refusal also mention the option that overrides it.
  ExpectRefusedAndUnchanged(doc, cases, "--force");
  // Allowed values of the same tags pass, and --force writes a refused one.
  ToolResult fine = RunTool({"set", doc, "1", "Orientation=8", "ResolutionUnit=3",
                             "NewSubfileType=6", "DateTime=2026:12:25 08:00:00"});
  // NewSubfileType=6 passes as the sum of bits 2 and 4, whereas 8 above is no sum of 1, 2 and 4.
  EXPECT_EQ(fine.exitCode, 0) << Describe(fine);
  ToolResult forced = RunTool({"set", "--force", doc, "1", "Orientation=9"});
  EXPECT_EQ(forced.exitCode, 0) << Describe(forced);
  EXPECT_NE(RunTool({"tags", doc, "1"}).out.find("1  9\n"), std::string::npos);
}

// Setting values a page already has, or removing an absent tag, writes
// nothing; PAGES names several pages, and only those that change are written.
TEST(KemtiffSet, NoChangeWritesNothingAndPagesAreAList) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 4);
  const std::string before = kemtest::ReadFileBytes(doc);
  // The values are those the sample already holds on all four pages, and Artist is on none of
  // them, so there is nothing to write.
  ToolResult same = RunTool({"set", doc, "1-", "Software=kemtiff sample", "ResolutionUnit=2",
                             "XResolution=72", "--remove", "Artist"});
  EXPECT_EQ(same.exitCode, 0) << Describe(same);
  EXPECT_EQ(same.out, doc + ": no change\n");
  EXPECT_TRUE(kemtest::ReadFileBytes(doc) == before);

  // "1,3-" names pages 1, 3 and 4 of the four; page 2 is left out on purpose, to be looked at
  // below.
  ToolResult some = RunTool({"set", doc, "1,3-", "Artist=me"});
  ASSERT_EQ(some.exitCode, 0) << Describe(some);
  EXPECT_EQ(some.out, doc + ": page 1: 1 tag changed\n" + doc + ": page 3: 1 tag changed\n" + doc +
                          ": page 4: 1 tag changed\n");
  ToolResult tags = RunTool({"tags", "--json", doc});
  size_t page2 = tags.out.find("{\"page\": 2"), page3 = tags.out.find("{\"page\": 3");
  // Must hold before the text is cut: page2 to page3 is exactly the part for page 2, where Artist
  // may not appear, and the rest from page3 on covers pages 3 and 4.
  ASSERT_NE(page3, std::string::npos);
  EXPECT_EQ(tags.out.substr(page2, page3 - page2).find("\"Artist\""), std::string::npos);
  EXPECT_NE(tags.out.substr(page3).find("\"Artist\""), std::string::npos);
  // Again: every named page already holds it.
  EXPECT_EQ(RunTool({"set", doc, "1,3-", "Artist=me"}).out, doc + ": no change\n");
}

}  // namespace
