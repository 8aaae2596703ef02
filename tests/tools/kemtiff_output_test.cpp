// What the tool prints can be trusted: every JSON output parses with a real
// parser (on documents the tests build, on broken files and on every shared
// fixture), a write of the output that fails is a failure with the system's
// reason, and open failures say what the user needs to know.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::RunToolWith;
using tooltest::ToolResult;

// The names among paths whose contents python3's json module refuses, in one
// run of the parser for all of them.
std::vector<std::string> NotJson(const std::vector<std::string> &paths) {
  std::string command =
      "python3 -c 'import json,sys\n"
      "for p in sys.argv[1:]:\n"
      "  try: json.load(open(p))\n"
      "  except Exception as e: print(p)'";
  for (const std::string &path : paths) command += " '" + path + "'";
  std::vector<std::string> bad;
  FILE *out = popen(command.c_str(), "r");
  if (out == nullptr) return {"(python3 did not run)"};
  char line[4096];
  while (fgets(line, sizeof line, out) != nullptr) {
    std::string name(line);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    bad.push_back(name);
  }
  if (pclose(out) != 0) bad.push_back("(python3 failed)");
  return bad;
}

// A document whose first page cannot be opened (a small value past the end
// of the file) and whose second is fine: the old tags --json left a dangling
// comma after a failed first page.
std::string BrokenFirstPage(kemtest::TempDir &dir) {
  kemtest::TiffBuilder b;
  b.AddPage().Gray8(4, 2).Pointer(305, 2, 20, 0xFFFFFF00u);
  b.AddPage().Gray8(4, 2);
  const std::string path = dir.File("broken.tif");
  EXPECT_TRUE(b.WriteTo(path));
  return path;
}

TEST(KemtiffOutput, EveryJsonOutputParsesOnBuiltAndBrokenDocuments) {
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  kemtest::TempDir dir;
  const std::string sample = dir.File("s.tif"), broken = BrokenFirstPage(dir);
  tooltest::MakeSample(sample, 3);
  const std::string text = dir.File("text.tif"), empty = dir.File("empty.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(text, "not a tiff at all", 17));
  ASSERT_TRUE(kemtest::WriteFileBytes(empty, "", 0));
  const std::vector<std::vector<std::string>> lines = {
      {"info", "--json", sample},
      {"info", "--json", broken},
      {"info", "--json", text},
      {"info", "--json", dir.File("missing.tif")},
      {"info", "--json", sample, broken, empty},
      {"tags", "--json", sample},
      {"tags", "--json", broken},
      {"tags", "--json", broken, "2,1"},
      {"tags", "--json", sample, "9"},
      {"tags", "--json", "--full", sample, text, broken},
      {"tags", "--json", "--max-values=1", sample},
      {"check", "--json", broken},
      {"check", "--json", text},
      {"check", "--json", empty},
      {"check", "--json", dir.File("missing.tif")},
      {"check", "--json", "--strict", sample, broken, text},
      {"drivers", "--json"},
  };
  std::vector<std::string> files;
  for (size_t i = 0; i < lines.size(); ++i) {
    ToolResult r = RunTool(lines[i]);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << lines[i][0] << Describe(r);
    files.push_back(dir.File("out" + std::to_string(i) + ".json"));
    ASSERT_TRUE(kemtest::WriteFileBytes(files.back(), r.out.data(), r.out.size()));
  }
  EXPECT_EQ(NotJson(files), std::vector<std::string>{});
  // Failures are members: the failed page of the broken document, by status.
  ToolResult tags = RunTool({"tags", "--json", broken, "1,2"});
  EXPECT_EQ(tags.exitCode, 1);
  EXPECT_NE(tags.out.find("{\"page\": 1, \"error\": \"ERR_"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("{\"page\": 2, \"tags\": ["), std::string::npos) << tags.out;
  ToolResult several = RunTool({"info", "--json", sample, text});
  EXPECT_EQ(several.exitCode, 1);
  EXPECT_EQ(several.out.rfind("[\n", 0), 0u) << several.out;
  EXPECT_NE(several.out.find("\"error\": \"ERR_"), std::string::npos) << several.out;
  // check takes several documents too; one that is no TIFF file is a member
  // naming its failure, and the exit status is the worst of them.
  ToolResult checks = RunTool({"check", "--json", sample, text});
  EXPECT_EQ(checks.exitCode, 1);
  EXPECT_EQ(checks.out.rfind("[\n", 0), 0u) << checks.out;
  EXPECT_NE(checks.out.find("\"reason\": \"not a TIFF file\""), std::string::npos) << checks.out;
  ToolResult text2 = RunTool({"check", sample, sample});
  EXPECT_EQ(text2.exitCode, 0) << Describe(text2);
  EXPECT_EQ(text2.out.rfind(sample + ":\n", 0), 0u) << text2.out;
}

TEST(KemtiffOutput, EveryFixtureGivesJsonThatParses) {
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  const std::string fixtures = kemtest::FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no shared fixtures folder";
  std::ifstream manifest(fixtures + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);
  kemtest::TempDir dir;
  std::vector<std::string> files, names;
  while (std::getline(manifest, line)) {
    const std::string path = fixtures + "/" + line.substr(0, line.find('\t'));
    for (const char *command : {"info", "tags", "check"}) {
      names.push_back(std::string(command) + " --json " + path);
      ToolResult r = RunTool({command, "--json", path});
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << command << " " << path << Describe(r);
      files.push_back(dir.File(std::to_string(files.size()) + ".json"));
      ASSERT_TRUE(kemtest::WriteFileBytes(files.back(), r.out.data(), r.out.size()));
    }
  }
  ASSERT_GT(files.size(), 100u);
  for (const std::string &bad : NotJson(files)) {
    size_t index = std::stoul(bad.substr(bad.rfind('/') + 1));
    ADD_FAILURE() << "not JSON: " << (index < names.size() ? names[index] : bad) << "\n"
                  << kemtest::ReadFileBytes(bad).substr(0, 300);
  }
}

TEST(KemtiffOutput, AFailedWriteOfTheOutputExitsOneWithTheSystemsReason) {
  struct stat full;
  if (stat("/dev/full", &full) != 0) GTEST_SKIP() << "no /dev/full on this system";
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 2);
  const std::vector<std::vector<std::string>> lines = {
      {"info", doc},  {"info", "--json", doc},    {"tags", doc}, {"tags", "--json", doc},
      {"check", doc}, {"extract", doc, "1", "-"}, {"--version"},
  };
  for (const auto &arguments : lines) {
    ToolResult r = RunToolWith(arguments, "/dev/null", "/dev/full");
    EXPECT_EQ(r.exitCode, 1) << arguments[0] << Describe(r);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << arguments[0] << r.err;
    EXPECT_EQ(r.err.find("OK (0)"), std::string::npos) << arguments[0] << r.err;
  }
}

// A new file is written under a temporary name; a failure names the file
// the user asked for, never the temporary one.
TEST(KemtiffOutput, AFailedNewFileNamesTheUsersPath) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif"), missing = dir.File("no-such-folder");
  tooltest::MakeSample(doc, 1);
  for (const std::vector<std::string> &line :
       {std::vector<std::string>{"sample", missing + "/x.tif"},
        {"copy", doc, missing + "/x.tif"},
        {"extract", doc, "1", missing + "/x.tif"}}) {
    ToolResult r = RunTool(line);
    EXPECT_EQ(r.exitCode, 1) << line[0] << Describe(r);
    EXPECT_EQ(r.err.rfind("kemtiff: " + missing + "/x.tif: ", 0), 0u) << line[0] << r.err;
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << line[0] << r.err;
  }
  // sample to standard output: the document on it, the summary on standard error.
  const std::string sent = dir.File("sent.tif");
  ToolResult r = RunToolWith({"sample", "--pages=3", "-"}, "/dev/null", sent);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.err, "-: 3 pages written\n");
  EXPECT_EQ(tooltest::PageNames(sent).size(), 3u);
}

