// KemIFEnvAdd with driver libraries on disk: the text's split and ".KMJ"
// rule, the order of the three searches, the newer of two copies, duplicate
// ids, refusals, and driver files that load nothing.
#include "imagefile/driver_env_add.h"

#include <gtest/gtest.h>
#include <limits.h>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

#include "imagefile/driver_env.h"
#include "imagefile/driver_test_support.h"
#include "kemtiffn.h"
#include "support/case_name.h"
#include "support/leak_check.h"

#ifdef _WIN32
// The POSIX calls these tests make, in Windows terms: whether a library is
// loaded is whether a module of that file is.
#define RTLD_NOW 0
#define RTLD_NOLOAD 0
void *dlopen(const char *path, int) { return GetModuleHandleA(path); }
int dlclose(void *) { return 0; }
int mkdir(const char *path, int) { return _mkdir(path); }
#endif

namespace kem {
namespace {

using kemtest::DriverDirs;
using kemtest::Env;
using kemtest::InstallDriver;

struct SplitCase {
  const char *name;
  const char *text;
  const char *directory;
  const char *pattern;
};

const SplitCase kSplitCases[] = {
    {"bare_name", "TIFF", "", "TIFF.KMJ"},
    {"star", "*", "", "*.KMJ"},
    {"extension_kept", "DRV.X", "", "DRV.X"},
    {"windows_directory_dot", "C:\\LIB.D\\DRV", "C:\\LIB.D\\", "DRV.KMJ"},
    {"slash_directory_dot", "lib.d/sub/DRV", "lib.d/sub/", "DRV.KMJ"},
    {"drive_only", "C:DRV", "C:", "DRV.KMJ"},
    {"separator_first_is_no_directory", "/DRV", "", "/DRV.KMJ"},
    {"directory_only", "drivers/", "drivers/", ".KMJ"},
    {"pattern_with_question", "dir/T?FF", "dir/", "T?FF.KMJ"},
};

class DriverTextSplitCase : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DriverTextSplitCase, SplitsAndAddsTheExtension) {
  const SplitCase &c = GetParam();
  char directory[PATH_MAX];
  char pattern[PATH_MAX];
  ASSERT_EQ(DriverTextSplit(c.text, directory, pattern), 0);
  EXPECT_STREQ(directory, c.directory);
  EXPECT_STREQ(pattern, c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Texts, DriverTextSplitCase, ::testing::ValuesIn(kSplitCases),
                         kemtest::CaseName());

TEST(DriverTextSplit, RefusesWhatDoesNotFitRatherThanCutIt) {
  std::string directory(PATH_MAX - 8, 'd');
  std::string fits = directory + "/ab";      // with ".KMJ": PATH_MAX - 1 characters
  std::string tooLong = directory + "/abc";  // one more
  char dir[PATH_MAX], pattern[PATH_MAX];
  EXPECT_EQ(DriverTextSplit(fits.c_str(), dir, pattern), 0);
  EXPECT_EQ(DriverTextSplit(tooLong.c_str(), dir, pattern), ERR_FILE_SYSTEM);
  EXPECT_STREQ(dir, "");
  Env env;
  EXPECT_EQ(KemIFEnvAdd(env.handle, tooLong.c_str()), ERR_FILE_SYSTEM);
  EXPECT_EQ(env.count(), 0);
}

class DriverEnvAdd : public kemtest::LeakCheckedTest {
 protected:
  DriverDirs dirs;
};

TEST_F(DriverEnvAdd, PassesRunCallersDirectoryThenSharedDirectoryAndCallsAppend) {
  InstallDriver(dirs.caller(), "DECLINE.KMJ", "decline", "libdecline.so");
  InstallDriver(dirs.shared(), "REQUIRED.KMJ", "required_only", "librequired.so");
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "*").c_str()), 0);
  ASSERT_EQ(env.count(), 2);
  EXPECT_EQ(env.label(0), "Decline");
  EXPECT_EQ(env.label(1), "Required only");
  uint32_t id = 0;
  EXPECT_EQ(KemIFEnvGetID(env.handle, 1, &id), 0);
  EXPECT_EQ(id, 102u);

  // A later call appends; the drivers already present are dropped again.
  ASSERT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "*").c_str()), 0);
  EXPECT_EQ(env.count(), 2);
}

