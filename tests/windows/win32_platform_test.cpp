// The Win32 platform layer as the Windows build has it: last-error statuses,
// local files over Win32 handles, directory search, the profile and the
// version resource.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "kemtiffn.h"
#include "platform/directory_search.h"
#include "platform/file_functions.h"
#include "platform/library_version.h"
#include "platform/profile_file.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace {

// Pins down what the kem platform calls return on Windows, for success and for each kind of
// refusal. A parameterised test runs a table of error numbers through the status mapping; the file
// tests share a fixture with a temporary folder, and the version test stands alone. Direct Win32
// calls prepare states the layer is then asked about, such as a read-only file, a set time stamp
// or a changed current directory. Tests that change an attribute or the current directory undo it
// at their end, because Windows would otherwise refuse to delete the file or folder.
struct ErrorCase {
  const char *name;
  uint32_t error;
  int32_t status;
};

// Handed in as the status for errors the mapping does not know. It has to differ from the ERR_
// statuses in the table, or a mapped error would look like an unmapped one.
constexpr int32_t kFallback = -4999;

// Error 0 expects the fallback and not success: the mapping is asked after a call has failed, even
// if no error number was left behind.
const ErrorCase kErrors[] = {
    {"none_is_still_a_failure", 0, kFallback},
    {"invalid_function", 1, ERR_OUT_OF_RANGE},
    {"invalid_parameter", 87, ERR_OUT_OF_RANGE},
    {"file_not_found", 2, ERR_NOT_FOUND},
    {"path_not_found", 3, ERR_NOT_FOUND},
    {"no_more_files", 18, ERR_NOT_FOUND},
    {"too_many_open_files", 4, ERR_FILE_SYSTEM},
    {"not_enough_memory", 8, ERR_FILE_SYSTEM},
    {"current_directory", 16, ERR_FILE_SYSTEM},
    {"not_dos_disk", 26, ERR_FILE_SYSTEM},
    {"broken_pipe", 109, ERR_FILE_SYSTEM},
    {"name_too_long", 206, ERR_FILE_SYSTEM},
    {"more_data", 234, ERR_FILE_SYSTEM},
    {"access_denied", 5, ERR_ACCESS},
    {"invalid_access", 12, ERR_ACCESS},
    {"invalid_handle", 6, ERR_BAD_HANDLE},
    {"lock_violation", 33, ERR_LOCKED},
    {"sharing_buffer_exceeded", 36, ERR_SHARING},
    {"file_exists_keeps_fallback", 80, kFallback},
    {"disk_full_keeps_fallback", 112, kFallback},
};

class LastErrorStatus : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LastErrorStatus, MapsAsTheTableSays) {
  const ErrorCase &c = GetParam();
  EXPECT_EQ(kem::Win32ErrorStatus(c.error, kFallback), c.status);
  // The second function takes the number from the thread's last error, so no other Win32 call may
  // come between these two lines and overwrite it.
  SetLastError(c.error);
  EXPECT_EQ(kem::FileErrorStatus(kFallback), c.status);
}

INSTANTIATE_TEST_SUITE_P(Errors, LastErrorStatus, ::testing::ValuesIn(kErrors),
                         kemtest::CaseName());

class Win32Files : public ::testing::Test {
protected:
  kemtest::TempDir dir;

  // Uses EXPECT because ASSERT cannot return from a function with a result; after a failed write
  // the test is marked as failed but goes on with the path.
  std::string Make(const std::string &name, const std::string &bytes) {
    std::string path = dir.File(name);
    EXPECT_TRUE(kemtest::WriteFileBytes(path, bytes.data(), bytes.size()));
    return path;
  }
};

