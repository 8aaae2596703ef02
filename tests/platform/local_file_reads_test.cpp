// Small reads of a local file, as the kernel counts them (/proc/self/io):
// reads that run on through the file fetch growing runs of blocks, up to
// 64 KiB a read; reads that jump fetch one 4 KiB block each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_functions.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"

namespace {

struct KernelReads {
  unsigned long long calls = 0, bytes = 0;
};

KernelReads Now() {
  KernelReads reads;
  FILE *file = std::fopen("/proc/self/io", "r");
  if (file == nullptr) return reads;
  char name[32];
  unsigned long long value;
  while (std::fscanf(file, "%31s %llu", name, &value) == 2) {
    if (std::string(name) == "syscr:") reads.calls = value;
    if (std::string(name) == "rchar:") reads.bytes = value;
  }
  std::fclose(file);
  return reads;
}

struct Walk {
  const char *name;
  uint32_t stride;     // bytes from one 4-byte read to the next
  uint32_t reads;      // how many
  uint64_t mostCalls;  // read calls the walk may cost
  uint64_t mostBytes;  // bytes those calls may fetch
};

TEST(LocalFileReads, RunsGrowWhileReadsGoOnAndShrinkOnAJump) {
  if (access("/proc/self/io", R_OK) != 0) GTEST_SKIP() << "no /proc/self/io to count reads with";
  kemtest::TempDir dir;
  const std::string path = dir.File("file");
  std::string bytes(2u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 5 + i / 4099);
  ASSERT_TRUE(kemtest::WriteFileBytes(path, bytes.data(), bytes.size()));
  const Walk walks[] = {
      // 1 MiB read 12 bytes at a time: runs of 1, 2, 4, 8 blocks, then 64 KiB
      // each (a block at a time took 256 reads).
      {"sequential", 12, (1u << 20) / 12, 24, (1u << 20) + (64u << 10)},
      // A directory every 50 KB: a block for each.
      {"jumps", 50000, 40, 40, 40 * 4096},
  };
  IOFns fns = kem::DefaultIOFns();
  for (const Walk &walk : walks) {
    SCOPED_TRACE(walk.name);
    int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
    ASSERT_GT(file, 0);
    KernelReads before = Now();
    bool same = true;
    for (uint32_t i = 0; i < walk.reads; ++i) {
      char piece[4];
      int32_t at = int32_t(i * walk.stride);
      fns.Seek(file, at, 0);
      same = same && fns.Read(file, piece, 4) == 4 && bytes.compare(at, 4, piece, 4) == 0;
    }
    KernelReads after = Now();
    fns.Close(file);
    EXPECT_TRUE(same);
    // The counter reads of /proc/self/io add a few calls and bytes of their own.
    EXPECT_LE(after.calls - before.calls, walk.mostCalls + 4);
    EXPECT_LE(after.bytes - before.bytes, walk.mostBytes + 4096);
  }
}

}  // namespace
