// Reading, writing and positioning through the default table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/file_functions.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"

namespace {

// Drives the default table on real files and compares each result with bytes the test knows,
// either a copy in memory or a short literal. Every test gets its own directory and table, so no
// file carries over. Seek with offset 0 and origin 1 serves throughout as a query of the current
// position, and origin 2 counts from the end.
class FileIoTest : public ::testing::Test {
protected:
  IOFns fns = kem::DefaultIOFns();
  kemtest::TempDir dir;
};

// Reads and writes of every size at random positions, checked against a copy
// of the file kept in memory. The sizes straddle the cached block's edges and
// the limit between buffered and direct reads, and writes land in the cached
// block, beyond the end of the file and across block boundaries.
TEST_F(FileIoTest, InterleavedReadsAndWritesSeeEveryWrittenByte) {
  std::string model(3 * kem::kFileBlockSize + 123, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is 1792 + 1, stored as 1. Data taken from a wrong offset is then likely to show.
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7 + i / 251);
  std::string path = dir.File("doc.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(path, model.data(), model.size()));
  int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READWRITE);
  ASSERT_GT(file, 0);

  // The fixed seed gives the same steps on every run, so the step number in a failure message can
  // be reproduced.
  std::mt19937 random(20240607);
  const uint32_t sizes[] = {1, 2, 4, 12, 100, kem::kFileBufferedReadLimit - 1,
                            kem::kFileBufferedReadLimit, kem::kFileBlockSize,
                            kem::kFileBlockSize + 5};
  std::string buffer(2 * kem::kFileBlockSize, '\0');
  for (int step = 0; step < 3000; ++step) {
    uint32_t size = sizes[random() % std::size(sizes)];
    // Taken anew in each step because writes make the file grow. Positions reach up to two blocks
    // past the current end, which gives empty reads and writes that leave a gap.
    uint32_t limit = static_cast<uint32_t>(model.size()) + 2 * kem::kFileBlockSize;
    int32_t position = static_cast<int32_t>(random() % limit);
    // From two bytes before the end, a size of 1 stays inside, 2 stops exactly at the end, and 12
    // is cut to 2 when read or extends the file by 10 when written.
    if (random() % 3 == 0) position = static_cast<int32_t>(model.size()) - 2; // near the end
    ASSERT_EQ(fns.Seek(file, position, 0), position);
    if (random() % 4 == 0) {
      for (uint32_t i = 0; i < size; ++i) buffer[i] = static_cast<char>(random());
      ASSERT_EQ(fns.Write(file, buffer.data(), size), 0) << "step " << step;
      // Growing the model first fills any gap between the old end and the position with zeros, as
      // the file must; the new bytes then replace the tail.
      if (model.size() < position + size) model.resize(position + size, '\0');
      model.replace(position, size, buffer.data(), size);
      ASSERT_EQ(fns.Seek(file, 0, 1), position + static_cast<int32_t>(size));
    } else {
      int32_t got = fns.Read(file, buffer.data(), size);
      // The position is compared first because the subtraction is unsigned and would wrap to a
      // huge count past the end.
      size_t expected = position >= static_cast<int32_t>(model.size())
                            ? 0
                            : std::min<size_t>(size, model.size() - position);
      ASSERT_EQ(got, static_cast<int32_t>(expected)) << "step " << step;
      if (expected > 0) {
        ASSERT_EQ(buffer.compare(0, expected, model, position, expected), 0) << "step " << step;
      }
      ASSERT_EQ(fns.Seek(file, 0, 1), position + got);
    }
    // The bytes looked at in place are the file's, never a block's old copy,
    // and never more than the file holds; the position stays.
    uint32_t available = 0;
    // Looks at the place where this step began, so after a write the bytes just written must
    // already be visible here.
    const uint8_t *peeked = kem::FilePeek(file, position, &available);
    const int32_t at = fns.Seek(file, 0, 1);
    if (position >= static_cast<int32_t>(model.size())) {
      EXPECT_EQ(peeked, nullptr) << "step " << step;
    } else {
      ASSERT_NE(peeked, nullptr) << "step " << step;
      ASSERT_GT(available, 0u);
      ASSERT_LE(position + available, model.size()) << "step " << step;
      ASSERT_EQ(model.compare(position, available, reinterpret_cast<const char *>(peeked), available), 0)
          << "step " << step;
    }
    ASSERT_EQ(fns.Seek(file, 0, 1), at);
  }
  EXPECT_EQ(fns.Seek(file, 0, 2), static_cast<int32_t>(model.size()));
  EXPECT_EQ(fns.Close(file), 0);
  // Read back by path after the close, so the model is compared with the file itself and not with
  // a block held in memory.
  EXPECT_EQ(kemtest::ReadFileBytes(path), model);
}

TEST_F(FileIoTest, SequentialSmallReadsCrossBlockEdges) {
  std::string bytes(2 * kem::kFileBlockSize + 3, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  std::string path = dir.File("doc.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(path, bytes.data(), bytes.size()));
  int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  ASSERT_GT(file, 0);
  std::string read;
  char piece[3];
  // Declared outside the loop so that the value ending it can be checked: 0 means the end of the
  // file, a negative value an error.
  int32_t got;
  while ((got = fns.Read(file, piece, sizeof piece)) > 0) read.append(piece, got);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(fns.Close(file), 0);
}

// Seek keeps its signed 32-bit positions; Seek64 reaches the whole file, and
// reads and writes go on past 2^31 from wherever it put the file.
TEST_F(FileIoTest, SeekStaysWithin32BitsAndSeek64ReachesPastThem) {
  constexpr int64_t kPastLimit = int64_t{1} << 31; // 2^31: one byte past the largest 32-bit position
  std::string path = dir.File("big.tif");
  int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kPastLimit + 10), 0) << "a sparse file of 2 GiB and 10 bytes";
  close(fd);

  int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READWRITE);
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Seek(file, 0, 2), ERR_SEEK) << "the size does not fit";
  // 2^31 + 10 - 11 is 2^31 - 1, the largest position that Seek can return; one byte further is
  // refused below.
  EXPECT_EQ(fns.Seek(file, -11, 2), INT32_MAX);
  EXPECT_EQ(fns.Seek(file, 1, 1), ERR_SEEK);
  EXPECT_EQ(fns.Seek(file, 0, 1), INT32_MAX) << "a refused seek keeps the position";

  int64_t position = 0;
  EXPECT_EQ(kem::FileSeek64(file, 0, 2, &position), 0);
  EXPECT_EQ(position, kPastLimit + 10);
  // Four bytes before 2^31, so the 8 bytes written end four bytes after it, and the seek by -8
  // returns here.
  ASSERT_EQ(kem::FileSeek64(file, kPastLimit - 4, 0, &position), 0);
  EXPECT_EQ(fns.Write(file, "abcdefgh", 8), 0) << "a write across 2^31";
  ASSERT_EQ(kem::FileSeek64(file, -8, 1, &position), 0);
  EXPECT_EQ(position, kPastLimit - 4);
  char bytes[16] = {};
  EXPECT_EQ(fns.Read(file, bytes, sizeof bytes), 14) << "up to the end, 10 bytes past 2^31";
  EXPECT_EQ(std::string(bytes, 8), "abcdefgh");
  EXPECT_EQ(kem::FileSeek64(file, -1, 0, &position), ERR_SEEK);
  // The read left the position at 2^31 + 10, and the refused seek kept it, so adding INT64_MAX
  // would exceed 64 bits.
  EXPECT_EQ(kem::FileSeek64(file, INT64_MAX, 1, &position), ERR_SEEK) << "no overflow";
  EXPECT_EQ(kem::FileSeek64(file, 0, 1, nullptr), 0) << "the position may be left unasked";
  // The position itself is accepted, though far past the end; the write of one byte fails because
  // it would end at 2^63.
  ASSERT_EQ(kem::FileSeek64(file, INT64_MAX, 0, &position), 0);
  EXPECT_EQ(fns.Write(file, "x", 1), ERR_SEEK) << "nothing ends past 2^63 - 1";
  EXPECT_EQ(fns.Close(file), 0);
}

