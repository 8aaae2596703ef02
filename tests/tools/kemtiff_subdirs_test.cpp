// kemtiff and sub-directories: tags lists them nested (text and JSON), info
// counts them, check reads them through the library and stays clean for a
// valid tree while a SubIFD whose data cannot be read is a finding, and copy
// keeps them without a warning.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.h"
#include "tiff/subdir_test_support.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

class KemtiffSubdirs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(subdirtest::Tree(false).WriteTo(path)); }
  kemtest::TempDir dir;
  const std::string path = dir.File("tree.tif");
};

TEST_F(KemtiffSubdirs, TagsListThemNested) {
  ToolResult text = RunTool({"tags", path, "--pages", "1"});
  ASSERT_EQ(text.exitCode, 0) << Describe(text);
  for (const char *heading :
       {"  SubIFD 0 (tag 330): ", "  SubIFD 2 (tag 330): ", "  Exif 0 (tag 34665): 4 tags",
        "    Interoperability 0 (tag 40965): 1 tag"})
    EXPECT_NE(text.out.find(heading), std::string::npos) << heading << "\n" << text.out;
  ToolResult json = RunTool({"tags", "--json", path});
  ASSERT_EQ(json.exitCode, 0) << Describe(json);
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed: JSON not parsed";
  ASSERT_TRUE(tooltest::IsJson(json.out)) << json.out;
  // The nesting as a reader of the JSON sees it.
  const std::string script = dir.File("nesting.py");
  const std::string out = dir.File("nesting.json");
  FILE *f = fopen(out.c_str(), "w");
  fputs(json.out.c_str(), f);
  fclose(f);
  f = fopen(script.c_str(), "w");
  fputs(
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "def show(subs):\n"
      "  return [(s['name'], s['index'], len(s['tags']), show(s.get('subdirectories', []))) for s "
      "in subs]\n"
      "print([show(p.get('subdirectories', [])) for p in d['pages']])\n",
      f);
  fclose(f);
  std::string shown;
  FILE *pipe = popen(("python3 " + script + " " + out).c_str(), "r");
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, n);
  pclose(pipe);
  EXPECT_EQ(shown,
            "[[('SubIFD', 0, 9, []), ('SubIFD', 1, 9, []), ('SubIFD', 2, 9, []), "
            "('Exif', 0, 4, [('Interoperability', 0, 1, [])])], []]\n");
}

TEST_F(KemtiffSubdirs, InfoCountsAndCheckReadsThem) {
  ToolResult info = RunTool({"info", path});
  ASSERT_EQ(info.exitCode, 0) << Describe(info);
  EXPECT_NE(info.out.find(", 5 sub-directories\n"), std::string::npos) << info.out;
  ToolResult check = RunTool({"check", path});
  EXPECT_EQ(check.exitCode, 0) << Describe(check);

  // A SubIFD whose strip lies past the end: the library cannot read it.
  kemtest::TiffBuilder b = subdirtest::Tree(false);
  b.Page(3).Long(273, {0x10000}).Long(279, {1});
  b.Build();
  subdirtest::Repoint(b);
  ASSERT_TRUE(b.WriteTo(path));
  check = RunTool({"check", path});
  EXPECT_EQ(check.exitCode, 1) << Describe(check);
  EXPECT_NE(check.out.find("page 1: unreadable: the image data of its SubIFD 1 cannot be read"),
            std::string::npos)
      << check.out;
}

TEST_F(KemtiffSubdirs, CopyKeepsThemWarningOnlyOfAMakerNote) {
  const std::string copy = dir.File("copy.tif");
  ToolResult result = RunTool({"copy", path, copy});
  ASSERT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.err, "");
  ToolResult info = RunTool({"info", copy});
  EXPECT_NE(info.out.find(", 5 sub-directories\n"), std::string::npos) << info.out;

  // A maker's note that counts its offsets from the start of the file.
  kemtest::TiffBuilder b = subdirtest::Tree(false);
  b.Page(5).Raw(37500, subdirtest::kUndefinedType, 16, std::vector<uint8_t>(16, 0x43));
  b.Build();
  subdirtest::Repoint(b);
  ASSERT_TRUE(b.WriteTo(path));
  std::remove(copy.c_str());
  result = RunTool({"copy", path, copy});
  ASSERT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_NE(result.err.find(": page 1: MakerNote copied as bytes: offsets inside it may no longer "
                            "hold"),
            std::string::npos)
      << result.err;
  info = RunTool({"info", copy});
  EXPECT_NE(info.out.find(", 5 sub-directories\n"), std::string::npos) << info.out;
}

}  // namespace
