// check on documents built to hold one structural fault each: the finding
// line (page, kind, what), the exit status 1, and 0 with "clean" only for a
// sound document; JSON for scripts; fixtures with known faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using kemtest::TiffBuilder;
using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

// Each structural fault is a row of data: build returns the bytes of a small TIFF, and one loop
// writes them to a temporary folder, runs the check tool on them and compares exit status and
// output. The builders differ in when they make the fault: before the layout is known, between two
// builds once offsets can be read, or in the finished bytes. Other tests drive the tool's JSON
// output, its --strict value checks, fixture files and files made by tifffile and exiftool, some
// of which are then damaged byte by byte.
struct FaultCase {
  const char *name;
  // Builds the document's bytes.
  std::function<std::vector<uint8_t>()> build;
  std::vector<std::string> findings;  // parts of finding lines, in order; empty: clean
};

// change runs before the only Build, so it suits faults given by page number or fixed value. A
// fault that needs the place of a directory or strip goes through Rebuilt instead.
std::vector<uint8_t> TwoGoodPages(const std::function<void(TiffBuilder &)> &change) {
  TiffBuilder b;
  b.AddPage().Gray8(4, 2);
  b.AddPage().Gray8(4, 2);
  change(b);
  return b.Build();
}

// Page 1 of b as built, with one entry changed after the data was placed.
std::vector<uint8_t> Rebuilt(TiffBuilder &b, const std::function<void(TiffBuilder &)> &change) {
  // The first Build is run only for its layout: after it change can ask for DirOffset or
  // StripOffset. The second Build writes the altered entries, so an offset taken in between holds
  // only if the change does not move what it points to.
  b.Build();
  change(b);
  return b.Build();
}

// The value field of page's entry for tag, after Build (0 when absent).
uint32_t EntryField(const std::vector<uint8_t> &bytes, TiffBuilder &b, uint32_t page,
                    uint16_t tag) {
  // The builder must have been built already, and bytes must come from that same build, or the
  // directory offset would not match them.
  uint32_t dir = b.DirOffset(page);
  // In a little-endian file the mask keeps the two bytes at dir, the 16-bit entry count; the upper
  // half of the read already belongs to the first entry.
  uint32_t count = kemtest::ReadU32(bytes, dir, b.bigEndian()) & 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) {
    // Entries follow the 2-byte count at 12 bytes each, with the value field 8 bytes into the
    // entry. With dir 100, entry 1 starts at 114 and its value field at 122.
    uint32_t at = dir + 2 + 12 * i;
    if ((kemtest::ReadU32(bytes, at, b.bigEndian()) & 0xFFFF) == tag)
      return kemtest::ReadU32(bytes, at + 8, b.bigEndian());
  }
  return 0;
}

// Two pages of two strips each, page 2 using page 1's strip arrays.
std::vector<uint8_t> PagesSharingStripArrays() {
  // Two strips a page are needed here: two LONGs take 8 bytes, more than the 4-byte value field,
  // so the arrays lie out of line and the entries hold offsets that another page can share.
  TiffBuilder b;
  for (int p = 0; p < 2; ++p)
    b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Short(262, {1}).Strip({1, 2}).Strip(
        {3, 4});
  std::vector<uint8_t> bytes = b.Build();
  // For these two tags the field is the offset of the array, not a strip's own offset or byte
  // count.
  uint32_t offsets = EntryField(bytes, b, 1, 273), counts = EntryField(bytes, b, 1, 279);
  // Type 4 is LONG, with two values. Only page 2 is altered, as page 1's arrays must still lie at
  // the offsets just read when the file is built again. Both pages then name the same arrays and
  // the same strips, which the tool must not report as an overlap.
  b.Page(2).Pointer(273, 4, 2, offsets).Pointer(279, 4, 2, counts);
  return b.Build();
}

