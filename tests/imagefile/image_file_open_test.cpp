// Opening and closing documents on an image-file handle with fake drivers:
// the driver order, the remembered indices, the open attempt, the host's file
// functions and the close results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/image_file_fixture.h"
#include "support/case_name.h"

namespace kemtest {
namespace {

using OpenTest = ImageFileTest;

// With no entry to try, the open fails before a driver is chosen, so the handle stays closed and
// the remembered index stays at -1.
TEST_F(OpenTest, EmptyEnvironmentHasNoDriverToAsk) {
  KemImageFile file = NewFile();
  EXPECT_EQ(KemIFDocOpen(file), ERR_NO_DRIVER);
  EXPECT_FALSE(Record(file)->documentOpen);
  EXPECT_EQ(Record(file)->document, 0u);
  EXPECT_EQ(KemIFError(file), ERR_NO_DRIVER);
  EXPECT_EQ(env_->primaryHint, -1);
}

// KemIFNew accepts a null environment, and the lack of one shows only at the open. The handle is
// made without NewFile, so the test has to free it itself.
TEST_F(OpenTest, ReleasedOrNullEnvironmentHasNoDriverToAsk) {
  KemImageFile file = 0;
  ASSERT_EQ(KemIFNew(&file, 0), 0);
  EXPECT_EQ(KemIFDocOpen(file), ERR_NO_DRIVER);
  EXPECT_EQ(KemIFFree(file), 0);
}

TEST_F(OpenTest, DriverGetsTheHandlesSettingsListAndFileName) {
  AddFake(env_, 0);
  KemImageFile file = NewFile();
  KemtList settings = KemIFDocTags(file);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, "scan.tif");
  ASSERT_EQ(KemIFDocOpen(file), 0);
  // The driver receives the very list the host filled in, not a copy. This is an ASSERT because
  // the file name is read through that list next.
  ASSERT_EQ(Fake(0).lastSettings, settings);
  char name[16] = {};
  KemtTagGetData(KemtListFind(Fake(0).lastSettings, FileNameTag), 0, KEMT_ASCII, 16, name);
  EXPECT_STREQ(name, "scan.tif");
  EXPECT_EQ(Fake(0).lastHandle, Fake(0).documentMade);
  // While the document is open the driver's DocTags answers.
  Fake(0).result[kSlotDocTags] = 0x4321;
  EXPECT_EQ(KemIFDocTags(file), 0x4321u);
}

TEST_F(OpenTest, SecondDriverIsRememberedAndAskedFirstNextTime) {
  AddFake(env_, 0);
  AddFake(env_, 1);
  Fake(0).result[kSlotDocOpen] = ERR_WRONG_FORMAT;
  KemImageFile first = NewFile();
  ASSERT_EQ(KemIFDocOpen(first), 0);
  // Driver 0 made a document, declined it and freed it; driver 1 opened.
  const std::vector<std::pair<int, int>> firstOpen = {
      {0, kSlotNewWithSettings}, {0, kSlotDocOpen}, {1, kSlotNewWithSettings}, {1, kSlotDocOpen}};
  std::vector<std::pair<int, int>> log = FakeLog();
  ASSERT_EQ(log.size(), 5u);
  // Driver 0's Free comes third, after its decline and before driver 1 is asked. It is checked and
  // then taken out so that the other four calls compare with firstOpen.
  EXPECT_EQ(log[2], std::make_pair(0, int(kSlotFree)));
  log.erase(log.begin() + 2);
  EXPECT_EQ(log, firstOpen);
  EXPECT_EQ(Fake(0).lastHandle, Fake(0).documentMade); // the one it made is freed
  EXPECT_EQ(env_->primaryHint, 1);
  EXPECT_EQ(env_->secondaryHint, -1);
  EXPECT_EQ(Record(first)->driverIndex, 1);
  EXPECT_EQ(Record(first)->driver, kem::DriverEnvEntryAt(env_, 1));
  EXPECT_EQ(Record(first)->document, Fake(1).documentMade);

  FakeReset();
  // If the search began at driver 0 again, this decline would make the drivers asked 0 and 1
  // instead of 1 alone.
  Fake(0).result[kSlotDocOpen] = ERR_WRONG_FORMAT;
  KemImageFile second = NewFile();
  ASSERT_EQ(KemIFDocOpen(second), 0);
  EXPECT_EQ(FakeCallsOf(kSlotNewWithSettings), std::vector<int>{1});
  EXPECT_EQ(Fake(0).calls[kSlotDocOpen], 0);
}

TEST_F(OpenTest, DriverChoiceTagUsesAndUpdatesOnlyTheSecondaryIndex) {
  AddFake(env_, 0);
  AddFake(env_, 1);
  env_->primaryHint = 0;
  Fake(0).result[kSlotDocOpen] = ERR_WRONG_FORMAT;
  KemImageFile file = NewFile();
  // A new handle carries this tag with value 0, and its opens then use primaryHint. With 1 the
  // open uses secondaryHint, still -1 here, so the search starts at driver 0, which declines, and
  // ends at driver 1.
  KemtTagSetOneLong(KemtListFind(KemIFDocTags(file), DriverChoiceTag), 1);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(env_->secondaryHint, 1);
  EXPECT_EQ(env_->primaryHint, 0);
  ASSERT_EQ(KemIFDocClose(file), 0);

  // The next open of that kind starts with driver 1.
  FakeReset();
  // primaryHint is still 0, so asking driver 1 alone shows that the search began from
  // secondaryHint.
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(FakeCallsOf(kSlotNewWithSettings), std::vector<int>{1});
  ASSERT_EQ(KemIFDocClose(file), 0);

  // Without the tag the primary index holds again.
  FakeReset();
  Fake(0).result[kSlotDocOpen] = ERR_WRONG_FORMAT;
  KemtTag choice = KemtListFind(KemIFDocTags(file), DriverChoiceTag);
  // Once out of the list the tag belongs to the test, which frees it.
  ASSERT_EQ(KemtListRemove(KemIFDocTags(file), DriverChoiceTag), 0);
  KemtTagFree(choice);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(FakeCallsOf(kSlotNewWithSettings), (std::vector<int>{0, 1}));
}

// One open on an environment of up to three fake drivers: what NewWithSettings
// and DocOpen of each answer, the primary index before, and what comes out.
struct SearchCase {
  const char *name;
  int drivers;
  // Written to primaryHint before the open: -1 means none remembered, and a position past the list
  // counts as none too.
  int32_t hint;
  int32_t made[3];   // NewWithSettings answers
  int32_t opened[3]; // DocOpen answers
  int32_t status;
  int32_t chosen;              // position that opened, or -1
  std::vector<int> asked;      // drivers whose NewWithSettings ran, in order
  // A driver whose NewWithSettings failed is not listed, for it made no document; nor is the one
  // that opened, which keeps its document.
  std::vector<int> freed;      // drivers whose Free ran
};

// During the search these two answers let the next driver try, while the other nonzero codes in
// the table end it at once.
constexpr int32_t kDecline = ERR_WRONG_FORMAT;
constexpr int32_t kNoMemory = ERR_NO_MEMORY;

// The status is the last answer, not the gravest: no memory followed by a decline reports the
// decline. In hinted_declines_search_skips_it, driver 1 is asked first and declines, then the
// search runs from 0 and leaves out 1, so asked is 1, 0, 2, freed is 1, 0, and driver 2 opens. A
// hinted driver without memory in NewWithSettings ends the open, whereas one met during the search
// is passed over.
const SearchCase kSearchCases[] = {
    {"first_accepts", 2, -1, {0, 0}, {0, 0}, 0, 0, {0}, {}},
    {"all_decline", 2, -1, {0, 0}, {kDecline, kDecline}, kDecline, -1, {0, 1}, {0, 1}},
    {"memory_then_decline_ends_with_decline", 2, -1, {0, 0}, {kNoMemory, kDecline}, kDecline, -1,
     {0, 1}, {0, 1}},
    {"decline_then_memory_ends_with_memory", 2, -1, {0, 0}, {kDecline, kNoMemory}, kNoMemory, -1,
     {0, 1}, {0, 1}},
    {"driver_out_of_memory_is_passed_over", 2, -1, {kNoMemory, 0}, {0, 0}, 0, 1, {0, 1}, {}},
    {"other_code_ends_the_search", 3, -1, {0, 0, 0}, {ERR_OPEN, 0, 0}, ERR_OPEN, -1, {0}, {0}},
    {"other_code_of_settings_ends_the_search", 2, -1, {ERR_NO_TAG, 0}, {0, 0}, ERR_NO_TAG, -1,
     {0}, {}},
    {"positive_answer_is_no_success", 2, -1, {0, 0}, {7, 0}, 7, -1, {0}, {0}},
    {"hinted_driver_first", 3, 2, {0, 0, 0}, {0, 0, 0}, 0, 2, {2}, {}},
    {"hinted_declines_search_skips_it", 3, 1, {0, 0, 0}, {kDecline, kDecline, 0}, 0, 2, {1, 0, 2},
     {1, 0}},
    {"hinted_out_of_memory_ends_the_open", 3, 1, {0, kNoMemory, 0}, {0, 0, 0}, kNoMemory, -1, {1},
     {}},
    {"hint_past_the_list_searches_all", 2, 5, {0, 0}, {kDecline, 0}, 0, 1, {0, 1}, {0}},
    {"only_the_hinted_driver_declines", 1, 0, {0}, {kDecline}, kDecline, -1, {0}, {0}},
};

// Every case gets a new environment and reset fakes from the fixture, so no hint or logged call
// carries over to the next.
class SearchTest : public ImageFileTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTest, AsksDriversInOrderAndReportsTheLastAnswer) {
  const SearchCase &c = GetParam();
  // Adding the fakes in order to an empty environment makes fake i the entry at position i; hint,
  // chosen, asked and freed all rely on that.
  for (int i = 0; i < c.drivers; ++i) {
    AddFake(env_, i);
    Fake(i).result[kSlotNewWithSettings] = c.made[i];
    Fake(i).result[kSlotDocOpen] = c.opened[i];
  }
  env_->primaryHint = c.hint;
  KemImageFile file = NewFile();
  EXPECT_EQ(KemIFDocOpen(file), c.status);
  EXPECT_EQ(FakeCallsOf(kSlotNewWithSettings), c.asked);
  EXPECT_EQ(FakeCallsOf(kSlotFree), c.freed);
  EXPECT_EQ(Record(file)->documentOpen, c.chosen >= 0);
  EXPECT_EQ(Record(file)->driverIndex, c.chosen);
  // Success replaces the hint, as 1 replaces the 5 that lies past the list; a failed open leaves
  // it as it was.
  EXPECT_EQ(env_->primaryHint, c.chosen >= 0 ? c.chosen : c.hint);
  const KemHandle document = c.chosen >= 0 ? Fake(c.chosen).documentMade : 0;
  EXPECT_EQ(Record(file)->document, document);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchTest, ::testing::ValuesIn(kSearchCases), CaseName());

