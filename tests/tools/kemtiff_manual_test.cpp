// The manual pages and the bash completion made at build time from the
// tool's --help texts: one page per command of the overview, each rendering
// (man -l, else groff) to text that holds every paragraph of the command's
// --help, and a completion that offers the commands and their options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_run.h"

namespace {

using tooltest::RunTool;

// Words separated by single spaces; backspace overstrikes (bold, underline)
// removed.
std::string Normalized(const std::string &text) {
  std::string plain;
  for (char c : text) {
    if (c == '\b') {
      if (!plain.empty()) plain.pop_back();
      continue;
    }
    plain.push_back(c);
  }
  std::string words;
  for (char c : plain) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (words.empty() || words.back() == ' ')) continue;
    words.push_back(space ? ' ' : c);
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

std::string Output(const std::string &command) {
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

// The page rendered as plain ASCII text, or "" without man or groff.
std::string Rendered(const std::string &page) {
  if (tooltest::HaveProgram("man"))
    return Output("LC_ALL=C MANWIDTH=100 man -l '" + page + "' 2>&1");
  if (tooltest::HaveProgram("groff")) return Output("groff -man -Tascii '" + page + "' 2>&1");
  return "";
}

// The commands the overview lists.
std::vector<std::string> Commands() {
  std::string overview = RunTool({"--help"}).out;
  std::vector<std::string> names;
  size_t at = overview.find("\ncommands:\n");
  if (at == std::string::npos) return names;
  at += 11;
  while (overview.compare(at, 2, "  ") == 0) {
    size_t end = overview.find(' ', at + 2);
    names.push_back(overview.substr(at + 2, end - at - 2));
    at = overview.find('\n', at) + 1;
  }
  return names;
}

TEST(KemtiffManual, EveryCommandsPageRendersItsHelp) {
  if (!tooltest::HaveProgram("man") && !tooltest::HaveProgram("groff"))
    GTEST_SKIP() << "neither man (man-db) nor groff is installed to render the pages";
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 10u);
  for (const std::string &name : commands) {
    const std::string page = std::string(KEMTIFF_MAN_DIR) + "/kemtiff-" + name + ".1";
    const std::string rendered = Normalized(Rendered(page));
    ASSERT_NE(rendered.find("KEMTIFF-"), std::string::npos) << page << "\n" << rendered;
    EXPECT_EQ(rendered.find("troff:"), std::string::npos) << page << "\n" << rendered;
    // Every paragraph of the help (the usage line's words, the summary, the
    // body without its "options:" heading) is in the page.
    std::string help = RunTool({name, "--help"}).out;
    help.replace(0, help.find(name), "kemtiff ");
    size_t start = 0;
    while (start < help.size()) {
      size_t end = help.find("\n\n", start);
      std::string paragraph = help.substr(start, end == std::string::npos ? end : end - start);
      if (paragraph.rfind("options:\n", 0) == 0) paragraph.erase(0, 9);
      EXPECT_NE(rendered.find(Normalized(paragraph)), std::string::npos)
          << name << ": missing\n" << paragraph << "\nin\n" << rendered;
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  // The tool's own page lists every command, each with its summary.
  const std::string main = Normalized(Rendered(std::string(KEMTIFF_MAN_DIR) + "/kemtiff.1"));
  for (const std::string &name : commands)
    EXPECT_NE(main.find("kemtiff-" + name + "(1)"), std::string::npos) << name;
}

TEST(KemtiffManual, BashCompletionOffersCommandsAndOptions) {
  if (!tooltest::HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string script = std::string(KEMTIFF_MAN_DIR) + "/kemtiff.bash";
  struct Case {
    const char *words;
    int current;
    const char *expected;
  } cases[] = {
      {"kemtiff ch", 1, "check"},
      {"kemtiff check --s", 2, "--strict"},
      {"kemtiff copy a.tif --re", 3, "--replace"},
      {"kemtiff sample out.tif --p", 3, "--pages"},
  };
  for (const Case &c : cases) {
    const std::string command = "bash -c 'source \"" + script + "\"; COMP_WORDS=(" + c.words +
                                "); COMP_CWORD=" + std::to_string(c.current) +
                                "; _kemtiff; echo ${COMPREPLY[@]}'";
    EXPECT_EQ(Output(command), std::string(c.expected) + "\n") << c.words;
  }
}

}  // namespace
