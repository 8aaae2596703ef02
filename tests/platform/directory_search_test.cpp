/*
 * Checks the wildcard matcher, the conversion of Unix seconds to packed DOS stamps, and the calls
 * that walk a directory. Tables drive the first two; the directory tests fill a temporary folder
 * and compare what a search reports with the files made there. One FindRecord carries a search
 * from call to call: FileFindFirst starts it, FileFindNext refills the record until ERR_NOT_FOUND,
 * and FileFindClose ends it. A search that fails at the first call leaves nothing to close.
 */
#include "platform/directory_search.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "kemtiffn.h"
#include "support/temp_dir.h"

namespace {

using kem::FindRecord;

TEST(WildcardMatch, Table) {
  struct Case {
    const char *pattern;
    const char *name;
    bool matches;
  };
  // Case is ignored, a star may take nothing, and a leading dot is an ordinary character. A
  // closing .* also accepts a name without a dot, so a*.* finds abc. For *a*b on xxaxxbxb the
  // second star has to pass over the first b, since the pattern must end where the name does.
  const Case cases[] = {
      {"*.KMJ", "tiff.kmj", true},   {"*.kmj", "TIFF.KMJ", true},  {"*.KMJ", "tiff.kmjx", false},
      {"*.KMJ", ".KMJ", true},       {"*", "anything", true},      {"*", ".hidden", true},
      {"?", "a", true},              {"?", "", false},             {"?", "ab", false},
      {"a?c", "abc", true},          {"a?c", "ac", false},         {"*a*b", "xxaxxbxb", true},
      {"*a*b", "xxaxxbx", false},    {"ab*", "ab", true},          {"**", "", true},
      {"", "a", false},              {"tiff.kmj", "TIFF.KMJ", true}, {"*.*", "noext", true},
      {"a*.*", "abc", true},         {"b*.*", "abc", false},       {"*.t?f", "x.tif", true},
      {"*.t?f", "x.tiff", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kem::WildcardMatch(c.pattern, c.name), c.matches)
        << "pattern " << c.pattern << " name " << c.name;
  }
  // Backtracking stays bounded on a pattern built to defeat naive matchers.
  std::string name(2000, 'a');
  // The name holds no b, so every way of sharing out the a's among the stars fails; a matcher that
  // tried them all would hang here.
  EXPECT_FALSE(kem::WildcardMatch("*a*a*a*a*a*a*a*a*b", name.c_str()));
}

TEST(DosDateTime, Table) {
  struct Case {
    int64_t seconds;
    uint16_t date;
    uint16_t time;
  };
  // The date is year since 1980, month and day in 7, 4 and 5 bits; the time is hours, minutes and
  // half seconds in 5, 6 and 5. So 2009-02-13 gives 29 * 512 + 2 * 32 + 13 = 0x3A4D, and 23:31:30
  // gives 23 * 2048 + 31 * 32 + 15 = 0xBBEF.
  const Case cases[] = {
      {315532800, 0x0021, 0x0000},   // 1980-01-01 00:00:00, the first DOS moment
      {0, 0x0021, 0x0000},           // before 1980: clamped to the first
      {1234567890, 0x3A4D, 0xBBEF},  // 2009-02-13 23:31:30
      {1234567891, 0x3A4D, 0xBBEF},  // odd seconds round down to the 2-second step
      {951782400, 0x285D, 0x0000},   // 2000-02-29 00:00:00, a leap day
      {4354819198, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:58, the last DOS moment
      {9999999999, 0xFF9F, 0xBF7D},  // later: clamped to the last
  };
  for (const Case &c : cases) {
    kem::DosDateTime stamp = kem::DosDateTimeFromUnix(c.seconds);
    EXPECT_EQ(stamp.date, c.date) << c.seconds;
    EXPECT_EQ(stamp.time, c.time) << c.seconds;
  }
}

class DirectorySearchTest : public ::testing::Test {
protected:
  kemtest::TempDir dir;

  void MakeFile(const std::string &name, size_t size) {
    std::string bytes(size, 'x');
    ASSERT_TRUE(kemtest::WriteFileBytes(dir.File(name), bytes.data(), bytes.size()));
  }

  // Every match of pattern: name -> record as found.
  std::map<std::string, FindRecord> Search(const std::string &pattern) {
    std::map<std::string, FindRecord> found;
    FindRecord record;
    int32_t status = kem::FileFindFirst(pattern.c_str(), 0, &record);
    if (status != 0) {
      EXPECT_EQ(status, ERR_NOT_FOUND);
      return found;
    }
    do {
      found[record.name] = record;
    } while ((status = kem::FileFindNext(&record)) == 0);
    EXPECT_EQ(status, ERR_NOT_FOUND) << "the end of the matches";
    EXPECT_EQ(kem::FileFindNext(&record), ERR_NOT_FOUND) << "and it stays the end";
    // Running out of matches does not end the search: the close still finds it open and succeeds.
    EXPECT_EQ(kem::FileFindClose(&record), 0);
    return found;
  }
};

TEST_F(DirectorySearchTest, FindsMatchesWithTheirAttributes) {
  MakeFile("TIFF.KMJ", 77);
  MakeFile("a-driver-with-a-long-name.kmj", 5);
  MakeFile(".hidden.kmj", 1);
  MakeFile("notes.txt", 3);
  ASSERT_EQ(mkdir(dir.File("sub.kmj").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File("a-driver-with-a-long-name.kmj").c_str(), 0444), 0);
  // Access and modification time both get a moment from the DosDateTime table, which is why the
  // same two stamps are expected below.
  const struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File("TIFF.KMJ").c_str(), times, 0), 0);

