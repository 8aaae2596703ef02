// The command line of kemtiff as a whole: help on every subcommand, and the
// messages and exit statuses of wrong command lines and of documents that
// cannot be opened (the file, the operation and the status by name and
// meaning).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

// Both loops of the help test run over this list, so a name added here must answer --help and -h
// and must also appear in the text of a bare --help.
const char *const kSubcommands[] = {"info",   "tags", "extract", "copy",    "move",
                                    "delete", "set",  "check",   "drivers", "sample"};

TEST(KemtiffCli, EverySubcommandHasHelpOnStandardOutput) {
  for (const char *name : kSubcommands) {
    for (const char *flag : {"--help", "-h"}) {
      ToolResult r = RunTool({name, flag});
      EXPECT_EQ(r.exitCode, 0) << name << Describe(r);
      // Searching backwards from position 0 can match only at offset 0, so this is a starts-with
      // test. The space after the name keeps a longer command name from passing.
      EXPECT_EQ(r.out.rfind(std::string("usage: kemtiff ") + name + " ", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "") << name;
    }
    // Help wins over the other arguments, even wrong ones.
    ToolResult r = RunTool({name, "no-such.tif", "--bogus", "--help"});
    // Opening no-such.tif would end with 1 and rejecting --bogus with 2, so 0 shows that neither
    // step was reached.
    EXPECT_EQ(r.exitCode, 0) << name << Describe(r);
  }
  ToolResult overview = RunTool({"--help"});
  EXPECT_EQ(overview.exitCode, 0);
  for (const char *name : kSubcommands)
    EXPECT_NE(overview.out.find(std::string("  ") + name + " "), std::string::npos) << name;
  ToolResult helpFor = RunTool({"help", "check"});
  EXPECT_EQ(helpFor.exitCode, 0);
  EXPECT_EQ(helpFor.out.rfind("usage: kemtiff check ", 0), 0u);
}

// The arguments are the words after the tool's name, so an empty list runs the tool bare. The
// message is a fragment looked for anywhere in standard error, not the whole text.
struct UsageCase {
  std::vector<std::string> arguments;
  const char *message;
};

// No a.tif is created here. Status 2 with the usage text, instead of the 1 of a failed opening,
// shows that the command line is judged before a document is opened. That is why even tag names,
// types and page lists are refused at this stage: 70000 is no tag number because TIFF tags have 16
// bits (at most 65535), and 3-1 is no page list because it runs backwards.
TEST(KemtiffCli, WrongCommandLinesExitTwoWithUsage) {
  const UsageCase cases[] = {
      {{}, "usage: kemtiff COMMAND"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"info"}, "kemtiff info: no document named"},
      {{"info", "a.tif", "--bogus"}, "kemtiff info: unknown option '--bogus'"},
      {{"info", "a.tif", "--json=yes"}, "--json takes no value"},
      {{"info", "-x", "a.tif"}, "unknown option '-x'"},
      {{"tags", "a.tif", "--max-values"}, "--max-values needs a value"},
      {{"tags", "a.tif", "1-x"}, "'1-x' is no page list"},
      {{"tags", "a.tif", "--pages=3-1"}, "'3-1' is no page list"},
      {{"extract", "a.tif", "1"}, "DOC, PAGES and OUT are needed"},
      {{"move", "a.tif", "1", "2"}, "DOC, FIRST, LAST and DEST are needed"},
      {{"delete", "a.tif"}, "DOC and PAGES are needed"},
      {{"delete", "a.tif", "1", "--allow-empty=1"}, "--allow-empty takes no value"},
      {{"set", "a.tif", "1"}, "at least one TAG=VALUE"},
      {{"set", "a.tif", "1", "Software"}, "'Software' is no TAG=VALUE"},
      {{"set", "a.tif", "1", "NoSuchTag=1"}, "'NoSuchTag' is no tag name or number"},
      {{"set", "a.tif", "1", "70000=1"}, "'70000' is no tag name or number"},
      {{"set", "a.tif", "1", "305:FLOAT=1"}, "'FLOAT' is no type a tag can be written with"},
      {{"set", "a.tif", "1", "273=8"}, "StripOffsets locates data elsewhere in the file"},
      {{"set", "a.tif", "1", "--remove", "JPEGInterchangeFormat"}, "JPEGInterchangeFormat locates"},
      {{"set", "a.tif", "1-x", "Software=x"}, "'1-x' is no page list"},
      {{"set", "-", "1", "Software=x"}, "standard input cannot be changed"},
      {{"set", "a.tif", "1", "--remove"}, "--remove needs a value"},
      {{"set", "a.tif", "1", "--remove", "NoSuch"}, "--remove needs a tag name or number"},
      {{"check"}, "kemtiff check: no document named"},
      {{"sample"}, "no OUT named"},
      {{"sample", "a.tif", "--pages", "0"}, "--pages needs a number"},
  };
  for (const UsageCase &c : cases) {
    ToolResult r = RunTool(c.arguments);
    std::string line = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(r.exitCode, 2) << line << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << Describe(r);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << line << Describe(r);
    // Complaints go to standard error alone, so a pipe reading the output gets nothing from a
    // wrong command line.
    EXPECT_EQ(r.out, "") << line;
  }
}