TEST(KemtiffOutput, OpenFailuresSayWhatTheFileIs) {
  kemtest::TempDir dir;
  const std::string text = dir.File("text.tif"), empty = dir.File("empty.tif");
  const std::string big = dir.File("big.tif"), mm = dir.File("bigmm.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(text, "hello, not a TIFF", 17));
  ASSERT_TRUE(kemtest::WriteFileBytes(empty, "", 0));
  // BigTIFF headers whose first directory lies past the end of the file.
  ASSERT_TRUE(kemtest::WriteFileBytes(big, "II\x2b\0\x08\0\0\0\x40\0\0\0\0\0\0\0", 16));
  ASSERT_TRUE(kemtest::WriteFileBytes(mm, "MM\0\x2b\0\x08\0\0\0\0\0\0\0\0\0\x40", 16));
  const struct {
    std::string path, message;
    bool walked;  // a TIFF header: check walks the structure and reports findings
  } cases[] = {
      {text, ": opening: not a TIFF file (", false},
      {empty, ": opening: not a TIFF file: the file is empty (", false},
      {big, ": opening: ERR_WRONG_FORMAT", true},
      {mm, ": opening: ERR_WRONG_FORMAT", true},
  };
  for (const auto &c : cases) {
    if (c.walked) {
      ToolResult r = RunTool({"check", c.path});
      EXPECT_EQ(r.exitCode, 1) << Describe(r);
      EXPECT_NE(r.out.find("the header's first-directory offset (at 8) points to offset 64, past "
                           "the end of the file"),
                std::string::npos)
          << Describe(r);
    }
    for (const char *command : {"info", "tags", "check"}) {
      if (c.walked && std::string(command) == "check") continue;
      ToolResult r = RunTool({command, c.path});
      EXPECT_EQ(r.exitCode, 1) << command << Describe(r);
      EXPECT_NE(r.err.find("kemtiff: " + c.path + c.message), std::string::npos)
          << command << Describe(r);
      EXPECT_EQ(r.err.find("ERR_SHORT_READ (-4415): a read"), std::string::npos) << r.err;
    }
  }
  // JSON carries the same words as the message.
  ToolResult json = RunTool({"info", "--json", text});
  EXPECT_NE(json.out.find("\"reason\": \"not a TIFF file\""), std::string::npos) << json.out;
}

TEST(KemtiffOutput, PermissionErrorsCarryTheSystemsText) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not refuse anything";
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 1);
  ASSERT_EQ(chmod(doc.c_str(), 0), 0);
  ToolResult r = RunTool({"info", doc});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  ASSERT_EQ(chmod(doc.c_str(), 0444), 0);
  ToolResult set = RunTool({"set", doc, "1", "Software=x"});
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_NE(set.err.find("opening for writing: Permission denied"), std::string::npos) << set.err;
}

