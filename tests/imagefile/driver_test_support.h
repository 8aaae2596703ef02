// Driver directories for the tests of driver loading: a caller's directory and
// a Windows directory with its KEMSOFT/ folder, which the library uses as its
// Windows directory while the test runs; test driver builds copied into them
// with the driver files that name them.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/time.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>

#include "kemtiffn.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace kemtest {

// The test driver build name (tests/imagefile/drivers) as a file.
inline std::string TestDriverFile(const std::string &built) {
#ifdef _WIN32
  return std::string(KEMTIFFN_TEST_DRIVERS_DIR) + "/" + built + ".dll";
#else
  return std::string(KEMTIFFN_TEST_DRIVERS_DIR) + "/" + built + ".so";
#endif
}

// Writes a driver file naming library, and copies the test driver build
// `built` beside it as library (unless built is empty). A nonzero mtime sets
// the copy's modification time (seconds since 1970).
inline void InstallDriver(const std::string &directory, const std::string &driverFile,
                          const std::string &built, const std::string &library, int64_t mtime = 0) {
  std::string text = "# test driver\n" + library + "\n";
  ASSERT_TRUE(WriteFileBytes(directory + driverFile, text.data(), text.size()));
  if (built.empty()) return;
  std::string copy = directory + library;
  std::error_code error;
  std::filesystem::copy_file(TestDriverFile(built), copy,
                             std::filesystem::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << "copying " << built << ": " << error.message();
  if (mtime != 0) {
#ifdef _WIN32
    // Seconds since 1970 as 100-nanosecond steps since 1601.
    uint64_t ticks = (static_cast<uint64_t>(mtime) + 11644473600u) * 10000000u;
    FILETIME stamp{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    HANDLE file = CreateFileA(copy.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, &stamp, &stamp));
    CloseHandle(file);
#else
    struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(utimes(copy.c_str(), times), 0);
#endif
  }
}

class DriverDirs {
 public:
  DriverDirs() {
    shared_ = windows_.path() + "/KEMSOFT/";
#ifdef _WIN32
    CreateDirectoryA(shared_.c_str(), nullptr);
#else
    mkdir(shared_.c_str(), 0755);
#endif
    kem::testing::SetWindowsDirectory(windows_.path().c_str());
  }
  ~DriverDirs() { kem::testing::SetWindowsDirectory(nullptr); }
  DriverDirs(const DriverDirs &) = delete;
  DriverDirs &operator=(const DriverDirs &) = delete;

  std::string caller() const { return caller_.path() + "/"; }
  const std::string &shared() const { return shared_; }

 private:
  TempDir caller_;
  TempDir windows_;
  std::string shared_;
};

// An environment for one test.
struct Env {
  KemDriverEnv handle = 0;
  Env() { EXPECT_EQ(KemIFEnvNew(&handle), 0); }
  ~Env() { EXPECT_EQ(KemIFEnvFree(handle), 0); }
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  int32_t count() const {
    int32_t n = -1;
    EXPECT_EQ(KemIFEnvGetCount(handle, &n), 0);
    return n;
  }
  // The description of the driver's first file type.
  std::string label(int32_t index) const {
    char name[256] = {};
    if (KemIFEnvGetName(handle, index, name) != 0) return "(none)";
    return name;
  }
};

}  // namespace kemtest
