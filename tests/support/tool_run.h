// Other programs run by tests as oracles and as makers of test files
// (libtiff's tools, ImageMagick, Pillow), with their output captured.
#pragma once

#include <string>

namespace kemtest {

struct ToolRun {
  int status = -1;     // the exit status; -1 when the command could not be run
  std::string output;  // what it wrote to standard output
  std::string errors;  // what it wrote to standard error
};

// Runs a shell command line; standard input is /dev/null.
ToolRun RunTool(const std::string &command);

// The path of an executable program found on PATH; empty when there is none.
std::string FindProgram(const std::string &name);

// A path quoted for the shell.
std::string ShellQuoted(const std::string &text);

}  // namespace kemtest