  std::map<std::string, FindRecord> found = Search(dir.path() + "/*.KMJ");
  ASSERT_EQ(found.size(), 4u);
  ASSERT_EQ(found.count("TIFF.KMJ"), 1u);
  const FindRecord &tiff = found["TIFF.KMJ"];
  EXPECT_EQ(tiff.attributes, kem::kFindArchive);
  EXPECT_EQ(tiff.size, 77u);
  EXPECT_EQ(tiff.date, 0x3A4Du);
  EXPECT_EQ(tiff.time, 0xBBEFu);
  EXPECT_EQ(found["a-driver-with-a-long-name.kmj"].attributes,
            kem::kFindArchive | kem::kFindReadOnly)
      << "the whole long name is kept";
  EXPECT_EQ(found[".hidden.kmj"].attributes, kem::kFindArchive | kem::kFindHidden);
  // Only the directory bit is compared, so other bits may be set beside it.
  EXPECT_EQ(found["sub.kmj"].attributes & kem::kFindDirectory, kem::kFindDirectory);
}

TEST_F(DirectorySearchTest, PatternWithoutDirectorySearchesTheWorkingDirectory) {
  MakeFile("only.kmj", 1);
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::map<std::string, FindRecord> found = Search("*.kmj");
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found.count("only.kmj"), 1u);
}

TEST_F(DirectorySearchTest, NothingToFindIsNotFound) {
  MakeFile("a.txt", 1);
  FindRecord record;
  const std::string patterns[] = {
      dir.File("*.kmj"),          // no match
      dir.File("missing/*.kmj"),  // no such directory
      dir.File("a.txt/*"),        // the directory part is a file
      dir.path() + "/",           // no name part
  };
  for (const std::string &pattern : patterns) {
    EXPECT_EQ(kem::FileFindFirst(pattern.c_str(), 0, &record), ERR_NOT_FOUND) << pattern;
    EXPECT_EQ(kem::FileFindClose(&record), ERR_BAD_HANDLE) << "no search is left open";
  }
  std::string tooLong(NAME_MAX + 1, 'a');
  // A name one character over the limit is an error of its own, not an empty result.
  EXPECT_EQ(kem::FileFindFirst(tooLong.c_str(), 0, &record), ERR_FILE_SYSTEM);
  EXPECT_EQ(kem::FileFindNext(&record), ERR_BAD_HANDLE);
}

} // namespace