TEST(KemtiffCli, DocumentsThatCannotBeOpenedNameFileOperationAndStatus) {
  kemtest::TempDir dir;
  const std::string missing = dir.File("missing.tif"), text = dir.File("text.tif");
  // The 17 bytes leave out the terminating null. ASSERT, because without this file the check row
  // would meet a missing document instead of one in a wrong format.
  ASSERT_TRUE(kemtest::WriteFileBytes(text, "hello, not a TIFF", 17));
  // The messages contain the temporary path, known only at run time, so this type owns a
  // std::string where UsageCase can point to literals.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"info", missing},
       "kemtiff: " + missing +
           ": opening: ERR_OPEN (-4515): a file or URL cannot be opened "
           "(No such file or directory)"},
      {{"tags", dir.path()}, "kemtiff: " + dir.path() + ": opening: ERR_OPEN (-4515)"},
      {{"check", text}, "kemtiff: " + text + ": opening: not a TIFF file (ERR_WRONG_FORMAT -4453)"},
      {{"move", missing, "1", "1", "2"}, "kemtiff: " + missing + ": opening: ERR_OPEN"},
      {{"delete", missing, "1"}, "kemtiff: " + missing + ": opening: ERR_OPEN"},
      {{"set", missing, "1", "Software=x"}, "kemtiff: " + missing + ": opening: ERR_OPEN"},
      {{"extract", missing, "1", dir.File("out.bin")}, "kemtiff: " + missing + ": opening"},
  };
  for (const Case &c : cases) {
    ToolResult r = RunTool(c.arguments);
    // These command lines are well formed and only the document fails, which is status 1, not 2.
    EXPECT_EQ(r.exitCode, 1) << c.arguments[0] << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments[0] << Describe(r);
  }
  // Nothing was created on the way: a mistyped name never becomes a document.
  struct stat info;
  EXPECT_NE(stat(missing.c_str(), &info), 0);
  // The extract row names out.bin, so its absence shows that the output is not left behind when
  // the source cannot be opened.
  EXPECT_NE(stat(dir.File("out.bin").c_str(), &info), 0);
}

}  // namespace

namespace {

// The GNU forms: options before, between and after the other arguments,
// "--name=value", attached short values, "--" before a name starting with
// "-", and the libtiff tools' short options (tiffdump -m, tiffset -u).
TEST(KemtiffCli, GnuFormsAndTheLibtiffToolsShortOptions) {
  kemtest::TempDir dir;
  const std::string doc = dir.File("-dash.tif");
  tooltest::MakeSample(dir.File("x.tif"), 2);
  ASSERT_EQ(rename(dir.File("x.tif").c_str(), doc.c_str()), 0);
  // One removal (-u Software) and one assignment (Artist=a) on page 2 add up to the "2 tags
  // changed" expected below.
  ToolResult set = RunTool({"set", "-u", "Software", doc, "2", "Artist=a"});
  ASSERT_EQ(set.exitCode, 0) << Describe(set);
  EXPECT_EQ(set.out, doc + ": page 2: 2 tags changed\n");
  // The long option after the other arguments gives the reference text; each spelling in the loop
  // below must reproduce it exactly.
  const std::string expected = RunTool({"tags", doc, "2", "--max-values", "1"}).out;
  // These two checks show that both edits landed and that the reference is a real listing.
  // Otherwise three equally empty outputs would pass the comparison.
  EXPECT_NE(expected.find("  315 Artist "), std::string::npos) << expected;
  EXPECT_EQ(expected.find("  305 Software "), std::string::npos) << expected;
  for (const std::vector<std::string> &line : {std::vector<std::string>{"tags", "-m1", doc, "2"},
                                               {"tags", "-m", "1", "--pages=2", doc},
                                               {"tags", "--max-values=1", doc, "--pages", "2"}}) {
    ToolResult r = RunTool(line);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, expected) << line[1];
  }
  // After "--" a word starting with "-" is a document name, not an option
  // (the test's working directory holds no such file).
  ToolResult info = RunTool({"info", "--", "-dash.tif"});
  // Status 1 means the word got through parsing and failed at opening. Without "--" the same word
  // is read as options and ends with 2, as the last line of this test checks.
  EXPECT_EQ(info.exitCode, 1) << Describe(info);
  EXPECT_EQ(info.err.rfind("kemtiff: -dash.tif: opening: ", 0), 0u) << info.err;
  EXPECT_EQ(RunTool({"info", "-dash.tif"}).exitCode, 2);
}

}  // namespace
