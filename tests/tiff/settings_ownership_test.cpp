// A document's settings list and a page's tag list are held by the document
// and the page: the host's destroy of either, its release of one of their
// tags, and the insertion of such a tag into another list are refused with
// ERR_OUT_OF_RANGE and change nothing, so the document opens and reads as if
// nothing had been tried. Under ASan each case also shows that nothing is
// used after release.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/leak_check.h"
#include "kemtiffn.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace {

using kemtest::LeakCheckedTest;

constexpr uint32_t kImageWidth = 256;
constexpr uint32_t kWidth = 3;

// A one-page document on disk and a TiffDoc named after it, not yet open.
class DocWorld {
 public:
  DocWorld() : path_(dir_.File("doc.tif")) {
    kemtest::TiffBuilder builder;
    builder.AddPage().Gray8(kWidth, 2);
    builder.WriteTo(path_);
    EXPECT_EQ(KemTiffNew(&doc), 0);
    KemtTagSetData(KemtListFind(settings(), FileNameTag), 0, KEMT_ASCII, 0, path_.c_str());
  }
  ~DocWorld() { KemTiffFree(doc); }
  DocWorld(const DocWorld &) = delete;
  DocWorld &operator=(const DocWorld &) = delete;

  KemtList settings() const { return KemTiffDocTags(doc); }
  int32_t Open() {
    opened_ = true;
    return KemTiffDocOpen(doc);
  }
  bool opened() const { return opened_; }
  // Page 1 opened for reading.
  KemTiffPage Page() {
    KemTiffPage page = 0;
    if (!opened_) {
      EXPECT_EQ(Open(), 0);
    }
    EXPECT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    return page;
  }

  KemTiffDoc doc = 0;

 private:
  kemtest::TempDir dir_;
  std::string path_;
  bool opened_ = false;
};

uint32_t WidthOf(KemTiffPage page) {
  uint32_t width = 0;
  EXPECT_EQ(KemtTagGetOneLong(KemtListFind(KemTiffPageTags(page), kImageWidth), &width), 0);
  return width;
}

// Runs misuse on page 1 of w's document, then checks that the page is whole.
int32_t OnPage(DocWorld &w, const std::function<int32_t(KemTiffPage)> &misuse) {
  KemTiffPage page = w.Page();
  int32_t status = misuse(page);
  EXPECT_EQ(WidthOf(page), kWidth);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  return status;
}

struct MisuseCase {
  const char *name;
  std::function<int32_t(DocWorld &)> misuse;
};

const MisuseCase kMisuses[] = {
    {"DestroyTheSettingsList", [](DocWorld &w) { return KemtListDestroy(w.settings()); }},
    {"TagOrListFreeOfTheSettingsList", [](DocWorld &w) { return KemtTagOrListFree(w.settings()); }},
    {"TagFreeOfTheFileNameTag",
     [](DocWorld &w) { return int32_t(KemtTagFree(KemtListFind(w.settings(), FileNameTag))); }},
    {"TagOrListFreeOfTheFileNameTag",
     [](DocWorld &w) { return KemtTagOrListFree(KemtListFind(w.settings(), FileNameTag)); }},
    {"FileNameTagInsertedIntoAnotherList",
     [](DocWorld &w) {
       KemtList other = 0;
       EXPECT_EQ(KemtListCreate(&other), 0);
       int32_t status = KemtListInsert(other, KemtListFind(w.settings(), FileNameTag));
       EXPECT_EQ(KemtListSize(other), 0);
       KemtListDestroy(other);
       return status;
     }},
    {"TagFreeOfThePageDirectoryTagOfAnOpenDocument",
     [](DocWorld &w) {
       EXPECT_EQ(w.Open(), 0);
       return int32_t(KemtTagFree(KemtListFind(w.settings(), PageOffsetsTag)));
     }},
    {"DestroyThePageTags",
     [](DocWorld &w) {
       return OnPage(w, [](KemTiffPage page) { return KemtListDestroy(KemTiffPageTags(page)); });
     }},
    {"TagOrListFreeOfThePageTags",
     [](DocWorld &w) {
       return OnPage(w, [](KemTiffPage page) { return KemtTagOrListFree(KemTiffPageTags(page)); });
     }},
    {"TagFreeOfATagReadFromTheFile",
     [](DocWorld &w) {
       return OnPage(w, [](KemTiffPage page) {
         return int32_t(KemtTagFree(KemtListFind(KemTiffPageTags(page), kImageWidth)));
       });
     }},
    {"PageTagInsertedIntoTheSettings",
     [](DocWorld &w) {
       return OnPage(w, [&w](KemTiffPage page) {
         return KemtListInsert(w.settings(), KemtListFind(KemTiffPageTags(page), kImageWidth));
       });
     }},
};

