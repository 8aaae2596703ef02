// BigTIFF files made at test time through the same comparisons as the
// classic corpora: tiffcp -8 rewrites the shared fixtures' classic files in
// both byte orders, GDAL writes striped and tiled BigTIFF, tifffile writes
// with bigtiff=True, and the fixtures' own BigTIFF files join them. Every
// directory entry is compared with tiffdump's listing and every strip and
// tile with libtiff. Named "bigtiff/<maker>/<file>" in the table of
// deliberate differences. A missing tool leaves its files out, with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/entry_conformance.h"
#include "support/fixture_manifest.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Builds a set of BigTIFF files with outside programs, then compares them all in one pass. Each
// maker function appends to one shared Made: a file to compare, a note that its tool is absent, or
// a failure of a tool that was there. The test calls the makers first and reads the three lists
// afterwards. Absent tools are only printed, while failures fail the test without stopping the
// comparison of the files that were made. The temporary folder has to outlive the comparison,
// because the files list holds only paths.
struct Made {
  std::vector<std::pair<std::string, std::string>> files;  // path, name in the summary
  std::vector<std::string> missing, failures;
};

// The file is listed only when the command exits with 0, so no comparison runs on output that a
// failed command left absent or half written. The path must be the one the command writes to,
// since nothing here checks that they agree.
void Run(Made *made, const std::string &command, const std::string &path,
         const std::string &name) {
  const kemtest::ToolRun run = kemtest::RunTool(command);
  if (run.status != 0) made->failures.push_back(command + ": " + run.errors);
  else made->files.push_back({path, name});
}

void MakeWithTiffcp(const std::string &fixtures, const std::string &dir, Made *made) {
  const std::string tiffcp = kemtest::FindProgram("tiffcp");
  if (tiffcp.empty()) {
    made->missing.push_back("tiffcp/*: tiffcp (libtiff-tools) is missing");
    return;
  }
  const char *sources[] = {"generated/g4-3p-le.tif",       "generated/gray8-5p-strips16.tif",
                           "generated/rgb8-3p-tiled64.tif", "generated/rgb-jpeg-3p-ycbcr.tif",
                           "generated/bilevel-200p.tif",    "libtiff/quad-lzw-compat.tiff",
                           "libtiff/rgb-3c-16b.tiff",       "libtiff/palette-1c-4b.tiff",
                           "pillow/copyleft.tiff",          "pillow/compression.tif"};
  for (const char *source : sources) {
    std::string base = source;
    // Drops the folder, so "libtiff/rgb-3c-16b.tiff" becomes "rgb-3c-16b.tiff" and all output
    // lands in one flat folder. Two sources with the same base name would therefore overwrite each
    // other.
    base = base.substr(base.rfind('/') + 1);
    for (const char *order : {"-L", "-B"}) {
      // The std::string makes this a comparison of text; two bare char pointers would be compared
      // by address. The prefix keeps the two byte orders of one source apart.
      const std::string name = std::string(order == std::string("-L") ? "le-" : "be-") + base;
      const std::string out = dir + "/" + name;
      Run(made,
          kemtest::ShellQuoted(tiffcp) + " -8 " + order + " " +
              kemtest::ShellQuoted(fixtures + "/" + source) + " " + kemtest::ShellQuoted(out),
          out, "bigtiff/tiffcp/" + name);
    }
  }
}

void MakeWithGdal(const std::string &dir, Made *made) {
  const std::string create = kemtest::FindProgram("gdal_create");
  const std::string translate = kemtest::FindProgram("gdal_translate");
  if (create.empty() || translate.empty()) {
    made->missing.push_back("gdal/*: gdal_create and gdal_translate (gdal-bin) are missing");
    return;
  }
  // Serves only as input for the translations below and is never listed for comparison. When it
  // cannot be made, one failure is recorded and the translations, which all need it, are not
  // tried.
  const std::string source = dir + "/gdal-source.tif";
  const kemtest::ToolRun run =
      kemtest::RunTool(kemtest::ShellQuoted(create) +
                       " -of GTiff -outsize 300 200 -bands 3 -ot Byte -burn 10 -burn 120 -burn 240 " +
                       kemtest::ShellQuoted(source));
  if (run.status != 0) {
    made->failures.push_back("gdal_create: " + run.errors);
    return;
  }
  const struct {
    const char *name, *options;
  } kinds[] = {
      {"striped.tif", "-co BIGTIFF=YES"},
      {"tiled.tif", "-co BIGTIFF=YES -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64"},
      {"tiled-deflate.tif", "-co BIGTIFF=YES -co TILED=YES -co COMPRESS=DEFLATE"},
      {"striped-lzw-mm.tif", "-co BIGTIFF=YES -co COMPRESS=LZW -co ENDIANNESS=BIG"},
  };
  for (const auto &kind : kinds) {
    // The prefix exists only on disk; the name in the summary goes without it. A kind called
    // "source.tif" would overwrite the input.
    const std::string out = dir + "/gdal-" + kind.name;
    Run(made,
        kemtest::ShellQuoted(translate) + " -q " + kind.options + " " +
            kemtest::ShellQuoted(source) + " " + kemtest::ShellQuoted(out),
        out, std::string("bigtiff/gdal/") + kind.name);
  }
}

