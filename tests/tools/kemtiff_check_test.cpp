// check on documents built to hold one structural fault each: the finding
// line (page, kind, what), the exit status 1, and 0 with "clean" only for a
// sound document; JSON for scripts; fixtures with known faults.
#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using kemtest::TiffBuilder;
using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

struct FaultCase {
  const char *name;
  // Builds the document's bytes.
  std::function<std::vector<uint8_t>()> build;
  std::vector<std::string> findings;  // parts of finding lines, in order; empty: clean
};

std::vector<uint8_t> TwoGoodPages(const std::function<void(TiffBuilder &)> &change) {
  TiffBuilder b;
  b.AddPage().Gray8(4, 2);
  b.AddPage().Gray8(4, 2);
  change(b);
  return b.Build();
}

// Page 1 of b as built, with one entry changed after the data was placed.
std::vector<uint8_t> Rebuilt(TiffBuilder &b, const std::function<void(TiffBuilder &)> &change) {
  b.Build();
  change(b);
  return b.Build();
}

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
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(279, {100000}); });
     },
     // The library cuts a first strip at the end of the file and reads the rest.
     {"page 1: past-end: 1 strip (the first: strip 0) runs past the end of the file"}},
    {"StripOverlapsADirectory",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 2);
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(273, {t.DirOffset(1)}); });
     },
     {"page 1: overlap: ", "the directory of page 1"}},
    {"StripsOverlapEachOther",
     [] {
       TiffBuilder b;
       b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Strip({1, 2}).Strip({3, 4});
       return Rebuilt(b, [](TiffBuilder &t) {
         uint32_t first = t.StripOffset(1, 0);
         t.Page(1).Long(273, {first, first + 1});
       });
     },
     {"page 1: overlap: strip or tile 1 of page 1 (bytes ", "overlaps strip or tile 0 of page 1"}},
    {"OffsetsAndByteCountsDisagree",
     [] {
       TiffBuilder b;
       b.AddPage().Short(256, {2}).Short(257, {2}).Short(278, {1}).Strip({1, 2}).Strip({3, 4});
       return Rebuilt(b, [](TiffBuilder &t) { t.Page(1).Long(279, {2}); });
     },
     {"page 1: count: StripOffsets has 2 values, StripByteCounts 1"}},
    {"StripsForTheSize",
     [] {
       TiffBuilder b;
       b.AddPage().Gray8(4, 4).Short(278, {1});
       return b.Build();
     },
     {"page 1: count: StripOffsets has 1 value; the page's size needs 4 strips"}},
    {"BitsPerSampleForTheSamples",
     [] {
       TiffBuilder b;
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
       std::swap_ranges(first, first + 12, first + 12);
       return bytes;
     },
     {"page 1: entry-order: ImageWidth (256) follows tag 257: entries are not in ascending tag "
      "order"}},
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
      EXPECT_EQ(r.out, doc + ": clean (2 pages)\n") << c.name;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << c.name << Describe(r);
    size_t at = 0;
    for (const std::string &part : c.findings) {
      size_t found = r.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << part << "\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    EXPECT_NE(r.out.find(doc + ": "), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(" finding"), std::string::npos) << c.name;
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
  EXPECT_NE(r.out.find("{\"page\": 2, \"kind\": \"chain-loop\", \"message\": "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"clean\": false"), std::string::npos);

  tooltest::MakeSample(dir.File("s.tif"), 2);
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
  for (uint32_t i = 0; i < 5000; ++i) offsets[i] = 1000000 + i;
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
