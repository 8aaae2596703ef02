// KemTiffPageCopy on files by other programs: every page of every classic
// fixture that tiffinfo read cleanly is copied into a new document of the
// same byte order. The copy must hold the same directory entries (type,
// count and value bytes; only the data offsets rebased, SHORT ones possibly
// widened), its sub-directories likewise, none dropped, and libtiff must
// read byte-identical strips and tiles from it, and decode it wherever it
// decodes the original.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "support/dir_entries.h"
#include "support/fixture_list.h"
#include "support/tiff_snapshot.h"
#include "tiff/write_test_support.h"

namespace {

using kemtest::DirEntry;

constexpr uint16_t kPointerTags[] = {273, 324, 288, 513, 519, 520, 521};
constexpr uint16_t kSubIfds = 330, kExif = 34665, kGps = 34853, kInterop = 40965, kTypeIfd = 13;

bool IsPointer(uint16_t tag) {
  for (uint16_t pointer : kPointerTags)
    if (pointer == tag) return true;
  return false;
}

bool IsSubDirectory(const DirEntry &e) {
  return e.tag == kSubIfds || e.tag == kExif || e.tag == kGps || e.tag == kInterop ||
         e.type == kTypeIfd;
}

// The directory offsets a sub-directory pointer holds.
std::vector<uint32_t> Offsets(const std::string &bytes, const DirEntry &e, bool big) {
  std::string value = kemtest::DirEntryValue(bytes, e);
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i + 4 <= value.size(); i += 4)
    offsets.push_back(kemtest::ReadU32(value, uint32_t(i), big));
  return offsets;
}

// What differs between a source directory and its copy, or "": entries,
// and the directories the sub-directory pointers of both lead to.
std::string DirectoriesDiffer(const std::string &from, uint32_t fromDir, const std::string &to,
                              uint32_t toDir, bool big, int depth) {
  std::vector<DirEntry> want = kemtest::DirEntries(from, fromDir, big),
                        got = kemtest::DirEntries(to, toDir, big);
  if (got.size() != want.size())
    return std::to_string(got.size()) + " entries, not " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const DirEntry &w = want[i], &g = got[i];
    std::string where = "tag " + std::to_string(w.tag);
    if (g.tag != w.tag || g.count != w.count) return where + ": tag or count differs";
    if (IsPointer(w.tag)) {
      if (g.type != w.type && !(w.type == 3 && g.type == 4)) return where + ": type differs";
      continue;
    }
    if (g.type != w.type) return where + ": type differs";
    if (IsSubDirectory(w) && depth < 4) {
      std::vector<uint32_t> a = Offsets(from, w, big), b = Offsets(to, g, big);
      if (a.size() != b.size()) return where + ": offsets differ in number";
      for (size_t k = 0; k < a.size(); ++k) {
        std::string inner = DirectoriesDiffer(from, a[k], to, b[k], big, depth + 1);
        if (!inner.empty()) return where + "[" + std::to_string(k) + "] " + inner;
      }
      continue;
    }
    if (kemtest::DirEntryValue(to, g) != kemtest::DirEntryValue(from, w))
      return where + ": value bytes differ";
  }
  return "";
}

std::string EntriesDiffer(const std::string &from, uint32_t fromDir, const std::string &to,
                          uint32_t toDir, bool big, uint32_t dropped) {
  // A MakerNote moved is reported, never left out; nothing else is.
  if ((dropped & ~KEMT_DROPPED_MAKERNOTE) != 0) return "dropped " + std::to_string(dropped);
  return DirectoriesDiffer(from, fromDir, to, toDir, big, 0);
}

struct Tally {
  int files = 0, pages = 0, decoded = 0;
};

void CopyFixture(const std::string &source, Tally *tally) {
  kemtest::TempDir dir;
  const std::string original = kemtest::ReadFileBytes(source);
  const bool big = original.size() > 0 && original[0] == 'M';
  std::vector<std::vector<std::string>> before, after;
  if (!kemtest::LibtiffRawUnits(source, &before) || before.empty()) return;
  ++tally->files;

  // The fixture is read through a read-only document; the copy goes to a new file.
  const std::string path = dir.File("copy.tif");
  kemtest::DocSettings readOnly;
  readOnly.openMode = FILE_ACCESS_READ;
  KemTiffDoc src = kemtest::OpenDocument(source, readOnly);
  KemTiffDoc dst = writetest::OpenDoc(path, big, /*beforeData=*/false);
  ASSERT_NE(src, 0u);
  ASSERT_NE(dst, 0u);
  const int32_t pages = KemTiffDocPageCount(src);
  ASSERT_EQ(pages, int32_t(before.size()));
  std::vector<uint32_t> dropped(size_t(pages), 0);
  for (int32_t p = 1; p <= pages; ++p) {
    ASSERT_EQ(KemTiffPageCopy(src, p, dst, p, MODE_INSERT, &dropped[size_t(p - 1)]), 0)
        << "page " << p << ": " << KemtStatusName(KemTiffError(dst));
    ++tally->pages;
  }
  KemTiffFree(src);
  KemTiffFree(dst);

  const std::string copy = kemtest::ReadFileBytes(path);
  std::vector<uint32_t> fromChain = kemtest::ChainOf(original), toChain = kemtest::ChainOf(copy);
  ASSERT_EQ(toChain.size(), size_t(pages));
  for (int32_t p = 0; p < pages; ++p)
    EXPECT_EQ(EntriesDiffer(original, fromChain[size_t(p)], copy, toChain[size_t(p)], big,
                            dropped[size_t(p)]),
              "")
        << "page " << p + 1;
  ASSERT_TRUE(kemtest::LibtiffRawUnits(path, &after));
  EXPECT_TRUE(after == before) << "strips or tiles differ";
  size_t directories = 0;
  if (kemtest::LibtiffWalk(source, /*decode=*/true, &directories).empty()) {
    EXPECT_EQ(kemtest::LibtiffWalk(path, /*decode=*/true, &directories), "");
    ++tally->decoded;
  }
}

TEST(PageCopyFixtures, EveryPageCopiedKeepsItsEntriesAndItsData) {
  if (!kemtest::HaveLibtiff()) GTEST_SKIP() << "libtiff was not found for the tests";
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "the shared fixtures folder is absent";
  Tally tally;
  for (const std::string &name : kemtest::CleanClassicFixtures(dir)) {
    SCOPED_TRACE(name);
    CopyFixture(dir + "/" + name, &tally);
    if (HasFatalFailure()) return;
  }
  std::printf("%d files, %d pages copied, %d decoded by libtiff\n", tally.files, tally.pages,
              tally.decoded);
  EXPECT_GT(tally.files, 50);
}

}  // namespace