TEST_F(DriverEnvAdd, NamesAndPatternsMatchWithoutRegardToCase) {
  // The driver file's own spelling, and the library's in the driver file,
  // differ from what is asked.
  InstallDriver(dirs.caller(), "Decline.kmj", "decline", "libDecline.so");
  std::string text = "# test driver\nLIBDECLINE.SO\n";
  ASSERT_TRUE(kemtest::WriteFileBytes(dirs.caller() + "Decline.kmj", text.data(), text.size()));
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "DECLINE").c_str()), 0);
  EXPECT_EQ(env.count(), 1);
  Env other;
  ASSERT_EQ(KemIFEnvAdd(other.handle, (dirs.caller() + "dec*").c_str()), 0);
  EXPECT_EQ(other.count(), 1);
}

TEST_F(DriverEnvAdd, NothingFoundAnywhereIsSuccessWithNoDriver) {
  InstallDriver(dirs.caller(), "DECLINE.KMJ", "decline", "libdecline.so");
  Env env;
  EXPECT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "NOSUCH").c_str()), 0);
  EXPECT_EQ(KemIFEnvAdd(env.handle, "/no/such/directory/DECLINE"), 0);
  // DECLINE.KMJ without an extension rule: "DECLINE.X" is searched as it is.
  EXPECT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "DECLINE.X").c_str()), 0);
  EXPECT_EQ(env.count(), 0);
}