// driverIndex and driver tell which driver opened last, not whether a document is open now, so a
// later failure must not clear them. On a handle that never opened anything the index stays -1.
TEST_F(OpenTest, FailedOpenKeepsTheLastDriverAndIndex) {
  AddFake(env_, 0);
  AddFake(env_, 1);
  env_->primaryHint = 1;
  KemImageFile file = OpenFile();
  ASSERT_EQ(KemIFDocClose(file), 0);
  Fake(0).result[kSlotDocOpen] = kDecline;
  Fake(1).result[kSlotDocOpen] = kDecline;
  EXPECT_EQ(KemIFDocOpen(file), kDecline);
  EXPECT_EQ(Record(file)->driverIndex, 1);
  EXPECT_EQ(Record(file)->driver, kem::DriverEnvEntryAt(env_, 1));
  EXPECT_EQ(env_->primaryHint, 1);
}

TEST_F(OpenTest, SecondOpenOnAnOpenHandleIsRefusedAndAsksNobody) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  // Drops the calls of the first open, so that an empty log proves the second one reached no
  // driver.
  FakeReset();
  EXPECT_EQ(KemIFDocOpen(file), ERR_OPEN);
  EXPECT_TRUE(FakeLog().empty());
  EXPECT_TRUE(Record(file)->documentOpen);
}

