// Forwarding: every document and page operation reaches one slot with the
// driver's handle and the caller's arguments and returns the driver's answer
// unchanged, whatever it is; an empty slot answers for itself; and without an
// open document nothing is forwarded at all.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imagefile/image_file_fixture.h"

namespace kemtest {
namespace {

using ForwardTest = ImageFileTest;

// Answers a driver may give that are no status of this library, or an
// odd count: they must come back untouched.
constexpr int32_t kOddAnswers[] = {-1, -7, -4453, 0x7FFFFFFF, int32_t(0x80000000), 1, 0};

char gBuffer[8];
int32_t gEndFlag = 0;

struct ForwardCase {
  const char *name;
  int slot;
  // Calls the interface function on a handle (document operations) or page.
  std::function<int32_t(KemHandle)> call;
  bool onPage;
  int32_t whenEmpty;
  std::vector<int64_t> args; // what the driver must receive after its handle
};

const std::vector<ForwardCase> &ForwardCases() {
  static const std::vector<ForwardCase> cases = {
      {"Error", kSlotError, [](KemHandle h) { return KemIFError(h); }, false, ERR_NOT_SUPPORTED,
       {}},
      {"DocPageCount", kSlotDocPageCount, [](KemHandle h) { return KemIFDocPageCount(h); }, false,
       ERR_NOT_SUPPORTED, {}},
      {"DocPageCheck", kSlotDocPageCheck,
       [](KemHandle h) { return KemIFDocPageCheck(h, 9, &gEndFlag); }, false, ERR_NOT_SUPPORTED,
       {9, 1}},
      {"DocPageMove", kSlotDocPageMove, [](KemHandle h) { return KemIFDocPageMove(h, 2, 3, 1); },
       false, ERR_NOT_SUPPORTED, {2, 3, 1}},
      {"DocPageDelete", kSlotDocPageDelete,
       [](KemHandle h) { return KemIFDocPageDelete(h, 4, 6); }, false, ERR_NOT_SUPPORTED, {4, 6}},
      {"PageReset", kSlotPageReset, [](KemHandle p) { return KemIFPageReset(p); }, true,
       ERR_NOT_SUPPORTED, {}},
      {"PageTags", kSlotPageTags, [](KemHandle p) { return int32_t(KemIFPageTags(p)); }, true, 0,
       {}},
      {"PageRead", kSlotPageRead, [](KemHandle p) { return KemIFPageRead(p, gBuffer, 8); }, true,
       ERR_NOT_SUPPORTED, {reinterpret_cast<intptr_t>(gBuffer), 8}},
      {"PageWrite", kSlotPageWrite, [](KemHandle p) { return KemIFPageWrite(p, gBuffer, 5); },
       true, ERR_NOT_SUPPORTED, {reinterpret_cast<intptr_t>(gBuffer), 5}},
      {"PageGetData", kSlotPageGetData,
       [](KemHandle p) { return KemIFPageGetData(p, 77, 2, KEMT_SHORT, 3, gBuffer); }, true,
       ERR_NOT_SUPPORTED, {77, 2, KEMT_SHORT, 3, reinterpret_cast<intptr_t>(gBuffer)}},
  };
  return cases;
}

TEST_F(ForwardTest, EveryOperationPassesItsArgumentsAndReturnsTheAnswerUnchanged) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  for (const ForwardCase &c : ForwardCases()) {
    SCOPED_TRACE(c.name);
    const KemHandle target = c.onPage ? page : file;
    const KemHandle driverHandle = c.onPage ? Fake(0).pageMade : Fake(0).documentMade;
    for (int32_t answer : kOddAnswers) {
      Fake(0).result[c.slot] = answer;
      Fake(0).lastHandle = 0xDEAD;
      const int before = Fake(0).calls[c.slot];
      EXPECT_EQ(c.call(target), answer);
      EXPECT_EQ(Fake(0).calls[c.slot], before + 1);
      EXPECT_EQ(Fake(0).lastHandle, driverHandle);
      for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(Fake(0).lastArgs[i], c.args[i]);
    }
  }
  EXPECT_EQ(KemIFPageClose(page), 0);
}

TEST_F(ForwardTest, DriverWithOnlyTheRequiredSlotsAnswersEmptySlots) {
  AddFake(env_, 0, kRequiredSlots);
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  FakeReset();
  for (const ForwardCase &c : ForwardCases()) {
    if (c.slot == kSlotError) continue; // required: filled
    EXPECT_EQ(c.call(c.onPage ? page : file), c.whenEmpty) << c.name;
  }
  EXPECT_TRUE(FakeLog().empty());
  // Without DocTags the handle's own list serves while the document is open.
  EXPECT_NE(KemIFDocTags(file), 0u);
  EXPECT_EQ(KemIFDocTags(file), Record(file)->settings->handle);
  EXPECT_EQ(KemIFPageClose(page), 0);
  EXPECT_EQ(KemIFDocClose(file), 0);
}

TEST_F(ForwardTest, WithoutAnOpenDocumentNothingIsForwarded) {
  AddFake(env_, 0);
  KemImageFile fresh = NewFile();
  KemImageFile closed = OpenFile();
  ASSERT_EQ(KemIFDocClose(closed), 0);
  FakeReset();
  gEndFlag = 0;
  for (KemImageFile file : {fresh, closed}) {
    for (const ForwardCase &c : ForwardCases()) {
      if (c.onPage) continue;
      EXPECT_EQ(c.call(file), ERR_NO_DRIVER) << c.name;
    }
    EXPECT_EQ(KemIFDocClose(file), ERR_NO_DRIVER);
    KemImageFilePage page = 0x5555;
    EXPECT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), ERR_NO_DRIVER);
    EXPECT_EQ(page, 0x5555u);
    // The handle's own list stays reachable.
    EXPECT_EQ(KemIFDocTags(file), Record(file)->settings->handle);
  }
  EXPECT_EQ(gEndFlag, 0);
  EXPECT_TRUE(FakeLog().empty());
}

} // namespace
} // namespace kemtest