TEST_F(Win32Files, CreateAndOpenFailures) {
  std::string existing = Make("old.tif", "II*\0");
  EXPECT_EQ(kem::FileOpenAt(dir.File("missing.tif").c_str(), nullptr, 0, FILE_ACCESS_READ), ERR_OPEN);
  // Error 80, file exists, keeps the fallback in the table above, which for a create is
  // ERR_CREATE. The missing folder below gives error 3 instead, which maps to ERR_NOT_FOUND.
  EXPECT_EQ(kem::FileCreate(existing.c_str(), 0, 0, 0, FILE_CREATE_NEW), ERR_CREATE)
      << "an existing file is no error number of the table";
  EXPECT_EQ(kem::FileCreate(dir.File("no-dir/x.tif").c_str(), 0, 0, 0, 0), ERR_NOT_FOUND);
  EXPECT_EQ(kem::FileOpenAt(dir.path().c_str(), nullptr, 0, FILE_ACCESS_READ), ERR_OPEN)
      << "a directory";
  // Windows itself opens NUL without an error, so the refusal has to come from the layer.
  EXPECT_EQ(kem::FileOpenAt("NUL", nullptr, 0, FILE_ACCESS_READ), ERR_OPEN) << "a device";
}

TEST_F(Win32Files, DeferredWriteToAReadOnlyFileIsRefusedTwice) {
  std::string path = Make("locked.tif", "0123456789");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Tries directly whether the system enforces the attribute. If this open for writing succeeds,
  // the refusals expected below cannot happen, and the test is skipped.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "the read-only attribute is not enforced here (Wine run by root)";
  }
  // Opening for read and write succeeds even on a read-only file, because write access is not
  // asked for until the first write.
  int32_t file = kem::FileOpenAt(path.c_str(), nullptr, 0, FILE_ACCESS_READWRITE);
  ASSERT_GT(file, 0);
  char bytes[4] = {};
  EXPECT_EQ(kem::FileRead(file, bytes, 4), 4) << "reads before the first write";
  EXPECT_EQ(kem::FileWrite(file, "ab", 2), ERR_WRITE) << "the reopen for writing is refused";
  EXPECT_EQ(kem::FileWrite(file, "ab", 2), ERR_ACCESS) << "now a write to a read-only file";
  // Origin 2 is the end of the file: 10 is the original length, so the refused writes added
  // nothing, and the handle still works after them.
  EXPECT_EQ(kem::FileSeek(file, 0, 2), 10);
  EXPECT_EQ(kem::FileRead(file, bytes, 4), 0) << "at the end";
  EXPECT_EQ(kem::FileClose(file), 0);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(kemtest::ReadFileBytes(path), "0123456789");
}