// A driver file found in the caller's directory and the shared directory is
// one driver: the second find yields the same id, dropped and unloaded.
TEST_F(DriverEnvAdd, OneDriverInBothDirectoriesGivesOneEntryLoadedOnce) {
  InstallDriver(dirs.caller(), "DECLINE.KMJ", "decline", "libdecline.so", 1700000000);
  InstallDriver(dirs.shared(), "DECLINE.KMJ", "decline", "libdecline.so", 1700000000);
  std::string callerCopy = dirs.caller() + "libdecline.so";
  std::string sharedCopy = dirs.shared() + "libdecline.so";
  {
    Env env;
    ASSERT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "DECLINE").c_str()), 0);
    EXPECT_EQ(env.count(), 1);
    // Equal versions and times: the shared copy is not older, so it serves.
    void *shared = dlopen(sharedCopy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(shared, nullptr);
    if (shared != nullptr) dlclose(shared);
    EXPECT_EQ(dlopen(callerCopy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
  // Freeing the environment unloaded the library, once for each load.
  EXPECT_EQ(dlopen(sharedCopy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

struct CopyCase {
  const char *name;
  const char *callerBuild;
  int64_t callerTime;
  const char *sharedBuild;
  int64_t sharedTime;
  const char *kept;    // the label of the copy that serves
  const char *shared;  // the label of the shared copy
};

constexpr int64_t kEarlier = 1600000000;
constexpr int64_t kLater = 1700000000;

const CopyCase kCopyCases[] = {
    {"caller_newer_version", "versioned_2", kEarlier, "versioned_1", kLater, "Versioned 2.0",
     "Versioned 1.0"},
    {"shared_newer_version", "versioned_1", kLater, "versioned_2", kEarlier, "Versioned 2.0",
     "Versioned 2.0"},
    {"equal_versions_caller_later", "versioned_2_twin", kLater, "versioned_2", kEarlier,
     "Versioned 2.0 twin", "Versioned 2.0"},
    {"equal_versions_shared_later", "versioned_2_twin", kEarlier, "versioned_2", kLater,
     "Versioned 2.0", "Versioned 2.0"},
    {"equal_versions_and_times", "versioned_2_twin", kLater, "versioned_2", kLater, "Versioned 2.0",
     "Versioned 2.0"},
    {"shared_without_note", "versioned_1", kEarlier, "versioned_none", kLater, "Versioned 1.0",
     "Versioned none"},
    {"caller_without_note", "versioned_none", kLater, "versioned_1", kEarlier, "Versioned 1.0",
     "Versioned 1.0"},
    {"high_version_word_is_newer", "versioned_high", kEarlier, "versioned_2", kLater,
     "Versioned high", "Versioned 2.0"},
    // Here a wrapped 32-bit difference (0 - 0x80000000 is INT32_MIN) would
    // call the caller's copy newer; compared as unsigned numbers, the shared
    // copy at 0x80000000 is newer than one without a note.
    {"high_shared_over_caller_without_note", "versioned_none", kLater, "versioned_high",
     kEarlier, "Versioned high", "Versioned high"},
};

class NewerCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(NewerCopy, TheNewerOfTheTwoCopiesServes) {
  const CopyCase &c = GetParam();
  DriverDirs dirs;
  InstallDriver(dirs.caller(), "VERSIONED.KMJ", c.callerBuild, "libversioned.so", c.callerTime);
  InstallDriver(dirs.shared(), "VERSIONED.KMJ", c.sharedBuild, "libversioned.so", c.sharedTime);
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "VERSIONED").c_str()), 0);
  ASSERT_EQ(env.count(), 1);
  EXPECT_EQ(env.label(0), c.kept);
  // Asked for the shared directory itself, the shared copy is found where it
  // lies and compared with itself: it serves whatever the caller's holds.
  Env shared;
  ASSERT_EQ(KemIFEnvAdd(shared.handle, (dirs.shared() + "VERSIONED").c_str()), 0);
  ASSERT_EQ(shared.count(), 1);
  EXPECT_EQ(shared.label(0), c.shared);
}

INSTANTIATE_TEST_SUITE_P(Copies, NewerCopy, ::testing::ValuesIn(kCopyCases), kemtest::CaseName());

struct RefusalCase {
  const char *name;
  const char *build;
  int32_t status;
};

const RefusalCase kRefusals[] = {
    {"no_setup_routine", "no_setup", ERR_NOT_SUPPORTED},
    {"slot_18_empty", "no_name", ERR_NOT_SUPPORTED},
    {"setup_status_returned", "setup_fails", -4477},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The refused driver lies in the shared directory, searched after the
// caller's: the driver added before it in the same call stays.
TEST_P(Refusal, StopsTheSearchAndKeepsWhatWasAdded) {
  const RefusalCase &c = GetParam();
  DriverDirs dirs;
  InstallDriver(dirs.caller(), "A.KMJ", "decline", "liba.so");
  InstallDriver(dirs.shared(), "B.KMJ", c.build, "libb.so");
  Env env;
  EXPECT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "*").c_str()), c.status);
  ASSERT_EQ(env.count(), 1);
  EXPECT_EQ(env.label(0), "Decline");
  EXPECT_EQ(dlopen((dirs.shared() + "libb.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Refusal, ::testing::ValuesIn(kRefusals), kemtest::CaseName());

TEST_F(DriverEnvAdd, DuplicateIdIsDroppedEvenWhenItsSetupFailed) {
  InstallDriver(dirs.caller(), "A.KMJ", "decline", "liba.so");
  InstallDriver(dirs.shared(), "B.KMJ", "duplicate", "libb.so");
  InstallDriver(dirs.shared(), "C.KMJ", "duplicate_fails", "libc.so");
  Env env;
  EXPECT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "*").c_str()), 0);
  ASSERT_EQ(env.count(), 1);
  EXPECT_EQ(env.label(0), "Decline");
  EXPECT_EQ(dlopen((dirs.shared() + "libb.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(DriverEnvAdd, OnlyTheEightRequiredSlotsAreNeeded) {
  InstallDriver(dirs.caller(), "R.KMJ", "required_only", "libr.so");
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, (dirs.caller() + "R").c_str()), 0);
  ASSERT_EQ(env.count(), 1);
  DriverEntry *entry = DriverEnvEntryAt(DriverEnvFromHandle(env.handle), 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->fns.New, nullptr);
  EXPECT_EQ(entry->fns.PageRead, nullptr);
  EXPECT_NE(entry->fns.GetName, nullptr);
}

// Driver files that load nothing are passed over without a word.
TEST_F(DriverEnvAdd, DriverFilesThatLoadNothingArePassedOver) {
  std::string dir = dirs.caller();
  auto write = [&](const std::string &name, const std::string &text) {
    ASSERT_TRUE(kemtest::WriteFileBytes(dir + name, text.data(), text.size()));
  };
  write("MISSING.KMJ", "libmissing.so\n");
  write("NOTELF.KMJ", "notelf.so\n");
  write("notelf.so", "this is no shared object\n");
  write("EMPTY.KMJ", "");
  write("COMMENTS.KMJ", "# nothing\n; nor here\n\n");
  write("ESCAPE.KMJ", "../KEMSOFT/libdecline.so\n");
  write("SYSTEM.KMJ", "libc.so.6\n");  // on the system's library path, not here
  write("HUGE.KMJ", std::string(8192, '#') + "\nlibdecline.so\n");
  InstallDriver(dirs.shared(), "X.KMJ", "decline", "libdecline.so");
  ASSERT_EQ(mkdir((dir + "FOLDER.KMJ").c_str(), 0755), 0);
  Env env;
  EXPECT_EQ(KemIFEnvAdd(env.handle, (dir + "*").c_str()), 0);
  // Only the shared directory's own driver file loads.
  ASSERT_EQ(env.count(), 1);
  EXPECT_EQ(env.label(0), "Decline");
}

// With the Windows directory none, no shared directory is searched, and in
// particular not the working directory its empty text would name.
TEST(DriverEnvAddShared, NoSharedDirectoryIsNotTheWorkingDirectory) {
  kemtest::TempDir work;
  InstallDriver(work.path() + "/", "DECLINE.KMJ", "decline", "libdecline.so");
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  kem::testing::SetWindowsDirectory("");
  {
    Env env;
    EXPECT_EQ(KemIFEnvAdd(env.handle, "DECLINE"), 0);
    EXPECT_EQ(env.count(), 0);
    // Named with a directory, the same file loads.
    EXPECT_EQ(KemIFEnvAdd(env.handle, "./DECLINE"), 0);
    EXPECT_EQ(env.count(), 1);
  }
  kem::testing::SetWindowsDirectory(nullptr);
  ASSERT_EQ(chdir(previous), 0);
}

// The module directory stands in for the library's own directory: a test
// points it at a folder of its own (kem::testing::SetModuleFile).
class ModuleDirectory : public kemtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    module_ = moduleRoot_.path() + "/lib/";
    ASSERT_EQ(mkdir(module_.c_str(), 0755), 0);
    ASSERT_TRUE(kemtest::WriteFileBytes(module_ + "libkemtiffn.so.1", "", 0));
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_), 0);
    kem::testing::SetModuleFile(nullptr);
  }

  DriverDirs dirs;
  kemtest::TempDir moduleRoot_;
  std::string module_;
  char previous_[PATH_MAX] = {};
};

