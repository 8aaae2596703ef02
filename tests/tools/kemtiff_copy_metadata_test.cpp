// copy and metadata other programs keep in a page: ImageJ's labels and LUTs
// (laid out in the file's byte order) survive a copy into either order; a
// repeated tag is warned about. The files are made by tifffile at test time (skipped,
// saying so, without it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

// /usr/bin/python3 with tifffile runs script; false when it cannot.
bool RunTifffile(const std::string &script) {
  return std::system(("/usr/bin/python3 -c 'import numpy, tifffile\n" + script + "' 2>/dev/null").c_str()) == 0;
}

bool HaveTifffile() {
  return RunTifffile("pass");
}

// ImageJ's labels and LUTs survive a copy into either byte order: into the
// other one the metadata is converted (its layout is ImageJ's own and public).
TEST(KemtiffCopyMetadata, ImageJLabelsAndLutsSurviveEitherByteOrder) {
  if (!HaveTifffile()) GTEST_SKIP() << "python3-tifffile (and numpy) are not installed";
  kemtest::TempDir dir;
  for (const char *order : {"<", ">"})
    for (const char *into : {"<", ">"}) {
      SCOPED_TRACE(std::string(order) + " into " + into);
      const std::string ij = dir.File("ij.tif"), destination = dir.File("dst.tif");
      ASSERT_TRUE(RunTifffile(
          "lut = numpy.zeros((3, 256), numpy.uint8); lut[0] = numpy.arange(256)\n"
          "tifffile.imwrite(\"" + ij + "\", numpy.zeros((2, 8, 8), numpy.uint8), imagej=True,"
          " byteorder=\"" + order + "\", metadata={\"Labels\": [\"one\", \"two\"],"
          " \"LUTs\": [lut, lut], \"axes\": \"ZYX\"})\n"
          "tifffile.imwrite(\"" + destination + "\", numpy.zeros((4, 4), numpy.uint8), byteorder=\"" +
          into + "\")"));
      ToolResult copied = RunTool({"copy", ij, destination, "--at", "1"});
      ASSERT_EQ(copied.exitCode, 0) << Describe(copied);
      EXPECT_TRUE(RunTifffile("m = tifffile.TiffFile(\"" + destination + "\").imagej_metadata\n"
                              "assert m[\"Labels\"] == [\"one\", \"two\"] and len(m[\"LUTs\"]) == 2\n"
                              "assert list(m[\"LUTs\"][0][0]) == list(range(256))"));
    }
}

TEST(KemtiffCopyMetadata, ARepeatedTagIsWarnedAbout) {
  if (!HaveTifffile()) GTEST_SKIP() << "python3-tifffile (and numpy) are not installed";
  kemtest::TempDir dir;
  const std::string two = dir.File("two.tif"), out = dir.File("out.tif");
  // tifffile writes the description given and its own shape description.
  ASSERT_TRUE(RunTifffile("tifffile.imwrite(\"" + two +
                          "\", numpy.zeros((4, 4), numpy.uint8), description=\"mine\")"));
  ToolResult r = RunTool({"copy", two, out});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.err.find(two + ": page 1: an entry whose tag number a later entry repeats left out"),
            std::string::npos)
      << Describe(r);
}

}  // namespace
