// Runs the built kemtiff tool as a user does and keeps what it printed and
// its exit status, for the tool's tests.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct ToolResult {
  int exitCode = -1;  // -1: the tool did not exit normally (a crash or signal)
  std::string out;    // standard output
  std::string err;    // standard error
};

// kemtiff with these arguments, standard input empty.
ToolResult RunTool(const std::vector<std::string> &arguments);
// The same with standard input read from inputPath and, when outputPath is
// not empty, standard output written there (/dev/full: a full disk).
ToolResult RunToolWith(const std::vector<std::string> &arguments, const std::string &inputPath,
                       const std::string &outputPath = "");

// The tool's output for failure messages in test names.
std::string Describe(const ToolResult &result);

// Whether text is valid JSON (python3's json module); false when python3
// is missing, so callers skip with a message after asking HavePython().
bool HavePython();
bool IsJson(const std::string &text);

// Whether a program is on PATH.
bool HaveProgram(const std::string &name);

// A fresh sample document (kemtiff sample) of pages pages at path.
void MakeSample(const std::string &path, int pages = 4);

// The PageName of every page in order, read with the library.
std::vector<std::string> PageNames(const std::string &path);

}  // namespace tooltest
