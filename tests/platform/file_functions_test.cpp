// The default file functions as a host reaches them: through the IOFns table.
#include <gtest/gtest.h>
#include <limits.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>
#include <string>

#include "core/tag.h"
#include "platform/file_functions.h"
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "support/leak_check.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"

namespace {

using kem::DefaultIOFns;

constexpr uint32_t kReadWrite = FILE_ACCESS_READWRITE;

class FileFunctionsTest : public ::testing::Test {
protected:
  IOFns fns = DefaultIOFns();
  kemtest::TempDir dir;

  // A file holding the bytes 0, 1, 2, ... (mod 251, so that no block repeats).
  std::string MakeCountingFile(const std::string &name, size_t size) {
    std::string bytes(size, '\0');
    // The pattern is out of step with power-of-two blocks: byte 256 holds 5, not 0, so bytes
    // served from the wrong block show up.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    std::string path = dir.File(name);
    EXPECT_TRUE(kemtest::WriteFileBytes(path, bytes.data(), bytes.size()));
    return path;
  }
};

TEST_F(FileFunctionsTest, DefaultTableHasStampAndTheSevenFunctions) {
  // Only the low 16 bits of the stamp are fixed here; the upper half may hold anything.
  EXPECT_EQ(fns.stamp & 0xFFFF, 2u);
  EXPECT_EQ(fns.Create, &kem::FileCreateUnderBase);
  EXPECT_EQ(fns.Delete, &kem::FileDelete);
  EXPECT_EQ(fns.Open, &kem::FileOpen);
  EXPECT_EQ(fns.Close, &kem::FileClose);
  EXPECT_EQ(fns.Write, &kem::FileWrite);
  EXPECT_EQ(fns.Read, &kem::FileRead);
  EXPECT_EQ(fns.Seek, &kem::FileSeek);
  EXPECT_EQ(fns.Flush, &kem::FileFlush);
}

TEST_F(FileFunctionsTest, CreateWriteReopenRead) {
  std::string path = dir.File("new.tif");
  int32_t file = fns.Create(path.c_str(), 0, 0, 0, 0);
  ASSERT_GT(file, 0);
  // Write answers 0 for success, while Read answers the number of bytes. Lengths are given
  // outright because the data ends in a NUL.
  EXPECT_EQ(fns.Write(file, "II*\0", 4), 0);
  EXPECT_EQ(fns.Write(file, "", 0), 0);
  // Origin 1 with offset 0 moves nothing and reports the position: 4, so the empty write did not
  // advance it.
  EXPECT_EQ(fns.Seek(file, 0, 1), 4);
  EXPECT_EQ(fns.Close(file), 0);
  EXPECT_EQ(kemtest::ReadFileBytes(path), std::string("II*\0", 4));

  file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  ASSERT_GT(file, 0);
  char buffer[8] = {};
  EXPECT_EQ(fns.Read(file, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::memcmp(buffer, "II*\0", 4), 0);
  EXPECT_EQ(fns.Read(file, buffer, sizeof buffer), 0) << "at the end of the file";
  EXPECT_EQ(fns.Seek(file, 0, 2), 4) << "seek to the end gives the size";
  EXPECT_EQ(fns.Close(file), 0);
  EXPECT_EQ(fns.Delete(path.c_str(), 0), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(FileFunctionsTest, CreateFailures) {
  std::string path = MakeCountingFile("exists.tif", 10);
  EXPECT_EQ(fns.Create(path.c_str(), 0, 0, 0, FILE_CREATE_NEW), ERR_CREATE)
      << "an existing file, with create-new";
  EXPECT_EQ(kemtest::ReadFileBytes(path).size(), 10u) << "and the file is untouched";
  std::string missingDir = dir.File("no-such-dir/new.tif");
  // A missing parent folder has its own status, unlike the existing file above, which gets the
  // general ERR_CREATE. This agrees with the errno table, where ENOENT is mapped and EEXIST takes
  // the fallback.
  EXPECT_EQ(fns.Create(missingDir.c_str(), 0, 0, 0, 0), ERR_NOT_FOUND);
#ifdef _WIN32
  // Windows answers access denied for a directory.
  EXPECT_EQ(fns.Create(dir.path().c_str(), 0, 0, 0, 0), ERR_ACCESS) << "a directory";
#else
  EXPECT_EQ(fns.Create(dir.path().c_str(), 0, 0, 0, 0), ERR_CREATE) << "a directory";
#endif

  // Without create-new an existing file is truncated.
  int32_t file = fns.Create(path.c_str(), 0, 0, 0, 0);
  ASSERT_GT(file, 0);
  // The file held 10 bytes, so a size of 0 shows that opening it through Create emptied it.
  EXPECT_EQ(fns.Seek(file, 0, 2), 0);
  EXPECT_EQ(fns.Close(file), 0);
}

// Whatever the cause, Open answers ERR_OPEN, where Create and Delete tell a missing path apart.
TEST_F(FileFunctionsTest, OpenFailuresAreOpenStatus) {
  std::string tooLong(PATH_MAX + 10, 'a');
  const std::string cases[] = {
      dir.File("missing.tif"),              // does not exist
      dir.path(),                           // a directory is no document
      "http://localhost/x.tif",             // no URL client in this build
      "FTP://localhost/x.tif",              // scheme in any case
      dir.File("missing-dir/x.tif"),        // path not found
      tooLong,                              // longer than a path can be
  };
  int64_t allocations = kem::testing::LiveAllocations();
#ifndef _WIN32
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The count is taken again because the path string made since the first count may itself hold
  // heap memory. The loop's names exist by now too, so a difference at the end comes from the
  // opens.
  allocations = kem::testing::LiveAllocations();
  // A FIFO without a writer would block an open for reading: it is refused.
  EXPECT_EQ(fns.Open(fifo.c_str(), 0, 0, 0, FILE_ACCESS_READ), ERR_OPEN);
#endif
  for (const std::string &name : cases) {
    EXPECT_EQ(fns.Open(name.c_str(), 0, 0, 0, FILE_ACCESS_READ), ERR_OPEN) << name;
    EXPECT_EQ(fns.Open(name.c_str(), 0, 0, 0, kReadWrite), ERR_OPEN) << name;
  }
  EXPECT_EQ(fns.Open(nullptr, 0, 0, 0, 0), ERR_OPEN);
  EXPECT_EQ(kem::testing::LiveAllocations(), allocations) << "failed opens release the record";
}

TEST_F(FileFunctionsTest, FileUrlPrefixIsRemovedInAnyCase) {
  std::string path = MakeCountingFile("plain.tif", 3);
  for (const char *prefix : {"file://", "FILE://", "File://"}) {
    std::string name = prefix + path;
    int32_t file = fns.Open(name.c_str(), 0, 0, 0, FILE_ACCESS_READ);
    ASSERT_GT(file, 0) << name;
    // Starts at a value other than the file's first byte, which is 0, so the check below proves
    // that the read stored something.
    uint8_t byte = 9;
    EXPECT_EQ(fns.Read(file, &byte, 1), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(fns.Close(file), 0);
  }
}

TEST_F(FileFunctionsTest, DeferredWriteReopensAtTheSamePosition) {
  std::string path = MakeCountingFile("doc.tif", 100);
  int32_t file = fns.Open(path.c_str(), 0, 0, 0, kReadWrite | FILE_SHARE_NONE);
  ASSERT_GT(file, 0);
  kem::FileRecord *record = kem::FileFromNumber(file);
  ASSERT_NE(record, nullptr);
  // Asking for read-write access does not open the file for writing yet; the flag stays 1 until
  // the first write reopens it.
  EXPECT_EQ(record->writePending, 1u);
  EXPECT_EQ(record->share, FILE_SHARE_NONE);

  uint8_t bytes[10];
  EXPECT_EQ(fns.Seek(file, 40, 0), 40);
  EXPECT_EQ(fns.Read(file, bytes, 10), 10);
  EXPECT_EQ(bytes[0], 40);
  // Seeking to 40 and reading 10 bytes puts the position at 50. The reopen inside this write has
  // to carry it over, or the letters would land at the start of the file; after 4 bytes it stands
  // at 54.
  EXPECT_EQ(fns.Write(file, "ABCD", 4), 0) << "lands at 50, where reading stopped";
  EXPECT_EQ(record->writePending, 0u);
  EXPECT_EQ(fns.Seek(file, 0, 1), 54);
  EXPECT_EQ(fns.Read(file, bytes, 2), 2) << "reading goes on after a write";
  EXPECT_EQ(bytes[0], 54);
  EXPECT_EQ(fns.Seek(file, 48, 0), 48);
  EXPECT_EQ(fns.Read(file, bytes, 8), 8);
  // Bytes 48 to 55 are 0x30, 0x31, the four letters, 0x36 and 0x37. The literal is split because A
  // to D are hex digits and would otherwise be read as part of the \x31 escape.
  EXPECT_EQ(std::memcmp(bytes, "\x30\x31" "ABCD\x36\x37", 8), 0);
  EXPECT_EQ(fns.Close(file), 0);

  std::string disk = kemtest::ReadFileBytes(path);
  // The disk is read after the close, independently of the file number. An unchanged size shows
  // that the reopen did not truncate, and the bytes at 49 and 54 that the write stayed within its
  // four.
  ASSERT_EQ(disk.size(), 100u);
  EXPECT_EQ(disk.substr(50, 4), "ABCD");
  EXPECT_EQ(static_cast<uint8_t>(disk[49]), 49);
  EXPECT_EQ(static_cast<uint8_t>(disk[54]), 54);
}

// A base location (an ASCII tag named by u3) never joins a local name; without
// a URL client an http base plays no part either.
TEST_F(FileFunctionsTest, BaseLocationLeavesLocalNamesUnchanged) {
  MakeCountingFile("local.tif", 5);
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // A URL base joins a relative name into a URL: tests/url covers it.
  const char *bases[] = {"/no/such/dir/", ""};
  for (const char *baseText : bases) {
    kem::Tag base;
    base.current.type = kem::ASCII;
    // The count includes the terminator, so the empty base has a count of 1 rather than 0. ASCII
    // items are one byte each, which makes the size equal to the count.
    base.current.count = static_cast<uint32_t>(strlen(baseText) + 1);
    base.current.size = base.current.count;
    base.current.block = reinterpret_cast<uint8_t *>(const_cast<char *>(baseText));
    uint32_t handle = kem::HandleAlloc(kem::HandleKind::Tag, &base);
    ASSERT_NE(handle, 0u);
    int32_t file = fns.Open("local.tif", 0, 0, handle, FILE_ACCESS_READ);
    EXPECT_GT(file, 0) << baseText;
    if (file > 0) {
      EXPECT_EQ(fns.Close(file), 0);
    }
    EXPECT_EQ(fns.Open("http://example.invalid/x.tif", 0, 0, handle, FILE_ACCESS_READ), ERR_OPEN);
    // The handle refers to the tag on this loop's stack, so it is released before the tag goes out
    // of scope.
    kem::HandleRelease(handle);
  }
  // A number that names no tag is no base.
  int32_t file = fns.Open("local.tif", 0, 0, 0x1234, FILE_ACCESS_READ);
  // An unknown base number is ignored, not reported: the open succeeds as if 0 had been passed.
  EXPECT_GT(file, 0);
  if (file > 0) {
      EXPECT_EQ(fns.Close(file), 0);
    }
  ASSERT_EQ(chdir(previous), 0);
}

TEST_F(FileFunctionsTest, ExhaustedMemoryIsNoMemory) {
  std::string path = MakeCountingFile("doc.tif", 4);
  std::string created = dir.File("new.tif");
  // Both makers can be run again and again: Create is called without FILE_CREATE_NEW, so a file
  // left by an earlier run does not make it fail.
  const std::function<int32_t()> makers[] = {
      [&] { return fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ); },
      [&] { return fns.Create(created.c_str(), 0, 0, 0, 0); },
  };
  for (const auto &make : makers) {
    int32_t file = 0;
    auto attempt = [&] {
      file = make();
      // File numbers are positive and failures negative, so a success is folded to 0 for the
      // helper, while file keeps the number that finish has to close.
      return file > 0 ? 0 : file;
    };
    auto finish = [&](int32_t, bool injected) {
      if (injected) {
        // Lack of memory must come through as itself, even from Open, which answers ERR_OPEN for
        // the bad names tested above.
        EXPECT_EQ(file, ERR_NO_MEMORY);
      } else if (file > 0) {
        EXPECT_EQ(fns.Close(file), 0);
      }
    };
    kemtest::RunWithEachAllocationFailing([] {}, attempt, finish);
  }
}

TEST_F(FileFunctionsTest, DeleteFailures) {
  EXPECT_EQ(fns.Delete(dir.File("missing.tif").c_str(), 0), ERR_NOT_FOUND);
#ifdef _WIN32
  // Windows answers access denied for a directory.
  EXPECT_EQ(fns.Delete(dir.path().c_str(), 0), ERR_ACCESS) << "a directory";
#else
  EXPECT_EQ(fns.Delete(dir.path().c_str(), 0), ERR_DELETE) << "a directory";
#endif
  // A null name gets the general delete status, not the ERR_NOT_FOUND of a missing file.
  EXPECT_EQ(fns.Delete(nullptr, 0), ERR_DELETE);
}

TEST_F(FileFunctionsTest, StaleAndForeignFileNumbersAreInvalidHandles) {
  std::string path = MakeCountingFile("doc.tif", 4);
  int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READ);
  ASSERT_GT(file, 0);
  ASSERT_EQ(fns.Close(file), 0);
  uint8_t byte;
  // The number just closed must fail just like those that name no file, so closing a file twice is
  // reported and a late read or write cannot reach it.
  for (int32_t number : {file, 0, -1, 12345}) {
    EXPECT_EQ(fns.Read(number, &byte, 1), ERR_BAD_HANDLE) << number;
    EXPECT_EQ(fns.Write(number, &byte, 1), ERR_BAD_HANDLE) << number;
    EXPECT_EQ(fns.Seek(number, 0, 0), ERR_BAD_HANDLE) << number;
    EXPECT_EQ(fns.Close(number), ERR_BAD_HANDLE) << number;
  }
}

} // namespace