void MakeWithTifffile(const std::string &dir, Made *made) {
  // Debian's Python carries python3-tifffile; a python3 first on PATH may not.
  const std::string python = "/usr/bin/python3";
  // Trying the imports first reports an absent module as a missing tool; otherwise the script
  // itself would fail and fail the test.
  if (kemtest::RunTool(python + " -c 'import tifffile, numpy'").status != 0) {
    made->missing.push_back("tifffile/*: /usr/bin/python3 with tifffile (python3-tifffile) is missing");
    return;
  }
  // The shapes are chosen by arithmetic: 40 rows at 7 per strip give six strips, the last with 5
  // rows, and 64 rows by 48 columns in 16 by 16 tiles give 4 by 3 tiles. The 6000 values of g stay
  // below 65521, so they all differ.
  const std::string script =
      "import sys, numpy, tifffile\n"
      "d = sys.argv[1]\n"
      "a = (numpy.arange(64 * 48 * 3) % 251).astype('uint8').reshape(64, 48, 3)\n"
      "tifffile.imwrite(d + '/tf-le.tif', a, bigtiff=True, photometric='rgb')\n"
      "tifffile.imwrite(d + '/tf-be.tif', a, bigtiff=True, byteorder='>', photometric='rgb')\n"
      "g = (numpy.arange(5 * 40 * 30) % 65521).astype('uint16').reshape(5, 40, 30)\n"
      "tifffile.imwrite(d + '/tf-pages.tif', g, bigtiff=True, photometric='minisblack',\n"
      "                 metadata=None, rowsperstrip=7)\n"
      "tifffile.imwrite(d + '/tf-tiled.tif', a, bigtiff=True, photometric='rgb',\n"
      "                 tile=(16, 16), compression='zlib')\n";
  const std::string scriptPath = dir + "/make.py";
  FILE *f = std::fopen(scriptPath.c_str(), "w");
  if (f == nullptr) return;
  std::fputs(script.c_str(), f);
  std::fclose(f);
  // The folder travels as argv[1], so its path needs quoting for the shell only and not inside the
  // Python source.
  const kemtest::ToolRun run = kemtest::RunTool(python + " " + kemtest::ShellQuoted(scriptPath) +
                                                " " + kemtest::ShellQuoted(dir));
  if (run.status != 0) {
    made->failures.push_back("tifffile: " + run.errors);
    return;
  }
  // One exit status covers all four writes, so these files are listed together or not at all. The
  // names must match those in the script.
  for (const char *name : {"tf-le.tif", "tf-be.tif", "tf-pages.tif", "tf-tiled.tif"})
    made->files.push_back({dir + "/" + name, std::string("bigtiff/tifffile/") + name});
}

TEST(BigTiffConformance, EveryEntryAndEveryStripAgreesWithTheReferences) {
  if (kemtest::TiffdumpProgram().empty())
    GTEST_SKIP() << "tiffdump (libtiff-tools) is not installed: no entry reference";
  const std::string fixtures = kemtest::FixturesDir();
  kemtest::TempDir dir;
  Made made;
  if (!fixtures.empty()) {
    MakeWithTiffcp(fixtures, dir.path(), &made);
    // These files are compared where they lie, under their manifest path, which is also the name
    // to use for them in the table.
    for (const kemtest::FixtureRow &row : kemtest::ReadFixtureManifest(fixtures))
      if (row.bigtiff) made.files.push_back({fixtures + "/" + row.path, row.path});
  }
  MakeWithGdal(dir.path(), &made);
  MakeWithTifffile(dir.path(), &made);
  for (const std::string &missing : made.missing) std::printf("not made: %s\n", missing.c_str());
  for (const std::string &failure : made.failures) ADD_FAILURE() << "not made: " << failure;
  if (made.files.empty()) GTEST_SKIP() << "no tool made a BigTIFF file";

  kemtest::DifferenceTable table;
  ASSERT_TRUE(table.Load(kemtest::ConformanceDir() + "/deliberate_differences.tsv"));
  kemtest::ConformanceTally tally;
  // The tally collects over all files and is judged once after the loop, so one run reports on the
  // whole set.
  for (const auto &[path, name] : made.files) kemtest::CheckFile(path, name, table, &tally);
  tally.Report("bigtiff");
  EXPECT_TRUE(tally.Unexpected().empty()) << "differences not in the table: see the summary";
}

}  // namespace
