// Page close of a read page rewritten where its directory lies: no byte the
// old directory uses (its entries, its next field, the values it names)
// changes except under the new directory itself, whose one write switches
// old for new. So a close stopped at any write leaves the old page whole.
// Round after round the page stays in its reserve, the file does not grow.
#include <gtest/gtest.h>

#include <functional>

#include "support/dir_entries.h"
#include "support/doc_snapshot.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

constexpr uint32_t kPrivateTag = 65001;  // LONG[3], out of line
constexpr uint32_t kSoftware = 305;

struct Span {
  uint32_t start;
  uint32_t end;
  bool Holds(uint32_t at) const { return at >= start && at < end; }
};

uint32_t ElementSize(uint16_t type) {
  switch (type) {
    case 3:
      return 2;
    case 4:
      return 4;
    case 5:
      return 8;
    default:
      return 1;
  }
}

// Where page 2's directory lies, and the bytes it uses.
uint32_t Page2(const std::string &bytes) {
  const uint32_t first = kemtest::ReadU32(bytes, 4, false);
  return kemtest::ReadU32(bytes, kemtest::DirLinkField(bytes, first), false);
}
std::vector<Span> LiveBytes(const std::string &bytes, uint32_t dir) {
  const std::vector<kemtest::DirEntry> entries = kemtest::DirEntries(bytes, dir);
  std::vector<Span> live = {{dir, uint32_t(dir + 6 + 12 * entries.size())}};
  for (const kemtest::DirEntry &e : entries) {
    const uint32_t size = ElementSize(e.type) * e.count;
    if (size > 4) live.push_back({e.value, e.value + size});
  }
  return live;
}

struct RewriteCase {
  const char *name;
  std::function<void(KemTiffPage, uint32_t round)> change;
};

void ChangeValues(KemTiffPage page, uint32_t round) {
  const uint32_t resolution[2] = {100 + round, 1};
  ASSERT_EQ(KemtTagSetData(PageTag(page, XResolution), 0, KEMT_RATIONAL, 1, resolution), 0);
  SetTag(page, kPrivateTag, KEMT_LONG, {round, round + 1, round + 2});
}
// The first round shrinks the directory; later ones change a value.
void RemoveThenChange(KemTiffPage page, uint32_t round) {
  if (KemtTag software = PageTag(page, kSoftware)) {
    ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), kSoftware), 0);
    KemtTagFree(software);
    return;
  }
  SetTag(page, kPrivateTag, KEMT_LONG, {round, 0, round});
}

class LiveBytesRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(LiveBytesRewrite, OnlyTheDirectoryWriteTouchesTheOldDirectory) {
  kemtest::TempDir dir;
  const std::string path = dir.File("live.tif");
  KemTiffDoc doc = OpenDoc(path, false, true);
  ASSERT_NE(doc, 0u);
  for (uint32_t p = 1; p <= 3; ++p) {
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 99, MODE_INSERT), 0);
    SetTag(page, ImageWidth, KEMT_LONG, {8});
    SetTag(page, BitsPerSample, KEMT_SHORT, {8});
    SetTag(page, PhotometricInterpretation, KEMT_SHORT, {1});
    SetTag(page, kPrivateTag, KEMT_LONG, {p, p, p});
    KemtTag software = KemtTagNew(kSoftware, KEMT_ASCII, TAG_WRITE);
    KemtTagSetData(software, 0, KEMT_ASCII, 0, "live bytes");
    KemtListInsert(KemTiffPageTags(page), software);
    WriteStrips(page, {Pattern(16, p)});
    ASSERT_EQ(KemTiffPageClose(page), 0);
  }
  KemTiffFree(doc);

  for (uint32_t round = 1; round <= 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = kemtest::ReadFileBytes(path);
    const std::vector<std::string> pagesBefore = kemtest::PagesAsRead(path);
    const uint32_t dir2 = Page2(before);
    const std::vector<Span> live = LiveBytes(before, dir2);

    doc = OpenDoc(path, false, true);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 2, MODE_READ), 0);
    GetParam().change(page, round);
    ASSERT_EQ(KemTiffPageClose(page), 0);
    KemTiffFree(doc);

    const std::string after = kemtest::ReadFileBytes(path);
    ASSERT_EQ(after.size(), before.size()) << "the page left its reserve";
    ASSERT_EQ(Page2(after), dir2);
    const Span newDir = LiveBytes(after, dir2)[0];
    for (uint32_t at = 0; at < after.size(); ++at) {
      if (before[at] == after[at] || newDir.Holds(at)) continue;
      for (const Span &span : live)
        ASSERT_FALSE(span.Holds(at)) << "byte " << at << " of the old directory written over";
    }
    const std::vector<std::string> pagesAfter = kemtest::PagesAsRead(path);
    ASSERT_EQ(pagesAfter.size(), 3u);
    EXPECT_EQ(pagesAfter[0], pagesBefore[0]);
    EXPECT_NE(pagesAfter[1], pagesBefore[1]);
    EXPECT_EQ(pagesAfter[2], pagesBefore[2]);
    EXPECT_EQ(kemtest::LibtiffCheck(path), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, LiveBytesRewrite,
                         ::testing::Values(RewriteCase{"ChangedValues", ChangeValues},
                                           RewriteCase{"ShrunkThenChanged", RemoveThenChange}),
                         [](const ::testing::TestParamInfo<RewriteCase> &info) {
                           return info.param.name;
                         });

}  // namespace
