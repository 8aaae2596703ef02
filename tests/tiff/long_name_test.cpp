// Long names are never shortened: a document name goes whole to the file
// functions, and a directory path that does not fit is no directory at all.
// A cut name would name another file, and the library would read, truncate or
// write that file instead.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/system_dirs.h"
#include "support/temp_dir.h"
#include "tiff/doc_test_support.h"

namespace {

constexpr size_t kOldRoom = 260; // characters a name used to be cut to

// A directory tree in dir whose file path `name` is longer than kOldRoom,
// and whose first kOldRoom characters name an existing file, the victim.
struct LongName {
  std::string name;
  std::string victim;
};

LongName MakeLongName(const kemtest::TempDir &dir) {
  std::string path = dir.path();
  while (path.size() + 101 < kOldRoom - 20) {
    path += "/" + std::string(100, 'd');
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  path += "/";
  LongName names;
  names.victim = path + std::string(kOldRoom - path.size(), 'v');
  names.name = names.victim + "-document.tif";
  return names;
}

bool Exists(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

TEST(LongDocumentName, ReachesTheFileFunctionsWholeInEveryOpenMode) {
  const std::string victimBytes = "bytes of another file, not a TIFF document";
  struct Case {
    uint32_t openMode;
    int32_t status;   // of KemTiffDocOpen
    bool created;     // the document exists under its whole name afterwards
  };
  const Case cases[] = {
      {FILE_ACCESS_READ, ERR_OPEN, false},
      {FILE_ACCESS_READWRITE, ERR_OPEN, false},
      {OPENMODE_CREATE | FILE_ACCESS_READWRITE, 0, true},
      {OPENMODE_CREATE | OPENMODE_NEW | FILE_ACCESS_READWRITE, 0, true},
      {OPENMODE_NEW | FILE_ACCESS_READWRITE, ERR_OPEN, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "open mode 0x" << std::hex << c.openMode);
    kemtest::TempDir dir;
    const LongName names = MakeLongName(dir);
    ASSERT_GT(names.name.size(), kOldRoom);
    ASSERT_TRUE(kemtest::WriteFileBytes(names.victim, victimBytes.data(), victimBytes.size()));

    kemtest::DocPtr doc = kemtest::NewDoc(names.name, c.openMode);
    ASSERT_TRUE(doc);
    EXPECT_EQ(kem::TiffDocOpen(doc.get()), c.status);
    if (c.status == 0) {
      // A page written into the document goes to the document.
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(doc->handle, &page, 1, MODE_INSERT), 0);
      const std::string row(318, 'Z');
      EXPECT_EQ(KemTiffPageWrite(page, row.data(), int32_t(row.size())), int32_t(row.size()));
      EXPECT_EQ(KemTiffPageClose(page), 0);
    }
    doc.reset();
    EXPECT_EQ(kemtest::ReadFileBytes(names.victim), victimBytes);
    EXPECT_EQ(Exists(names.name), c.created);
    if (c.created) {
      EXPECT_GT(kemtest::ReadFileBytes(names.name).size(), 8u + 318u);
    }
  }
}

TEST(LongDirectoryName, AWindowsDirectoryThatDoesNotFitIsNone) {
  const std::string tooLong = "/tmp/" + std::string(PATH_MAX, 'w');
  kem::testing::SetWindowsDirectory(tooLong.c_str());
  EXPECT_EQ(std::strlen(kem::WindowsDirectory()), 0u);
  EXPECT_EQ(std::strlen(kem::SharedDriverDirectory()), 0u);
  // One that fits but leaves no room for the shared directory's name.
  const std::string nearlyTooLong = "/tmp/" + std::string(PATH_MAX - 8, 'w');
  kem::testing::SetWindowsDirectory(nearlyTooLong.c_str());
  EXPECT_TRUE(kem::WindowsDirectory() == nearlyTooLong);
  EXPECT_EQ(std::strlen(kem::SharedDriverDirectory()), 0u);
  kem::testing::SetWindowsDirectory(nullptr);
  EXPECT_STRNE(kem::WindowsDirectory(), "");
}

} // namespace
