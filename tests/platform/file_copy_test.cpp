// FileCopyFrom between local files: the bytes land at the target's position,
// which moves on by the count; a block the target held of those bytes is
// not served stale; a refusal by the kernel (another file system) answers
// with a short count and leaves the rest to the caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_functions.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 13 + i / 509);
  return bytes;
}

bool SameDevice(const std::string &a, const std::string &b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

class FileCopyTest : public ::testing::Test {
 protected:
  // A source of 200,000 bytes in folder and a target of 10,000 'T' bytes
  // opened read-write (the first write reopens it), its block at 5,000 read.
  void Open(const std::string &sourceFolder) {
    sourcePath = sourceFolder + "/kemtiffn-copy-source-" + std::to_string(getpid());
    ASSERT_TRUE(kemtest::WriteFileBytes(sourcePath, source.data(), source.size()));
    ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("target"), model.data(), model.size()));
    in = fns.Open(sourcePath.c_str(), 0, 0, 0, FILE_ACCESS_READ);
    out = fns.Open(dir.File("target").c_str(), 0, 0, 0, FILE_ACCESS_READWRITE);
    ASSERT_GT(in, 0);
    ASSERT_GT(out, 0);
    char piece[100];
    ASSERT_EQ(fns.Seek(out, 5000, 0), 5000);
    ASSERT_EQ(fns.Read(out, piece, sizeof piece), 100);
  }
  void TearDown() override {
    if (in > 0) fns.Close(in);
    if (out > 0) fns.Close(out);
    if (!sourcePath.empty()) unlink(sourcePath.c_str());
  }
  // Copies length bytes from offset from to 5,000 and checks what a reader
  // of the target sees; the count.
  int64_t CopyAndCheck(int64_t from, uint32_t length) {
    EXPECT_EQ(fns.Seek(out, 5000, 0), 5000);
    int64_t copied = kem::FileCopyFrom(out, in, from, length);
    EXPECT_GE(copied, 0);
    EXPECT_LE(copied, int64_t(length));
    if (copied <= 0) return copied;
    EXPECT_EQ(fns.Seek(out, 0, 1), 5000 + copied);
    model.resize(std::max<size_t>(model.size(), size_t(5000 + copied)));
    model.replace(5000, size_t(copied), source, size_t(from), size_t(copied));
    char piece[100];
    EXPECT_EQ(fns.Seek(out, 5000, 0), 5000);
    EXPECT_EQ(fns.Read(out, piece, sizeof piece), 100);
    EXPECT_EQ(std::string(piece, 100), model.substr(5000, 100)) << "a stale block was served";
    return copied;
  }
  IOFns fns = kem::DefaultIOFns();
  kemtest::TempDir dir;
  std::string source = Pattern(200000), model = std::string(10000, 'T'), sourcePath;
  int32_t in = 0, out = 0;
};

TEST_F(FileCopyTest, CopiesIntoTheTargetAtItsPosition) {
  Open(dir.path());
  EXPECT_EQ(CopyAndCheck(1000, 150000), 150000);
  // A copy that runs past the source's end stops there.
  EXPECT_EQ(CopyAndCheck(190000, 50000), 10000);
  ASSERT_EQ(fns.Close(out), 0);
  out = 0;
  EXPECT_EQ(kemtest::ReadFileBytes(dir.File("target")), model);
}

TEST_F(FileCopyTest, AnotherFileSystemCopiesWhatTheKernelTakes) {
  if (access("/dev/shm", W_OK) != 0 || SameDevice("/dev/shm", dir.path()))
    GTEST_SKIP() << "no writable /dev/shm on another file system than the temporary folder";
  Open("/dev/shm");
  CopyAndCheck(1000, 150000);
  // Whatever the first answer, a second copy gives no wrong bytes either.
  CopyAndCheck(3, 70000);
  ASSERT_EQ(fns.Close(out), 0);
  out = 0;
  EXPECT_EQ(kemtest::ReadFileBytes(dir.File("target")), model);
}

TEST_F(FileCopyTest, RefusalsAreStatuses) {
  Open(dir.path());
  int32_t readOnly = fns.Open(sourcePath.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  ASSERT_GT(readOnly, 0);
  struct Case {
    int32_t target, source;
    int64_t status;
  } cases[] = {
      {readOnly, in, ERR_ACCESS},
      {out, 0, ERR_BAD_HANDLE},
      {0, in, ERR_BAD_HANDLE},
  };
  for (const Case &c : cases) EXPECT_EQ(kem::FileCopyFrom(c.target, c.source, 0, 100), c.status);
  fns.Close(readOnly);
}

}  // namespace