// Page 1 of two, with page 2 taken out of the chain and reached instead
// through page 1's tag (SubIFDs, Exif, GPS); change alters page 2 first.
std::vector<uint8_t> WithSubDirectory(
    uint16_t tag, const std::function<void(TiffBuilder &)> &change,
    const std::function<void(std::vector<uint8_t> &, uint32_t)> &patch = {}) {
  // Page 2 is built as an ordinary page first, so that the builder can place it and tell its
  // offset.
  TiffBuilder b;
  b.AddPage().Gray8(4, 2);
  b.AddPage().Gray8(4, 2);
  // A next offset of 0 ends the chain at page 1; otherwise page 2 would also be walked as a page.
  b.Link(1, 0);
  change(b);
  // Needed before DirOffset(2) can be asked for; the offset it gives serves only to get page 1's
  // entry in place.
  b.Build();
  b.Page(1).Long(tag, {b.DirOffset(2)});
  b.Build();  // page 1's new entry moved page 2: point again
  // The entry exists by now and still holds one LONG, so page 1's directory keeps its size and
  // page 2 stays where this offset says.
  b.Page(1).Long(tag, {b.DirOffset(2)});
  std::vector<uint8_t> bytes = b.Build();
  // The patch works on the finished bytes, after the last Build, so nothing writes over it. An
  // empty function tests false and is skipped.
  if (patch) patch(bytes, b.DirOffset(2));
  return bytes;
}