TEST_F(FileIoTest, SeekArgumentsOutsideTheFile) {
  std::string path = dir.File("doc.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(path, "0123456789", 10));
  int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Seek(file, 4, 0), 4);
  EXPECT_EQ(fns.Seek(file, -5, 1), ERR_SEEK) << "before the start";
  EXPECT_EQ(fns.Seek(file, -11, 2), ERR_SEEK);
  EXPECT_EQ(fns.Seek(file, 0, 3), ERR_OUT_OF_RANGE) << "no such origin";
  EXPECT_EQ(fns.Seek(file, 0, -1), ERR_OUT_OF_RANGE);
  // All four refused seeks above left the position at 4.
  EXPECT_EQ(fns.Seek(file, 0, 1), 4);
  EXPECT_EQ(fns.Seek(file, 100, 0), 100) << "past the end is a position like any other";
  char byte;
  EXPECT_EQ(fns.Read(file, &byte, 1), 0);
  EXPECT_EQ(fns.Close(file), 0);
}

TEST_F(FileIoTest, WritesPastTheEndFillWithZeros) {
  std::string path = dir.File("doc.tif");
  int32_t file = fns.Create(path.c_str(), 0, 0, 0, 0);
  ASSERT_GT(file, 0);
  char byte;
  EXPECT_EQ(fns.Read(file, &byte, 1), 0) << "caches the empty first block";
  // The write at 6 leaves a gap of six bytes in an empty file. The later read from 0 must return
  // the gap and "AB", not the empty block cached before.
  EXPECT_EQ(fns.Seek(file, 6, 0), 6);
  EXPECT_EQ(fns.Write(file, "AB", 2), 0);
  EXPECT_EQ(fns.Seek(file, 0, 2), 8);
  EXPECT_EQ(fns.Seek(file, 0, 0), 0);
  char bytes[16];
  EXPECT_EQ(fns.Read(file, bytes, sizeof bytes), 8);
  // The explicit length is needed: built from the literal alone, the string would stop at its
  // first zero byte.
  EXPECT_EQ(std::string(bytes, 8), std::string("\0\0\0\0\0\0AB", 8));
  EXPECT_EQ(fns.Close(file), 0);
}

