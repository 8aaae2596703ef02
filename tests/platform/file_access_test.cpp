// Refused access. Root passes every permission check, so each case runs in a
// child process that first drops to the unprivileged user nobody and reports
// through its exit code: 0 when every step gave the expected result, else the
// number of the first step that did not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/file_functions.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 100;

// Runs body in a child without privileges; its result is the exit code.
int RunUnprivileged(const std::function<int()> &body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(kCannotDropPrivileges);
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Counts steps, so that a child can say which one went wrong.
struct Steps {
  int number = 0;
  int failed = 0;
  void Expect(int32_t actual, int32_t expected) {
    ++number;
    if (failed == 0 && actual != expected) failed = number;
  }
};

class FileAccessTest : public ::testing::Test {
protected:
  kemtest::TempDir dir;
  IOFns fns = kem::DefaultIOFns();

  void SetUp() override {
    // The unprivileged child has to reach the files of the directory.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  }

  std::string MakeFile(const std::string &name, const std::string &bytes, mode_t mode) {
    std::string path = dir.File(name);
    EXPECT_TRUE(kemtest::WriteFileBytes(path, bytes.data(), bytes.size()));
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  void ExpectUnprivileged(const std::function<int()> &body) {
    int result = RunUnprivileged(body);
    if (result == kCannotDropPrivileges) GTEST_SKIP() << "cannot drop privileges to nobody";
    EXPECT_EQ(result, 0) << "first unexpected step in the child";
  }
};

TEST_F(FileAccessTest, ReadOnlyFileOpenedForWritingRefusesTwice) {
  std::string path = MakeFile("readonly.tif", "0123456789", 0444);
  ExpectUnprivileged([&] {
    Steps steps;
    int32_t file = fns.Open(path.c_str(), 0, 0, 0, FILE_ACCESS_READWRITE);
    steps.Expect(file > 0, 1);
    char bytes[4] = {};
    steps.Expect(fns.Seek(file, 3, 0), 3);
    steps.Expect(fns.Write(file, "AB", 2), ERR_WRITE);  // write access refused at reopen
    steps.Expect(fns.Write(file, "AB", 2), ERR_ACCESS); // reopened read-only: the write fails
    steps.Expect(fns.Write(file, "AB", 2), ERR_ACCESS);
    steps.Expect(fns.Seek(file, 0, 1), 3);              // the position survived the reopens
    steps.Expect(fns.Read(file, bytes, 2), 2);          // and the file still reads
    steps.Expect(bytes[0] == '3' && bytes[1] == '4', 1);
    steps.Expect(fns.Close(file), 0);
    return steps.failed;
  });
  EXPECT_EQ(kemtest::ReadFileBytes(path), "0123456789");
}

TEST_F(FileAccessTest, RefusedPermissionsMapToAccessStatus) {
  std::string unreadable = MakeFile("secret.tif", "x", 0000);
  std::string inLockedDir = dir.File("locked/new.tif");
  std::string lockedFile = dir.File("locked/old.tif");
  ASSERT_EQ(mkdir(dir.File("locked").c_str(), 0755), 0);
  ASSERT_TRUE(kemtest::WriteFileBytes(lockedFile, "x", 1));
  ASSERT_EQ(chmod(dir.File("locked").c_str(), 0555), 0);
  ExpectUnprivileged([&] {
    Steps steps;
    steps.Expect(fns.Open(unreadable.c_str(), 0, 0, 0, FILE_ACCESS_READ), ERR_OPEN);
    steps.Expect(fns.Create(inLockedDir.c_str(), 0, 0, 0, 0), ERR_ACCESS);
    steps.Expect(fns.Delete(lockedFile.c_str(), 0), ERR_ACCESS);
    steps.Expect(fns.Create(unreadable.c_str(), 0, 0, 0, 0), ERR_ACCESS);
    return steps.failed;
  });
  EXPECT_EQ(kemtest::ReadFileBytes(lockedFile), "x");
}

} // namespace