TEST_F(Win32Files, DeferredWriteReopensAtThePositionAndPositionsPassFourGigabytes) {
  std::string path = Make("doc.tif", "0123456789");
  int32_t file = kem::FileOpenAt(path.c_str(), nullptr, 0, FILE_ACCESS_READWRITE | FILE_SHARE_NONE);
  ASSERT_GT(file, 0);
  // The position must survive the reopen that the first write causes. "ab" lands on bytes 4 and 5
  // and the next read starts at 6; with the position lost, the file would become "ab23456789".
  EXPECT_EQ(kem::FileSeek(file, 4, 0), 4);
  EXPECT_EQ(kem::FileWrite(file, "ab", 2), 0);
  char bytes[4] = {};
  EXPECT_EQ(kem::FileRead(file, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  EXPECT_EQ(kem::FileClose(file), 0);
  EXPECT_EQ(kemtest::ReadFileBytes(path), "0123ab6789");
  // Past 4 GiB through the high word of the file pointer, in a sparse file.
  file = kem::FileOpenAt(path.c_str(), nullptr, 0, FILE_ACCESS_READWRITE);
  ASSERT_GT(file, 0);
  // The low 32 bits of this offset are just 6. If the high word were dropped, the write would land
  // inside the ten existing bytes and the end would stay at 10 instead of beyond + 1.
  const int64_t beyond = (int64_t{1} << 32) + 6;
  int64_t at = 0;
  EXPECT_EQ(kem::FileSeek64(file, beyond, 0, &at), 0);
  EXPECT_EQ(at, beyond);
  EXPECT_EQ(kem::FileWrite(file, "x", 1), 0);
  EXPECT_EQ(kem::FileSeek64(file, 0, 2, &at), 0);
  EXPECT_EQ(at, beyond + 1);
  EXPECT_EQ(kem::FileSeek64(file, beyond, 0, &at), 0);
  EXPECT_EQ(kem::FileRead(file, bytes, 1), 1);
  EXPECT_EQ(bytes[0], 'x');
  EXPECT_EQ(kem::FileClose(file), 0);
}

TEST_F(Win32Files, NamesAreNeverCutIntoAnotherFilesName) {
  // A name whose first MAX_PATH - 1 characters name an existing file.
  std::string shortName = dir.File("");
  // Pads the path to 259 characters, the longest that fits MAX_PATH with its terminating null. The
  // long name adds 20 more, so cutting it to fit would give exactly this file's name.
  shortName += std::string(MAX_PATH - 1 - shortName.size(), 'n');
  std::string longName = shortName + std::string(20, 'n');
  HANDLE made = CreateFileA(shortName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the temporary folder's path is too long";
  CloseHandle(made);
  // With a cut name this open would find the file made above and succeed.
  EXPECT_EQ(kem::FileOpenAt(longName.c_str(), nullptr, 0, FILE_ACCESS_READ), ERR_OPEN);
  EXPECT_EQ(kem::FileCreate(longName.c_str(), 0, 0, 0, 0), ERR_FILE_SYSTEM);
  EXPECT_EQ(GetFileAttributesA(longName.substr(0, MAX_PATH).c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileA(shortName.c_str());
}

TEST_F(Win32Files, AUrlNeverBecomesALocalFile) {
  std::string local = Make("x.tif", "II*\0");
  std::string folder = dir.path() + "/";
  // With the folder as current directory, a bare x.tif does exist, so a layer that dropped the URL
  // part would open it and fail the test.
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  EXPECT_EQ(kem::FileOpenAt("http://localhost/x.tif", nullptr, 0, FILE_ACCESS_READ), ERR_OPEN);
  const char base[] = "http://localhost/";
  EXPECT_EQ(kem::FileOpenAt("x.tif", base, sizeof base - 1, FILE_ACCESS_READ), ERR_OPEN)
      << "a name under a URL base is never the local x.tif";
  EXPECT_EQ(kem::FileCreateAt("y.tif", base, sizeof base - 1, 0), ERR_ACCESS);
  EXPECT_EQ(kem::FileCreate("http://localhost/y.tif", 0, 0, 0, 0), ERR_ACCESS);
  // The capitals show that the scheme is matched without regard to case. The rest of the name is
  // found through the current directory, not the base.
  int32_t file = kem::FileOpenAt("FILE://x.tif", base, sizeof base - 1, FILE_ACCESS_READ);
  EXPECT_GT(file, 0) << "a file: name is local under any base";
  if (file > 0) kem::FileClose(file);
  SetCurrentDirectoryA("C:\\");
}

TEST_F(Win32Files, DirectorySearchGivesMsDosAttributesDateAndTime) {
  std::string path = Make("a-driver-with-a-long-name.kmj", "12345");
  // 2001-02-03 04:05:06 UTC as the file system stores it.
  SYSTEMTIME moment{2001, 2, 6, 3, 4, 5, 6, 0};
  FILETIME stamp;
  ASSERT_TRUE(SystemTimeToFileTime(&moment, &stamp));
  // SetFileTime needs no more than the right to write attributes; of the three times, just the
  // last write is set.
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &stamp));
  CloseHandle(file);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

  kem::FindRecord record;
  // The pattern is in capitals and the file name is not: the search ignores case.
  ASSERT_EQ(kem::FileFindFirst(dir.File("*.KMJ").c_str(), 0, &record), 0);
  EXPECT_STREQ(record.name, "a-driver-with-a-long-name.kmj") << "the whole name";
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.attributes, kem::kFindReadOnly | kem::kFindArchive);
  // MS-DOS date: years since 1980 from bit 9, month from bit 5, then the day. 2001 gives 21.
  EXPECT_EQ(record.date, (21u << 9) | (2u << 5) | 3u);
  // MS-DOS time counts seconds in steps of two, so 6 is stored as 3. The hour is still 4, so the
  // record keeps UTC and does not shift to local time.
  EXPECT_EQ(record.time, (4u << 11) | (5u << 5) | 3u);
  EXPECT_EQ(kem::FileFindNext(&record), ERR_NOT_FOUND) << "after the last match";
  EXPECT_EQ(kem::FileFindClose(&record), 0);
  EXPECT_EQ(kem::FileFindFirst(dir.File("*.none").c_str(), 0, &record), ERR_NOT_FOUND);
  EXPECT_EQ(kem::FileFindClose(&record), ERR_BAD_HANDLE) << "nothing was left open";
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Files, ProfileStringsComeFromTheProfileFunctions) {
  std::string ini = Make("KEMTOOLS.INI", "[KemIfTif]\r\nifdbeforedata = 0\r\n");
  char text[8];
  // Section and key differ in case from the file's text and still match, and the blanks around the
  // equals sign are not part of the value. The result is the length without the null.
  EXPECT_EQ(kem::ProfileReadString(ini.c_str(), "KEMIFTIF", "IFDBeforeData", "1", text, sizeof text), 1u);
  EXPECT_STREQ(text, "0");
  EXPECT_EQ(kem::ProfileReadString(ini.c_str(), "KEMIFTIF", "Other", "1", text, sizeof text), 1u);
  EXPECT_STREQ(text, "1");
  std::string missing = dir.File("MISSING.INI");
  // A missing file is no error to the caller: the default is copied just as for a missing key.
  kem::ProfileReadString(missing.c_str(), "KEMIFTIF", "IFDBeforeData", "1", text, sizeof text);
  EXPECT_STREQ(text, "1");
}

TEST(Win32Versions, VersionsComeFromTheVersionResource) {
  kem::FileVersion mine = kem::LibraryFileVersion(KEMTIFFN_LIBRARY_FILE);
  // The major number sits in the high 16 bits and the minor in the low 16, so 1.162 is 65536 + 162
  // = 65698.
  EXPECT_EQ(mine.mostSignificant, (1u << 16) | 162u);
  EXPECT_EQ(mine.leastSignificant, 0u);
  EXPECT_TRUE(kem::LibraryIsThisLibrary(KEMTIFFN_LIBRARY_FILE));
  kem::FileVersion example = kem::LibraryFileVersion(KEMTIFFN_EXAMPLE_DRIVER);
  EXPECT_EQ(example.mostSignificant, 1u << 16);
  EXPECT_FALSE(kem::LibraryIsThisLibrary(KEMTIFFN_EXAMPLE_DRIVER));
  std::string none = std::string(KEMTIFFN_TEST_DRIVERS_DIR) + "/versioned_none.dll";
  EXPECT_EQ(kem::LibraryFileVersion(none.c_str()).mostSignificant, 0u) << "no resource: 0, 0";
  std::string high = std::string(KEMTIFFN_TEST_DRIVERS_DIR) + "/versioned_high.dll";
  // Only the top bit is set, so the value must stay unsigned all the way through.
  EXPECT_EQ(kem::LibraryFileVersion(high.c_str()).mostSignificant, 0x80000000u);
  EXPECT_STREQ(KemtVersionText(0), "Image File I/O Library");
  EXPECT_STREQ(KemtVersionText(1), "KEMTIFF");
  EXPECT_STREQ(KemtVersionText(2), "1.162");
  // The texts end at index 2; the next index gives null, not an empty string.
  EXPECT_EQ(KemtVersionText(3), nullptr);
}

} // namespace
