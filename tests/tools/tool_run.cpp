/*
 * Runs the tool as a child process with its standard streams redirected to files, then reads those
 * files back once the child has ended. RunToolWith does the work; RunTool and, through it,
 * MakeSample build on it. The program and JSON checks go through the shell instead, and PageNames
 * reads the document with the library, so a test can judge the tool's result without relying on
 * the tool's own output.
 */
#include "tools/tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kemtiffn.h"
#include "support/open_doc.h"
#include "support/temp_dir.h"

namespace tooltest {

ToolResult RunTool(const std::vector<std::string> &arguments) {
  return RunToolWith(arguments, "/dev/null");
}

ToolResult RunToolWith(const std::vector<std::string> &arguments, const std::string &inputPath,
                       const std::string &outputPath) {
  ToolResult result;
  kemtest::TempDir dir;
  const std::string outPath = outputPath.empty() ? dir.File("out") : outputPath;
  const std::string errPath = dir.File("err");
  // Output goes to files and not pipes, so the child can print any amount while the parent only
  // waits.
  pid_t child = fork();
  if (child == 0) {
    int in = open(inputPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the child without running the exit handlers or flushing the stdio buffers copied
    // from the test process. A failed redirection and a failed execv both show up as exit code
    // 127.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(KEMTIFF_TOOL_PATH));
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(KEMTIFF_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  // If fork fails or a signal ends the child, exitCode keeps its default of -1.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  // A caller's own output path is not read back, so out stays empty; reading /dev/full would yield
  // zero bytes without end.
  if (outputPath.empty()) result.out = kemtest::ReadFileBytes(outPath);
  result.err = kemtest::ReadFileBytes(errPath);
  return result;
}

std::string Describe(const ToolResult &result) {
  return "exit " + std::to_string(result.exitCode) + "\n--- stdout\n" + result.out +
         "--- stderr\n" + result.err;
}

bool HaveProgram(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool HavePython() {
  return HaveProgram("python3");
}

bool IsJson(const std::string &text) {
  kemtest::TempDir dir;
  const std::string path = dir.File("a.json");
  if (!kemtest::WriteFileBytes(path, text.data(), text.size())) return false;
  return std::system(
             ("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + path + " 2>/dev/null")
                 .c_str()) == 0;
}

void MakeSample(const std::string &path, int pages) {
  ToolResult made = RunTool({"sample", path, "--pages", std::to_string(pages)});
  // A failed ASSERT here returns from this helper only; the calling test runs on.
  ASSERT_EQ(made.exitCode, 0) << Describe(made);
}

std::vector<std::string> PageNames(const std::string &path) {
  std::vector<std::string> names;
  kemtest::DocSettings settings;
  settings.openMode = FILE_ACCESS_READ;
  KemTiffDoc doc = kemtest::OpenDocument(path, settings);
  if (doc == 0) return names;
  int32_t pages = KemTiffDocPageCount(doc);
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage page = 0;
    char name[128] = "";
    if (KemTiffPageOpen(doc, &page, p, MODE_READ | MODE_RAW) != 0) {
      // The placeholder keeps later names at their page's index and the list as long as the page
      // count.
      names.push_back("(unreadable)");
      continue;
    }
    // Asking for at most 127 bytes leaves the last zero of name in place as terminator.
    KemtTagGetData(KemtListFind(KemTiffPageTags(page), 285), 0, KEMT_ASCII, sizeof name - 1, name);
    names.push_back(name);
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
  return names;
}

}  // namespace tooltest
