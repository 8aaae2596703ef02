// Every shared fixture (real files by other programs, many broken on
// purpose) through the tool: info, tags, check and extract end with 0 or 1,
// never a crash; every fixture that check finds clean copies into a new
// document that is clean too, with the same facts per page and the same
// image data, byte for byte. Skipped, saying so, without the fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

std::vector<std::string> FixtureFiles(const std::string &dir) {
  std::vector<std::string> files;
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // the header row
  while (std::getline(manifest, line)) files.push_back(line.substr(0, line.find('\t')));
  return files;
}

// info's lines after its first (which names the file).
std::string PageLines(const std::string &info) {
  return info.substr(info.find('\n') + 1);
}

int PageCount(const std::string &info) {
  int pages = 0;
  std::istringstream lines(PageLines(info));
  for (std::string line; std::getline(lines, line);) pages += line.rfind("page ", 0) == 0;
  return pages;
}

TEST(KemtiffFixtures, EveryFixtureEndsCleanlyInEveryReadingCommand) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures folder";
  kemtest::TempDir out;
  for (const std::string &file : FixtureFiles(dir)) {
    const std::string path = dir + "/" + file;
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"info", path},
          {"info", "--json", path},
          {"tags", path},
          {"check", path},
          {"extract", path, "1-", out.File("page-%d.bin")}}) {
      ToolResult r = RunTool(arguments);
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << arguments[0] << " " << file << Describe(r);
    }
  }
}

TEST(KemtiffFixtures, CleanFixturesCopyIntoCleanDocumentsWithTheSameData) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures folder";
  int copied = 0;
  for (const std::string &file : FixtureFiles(dir)) {
    const std::string path = dir + "/" + file;
    if (RunTool({"check", path}).exitCode != 0) continue;
    kemtest::TempDir work;
    const std::string copy = work.File("copy.tif");
    ToolResult made = RunTool({"copy", path, copy});
    ASSERT_EQ(made.exitCode, 0) << file << Describe(made);
    ToolResult check = RunTool({"check", copy});
    EXPECT_EQ(check.exitCode, 0) << file << Describe(check);
    std::string before = RunTool({"info", path}).out, after = RunTool({"info", copy}).out;
    EXPECT_EQ(PageLines(after), PageLines(before)) << file;
    for (int page = 1; page <= PageCount(before); ++page) {
      ToolResult a = RunTool({"extract", path, std::to_string(page), "-"});
      ToolResult b = RunTool({"extract", copy, std::to_string(page), "-"});
      EXPECT_EQ(a.exitCode, b.exitCode) << file << " page " << page;
      EXPECT_TRUE(a.out == b.out) << file << " page " << page;
    }
    ++copied;
  }
  EXPECT_GT(copied, 50) << "most fixtures are sound";
}

}  // namespace