TEST_F(OpenTest, DocumentHandleZeroFromADriverIsStillADocument) {
  AddFake(env_, 0);
  // Whether a document is open rests on documentOpen, not on a nonzero document handle. If 0 were
  // taken for no document, the page count would answer ERR_NO_DRIVER and closing would skip the
  // driver's Free.
  Fake(0).documentMade = 0;
  KemImageFile file = OpenFile();
  Fake(0).result[kSlotDocPageCount] = 3;
  EXPECT_EQ(KemIFDocPageCount(file), 3);
  EXPECT_EQ(Fake(0).lastHandle, 0u);
  EXPECT_EQ(KemIFDocClose(file), 0);
  EXPECT_EQ(FakeCallsOf(kSlotFree), std::vector<int>{0});
}

TEST_F(OpenTest, FileFunctionsGivenBeforeOpenReachEveryDriverAsked) {
  AddFake(env_, 0);
  AddFake(env_, 1);
  Fake(0).result[kSlotDocOpen] = kDecline;
  KemImageFile file = NewFile();
  IOFns fns{};
  // No document is open and no table has been given yet, so there is nothing to answer with.
  EXPECT_EQ(KemIFGetIOFns(file, &fns), ERR_NO_DRIVER);
  // The stamp marks the table, so that later checks can tell whose table came back.
  fns.stamp = 0x1234;
  fns.Close = [](int32_t) KEMAPI -> int32_t { return 0; };
  EXPECT_EQ(KemIFSetIOFns(file, &fns), 0);
  IOFns back{};
  EXPECT_EQ(KemIFGetIOFns(file, &back), 0);
  EXPECT_EQ(back.stamp, 0x1234u);
  EXPECT_EQ(back.Close, fns.Close);
  EXPECT_TRUE(FakeLog().empty()); // no driver was asked for them
  // A SetIOFns failure at open is ignored.
  Fake(1).result[kSlotSetIOFns] = ERR_ACCESS;
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(FakeCallsOf(kSlotSetIOFns), (std::vector<int>{0, 1}));
  // A driver given the table only after DocOpen would have opened the document without the host's
  // functions.
  EXPECT_TRUE(Fake(1).ioFnsBeforeOpen);
  EXPECT_EQ(Fake(1).lastIoFns.stamp, 0x1234u);
  EXPECT_EQ(Fake(1).lastIoFns.Close, fns.Close);

  // With the document open both go to its driver and return its answers.
  IOFns other{};
  other.stamp = 0x77;
  // The same ERR_ACCESS that was ignored during the open is now handed to the host.
  EXPECT_EQ(KemIFSetIOFns(file, &other), ERR_ACCESS);
  EXPECT_EQ(Fake(1).lastIoFns.stamp, 0x77u);
  EXPECT_EQ(KemIFGetIOFns(file, &back), 0);
  // This stamp is the fake driver's own answer; the handle's stored table would have given 0x77.
  EXPECT_EQ(back.stamp, 0xF01u);
  ASSERT_EQ(KemIFDocClose(file), 0);
  // Closed, the handle answers with the table given last.
  EXPECT_EQ(KemIFGetIOFns(file, &back), 0);
  // The handle kept this table although the driver answered ERR_ACCESS to it.
  EXPECT_EQ(back.stamp, 0x77u);
}

