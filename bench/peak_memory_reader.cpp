// A host that reads every page of one document front to back with a 64 KiB
// buffer and nothing else: bench_peak_memory runs it as a child process and
// takes its peak resident set from the kernel. Exits 0 when every page read
// to its end.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_document.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DOCUMENT\n", argv[0]);
    return 2;
  }
  std::vector<char> buffer(64 * 1024);
  return bench::ReadAllPages(argv[1], buffer) > 0 ? 0 : 1;
}
