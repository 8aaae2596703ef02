// The kemtiff tool's reading commands on a hostile document, in process:
// info (text and JSON), tags (shortened, and --json --full), check and
// extract of the first page. The document lies in a memory file, named by
// its /proc/self/fd path; the commands' output goes to /dev/null.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "tiff_seeds.h"

extern "C" {
#include "kemtiff/kemtiff.h"
}

namespace kemfuzz {
namespace {

int DocumentFile() {
  static int fd = memfd_create("kemtiff-fuzz.tif", 0);
  return fd;
}

// Runs one command with its output (standard output and error) dropped.
void Run(const Command &command, std::vector<std::string> args) {
  static FILE *sink = std::fopen("/dev/null", "w");
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  FILE *out = stdout, *err = stderr;
  stdout = sink;
  stderr = sink;
  command.run(int(args.size()), argv.data());
  std::fflush(sink);
  stdout = out;
  stderr = err;
}

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  int fd = DocumentFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) return;
  if (size != 0 && pwrite(fd, data, size, 0) != ssize_t(size)) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Run(kInfoCommand, {"info", path});
  Run(kInfoCommand, {"info", path, "--json"});
  Run(kTagsCommand, {"tags", path});
  Run(kTagsCommand, {"tags", path, "--json", "--full"});
  Run(kCheckCommand, {"check", path});
  Run(kExtractCommand, {"extract", path, "1", "-"});
}

std::vector<std::vector<uint8_t>> Seeds() { return TiffSeedDocuments(); }

} // namespace kemfuzz