TEST_F(FileIoTest, AccessOfTheDescriptorIsKept) {
  std::string readOnly = dir.File("readonly.tif");
  int32_t file = fns.Create(readOnly.c_str(), 0, 0, 0, FILE_ATTR_READONLY);
  ASSERT_GT(file, 0) << "a read-only file is created and opened for reading";
  EXPECT_EQ(fns.Write(file, "x", 1), ERR_ACCESS);
  EXPECT_EQ(fns.Close(file), 0);
  struct stat status;
  ASSERT_EQ(stat(readOnly.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0222, 0u) << "no write permission for anyone";

  std::string path = dir.File("doc.tif");

  ASSERT_TRUE(kemtest::WriteFileBytes(path, "0123", 4));
  file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Write(file, "x", 1), ERR_ACCESS) << "opened for reading only";
  EXPECT_EQ(fns.Close(file), 0);

  file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_WRITE);
  ASSERT_GT(file, 0);
  char byte;
  EXPECT_EQ(fns.Read(file, &byte, 1), 1) << "readable until the first write";
  EXPECT_EQ(fns.Write(file, "x", 1), 0);
  EXPECT_EQ(fns.Read(file, &byte, 1), ERR_ACCESS) << "then open for writing only";
  uint32_t available = 0;
  EXPECT_EQ(kem::FilePeek(file, 0, &available), nullptr) << "nor its block held from before looked at";
  EXPECT_EQ(fns.Close(file), 0);
  // The one-byte read moved the position to 1, so "x" replaced the "1" and the rest of the file
  // was kept.
  EXPECT_EQ(kemtest::ReadFileBytes(path), "0x23");
}

} // namespace