TEST(KemtiffOutput, StandardInputIsADocumentAndVersionIsTheLibrarys) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("s.tif");
  tooltest::MakeSample(doc, 2);
  ToolResult piped = RunToolWith({"info", "-"}, doc);
  ASSERT_EQ(piped.exitCode, 0) << Describe(piped);
  EXPECT_EQ(piped.out.rfind("-: 2 pages, little-endian", 0), 0u) << piped.out;
  EXPECT_EQ(piped.out.substr(piped.out.find('\n')),
            RunTool({"info", doc}).out.substr(RunTool({"info", doc}).out.find('\n')));
  ToolResult tags = RunToolWith({"tags", "-", "2"}, doc);
  EXPECT_EQ(tags.exitCode, 0) << Describe(tags);
  EXPECT_NE(tags.out.find("page 2: "), std::string::npos);
  ToolResult check = RunToolWith({"check", "-"}, doc);
  EXPECT_EQ(check.exitCode, 0) << Describe(check);
  // Standard input is read, never changed.
  ToolResult set = RunToolWith({"set", "-", "1", "Software=x"}, doc);
  EXPECT_NE(set.exitCode, 0);
  EXPECT_NE(set.err.find("standard input"), std::string::npos) << set.err;

  // copy reads "-" (with a page list) and writes a new document to "-".
  const std::string copied = dir.File("copied.tif");
  ToolResult toFile = RunToolWith({"copy", "-:2", copied}, doc);
  EXPECT_EQ(toFile.exitCode, 0) << Describe(toFile);
  EXPECT_EQ(tooltest::PageNames(copied), std::vector<std::string>{tooltest::PageNames(doc)[1]});
  const std::string sent = dir.File("sent.tif");
  ToolResult toOutput = RunToolWith({"copy", "--", doc, "-"}, "/dev/null", sent);
  EXPECT_EQ(toOutput.exitCode, 0) << Describe(toOutput);
  EXPECT_EQ(tooltest::PageNames(sent), tooltest::PageNames(doc));
  EXPECT_NE(toOutput.err.find("-: 2 pages copied into a new document"), std::string::npos);

  ToolResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "kemtiff 1.162 (Image File I/O Library, KEMTIFF)\n");
}

TEST(KemtiffOutput, InfoShowsStoredValuesWithThePageValueBeside) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  // RowsPerStrip 2^32 - 1 (common) is cut to ImageLength 2 when read.
  b.AddPage().Gray8(4, 2).Long(278, {0xFFFFFFFFu});
  b.AddPage().Gray8(4, 2);
  ASSERT_TRUE(b.WriteTo(dir.File("r.tif")));
  ToolResult r = RunTool({"info", dir.File("r.tif")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("page 1: 4 x 2 pixels, 1 sample of 8 bits, compression 1 (none), "
                       "photometric 1 (BlackIsZero), 1 strip of 4294967295 (page value 2) rows"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("page 2:", 0) == std::string::npos, false);
  EXPECT_EQ(r.out.substr(r.out.find("page 2:")).find("page value"), std::string::npos) << r.out;
  ToolResult json = RunTool({"info", "--json", dir.File("r.tif")});
  EXPECT_NE(json.out.find("\"rowsPerStrip\": 4294967295, "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"pageValues\": {\"rowsPerStrip\": 2}"), std::string::npos) << json.out;
}

// Many tags sharing one large value once turned a small file into gigabytes
// of JSON: values are capped per tag, and all of them by the file's size.
TEST(KemtiffOutput, TagsOutputStaysInProportionToTheFile) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  auto &page = b.AddPage().Gray8(256, 256);
  for (uint16_t tag = 40000; tag < 40200; ++tag) page.Pointer(tag, 7, 60000, 8);
  const std::string path = dir.File("shared.tif");
  ASSERT_TRUE(b.WriteTo(path));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{"tags", "--json", "--full", path},
        {"tags", "--full", path},
        {"tags", "--json", "--max-values=0", path}}) {
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(r.out.size(), size_t(16 * info.st_size)) << arguments[1];
  }
  ToolResult capped = RunTool({"tags", "--json", "--max-values=3", path});
  EXPECT_NE(capped.out.find("\"count\": 60000, \"fileOffset\": 8, \"value\": [0, 1, 2], "
                            "\"shown\": 3}"),
            std::string::npos)
      << capped.out.substr(0, 2000);
}

}  // namespace
