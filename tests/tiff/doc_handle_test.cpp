// The TiffDoc handle: its settings list, its release, its file functions, the
// filter list, the driver table and the profile switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file_functions.h"
#include "platform/memory.h"
#include "support/case_name.h"
#include "tiff/doc_test_support.h"
#include "tiff/tiff_default_io.h"

namespace {

// Exercises a TiffDoc from creation to release, both through its handle and through the driver's
// function table. The handle tests look at the settings list, at who owns it, at clean-up when an
// allocation fails and at the replaceable file functions. The driver tests check the filter text
// and run a document through the table. The rest covers the profile value that ends up in
// ifdBeforeData, and the system directories. Allocation failures, the cached profile and the
// Windows directory are state of the whole process, so tests that change them depend on its being
// put back.
std::vector<uint32_t> TagNumbers(const kem::TagList *list) {
  std::vector<uint32_t> numbers;
  for (int32_t i = 0; i < kem::ListSize(list); ++i) numbers.push_back(kem::TagNumber(kem::ListAt(list, i)));
  return numbers;
}

TEST(TiffDocHandle, FreshDocHasElevenSettingsWithDefaults) {
  uint32_t handle = 0;
  ASSERT_EQ(KemTiffNew(&handle), 0);
  kem::TiffDoc *doc = kem::TiffDocFromHandle(handle);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(KemTiffError(handle), 0);
  // The open list is circular with its head inside the document, so an empty list is a head that
  // points to itself.
  EXPECT_EQ(doc->openPages.next, &doc->openPages);
  EXPECT_EQ(doc->file, -1);
  EXPECT_EQ(doc->ownsSettings, 1u);
  // The vectors are compared in order, so this fixes the sequence of the tags as well as their
  // presence.
  EXPECT_EQ(TagNumbers(doc->settings), (std::vector<uint32_t>{1665, 2306, 2307, 2308, 2309, 2310,
                                                               2311, 2314, 2323, 2324, 4104}));
  struct Default {
    uint32_t tag, value;
  };
  // 0x4949 is TIFF's "II" mark for little-endian data, and 42 is the version word of a classic
  // TIFF header.
  for (Default d : {Default{FormatIdTag, 0x30000}, Default{CreatorCodeTag, 0x4B454D56},
                    Default{BaseLocationTag, 0}, Default{OpenModeTag, 0x10002},
                    Default{ByteOrderTag, 0x4949}, Default{VersionTag, 42},
                    Default{LoadLimitTag, 16384}, Default{OpenParamTag, 0}})
    EXPECT_EQ(kemtest::Setting(doc, d.tag), d.value) << d.tag;
  // With no pages yet, both directory tags already hold one element.
  EXPECT_EQ(kem::TagCount(doc->pageOffsets), 1u);
  EXPECT_EQ(kem::TagCount(doc->pageEntryCounts), 1u);
  EXPECT_EQ(KemTiffDocTags(handle), doc->settings->handle);
  EXPECT_EQ(KemTiffFree(handle), 0);
  EXPECT_EQ(kem::TiffDocFromHandle(handle), nullptr);
  EXPECT_EQ(KemTiffError(handle), ERR_BAD_HANDLE) << "a stale handle answers as null";
}

// Runs two documents in turn on one list. The first adds four tags, which outlive it; the second
// must reset them rather than append, so the size stays 4 and the load limit goes from 99 back to
// 16384. Since ownsSettings is 0, destroying the list is left to the caller, after both documents
// are freed.
TEST(TiffDocHandle, OnACallersListReplacesItsTagsAndLeavesTheList) {
  kem::TagList *list = nullptr;
  ASSERT_EQ(kem::ListCreate(&list), 0);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(kem::TiffNewWithSettings(&first, list->handle), 0);
  kem::TiffDoc *a = kem::TiffDocFromHandle(first);
  kem::TagSetOneLong(kem::ListFind(list, LoadLimitTag), 99);
  // Leaves page data behind in the list, so that a second document that merely reused the tag
  // would be caught.
  uint32_t offset = 1234;
  kem::TagSetData(a->pageOffsets, 1, kem::LONG, 1, &offset);
  KemTiffFree(first);
  EXPECT_EQ(kem::ListSize(list), 4) << "the caller's list keeps the tags";

  ASSERT_EQ(kem::TiffNewWithSettings(&second, list->handle), 0);
  kem::TiffDoc *b = kem::TiffDocFromHandle(second);
  EXPECT_EQ(kem::ListSize(list), 4);
  EXPECT_EQ(kemtest::Setting(b, LoadLimitTag), 16384u);
  EXPECT_EQ(kem::TagCount(b->pageOffsets), 1u) << "a new TiffDoc starts with an empty page directory";
  EXPECT_EQ(b->ownsSettings, 0u);
  KemTiffFree(second);
  kem::ListDestroy(list);
}

// Lets n allocations succeed before failing, for n from 0 to 39, so that creation is cut off at a
// different point each time. Each round must either make a document or return ERR_NO_MEMORY, and
// the count of live allocations must come back to where it began in both cases.
TEST(TiffDocHandle, FailedMakingReleasesEverythingItMade) {
  { // the handle table keeps the room it grew to: grow it before counting
    uint32_t warm = 0;
    ASSERT_EQ(KemTiffNew(&warm), 0);
    KemTiffFree(warm);
  }
  const int64_t live = kem::testing::LiveAllocations();
  for (int64_t n = 0; n < 40; ++n) {
    kem::testing::FailAllocationsAfter(n);
    uint32_t handle = 0;
    int32_t status = KemTiffNew(&handle);
    const bool injected = kem::testing::InjectedFailures() != 0;
    // Failures are switched off before the document is freed or the results are checked, so that
    // only KemTiffNew runs under them.
    kem::testing::AllocationFailuresOff();
    if (status == 0) {
      KemTiffFree(handle);
    } else {
      EXPECT_EQ(status, ERR_NO_MEMORY);
      EXPECT_TRUE(injected);
    }
    EXPECT_EQ(kem::testing::LiveAllocations(), live) << "after " << n << " allocations";
  }
}

TEST(TiffDocHandle, FileFunctionsDefaultAndReplace) {
  uint32_t handle = 0;
  ASSERT_EQ(KemTiffNew(&handle), 0);
  IOFns fns{};
  EXPECT_EQ(kem::TiffGetIOFns(handle, &fns), 0);
  IOFns defaults = kem::DefaultIOFns();
  // Only the low 16 bits of the stamp are compared; the upper half is left open.
  EXPECT_EQ(fns.stamp & 0xFFFF, 2u);
  EXPECT_EQ(fns.Open, defaults.Open);
  EXPECT_EQ(fns.Seek, defaults.Seek);
  EXPECT_EQ(fns.Create, defaults.Create);
  IOFns host = kemtest::HostIOFns();
  EXPECT_EQ(kem::TiffSetIOFns(handle, &host), 0);
  EXPECT_EQ(kem::TiffGetIOFns(handle, &fns), 0);
  EXPECT_EQ(fns.Read, host.Read);
  KemTiffFree(handle);
}

// The text is label and pattern pairs, each string ended by a zero byte, with one more zero to end
// the list: 13 + 6 + 20 + 6 + 1 = 46. The zeros inside it are why memcmp is used, and the 'x'
// filling shows whether byte 46 was touched.
TEST(TiffDriver, FilterListIsFortySixBytes) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kem::TiffGetName(buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, "TIFF (*.TIF)\0*.tif\0Plexus TIFF (*.TIF)\0*.tif\0\0", 46), 0);
  EXPECT_EQ(buffer[46], 'x');
}