TEST_F(OpenTest, FileFunctionsWithoutTheDriversSlots) {
  AddFake(env_, 0, kRequiredSlots);
  KemImageFile file = NewFile();
  IOFns fns{};
  fns.stamp = 5;
  ASSERT_EQ(KemIFSetIOFns(file, &fns), 0);
  ASSERT_EQ(KemIFDocOpen(file), 0); // nothing to hand them to: opened all the same
  EXPECT_EQ(KemIFSetIOFns(file, &fns), ERR_NOT_SUPPORTED);
  EXPECT_EQ(KemIFGetIOFns(file, &fns), ERR_NOT_SUPPORTED);
  // The null pointer is refused before the empty slot is noticed, otherwise the answer would be
  // ERR_NOT_SUPPORTED as above.
  EXPECT_EQ(KemIFSetIOFns(file, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemIFGetIOFns(file, nullptr), ERR_OUT_OF_RANGE);
}

struct CloseCase {
  const char *name;
  int32_t docClose;
  int32_t free;
  int32_t status;
};

class CloseTest : public ImageFileTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ReportsDocCloseFailureElseFreeResult) {
  const CloseCase &c = GetParam();
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  Fake(0).result[kSlotDocClose] = c.docClose;
  Fake(0).result[kSlotFree] = c.free;
  EXPECT_EQ(KemIFDocClose(file), c.status);
  // Free runs whatever DocClose answered; the document is gone, the driver stays.
  EXPECT_EQ(Fake(0).calls[kSlotFree], 1);
  EXPECT_FALSE(Record(file)->documentOpen);
  EXPECT_EQ(Record(file)->document, 0u);
  EXPECT_EQ(Record(file)->driverIndex, 0);
  EXPECT_NE(Record(file)->driver, nullptr);
  // The failure of a close is not kept for KemIFError, so a host must take it from what
  // KemIFDocClose returns.
  EXPECT_EQ(KemIFError(file), ERR_NO_DRIVER);
  // The fixture frees this handle once more in TearDown; a stale handle simply answers 0 there.
  EXPECT_EQ(KemIFFree(file), 0); // nothing left for the driver to free
  EXPECT_EQ(Fake(0).calls[kSlotFree], 1);
}