// A driver file in both the shared and the module directory: the shared copy
// is loaded first and serves, the module's copy is dropped as a duplicate.
TEST_F(ModuleDirectory, SharedCopyComesBeforeTheModulesCopy) {
  kem::testing::SetModuleFile((module_ + "libkemtiffn.so.1").c_str());
  InstallDriver(module_, "DRV.KMJ", "decline", "libdrv.so");
  InstallDriver(dirs.shared(), "DRV.KMJ", "duplicate", "libdrv.so");
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, "DRV"), 0);
  ASSERT_EQ(env.count(), 1);
  EXPECT_EQ(env.label(0), "Duplicate");
  EXPECT_EQ(dlopen((module_ + "libdrv.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Loaded by a relative path, the library keeps its directory as a full path:
// after a change of working directory the drivers beside it are still found,
// and a library planted at the same relative place is never loaded.
TEST_F(ModuleDirectory, ARelativeLoadPathIsKeptAsAFullPath) {
  ASSERT_EQ(chdir(moduleRoot_.path().c_str()), 0);
  kem::testing::SetModuleFile("lib/libkemtiffn.so.1");
  EXPECT_EQ(std::string(kem::ModuleDirectory()), module_);
  InstallDriver(module_, "DRV.KMJ", "decline", "libdrv.so");
  kemtest::TempDir elsewhere;
  std::string planted = elsewhere.path() + "/lib/";
  ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
  InstallDriver(planted, "DRV.KMJ", "required_only", "libdrv.so");
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  kem::testing::SetWindowsDirectory("");
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, "DRV"), 0);
  ASSERT_EQ(env.count(), 1);
  EXPECT_EQ(env.label(0), "Decline");
  EXPECT_EQ(dlopen((planted + "libdrv.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The last pass's own failure, other than ERR_NOT_FOUND, is the result: a
// pattern that fits alone but not after the module directory.
TEST_F(ModuleDirectory, LastPassFailureIsTheResult) {
  kem::testing::SetModuleFile((module_ + "libkemtiffn.so.1").c_str());
  kem::testing::SetWindowsDirectory("");
  std::string pattern(PATH_MAX - 1 - 4 - module_.size() + 1, 'p');  // with ".KMJ": one too many
  Env env;
  EXPECT_EQ(KemIFEnvAdd(env.handle, pattern.c_str()), ERR_FILE_SYSTEM);
  EXPECT_EQ(env.count(), 0);
}

}  // namespace
}  // namespace kem

namespace kem {
namespace {

TEST(DriverEnvAddMemory, ExhaustedMemoryUnloadsTheLibraryAndStops) {
  kemtest::DriverDirs dirs;
  kemtest::InstallDriver(dirs.caller(), "DECLINE.KMJ", "decline", "libdecline.so");
  std::string library = dirs.caller() + "libdecline.so";
  kemtest::Env env;
  int failures = kemtest::RunUntilAllocationsSuffice(
      [&] { return KemIFEnvAdd(env.handle, (dirs.caller() + "DECLINE").c_str()); },
      [&](int32_t status) {
        if (status != 0) {
          EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        }
      });
  EXPECT_GE(failures, 1);
  EXPECT_EQ(env.count(), 1);
}

}  // namespace
}  // namespace kem
