// move, delete and copy stopped at each of their writes: strace delivers
// SIGKILL on entering the nth write of the tool (a crash there), or SIGINT
// (Ctrl-C, which these commands defer). After a kill every page of the
// document is still there (move: in the old order, the new one, or an order
// between them; delete and copy: the old pages or the new ones, nothing
// else); after Ctrl-C the work is done whole (move, delete) or undone, the
// file at its old size (copy into an existing document). Skipped without
// strace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tools/tool_run.h"

namespace {

using tooltest::PageNames;

struct StopCase {
  const char *name;
  std::vector<std::string> arguments;  // after the command: r.tif is a six-page sample
  std::vector<int> order;              // the pages after the command, by old number
                                       // (a copy as the page it copies)
  bool anyOrderBetween;                // move: the stop may leave an order in between
};

std::string Tool() { return KEMTIFF_TOOL_PATH; }

// The tool's command under strace; signal on entering the nth write (0: none).
int RunStopped(const std::vector<std::string> &arguments, const char *signal, int nth,
               int *writes) {
  // LeakSanitizer cannot run under a tracer; the rest of a sanitizer build does.
  std::string command =
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -e trace=pwrite64";
  if (nth != 0)
    command += " -e inject=pwrite64:signal=" + std::string(signal) + ":when=" + std::to_string(nth);
  command += " " + kemtest::ShellQuoted(Tool());
  for (const std::string &a : arguments) command += " " + kemtest::ShellQuoted(a);
  kemtest::ToolRun run = kemtest::RunTool(command + " 2>&1 >/dev/null");
  if (writes != nullptr) {
    *writes = 0;
    for (size_t at = 0; (at = run.output.find("pwrite64(", at)) != std::string::npos; ++at)
      ++*writes;
  }
  return run.status;
}

off_t SizeOf(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

std::vector<std::string> Picked(const std::vector<std::string> &names, const std::vector<int> &order) {
  std::vector<std::string> out;
  for (int p : order) out.push_back(names[size_t(p - 1)]);
  return out;
}

class ToolStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ToolStop, EveryWriteLeavesTheOldPagesOrTheNew) {
  if (kemtest::FindProgram("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const StopCase &c = GetParam();
  kemtest::TempDir dir;
  const std::string original = dir.File("original.tif"), path = dir.File("r.tif");
  tooltest::MakeSample(original, 6);
  const std::vector<std::string> before = PageNames(original);
  ASSERT_EQ(before.size(), 6u);
  std::vector<std::string> args = c.arguments;
  for (std::string &a : args)
    if (a.rfind("r.tif", 0) == 0) a = path + a.substr(5);
  auto fresh = [&] {
    std::ifstream in(original, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  };

  fresh();
  int writes = 0;
  ASSERT_EQ(RunStopped(args, "", 0, &writes), 0);
  const std::vector<std::string> after = PageNames(path);
  ASSERT_EQ(after, Picked(before, c.order));
  ASSERT_GE(writes, 1);
  const off_t oldSize = SizeOf(original);

  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes));
    fresh();
    RunStopped(args, "KILL", nth, nullptr);
    const std::vector<std::string> seen = PageNames(path);
    if (c.anyOrderBetween) {
      std::vector<std::string> a = seen, b = before;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "a page was lost";
    } else {
      EXPECT_TRUE(seen == before || seen == after) << "neither the old pages nor the new";
    }

    fresh();
    int status = RunStopped(args, "INT", nth, nullptr);
    const std::vector<std::string> interrupted = PageNames(path);
    if (status == 0 || c.anyOrderBetween || c.arguments[0] == "delete") {
      // Work of one step is finished before the signal takes effect.
      EXPECT_EQ(interrupted, after);
    } else {
      EXPECT_EQ(interrupted, before);
      EXPECT_EQ(SizeOf(path), oldSize) << "the file keeps its old size";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolStop,
    ::testing::Values(
        StopCase{"MoveRunToTheEnd", {"move", "r.tif", "2", "3", "end"}, {1, 4, 5, 6, 2, 3}, true},
        StopCase{"MoveRunToTheMiddle", {"move", "r.tif", "1", "2", "5"}, {3, 4, 1, 2, 5, 6}, true},
        StopCase{"MoveRunToTheFront", {"move", "r.tif", "4", "5", "1"}, {4, 5, 1, 2, 3, 6}, true},
        StopCase{"MoveLastToTheFront", {"move", "r.tif", "6", "6", "2"}, {1, 6, 2, 3, 4, 5}, true},
        StopCase{"DeleteRun", {"delete", "r.tif", "2", "4"}, {1, 5, 6}, false},
        StopCase{"CopyAppended", {"copy", "r.tif:1-3", "r.tif"}, {1, 2, 3, 4, 5, 6, 1, 2, 3},
                 false},
        StopCase{"CopyInserted", {"copy", "r.tif:5,6", "r.tif", "--at", "2"},
                 {1, 5, 6, 2, 3, 4, 5, 6}, false},
        StopCase{"CopyReplacing", {"copy", "r.tif:6", "r.tif", "--replace", "1"},
                 {6, 2, 3, 4, 5, 6}, false}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

}  // namespace