// Of two failures the one from DocClose is reported. A positive DocClose answer is no failure: 3
// followed by 0 gives 0, and 3 followed by ERR_CLOSE gives ERR_CLOSE.
INSTANTIATE_TEST_SUITE_P(Cases, CloseTest,
                         ::testing::Values(CloseCase{"both_succeed", 0, 0, 0},
                                           CloseCase{"close_fails", ERR_WRITE, 0, ERR_WRITE},
                                           CloseCase{"free_fails", 0, ERR_CLOSE, ERR_CLOSE},
                                           CloseCase{"both_fail", ERR_WRITE, ERR_CLOSE, ERR_WRITE},
                                           CloseCase{"positive_close_then_free", 3, ERR_CLOSE,
                                                     ERR_CLOSE},
                                           CloseCase{"positive_close", 3, 0, 0}),
                         CaseName());

TEST_F(OpenTest, FreeWithAnOpenDocumentReturnsTheDriversFree) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  Fake(0).result[kSlotFree] = ERR_CLOSE;
  // The driver's failure is passed on, yet the handle is gone all the same, as the null record
  // below shows.
  EXPECT_EQ(KemIFFree(file), ERR_CLOSE);
  EXPECT_EQ(Fake(0).calls[kSlotDocClose], 0); // the driver's Free closes it
  EXPECT_EQ(Fake(0).lastHandle, Fake(0).documentMade);
  EXPECT_EQ(Record(file), nullptr);
}

TEST_F(OpenTest, ReleasedEnvironmentLeavesItsHandlesNobodyToCall) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  // The environment goes while a document and a page are still open. From then on their calls must
  // stop at ERR_NO_DRIVER instead of reaching for driver entries that no longer exist.
  ASSERT_EQ(KemIFEnvFree(envHandle_), 0);
  FakeReset();
  char buffer[4];
  EXPECT_EQ(KemIFPageRead(page, buffer, 4), ERR_NO_DRIVER);
  EXPECT_EQ(KemIFDocPageCount(file), ERR_NO_DRIVER);
  EXPECT_EQ(KemIFDocClose(file), ERR_NO_DRIVER);
  EXPECT_EQ(KemIFPageClose(page), ERR_NO_DRIVER);
  // Despite this answer the handle's own memory has to be released, for the leak check follows in
  // TearDown.
  EXPECT_EQ(KemIFFree(file), ERR_NO_DRIVER);
  EXPECT_TRUE(FakeLog().empty());
}

TEST_F(OpenTest, DriverWithoutRequiredSlotsIsAnsweredNotCalled) {
  // An in-process entry is not checked as a loaded one is.
  AddFake(env_, 0, 0);
  KemImageFile file = NewFile();
  EXPECT_EQ(KemIFDocOpen(file), ERR_NOT_SUPPORTED);
  AddFake(env_, 1, SlotBit(kSlotNewWithSettings));
  // Without this hint driver 0, which has no slots at all, would be asked first, and the missing
  // DocOpen of driver 1 would not be what is tested.
  env_->primaryHint = 1;
  EXPECT_EQ(KemIFDocOpen(file), ERR_NOT_SUPPORTED); // DocOpen missing; nothing to free with
  EXPECT_EQ(FakeCallsOf(kSlotNewWithSettings), std::vector<int>{1});
}

} // namespace
} // namespace kemtest