TEST(TiffDriver, SetupFillsEverySlot) {
  DriverFns fns;
  std::memset(&fns, 0, sizeof fns);
  uint32_t id = 0;
  EXPECT_EQ(KemIFSetup(&id, &fns), 0);
  EXPECT_EQ(id, 55u);
  void *slots[23];
  // Stops the build if the table gains or loses an entry, so the slot count and the loop below
  // must be changed with it.
  static_assert(sizeof slots == sizeof fns);
  // The table was zeroed before setup, so a slot that setup missed shows up here as null.
  std::memcpy(slots, &fns, sizeof fns);
  for (int i = 0; i <= 22; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(fns.DocPageCheck, &KemTiffDocPageCheck);
  EXPECT_EQ(fns.PageClose, &KemTiffPageClose);

  // A document through the table alone.
  kemtest::TempDir dir;
  kem::TagList *list = nullptr;
  ASSERT_EQ(kem::ListCreate(&list), 0);
  kem::Tag *name = kem::TagNew(FileNameTag, kem::ASCII, 0);
  kem::TagSetData(name, 0, kem::ASCII, 0, dir.File("t.tif").c_str());
  kem::ListInsert(list, name);
  uint32_t doc = 0;
  ASSERT_EQ(fns.NewWithSettings(&doc, list->handle), 0);
  // The test never writes t.tif, yet opening it must succeed and give a document of zero pages.
  EXPECT_EQ(fns.DocOpen(doc), 0);
  EXPECT_EQ(fns.DocPageCount(doc), 0);
  EXPECT_EQ(fns.DocClose(doc), 0);
  EXPECT_EQ(fns.Free(doc), 0);
  kem::ListDestroy(list);
}

struct ProfileCase {
  const char *name;
  const char *contents; // null: no profile file
  uint32_t expected;
};

class ProfileSwitch : public ::testing::TestWithParam<ProfileCase> {};

// The sandbox comes first and the profile is written before the document is made, because NewDoc
// is where the value has to be picked up.
TEST_P(ProfileSwitch, IsReadFromTheProfile) {
  kemtest::ProfileSandbox sandbox;
  const ProfileCase &c = GetParam();
  if (c.contents != nullptr) {
    ASSERT_TRUE(kemtest::WriteFileBytes(sandbox.dir().File("KEMTOOLS.INI"), c.contents,
                                        std::strlen(c.contents)));
  }
  kemtest::DocPtr doc = kemtest::NewDoc(sandbox.dir().File("x.tif"));
  EXPECT_EQ(doc->ifdBeforeData, c.expected);
}

// A missing file, section or key gives 1. Otherwise the leading number decides, with zero or no
// digits giving 0 and another number 1: " 7" gives 1, while "0x10" stops at the x and gives 0. In
// the last case the 1 comes after more than 19 zeros, so the cut leaves only zeros.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProfileSwitch,
    ::testing::Values(ProfileCase{"NoFile", nullptr, 1},
                      ProfileCase{"Zero", "[KEMIFTIF]\nIFDBeforeData=0\n", 0},
                      ProfileCase{"One", "[KEMIFTIF]\nIFDBeforeData=1\n", 1},
                      ProfileCase{"BlankThenSeven", "[KEMIFTIF]\nIFDBeforeData= 7\n", 1},
                      ProfileCase{"Letter", "[KEMIFTIF]\nIFDBeforeData=no\n", 0},
                      ProfileCase{"SignedZero", "[KEMIFTIF]\nIFDBeforeData=-0\n", 0},
                      ProfileCase{"DigitsThenText", "[KEMIFTIF]\nIFDBeforeData=0x10\n", 0},
                      ProfileCase{"NamesWithoutCase", "[kemiftif]\r\nifdbeforedata = 0\r\n", 0},
                      ProfileCase{"OtherSection", "[OTHER]\nIFDBeforeData=0\n", 1},
                      ProfileCase{"MissingKey", "[KEMIFTIF]\nSomething=0\n", 1},
                      ProfileCase{"LaterSectionWins", "[OTHER]\nIFDBeforeData=1\n[KEMIFTIF]\nIFDBeforeData=0\n", 0},
                      ProfileCase{"LongValueCutTo19", "[KEMIFTIF]\nIFDBeforeData=0000000000000000000000001\n", 0}),
    kemtest::CaseName());

