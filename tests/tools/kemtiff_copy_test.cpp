// copy: pages into a new document, appended, inserted, replacing, from the
// document itself and from several sources; the data and tags arrive
// unchanged; a failed step leaves the destination's pages as they were; the
// progress bar shows on a terminal only. drivers: the environment finds
// this library's TIFF driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::PageNames;
using tooltest::RunTool;
using tooltest::ToolResult;

// One row of PagesGoWhereAsked. Where destinationExists is false, b.tif is absent and the copy has
// to create it. pagesAfter lists the whole of b.tif in order, so it also catches old pages that
// were lost or moved.
struct CopyCase {
  const char *name;
  bool destinationExists;              // b.tif: a three-page sample named B1..B3
  std::vector<std::string> arguments;  // a.tif: a four-page sample A1..A4
  std::vector<std::string> pagesAfter;
};

// Renames the pages of a sample to prefix1, prefix2, ... with kemtiff set.
void NamePages(const std::string &doc, const std::string &prefix, int pages) {
  // Pages count from 1, so prefix A and 4 pages give A1 to A4 in tag 285 (PageName), which lets a
  // test recognise a page wherever it ends up. ASSERT_EQ needs a void function and ends only this
  // helper; the calling test goes on.
  for (int p = 1; p <= pages; ++p) {
    ToolResult r = RunTool({"set", doc, std::to_string(p), "285=" + prefix + std::to_string(p)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
  }
}

TEST(KemtiffCopy, PagesGoWhereAsked) {
  // --at N puts the pages before the present page N: 3-4 at 2 turns B1 B2 B3 into B1 A3 A4 B2 B3,
  // and count plus one appends. --replace may put in more pages than it takes out. When a document
  // is its own source, page numbers mean the pages before the copy: after B2 is inserted at 1,
  // page 3 would be the old B2, yet B3 is expected next.
  const CopyCase cases[] = {
      {"NewDocumentEveryPage", false, {"a.tif", "b.tif"}, {"A1", "A2", "A3", "A4"}},
      {"NewDocumentSomePagesInOrder", false, {"a.tif:4,1-2", "b.tif"}, {"A4", "A1", "A2"}},
      {"SeveralSources", false, {"a.tif:2", "a.tif:1", "b.tif"}, {"A2", "A1"}},
      {"Append", true, {"a.tif:1", "b.tif"}, {"B1", "B2", "B3", "A1"}},
      {"InsertAt", true, {"a.tif:3-4", "b.tif", "--at", "2"}, {"B1", "A3", "A4", "B2", "B3"}},
      {"InsertAtCountPlusOne", true, {"a.tif:1", "b.tif", "--at", "4"}, {"B1", "B2", "B3", "A1"}},
      {"ReplaceWithOne", true, {"a.tif:2", "b.tif", "--replace", "2"}, {"B1", "A2", "B3"}},
      {"ReplaceWithTwo", true, {"a.tif:1-2", "b.tif", "--replace", "3"}, {"B1", "B2", "A1", "A2"}},
      {"FromItselfBeforeTheSource",
       true,
       {"b.tif:2-3", "b.tif", "--at", "1"},
       {"B2", "B3", "B1", "B2", "B3"}},
      {"FromItselfAppended", true, {"b.tif:1", "b.tif"}, {"B1", "B2", "B3", "B1"}},
  };
  for (const CopyCase &c : cases) {
    // A new folder for each row: the new-document rows depend on there being no b.tif from the row
    // before.
    kemtest::TempDir dir;
    tooltest::MakeSample(dir.File("a.tif"), 4);
    NamePages(dir.File("a.tif"), "A", 4);
    if (c.destinationExists) {
      tooltest::MakeSample(dir.File("b.tif"), 3);
      NamePages(dir.File("b.tif"), "B", 3);
    }
    std::vector<std::string> arguments = {"copy"};
    // Words containing ".tif" are moved into the temporary folder with their page list still
    // attached, as in a.tif:4,1-2. Options and numbers such as --at and 2 pass unchanged.
    for (const std::string &argument : c.arguments)
      arguments.push_back(argument.find(".tif") != std::string::npos ? dir.File(argument)
                                                                     : argument);
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.exitCode, 0) << c.name << Describe(r);
    EXPECT_EQ(PageNames(dir.File("b.tif")), c.pagesAfter) << c.name;
    // The names show only which pages are there; check also has to accept the file that was
    // written.
    ToolResult check = RunTool({"check", dir.File("b.tif")});
    EXPECT_EQ(check.exitCode, 0) << c.name << Describe(check);
  }
}

TEST(KemtiffCopy, DataAndTagsArriveUnchanged) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b(/*bigEndian=*/true);
  // A page of 2 by 2 pixels with 16 bits each: a row takes 4 bytes, and one row per strip gives
  // the two strips. Tag 33000 is one SSHORT whose bytes FF FE read as -2 in big-endian order;
  // swapped they would read as -257.
  b.AddPage()
      .Short(256, {2})
      .Short(257, {2})
      .Short(258, {16})
      .Short(278, {1})
      .Raw(34675, 7, 5, {1, 2, 3, 4, 5})
      .Raw(33000, 8, 1, {0xFF, 0xFE})
      .Strip({1, 2, 3, 4})
      .Strip({5, 6, 7, 8});
  ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));
  ToolResult r = RunTool({"copy", dir.File("src.tif"), dir.File("new.tif")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // Same tags with the same types and values (offsets aside), same data.
  auto tagLines = [&](const std::string &doc) {
    std::string out = RunTool({"tags", doc}).out, kept;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      if (line.find("  273 ") == std::string::npos)
        kept += line.substr(0, line.find("  [in")) + "\n";
      at = end + 1;
    }
    return kept;
  };
  EXPECT_EQ(tagLines(dir.File("new.tif")), tagLines(dir.File("src.tif")));
  // Equal listings alone could both be wrong in the same way; the -2 pins the signed value itself.
  EXPECT_NE(tagLines(dir.File("new.tif")).find("-2"), std::string::npos);
  ToolResult data = RunTool({"extract", dir.File("new.tif"), "1", "-"});
  // The two strips come out joined in file order. The escapes are octal, so \10 is the byte 8.
  EXPECT_EQ(data.out, std::string("\1\2\3\4\5\6\7\10", 8));
  EXPECT_NE(RunTool({"info", dir.File("new.tif")}).out.find("big-endian (MM)"), std::string::npos);
}

