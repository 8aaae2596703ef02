/*
 * Runs shell commands with their output captured, and helps callers build them by locating
 * programs and quoting arguments.
 */
#include "support/tool_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/temp_dir.h"

namespace kemtest {

ToolRun RunTool(const std::string &command) {
  ToolRun run;
  TempDir dir;
  const std::string errorsFile = dir.File("stderr");
  // popen's pipe carries standard output alone, so errors go to a file. The parentheses make the
  // redirections cover the whole command, even one of several parts.
  const std::string line = "(" + command + ") </dev/null 2>" + ShellQuoted(errorsFile);
  FILE *pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[1 << 16];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  // Waits for the shell to end, so the errors file is read after that.
  const int status = pclose(pipe);
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = ReadFileBytes(errorsFile);
  return run;
}

std::string FindProgram(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ShellQuoted(const std::string &text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so an apostrophe closes them, adds \' and reopens
  // them: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace kemtest