// The first read must really come from this file, so the test relies on no value being cached when
// it starts. The second must repeat 0 although the file now says 1.
TEST(ProfileSwitch, IsReadOncePerProcess) {
  kemtest::ProfileSandbox sandbox;
  std::string ini = sandbox.dir().File("KEMTOOLS.INI");
  // The length is given by hand: 11 bytes for the section line and 16 for the key line, 27
  // together.
  ASSERT_TRUE(kemtest::WriteFileBytes(ini, "[KEMIFTIF]\nIFDBeforeData=0\n", 27));
  EXPECT_EQ(kem::TiffReadProfile(), 0);
  ASSERT_TRUE(kemtest::WriteFileBytes(ini, "[KEMIFTIF]\nIFDBeforeData=1\n", 27));
  EXPECT_EQ(kem::TiffReadProfile(), 0) << "a change takes effect in the next process";
}

// The directory is set with and without a closing slash, and both must give the same path with a
// single separator.
TEST(SystemDirectories, SharedDriverDirectoryLiesUnderTheWindowsDirectory) {
  kem::testing::SetWindowsDirectory("/opt/win/");
  EXPECT_STREQ(kem::SharedDriverDirectory(), "/opt/win/KEMSOFT/");
  kem::testing::SetWindowsDirectory("/opt/win");
  EXPECT_STREQ(kem::SharedDriverDirectory(), "/opt/win/KEMSOFT/");
  // Null drops the override; otherwise the checks below would still see /opt/win.
  kem::testing::SetWindowsDirectory(nullptr);
#ifdef _WIN32
  // The system's own, with '/' for separator.
  char windows[MAX_PATH];
  UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  ASSERT_GT(length, 0u);
  // The returned length leaves out the terminating zero, so the range covers just the path.
  std::replace(windows, windows + length, '\\', '/');
  EXPECT_STREQ(kem::WindowsDirectory(), windows);
#else
  const char *named = std::getenv(kem::kWindowsDirectoryVariable);
  // A variable that is set but empty counts as unset and falls back to the default.
  EXPECT_STREQ(kem::WindowsDirectory(), named != nullptr && *named ? named : kem::kDefaultWindowsDirectory);
#endif
  const std::string module = kem::ModuleDirectory();
  ASSERT_FALSE(module.empty());
  // The closing slash lets a file name be appended directly.
  EXPECT_EQ(module.back(), '/');
}

} // namespace