class HeldListMisuse : public LeakCheckedTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(HeldListMisuse, IsRefusedAndTheDocumentStillReads) {
  DocWorld w;
  const uint32_t settingsBefore = uint32_t(KemtListSize(w.settings()));
  EXPECT_EQ(GetParam().misuse(w), ERR_OUT_OF_RANGE);
  EXPECT_EQ(uint32_t(KemtListSize(w.settings())), settingsBefore);
  if (!w.opened()) {
    EXPECT_EQ(w.Open(), 0);
  }
  EXPECT_EQ(KemTiffDocPageCount(w.doc), 1);
  KemTiffPage page = w.Page();
  EXPECT_EQ(WidthOf(page), kWidth);
  EXPECT_EQ(KemTiffPageClose(page), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldListMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto &info) { return std::string(info.param.name); });

class SettingsOwnershipTest : public LeakCheckedTest {};

// A list a caller lends to a TiffDoc (the image-file interface's way) stays
// the caller's, but cannot be destroyed while the TiffDoc uses it.
TEST_F(SettingsOwnershipTest, ALentListIsHeldUntilTheDocumentIsFreed) {
  uint32_t id = 0;
  DriverFns fns{};
  ASSERT_EQ(KemIFSetup(&id, &fns), 0);
  KemtList lent = 0;
  ASSERT_EQ(KemtListCreate(&lent), 0);
  KemHandle first = 0, second = 0;
  ASSERT_EQ(fns.NewWithSettings(&first, lent), 0);
  ASSERT_EQ(fns.NewWithSettings(&second, lent), 0);
  EXPECT_EQ(KemtListDestroy(lent), ERR_OUT_OF_RANGE);
  EXPECT_EQ(fns.Free(first), 0);
  EXPECT_EQ(KemtTagOrListFree(lent), ERR_OUT_OF_RANGE);
  EXPECT_EQ(fns.Free(second), 0);
  EXPECT_EQ(KemtListSize(lent), 4);
  EXPECT_EQ(KemtListDestroy(lent), 0);
  EXPECT_EQ(KemtGetId(lent), -1);
}

// What the document's holders spare is still the caller's to take out:
// a removed tag is released by the caller, and the document carries on.
TEST_F(SettingsOwnershipTest, TagsTakenOutOfHeldListsAreTheCallers) {
  DocWorld w;
  ASSERT_EQ(w.Open(), 0);
  KemTiffPage page = w.Page();
  KemtTag width = KemtListFind(KemTiffPageTags(page), kImageWidth);
  ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), kImageWidth), 0);
  EXPECT_EQ(KemtTagFree(width), width);
  EXPECT_EQ(KemTiffPageClose(page), 0);

  KemtTag offsets = KemtListFind(w.settings(), PageOffsetsTag);
  ASSERT_EQ(KemtListRemove(w.settings(), PageOffsetsTag), 0);
  EXPECT_EQ(KemtTagFree(offsets), offsets);
  // The page directory is made afresh; it no longer knows the page.
  EXPECT_GE(KemTiffDocPageCount(w.doc), 0);

  // A TAGORLIST value naming the settings list releases the naming tag only.
  KemtTag names = KemtTagNew(1, KEMT_TAGORLIST, 0);
  KemtList settings = w.settings();
  ASSERT_EQ(KemtTagSetData(names, 0, KEMT_TAGORLIST, 1, &settings), 0);
  EXPECT_EQ(KemtTagOrListFree(names), 0);
  EXPECT_EQ(KemtGetId(settings), 1);
}

}  // namespace