// The JSON test takes its looping document from kFaults[1], so ChainLoops must stay second; add
// new cases further down.
const FaultCase kFaults[] = {
    {"Clean", [] { return TwoGoodPages([](TiffBuilder &) {}); }, {}},
    {"ChainLoops",
     [] { return TwoGoodPages([](TiffBuilder &b) { b.Link(2, 1); }); },
     {"page 2: chain-loop: the next-directory offset ", "leads back to page 1: the chain loops"}},
    {"NextDirectoryPastTheEnd",
     [] { return TwoGoodPages([](TiffBuilder &b) { b.NextRaw(2, 100000); }); },
     {"page 2: past-end: the next-directory offset (at ", "points to offset 100000, past the end"}},
    {"DirectoryRunsPastTheEnd",
     [] {
       // The count is changed in the finished bytes, as the builder would write a count that
       // matches its entries. 255 entries of 12 bytes need 3060 bytes, far more than this one-page
       // file has.
       TiffBuilder b;
       b.AddPage().Gray8(4, 2);
       std::vector<uint8_t> bytes = b.Build();
       // The entry count claims far more entries than the file holds.
       bytes[b.DirOffset(1)] = 0xFF;
       bytes[b.DirOffset(1) + 1] = 0x00;
       return bytes;
     },
     {"page 1: past-end: its directory (at ", ", 255 entries) runs past the end of the file"}},
    {"ValuePastTheEnd",
     [] { return TwoGoodPages([](TiffBuilder &b) { b.Page(1).Pointer(270, 2, 100, 5000000); }); },
     {"page 1: past-end: the value of ImageDescription (270) (100 bytes at 5000000) runs past the "
      "end"}},
    {"StripPastTheEnd",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 2);
       // The strip keeps its valid offset; its length alone carries it past the end.
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(279, {100000}); });
     },
     // The library cuts a first strip at the end of the file and reads the rest.
     {"page 1: past-end: 1 strip (the first: strip 0) runs past the end of the file"}},
    {"StripOverlapsADirectory",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 2);
       // The strip is sent to the page's own directory, whose offset is known only after the first
       // Build.
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(273, {t.DirOffset(1)}); });
     },
     {"page 1: overlap: ", "the directory of page 1"}},
    {"StripsOverlapEachOther",
     [] {
       TiffBuilder b;
       b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Strip({1, 2}).Strip({3, 4});
       return Rebuilt(b, [](TiffBuilder &t) {
         uint32_t first = t.StripOffset(1, 0);
         // Each strip is 2 bytes long, so the two share exactly one byte: with first at 100 they
         // cover 100-101 and 101-102.
         t.Page(1).Long(273, {first, first + 1});
       });
     },
     {"page 1: overlap: strip or tile 1 of page 1 (bytes ", "overlaps strip or tile 0 of page 1"}},
    {"OffsetsAndByteCountsDisagree",
     [] {
       TiffBuilder b;
       b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Strip({1, 2}).Strip({3, 4});
       // One byte count replaces two, while both strip offsets stay.
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(279, {2}); });
     },
     {"page 1: count: StripOffsets has 2 values, StripByteCounts 1"}},
    {"StripsForTheSize",
     [] {
       TiffBuilder b;
       // Four rows at one row a strip need 4 strips, but Gray8 has stored its data as one.
       b.AddPage().Gray8(4, 4).Short(278, {1});
       return b.Build();
     },
     {"page 1: count: StripOffsets has 1 value; the page's size needs 4 strips"}},
    {"BitsPerSampleForTheSamples",
     [] {
       TiffBuilder b;
       // The later Short replaces the single value Gray8 set: two bit depths now stand against
       // three samples.
       b.AddPage().Gray8(4, 2).Short(258, {8, 8}).Short(277, {3});
       return b.Build();
     },
     {"page 1: count: BitsPerSample has 2 values for 3 samples per pixel"}},
    {"MissingImageLength",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 2).Remove(257);
       return b.Build();
     },
     {"page 1: missing-tag: has no ImageLength"}},
    {"NoImageData",
     [] {
       TiffBuilder b;
       // Two findings are expected, in this order: first the walk's own, then the library's
       // refusal to open the page.
       b.AddPage().Short(256, {4}).Short(257, {2});
       return b.Build();
     },
     {"page 1: missing-tag: has neither StripOffsets nor TileOffsets",
      "page 1: unreadable: the page cannot be opened: ERR_NO_IMAGE_DATA (-4700)"}},
    {"EntriesOutOfOrder",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 2);
       std::vector<uint8_t> bytes = b.Build();
       // Swap the first two entries of the directory.
       uint8_t *first = &bytes[b.DirOffset(1) + 2];
       // Whole 12-byte entries change places, so each stays valid in itself and only the order is
       // wrong: 257 now comes before 256.
       std::swap_ranges(first, first + 12, first + 12);
       return bytes;
     },
     {"page 1: entry-order: ImageWidth (256) follows tag 257: entries are not in ascending tag "
      "order"}},
    {"SharedStripArraysAreCheckedOnce", PagesSharingStripArrays, {}},
    {"HeaderNamedInOverlaps",
     [] { return TwoGoodPages([](TiffBuilder &b) { b.Page(1).Pointer(270, 2, 20, 0); }); },
     {"page 1: overlap: the ImageDescription value of page 1 (bytes 0-19) overlaps the header "
      "(bytes 0-7)"}},
    {"FirstDirectoryPastTheEnd",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 2);
       // The walk reports the bad offset, and the library's failure to open the document is
       // expected as a second finding after it.
       b.FirstRaw(100000);
       return b.Build();
     },
     {"document: past-end: the header's first-directory offset (at 4) points to offset 100000, "
      "past the end of the file",
      "document: unreadable: the library cannot open the document: "}},
    {"NoPage",
     [] {
       TiffBuilder b;
       b.FirstRaw(0);
       return b.Build();
     },
     {"document: no-page: the header's first-directory offset is 0: the document has no page"}},
    {"ExifDirectoryPastTheEnd",
     [] { return TwoGoodPages([](TiffBuilder &b) { b.Page(1).Long(34665, {100000}); }); },
     {"page 1: past-end: the offset of its Exif directory (at ", ") is 100000, past the end"}},
    {"ExifDirectoryIsThePage",
     [] {
       TiffBuilder b;
       // The placeholder 0 gives the directory its final number of entries before the first Build,
       // so the offset put in afterwards still points to the directory.
       b.AddPage().Gray8(4, 2).Long(34665, {0});
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(34665, {t.DirOffset(1)}); });
     },
     {"page 1: chain-loop: the offset ", "leads to a directory already walked (directory of page "
                                         "1)"}},
    {"SubIFDChainLoops",
     [] { return WithSubDirectory(330, [](TiffBuilder &b) { b.Link(2, 2); }); },
     {"page 1: chain-loop: the offset ", "leads to a directory already walked (SubIFD 1 of page "
                                         "1)"}},
    {"SubIFDValuePastTheEnd",
     [] {
       return WithSubDirectory(
           330, [](TiffBuilder &b) { b.Page(2).Pointer(270, 2, 100, 5000000); });
     },
     {"page 1: past-end: the value of ImageDescription (270) (100 bytes at 5000000) in its "
      "SubIFD 1 runs past the end"}},
    {"SubIFDStripOverlapsTheHeader",
     [] { return WithSubDirectory(330, [](TiffBuilder &b) { b.Page(2).Long(273, {0}); }); },
     {"page 1: overlap: strip or tile 0 in its SubIFD 1 of page 1 (bytes 0-7) overlaps the "
      "header (bytes 0-7)"}},
    {"GpsDirectoryRunsPastTheEnd",
     [] {
       // Nothing is changed before the build; the patch alone makes the fault, at the offset it is
       // given for the directory.
       return WithSubDirectory(34853, [](TiffBuilder &) {},
                               [](std::vector<uint8_t> &bytes, uint32_t gps) {
                                 bytes[gps] = 0xFF;  // 255 entries: far more than the file holds
                                 bytes[gps + 1] = 0;
                               });
     },
     {"page 1: past-end: its GPS directory (at ", ", 255 entries) runs past the end of the file"}},
};