TEST(KemtiffCopy, AFailedPageLeavesTheDestinationAsItWas) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  // The first page can be copied, so by the time page 2 fails there is already something to take
  // back from the destination.
  b.AddPage().Gray8(4, 2).Ascii(285, "good");
  // Data offsets of type BYTE: the copy cannot rebase them (ERR_NOT_SUPPORTED).
  b.AddPage().Short(256, {4}).Short(257, {1}).Raw(273, 1, 1, {8}).Raw(279, 1, 1, {4});
  ASSERT_TRUE(b.WriteTo(dir.File("src.tif")));
  tooltest::MakeSample(dir.File("b.tif"), 2);
  std::vector<std::string> before = PageNames(dir.File("b.tif"));

  // Appending, inserting and replacing each have to be undone. The three runs share one b.tif, so
  // a page left over from one run also shows up in the next.
  for (std::vector<std::string> extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--at", "1"},
        std::vector<std::string>{"--replace", "2"}}) {
    std::vector<std::string> arguments = {"copy", dir.File("src.tif"), dir.File("b.tif")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ToolResult r = RunTool(arguments);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("kemtiff: " + dir.File("b.tif") + ": copying page 2 of " +
                         dir.File("src.tif") + ": ERR_NOT_SUPPORTED"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(PageNames(dir.File("b.tif")), before);
  }
  // Into a new document: no file at all.
  ToolResult r = RunTool({"copy", dir.File("src.tif"), dir.File("new.tif")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  struct stat info;
  EXPECT_NE(stat(dir.File("new.tif").c_str(), &info), 0);
  // The two names are src.tif and b.tif; a new.tif or another listed leftover would raise the
  // count.
  EXPECT_EQ(std::system(("test $(ls " + dir.path() + " | wc -l) -eq 2").c_str()), 0);
}

TEST(KemtiffCopy, WrongArguments) {
  kemtest::TempDir dir;
  tooltest::MakeSample(dir.File("a.tif"), 2);
  tooltest::MakeSample(dir.File("b.tif"), 2);
  const std::string a = dir.File("a.tif"), b = dir.File("b.tif");
  // Status 2 marks what is wrong in the command line itself, 1 what only shows once the documents
  // are looked at. With 2 pages in b.tif, --at accepts 1 to 3, where 3 appends, so 4 is past the
  // end, while --replace must name a page that exists.
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"copy", a}, 2, "at least one SRC and the DOC are needed"},
      {{"copy", a, b, "--at"}, 2, "--at needs a value"},
      {{"copy", a, b, "--at=x"}, 2, "--at needs a page number"},
      {{"copy", a + ":3-1", b}, 2, "'3-1' is no page list"},
      {{"copy", a, b, "--at", "1", "--replace", "1"}, 2, "--at and --replace are one choice"},
      {{"copy", a + ":3", b},
       1,
       "kemtiff: " + a + ": page 3 does not exist (the document has 2 pages)"},
      {{"copy", a, b, "--replace", "3"}, 1, "--replace 3: no such page (the document has 2)"},
      {{"copy", a, b, "--at", "4"},
       1,
       "--at 4: past the end (the document has 2 pages; 3 appends)"},
      {{"copy", a, dir.File("new.tif"), "--replace", "1"},
       1,
       "--replace 1: the document does not exist"},
      {{"copy", dir.File("none.tif"), b},
       1,
       "kemtiff: " + dir.File("none.tif") + ": opening: ERR_OPEN"},
  };
  // Read once before the loop, so a change made by one row also fails the rows after it.
  std::string bytes = kemtest::ReadFileBytes(b);
  for (const Case &c : cases) {
    ToolResult r = RunTool(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
    // Compared inside EXPECT_TRUE so that a mismatch prints the row's message and not two binary
    // files.
    EXPECT_TRUE(kemtest::ReadFileBytes(b) == bytes) << c.message;
  }
}

TEST(KemtiffCopy, OneDocumentPerPageLikeTiffsplit) {
  kemtest::TempDir dir;
  tooltest::MakeSample(dir.File("a.tif"), 4);
  NamePages(dir.File("a.tif"), "A", 4);
  // The number in the name counts the documents written, not the source pages: the list 4,2 puts
  // page 4 into part-1 and page 2 into part-2.
  ToolResult r = RunTool({"copy", dir.File("a.tif") + ":4,2", dir.File("part-%d.tif")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(PageNames(dir.File("part-1.tif")), std::vector<std::string>{"A4"});
  EXPECT_EQ(PageNames(dir.File("part-2.tif")), std::vector<std::string>{"A2"});
  struct stat info;
  EXPECT_NE(stat(dir.File("part-3.tif").c_str(), &info), 0);
  ToolResult at = RunTool({"copy", dir.File("a.tif"), dir.File("p-%d.tif"), "--at", "1"});
  // A position inside a document has no meaning when each page gets its own, so --at with %d is a
  // usage error.
  EXPECT_EQ(at.exitCode, 2) << Describe(at);
  // A name already there is replaced whole; the folder holds no leftovers.
  ToolResult again = RunTool({"copy", dir.File("a.tif") + ":3", dir.File("part-%d.tif")});
  ASSERT_EQ(again.exitCode, 0) << Describe(again);
  EXPECT_EQ(PageNames(dir.File("part-1.tif")), std::vector<std::string>{"A3"});
  // The three are a.tif, part-1.tif and part-2.tif. The second run wrote only part-1 and left
  // part-2 alone, and the refused p-%d.tif made nothing.
  EXPECT_EQ(std::system(("test $(ls " + dir.path() + " | wc -l) -eq 3").c_str()), 0);
}

TEST(KemtiffCopy, OneDocumentPerPageStopsAtAFailedWrite) {
  // Page 3's folder is missing: that write fails, named, with exit 1; the
  // documents before it are whole and nothing half-made is left anywhere.
  kemtest::TempDir dir;
  tooltest::MakeSample(dir.File("a.tif"), 4);
  ASSERT_EQ(mkdir(dir.File("d1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("d2").c_str(), 0755), 0);
  // The page number may stand in the folder part of the name as well. Only d1 and d2 exist, so the
  // third page is the first one that cannot be written.
  ToolResult r = RunTool({"copy", dir.File("a.tif"), dir.File("d%d/x.tif")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find(dir.File("d3/x.tif") + ": writing: No such file or directory"),
            std::string::npos)
      << Describe(r);
  for (const char *name : {"d1/x.tif", "d2/x.tif"})
    EXPECT_EQ(PageNames(dir.File(name)).size(), 1u) << name;
  // The three files are the source and the documents in d1 and d2. find also looks into the
  // subfolders, so a partial file there would be counted.
  EXPECT_EQ(std::system(("test $(find " + dir.path() + " -type f | wc -l) -eq 3").c_str()), 0);
}

TEST(KemtiffCopy, PageNumbersTakePrintfWidthsAndNothingElse) {
  kemtest::TempDir dir;
  tooltest::MakeSample(dir.File("a.tif"), 2);
  // The meaning of first depends on exitCode: with 0 it is the file name that page 1 must get,
  // otherwise a fragment of the error message. Page 1 becomes 001 under %03d, two spaces and a 1
  // under %3d, and %% gives a single percent sign.
  struct Case {
    const char *pattern;
    int exitCode;
    const char *first;  // the name of page 1's document, or the message
  } cases[] = {
      {"p-%03d.tif", 0, "p-001.tif"},
      {"p-%3d.tif", 0, "p-  1.tif"},
      {"p-%d.tif", 0, "p-1.tif"},
      {"100%%-%d.tif", 0, "100%-1.tif"},
      {"p-%x.tif", 2, "only %d (with a width, as in %03d) or %% may follow % in a name"},
      {"p-%s.tif", 2, "only %d"},
      {"p-%-3d.tif", 2, "only %d"},
      {"p-%.tif", 2, "only %d"},
      {"p-%999d.tif", 2, "only %d"},
      {"p-%d-%d.tif", 2, "one %d for the page number, not 2"},
  };
  for (const Case &c : cases) {
    // A folder apart from the source and new for each pattern, so that a refused pattern can be
    // checked by the folder being empty.
    kemtest::TempDir out;
    ToolResult r = RunTool({"copy", dir.File("a.tif"), out.File(c.pattern)});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.pattern << Describe(r);
    if (c.exitCode == 0) {
      EXPECT_EQ(PageNames(out.File(c.first)).size(), 1u) << c.pattern;
    } else {
      EXPECT_NE(r.err.find(c.first), std::string::npos) << c.pattern << Describe(r);
      EXPECT_EQ(std::system(("test -z \"$(ls " + out.path() + ")\"").c_str()), 0) << c.pattern;
    }
  }
}

// A pointer into the header leads to no directory: left out, with a warning.
TEST(KemtiffCopy, SubDirectoryPointersAreLeftOutWithAWarning) {
  kemtest::TempDir dir;
  kemtest::TiffBuilder b;
  b.AddPage().Gray8(4, 2).Long(34665, {8});
  ASSERT_TRUE(b.WriteTo(dir.File("exif.tif")));
  ToolResult r = RunTool({"copy", dir.File("exif.tif"), dir.File("out.tif")});
  // Leaving the pointer out is only a warning, so the copy still succeeds.
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.err.find(": page 1: ExifIFD (34665) left out: its directories lie outside the file"),
            std::string::npos)
      << r.err;
  // The tag must be gone from the new document, not carried over with an offset that means nothing
  // there.
  EXPECT_EQ(RunTool({"tags", dir.File("out.tif")}).out.find("34665"), std::string::npos);
}

// Runs the tool with standard error on a pseudo-terminal; what it drew there.
std::string TerminalErr(const std::vector<std::string> &arguments) {
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    std::vector<char *> argv = {const_cast<char *>(KEMTIFF_TOOL_PATH)};
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer. The const_casts only satisfy its
    // signature; it does not change the strings.
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);  // only standard error stays on the terminal
    execv(KEMTIFF_TOOL_PATH, argv.data());
    // Reached only when execv fails. _exit, unlike exit, does not flush the buffers or run the
    // exit handlers that the child inherited from the test program.
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  // Reading comes before waitpid: a child that fills the terminal's buffer blocks until someone
  // reads, and waiting first would then hang both. On Linux the master reports an error, not end
  // of file, once the child's side is closed, so the loop stops on either.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    seen.append(buffer, size_t(got));
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  return seen;
}

TEST(KemtiffCopy, ProgressBarOnATerminalOnly) {
  kemtest::TempDir dir;
  tooltest::MakeSample(dir.File("a.tif"), 12);
  std::string drawn = TerminalErr({"copy", dir.File("a.tif"), dir.File("t.tif")});
  EXPECT_NE(drawn.find("copying pages ["), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("] 12/12"), std::string::npos) << drawn;
  // RunTool captures standard error, so it is no terminal there, and the same copy must leave it
  // empty.
  ToolResult piped = RunTool({"copy", dir.File("a.tif"), dir.File("p.tif")});
  EXPECT_EQ(piped.exitCode, 0) << Describe(piped);
  EXPECT_EQ(piped.err, "");
}

// Ctrl-C during a copy into an existing document: the pages already added
// are unlinked again. The signal goes once the destination starts growing.
TEST(KemtiffCopy, AnInterruptedCopyIsUndone) {
  kemtest::TempDir dir;
  // So many pages keep the copy running long enough for the signal to arrive in the middle of it.
  tooltest::MakeSample(dir.File("a.tif"), 3000);
  tooltest::MakeSample(dir.File("b.tif"), 2);
  const std::vector<std::string> before = PageNames(dir.File("b.tif"));
  struct stat info;
  ASSERT_EQ(stat(dir.File("b.tif").c_str(), &info), 0);
  const off_t size = info.st_size;
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The cast matters: execl takes a variable number of arguments, and its end mark must be
    // passed as a char pointer.
    execl(KEMTIFF_TOOL_PATH, KEMTIFF_TOOL_PATH, "copy", dir.File("a.tif").c_str(),
          dir.File("b.tif").c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Polls for up to 20000 sleeps of 100 microseconds, about 2 seconds plus overhead. Growth by
  // more than 100000 bytes means that the copy is already writing to b.tif, so there is something
  // to undo. The signal is sent even if that growth is not seen.
  for (int i = 0; i < 20000; ++i) {
    if (stat(dir.File("b.tif").c_str(), &info) == 0 && info.st_size > size + 100000) break;
    usleep(100);
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  // True only if the tool ended by itself. Death by SIGINT would mean that it had no chance to
  // take its pages back.
  ASSERT_TRUE(WIFEXITED(status)) << "the first Ctrl-C must not kill the tool";
  // Whether the signal arrives in time depends on the machine, so a copy that had already finished
  // is skipped and not counted as a failure.
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the copy ended before the signal came";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(PageNames(dir.File("b.tif")), before);
}

TEST(KemtiffDrivers, FindsThisLibrarysTiffDriver) {
  ToolResult r = RunTool({"drivers"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // One driver lists both file types, in this order, under a single id.
  EXPECT_NE(r.out.find("driver 0: id 55\n    file type: TIFF (*.TIF)  *.tif\n"
                       "    file type: Plexus TIFF (*.TIF)  *.tif\n"),
            std::string::npos)
      << r.out;
  ToolResult tiff = RunTool({"drivers", "TIFF"});
  EXPECT_NE(tiff.out.find("1 driver for 'TIFF'"), std::string::npos) << tiff.out;
  ToolResult none = RunTool({"drivers", "NO-SUCH-DRIVER"});
  // A name that matches no driver is a valid question with the answer 0, not an error.
  EXPECT_EQ(none.exitCode, 0) << Describe(none);
  EXPECT_EQ(none.out, "0 drivers for 'NO-SUCH-DRIVER'\n");
  // GTEST_SKIP leaves the test at this point, so the JSON checks come last, after everything that
  // can be tested without Python.
  if (!tooltest::HavePython()) GTEST_SKIP() << "python3 is not installed to parse the JSON";
  ToolResult json = RunTool({"drivers", "--json"});
  EXPECT_TRUE(tooltest::IsJson(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"id\": 55"), std::string::npos);
}

// A careless driver (file-type list without an end, 32,767 answers to every
// catalogue count, names that fill their room): the listing reads nothing
// past the list's room (ASan) and prints a bounded amount, 256 formats of 8
// image types of 8 compressions at most, names cut to 120 bytes.
TEST(KemtiffDrivers, ACarelessDriverIsListedWithinBounds) {
  kemtest::TempDir dir;
  std::string library = dir.File("libgarbage.so");
  std::error_code error;
  // The overload with an error_code reports a failed copy through error instead of throwing, and
  // the ASSERT below prints the reason.
  std::filesystem::copy_file(std::string(KEMTIFFN_TEST_DRIVERS_DIR) + "/garbage.so", library,
                             error);
  ASSERT_FALSE(error) << error.message();
  // The text file beside the library holds the library's file name, 14 bytes with the newline. The
  // tool is then given the path GARBAGE without the extension.
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("GARBAGE.KMJ"), "libgarbage.so\n", 14));
  for (bool json : {false, true}) {
    std::vector<std::string> arguments = {"drivers", dir.File("GARBAGE")};
    if (json) arguments.push_back("--json");
    ToolResult r = RunTool(arguments);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find(json ? "\"id\": 301" : "driver 0: id 301"), std::string::npos);
    // The limit is 4 MiB (4 << 20 = 4194304 bytes).
    EXPECT_LT(r.out.size(), size_t(4) << 20);
    // A run of 120 is still allowed, so 121 in a row is the shortest proof of a name that was not
    // cut.
    EXPECT_EQ(r.out.find(std::string(121, 'N')), std::string::npos) << "a name not cut";
    if (json && tooltest::HavePython()) {
      EXPECT_TRUE(tooltest::IsJson(r.out));
    }
  }
}

}  // namespace

namespace {

// The header version word of a file: 42 classic, 43 BigTIFF.
int Version(const std::string &path) {
  const std::string bytes = kemtest::ReadFileBytes(path);
  // A file too short to hold the version word gives -1, which equals neither 42 nor 43.
  if (bytes.size() < 4) return -1;
  // The first byte gives the byte order: 4D 4D 00 2A is 0 << 8 | 42, and 49 49 2B 00 has its high
  // byte last and gives 43. The casts keep bytes above 127 from becoming negative where char is
  // signed.
  return bytes[0] == 'M' ? uint8_t(bytes[2]) << 8 | uint8_t(bytes[3])
                         : uint8_t(bytes[3]) << 8 | uint8_t(bytes[2]);
}

// copy --bigtiff and --classic convert; a new DOC otherwise takes the first
// SRC's format, an existing one keeps its own; info and check read BigTIFF.
TEST(KemtiffCopy, BigTiffAndClassicBothWays) {
  kemtest::TempDir dir;
  const std::string a = dir.File("a.tif"), big = dir.File("big.tif"), back = dir.File("back.tif"),
                    same = dir.File("same.tif"), split = dir.File("p-%d.tif");
  ASSERT_EQ(RunTool({"sample", "--pages=3", a}).exitCode, 0);
  NamePages(a, "A", 3);
  ToolResult r = RunTool({"copy", "--bigtiff", a, big});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(Version(big), 43);
  EXPECT_EQ(PageNames(big), (std::vector<std::string>{"A1", "A2", "A3"}));
  r = RunTool({"info", big});
  EXPECT_NE(r.out.find("TIFF version 43 (BigTIFF)"), std::string::npos) << Describe(r);
  for (const std::string &doc : {big}) {
    r = RunTool({"check", "--strict", doc});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
  }
  // No format option here: the new document must become BigTIFF only because its source is.
  ASSERT_EQ(RunTool({"copy", big, same}).exitCode, 0);
  EXPECT_EQ(Version(same), 43) << "a new DOC takes the first SRC's format";
  ASSERT_EQ(RunTool({"copy", "--classic", big, back}).exitCode, 0);
  EXPECT_EQ(Version(back), 42);
  EXPECT_EQ(PageNames(back), (std::vector<std::string>{"A1", "A2", "A3"}));
  ASSERT_EQ(RunTool({"copy", "--bigtiff", a, split}).exitCode, 0);
  // With one document per page the option applies to the split documents too; the second stands
  // for them.
  EXPECT_EQ(Version(dir.File("p-2.tif")), 43);
  // An existing DOC keeps its format; asking for the other one is refused.
  r = RunTool({"copy", "--classic", a, big});
  // Status 1, because the conflict shows only once the existing document has been looked at.
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("the document is BigTIFF: --classic makes new documents only"),
            std::string::npos)
      << r.err;
  // A page from a classic file goes into the BigTIFF document. The expected A1 A2 A3 after the new
  // A2 also show that the refused copy before it added no pages.
  ASSERT_EQ(RunTool({"copy", a + ":2", big, "--at", "1"}).exitCode, 0);
  EXPECT_EQ(PageNames(big), (std::vector<std::string>{"A2", "A1", "A2", "A3"}));
  // Asking for both formats contradicts itself whatever the documents are, hence the usage status
  // 2.
  EXPECT_EQ(RunTool({"copy", "--bigtiff", "--classic", a, dir.File("x.tif")}).exitCode, 2);
}

}  // namespace