TEST(KemtiffCheck, EachFaultIsOneFindingLineAndExitOne) {
  for (const FaultCase &c : kFaults) {
    kemtest::TempDir dir;
    const std::string doc = dir.File("f.tif");
    std::vector<uint8_t> bytes = c.build();
    ASSERT_TRUE(kemtest::WriteFileBytes(doc, bytes.data(), bytes.size()));
    ToolResult r = RunTool({"check", doc});
    if (c.findings.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.name << Describe(r);
      // The whole output is compared, so a case without findings must build a document of exactly
      // two pages.
      EXPECT_EQ(r.out, doc + ": clean (2 pages)\n") << c.name;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << c.name << Describe(r);
    size_t at = 0;
    for (const std::string &part : c.findings) {
      // The search goes on from the start of the last match, so the parts must appear in the
      // listed order. A part that is missing leaves the position alone, and the parts after it are
      // still looked for.
      size_t found = r.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << part << "\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    EXPECT_NE(r.out.find(doc + ": "), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(" finding"), std::string::npos) << c.name;
    // Findings are results, not errors of the tool, so they must leave the error stream empty.
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(KemtiffCheck, JsonListsFindingsForScripts) {
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  kemtest::TempDir dir;
  std::vector<uint8_t> loop = kFaults[1].build();
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("loop.tif"), loop.data(), loop.size()));
  ToolResult r = RunTool({"check", "--json", dir.File("loop.tif")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(tooltest::IsJson(r.out)) << r.out;
  // The text fixes key order and spacing too, not just the values, and stops before the message,
  // whose offsets depend on the layout.
  EXPECT_NE(r.out.find("{\"page\": 2, \"kind\": \"chain-loop\", \"message\": "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"clean\": false"), std::string::npos);

  tooltest::MakeSample(dir.File("s.tif"), 2);
  // The option comes after the file here and before it above; both orders must work.
  ToolResult clean = RunTool({"check", dir.File("s.tif"), "--json"});
  EXPECT_EQ(clean.exitCode, 0) << Describe(clean);
  EXPECT_TRUE(tooltest::IsJson(clean.out)) << clean.out;
  EXPECT_NE(clean.out.find("\"findingCount\": 0"), std::string::npos) << clean.out;
  EXPECT_NE(clean.out.find("\"clean\": true"), std::string::npos);
}

TEST(KemtiffCheck, AHostileFileIsBoundedAndNeverCrashes) {
  // Every strip of 5000 past the end, and a value claiming 4 GiB: findings
  // are counted, the output capped.
  kemtest::TempDir dir;
  TiffBuilder b;
  std::vector<uint32_t> offsets(5000), counts(5000, 1);
  // The two arrays take 40,000 bytes, so offsets from 1,000,000 lie well past the end. Consecutive
  // one-byte strips do not overlap each other, which leaves past-end as their only fault.
  for (uint32_t i = 0; i < 5000; ++i) offsets[i] = 1000000 + i;
  // 5000 rows at one row a strip match the 5000 offsets, so no count finding is due. The last
  // entry claims 4294967295 bytes at 8: the end, 4294967303, would wrap to 7 in 32 bits and seem
  // to lie inside the file.
  b.AddPage()
      .Short(256, {1})
      .Short(257, {5000})
      .Short(278, {1})
      .Long(273, offsets)
      .Long(279, counts)
      .Pointer(34675, 7, 0xFFFFFFFF, 8);
  ASSERT_TRUE(b.WriteTo(dir.File("h.tif")));
  ToolResult r = RunTool({"check", dir.File("h.tif")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  // All 5000 strips must share one finding that names the first, rather than give a line each.
  EXPECT_NE(r.out.find("page 1: past-end: 5000 strips (the first: strip 0) run past the end"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the value of ICCProfile (34675) (4294967295 bytes at 8) runs past the end"),
            std::string::npos)
      << r.out;
}

TEST(KemtiffCheck, FixturesWithKnownFaultsAndCleanOnes) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures folder";
  struct Case {
    const char *file;
    int exitCode;
    // Text looked for anywhere in the output: the start of a finding for a faulty file, the
    // summary with its page count for a clean one.
    const char *part;
  } cases[] = {
      {"pillow/multipage_single_frame_loop.tiff", 1, "page 1: chain-loop: "},
      {"pillow/multipage_multiple_frame_loop.tiff", 1, "page 2: chain-loop: "},
      {"pillow/tiff_overflow_rows_per_strip.tif", 1, "page 1: count: StripOffsets has 39 values"},
      {"pillow/crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif", 1, "page 1: entry-order: "},
      {"generated/bilevel-200p.tif", 0, "clean (200 pages)"},
      {"generated/rgb8-3p-tiled64.tif", 0, "clean (3 pages)"},
      {"generated/g4-3p-be.tif", 0, "clean (3 pages)"},
      {"libtiff/quad-tile.jpg.tiff", 0, "clean (1 page)"},
  };
  for (const Case &c : cases) {
    ToolResult r = RunTool({"check", dir + "/" + c.file});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file << Describe(r);
    EXPECT_NE(r.out.find(c.part), std::string::npos) << c.file << "\n" << r.out;
  }
}

}  // namespace

namespace {

TEST(KemtiffCheck, StrictAddsValueChecks) {
  // Each page passes the structure walk; --strict finds its one value fault.
  struct Case {
    const char *name;
    std::function<void(kemtest::TiffPageBuilder &)> change;
    // The finding --strict must add. NewSubfileType 8, for example, sets bit 3 while only bits 0
    // to 2 are defined, and Orientation 9 lies just past its last value, 8.
    const char *finding;
  } cases[] = {
      {"Enumerated", [](kemtest::TiffPageBuilder &p) { p.Short(274, {9}); },
       "page 1: value: Orientation (274) is 9, outside its domain"},
      {"Bits", [](kemtest::TiffPageBuilder &p) { p.Long(254, {8}); },
       "page 1: value: NewSubfileType (254) is 8, outside its domain (bits it does not define)"},
      {"Required", [](kemtest::TiffPageBuilder &p) { p.Remove(262); },
       "page 1: missing-tag: has no PhotometricInterpretation, which it needs"},
      {"Type", [](kemtest::TiffPageBuilder &p) { p.Rational(296, {2, 1}); },
       "page 1: value: ResolutionUnit (296) has the field type RATIONAL, which it never takes"},
      {"Count", [](kemtest::TiffPageBuilder &p) { p.Short(297, {1}); },
       "page 1: count: PageNumber (297) has 1 value; it takes 2"},
      {"PerSample", [](kemtest::TiffPageBuilder &p) { p.Short(339, {1, 1}); },
       "page 1: count: SampleFormat (339) has 2 values for 1 samples per pixel"},
  };
  for (const Case &c : cases) {
    kemtest::TempDir dir;
    TiffBuilder b;
    // Gray8 hands back the page's builder, so change works on a complete page, before WriteTo lays
    // out the file.
    c.change(b.AddPage().Gray8(4, 2));
    ASSERT_TRUE(b.WriteTo(dir.File("v.tif")));
    ToolResult plain = RunTool({"check", dir.File("v.tif")});
    // The same file must pass without --strict; this shows that the finding below comes from the
    // value checks and not from the structure walk.
    EXPECT_EQ(plain.exitCode, 0) << c.name << Describe(plain);
    ToolResult strict = RunTool({"check", "--strict", dir.File("v.tif")});
    EXPECT_EQ(strict.exitCode, 1) << c.name << Describe(strict);
    EXPECT_NE(strict.out.find(c.finding), std::string::npos) << c.name << "\n" << strict.out;
  }
  // Uncompressed strips shorter than the page: 4 bytes for a 4 x 2 page of bytes.
  kemtest::TempDir dir;
  TiffBuilder b;
  b.AddPage().Gray8(4, 2);
  // One offset and one byte count still agree, and the strip ends inside the file; only the
  // comparison with the page size, 4 x 2 x 1 = 8 bytes, shows the shortage.
  std::vector<uint8_t> bytes = Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(279, {4}); });
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("s.tif"), bytes.data(), bytes.size()));
  ToolResult r = RunTool({"check", "--strict", dir.File("s.tif")});
  EXPECT_NE(r.out.find("page 1: count: its uncompressed strips or tiles hold 4 bytes; its size "
                       "needs 8"),
            std::string::npos)
      << r.out;
}

// A python3 that has tifffile and numpy (the system's, where a user's
// python3 first on PATH lacks them), or "".
std::string PythonWithTifffile() {
  for (const char *python : {"/usr/bin/python3", "python3"}) {
    // Both modules are imported because the script below uses both; the output is dropped, as only
    // the exit status matters.
    std::string command = std::string(python) + " -c 'import tifffile, numpy' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return python;
  }
  return "";
}

TEST(KemtiffCheck, FilesOfOtherWritersWithSubDirectoriesAreWalked) {
  const std::string python = PythonWithTifffile();
  if (python.empty()) GTEST_SKIP() << "tifffile (python3-tifffile) is not installed";
  kemtest::TempDir dir;
  // A volumetric tiled page, and a page with two SubIFDs (reduced images)
  // that tifffile also links into one chain.
  const std::string script =
      "import sys, numpy, tifffile\n"
      "d = sys.argv[1]\n"
      "tifffile.imwrite(d + '/vol.tif', numpy.zeros((8, 64, 64), 'uint8'), tile=(4, 32, 32),"
      " volumetric=True)\n"
      "with tifffile.TiffWriter(d + '/sub.tif') as t:\n"
      "    t.write(numpy.zeros((64, 64), 'uint8'), subifds=2, photometric='minisblack')\n"
      "    t.write(numpy.zeros((32, 32), 'uint8'), subfiletype=1)\n"
      "    t.write(numpy.zeros((16, 16), 'uint8'), subfiletype=1)\n";
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("make.py"), script.data(), script.size()));
  ASSERT_EQ(std::system((python + " " + dir.File("make.py") + " " + dir.path()).c_str()), 0);
  // Files by another writer must pass even the strict checks, or the tool would report faults in
  // sound documents.
  for (const char *file : {"vol.tif", "sub.tif"}) {
    ToolResult r = RunTool({"check", "--strict", dir.File(file)});
    EXPECT_EQ(r.exitCode, 0) << file << Describe(r);
  }
  // The SubIFDs are walked: a strip of SubIFD 2 sent past the end is found.
  std::string bytes = kemtest::ReadFileBytes(dir.File("sub.tif"));
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  // The header holds the first directory's offset at byte 4; false reads it as little-endian.
  uint32_t first = kemtest::ReadU32(bytes, 4, false);
  uint32_t count = kemtest::ReadU16(bytes, first, false), subIFDs = 0, second = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (kemtest::ReadU16(bytes, first + 2 + 12 * i, false) == 330)
      subIFDs = kemtest::ReadU32(bytes, first + 2 + 12 * i + 8, false);
  // With subIFDs still 0, the next read would take byte 4 of the header, the first directory's
  // offset, and the damage would land in page 1 itself.
  ASSERT_NE(subIFDs, 0u);
  // Two offsets do not fit in the entry's value field, so the field points to an array of them;
  // the second stands 4 bytes in.
  second = kemtest::ReadU32(bytes, subIFDs + 4, false);
  uint32_t entries = kemtest::ReadU16(bytes, second, false);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t at = second + 2 + 12 * i;
    if (kemtest::ReadU16(bytes, at, false) != 273) continue;
    // Writes the bytes 00 00 10 00, little-endian 0x00100000 = 1048576. This relies on the 16 x 16
    // image having a single strip, whose offset then stands in the entry itself.
    for (int k = 0; k < 4; ++k) data[at + 8 + k] = k == 2 ? 0x10 : 0;  // offset 1 MiB
  }
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("bad.tif"), data.data(), data.size()));
  ToolResult bad = RunTool({"check", dir.File("bad.tif")});
  EXPECT_EQ(bad.exitCode, 1) << Describe(bad);
  EXPECT_NE(bad.out.find("page 1: past-end: 1 strip (the first: strip 0) in its SubIFD 2 runs "
                         "past the end"),
            std::string::npos)
      << bad.out;
}

TEST(KemtiffCheck, ExifAndGpsDirectoriesOfExiftoolAreWalked) {
  if (!tooltest::HaveProgram("exiftool"))
    GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
  kemtest::TempDir dir;
  tooltest::MakeSample(dir.File("e.tif"), 2);
  const std::string add = "exiftool -q -overwrite_original -ExposureTime=0.01 -GPSLatitude=10 "
                          "-GPSLatitudeRef=N -InteropIndex=R98 " + dir.File("e.tif");
  ASSERT_EQ(std::system(add.c_str()), 0);
  ToolResult clean = RunTool({"check", "--strict", dir.File("e.tif")});
  EXPECT_EQ(clean.exitCode, 0) << Describe(clean);
  // Each directory broken on purpose: its entry count made 0xFFFF.
  std::string bytes = kemtest::ReadFileBytes(dir.File("e.tif"));
  uint32_t page = kemtest::ReadU32(bytes, 4, false);
  uint32_t count = kemtest::ReadU16(bytes, page, false);
  // The value field is kept for each entry, though it is an offset only for some tags; just the
  // Exif and GPS entries are used below.
  std::map<uint32_t, uint32_t> pointers;  // tag -> offset
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = page + 2 + 12 * i;
    pointers[kemtest::ReadU16(bytes, at, false)] = kemtest::ReadU32(bytes, at + 8, false);
  }
  // Indexing the map with an absent tag would add it with offset 0, and the bytes changed below
  // would then be the header's.
  ASSERT_TRUE(pointers.count(34665) && pointers.count(34853)) << "exiftool added no Exif or GPS";
  const std::pair<uint32_t, const char *> broken[] = {{34665, "its Exif directory (at "},
                                                      {34853, "its GPS directory (at "}};
  for (const auto &[tag, finding] : broken) {
    // Each round starts from the unchanged file, so that only one directory is broken at a time.
    std::string changed = bytes;
    // Both bytes of the count become 0xFF, so byte order plays no part; 65535 entries would take
    // 786420 bytes.
    changed[pointers[tag]] = '\xFF';
    changed[pointers[tag] + 1] = '\xFF';
    ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("b.tif"), changed.data(), changed.size()));
    ToolResult r = RunTool({"check", dir.File("b.tif")});
    EXPECT_EQ(r.exitCode, 1) << tag << Describe(r);
    EXPECT_NE(r.out.find(std::string("page 1: past-end: ") + finding), std::string::npos)
        << r.out;
  }
}

TEST(KemtiffCheck, JsonCarriesTheWalkOfAFileTheLibraryRefuses) {
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  kemtest::TempDir dir;
  TiffBuilder b;
  b.AddPage().Gray8(4, 2);
  // With this offset the library cannot open the document at all, so the finding has to come from
  // the tool's own walk of the bytes, and the JSON must still be complete.
  b.FirstRaw(100000);
  ASSERT_TRUE(b.WriteTo(dir.File("t.tif")));
  ToolResult r = RunTool({"check", "--json", dir.File("t.tif")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(tooltest::IsJson(r.out)) << r.out;
  EXPECT_NE(r.out.find("\"kind\": \"past-end\", \"message\": \"the header's first-directory "
                       "offset (at 4) points to offset 100000"),
            std::string::npos)
      << r.out;
}

}  // namespace
