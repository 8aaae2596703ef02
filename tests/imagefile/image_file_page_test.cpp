// Image-file pages with fake drivers: what page open hands the driver, the
// page object's life around failing driver calls and exhausted memory, and
// the driver a page keeps.
#include <gtest/gtest.h>

#include "imagefile/image_file_fixture.h"

namespace kemtest {
namespace {

using PageTest = ImageFileTest;

// The handle the host gets is the interface's own: its record ties together the file, the driver
// entry and the driver's page handle. The fake notes the last handle it was given, so the open
// must show the document and the close must show the page.
TEST_F(PageTest, OpenPassesPageAndModeAndWrapsTheDriversPage) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 7, MODE_INSERT), 0);
  EXPECT_NE(page, 0u);
  EXPECT_EQ(Fake(0).lastHandle, Fake(0).documentMade);
  EXPECT_EQ(Fake(0).lastArgs[0], 7);
  EXPECT_EQ(Fake(0).lastArgs[1], int64_t(MODE_INSERT));
  const kem::ImageFilePage *record = kem::ImageFilePageFromHandle(page);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->owner, file);
  EXPECT_EQ(record->driver, kem::DriverEnvEntryAt(env_, 0));
  EXPECT_EQ(record->page, Fake(0).pageMade);
  EXPECT_EQ(KemIFPageClose(page), 0);
  EXPECT_EQ(Fake(0).lastHandle, Fake(0).pageMade);
}

TEST_F(PageTest, FailedOpenLeavesNoPage) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  // A nonzero answer from the driver fails the open and comes back unchanged, the plain 3 as much
  // as the named errors.
  for (int32_t answer : {ERR_OUT_OF_RANGE, ERR_NO_MEMORY, 3}) {
    Fake(0).result[kSlotPageOpen] = answer;
    // The marker value shows that a failed open does not write to the host's variable.
    KemImageFilePage page = 0x4444;
    EXPECT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), answer);
    EXPECT_EQ(page, 0x4444u);
  }
  EXPECT_EQ(KemIFPageOpen(file, nullptr, 1, MODE_READ), ERR_OUT_OF_RANGE);
  // The leak check at the end finds no page object left behind.
}

TEST_F(PageTest, CloseReleasesThePageWhateverTheDriverAnswers) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  // The driver's error is reported, but the handle is dead all the same. The later read and second
  // close stop at the handle lookup, so the driver's close count stays at 1.
  Fake(0).result[kSlotPageClose] = ERR_WRITE;
  EXPECT_EQ(KemIFPageClose(page), ERR_WRITE);
  EXPECT_EQ(kem::ImageFilePageFromHandle(page), nullptr);
  char buffer[4];
  EXPECT_EQ(KemIFPageRead(page, buffer, 4), ERR_BAD_HANDLE);
  EXPECT_EQ(KemIFPageClose(page), ERR_BAD_HANDLE);
  EXPECT_EQ(Fake(0).calls[kSlotPageClose], 1);
}

TEST_F(PageTest, PageKeepsTheDriverThatOpenedIt) {
  AddFake(env_, 0);
  AddFake(env_, 1);
  KemImageFile file = OpenFile(); // driver 0
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  ASSERT_EQ(KemIFDocClose(file), 0);
  // With driver 0 now declining, the reopened document goes to driver 1 while the page opened
  // earlier still belongs to driver 0.
  Fake(0).result[kSlotDocOpen] = ERR_WRONG_FORMAT;
  ASSERT_EQ(KemIFDocOpen(file), 0);
  ASSERT_EQ(Record(file)->driverIndex, 1);
  // Different answers tell the drivers apart: 12 can only have come from driver 0.
  Fake(0).result[kSlotPageRead] = 12;
  Fake(1).result[kSlotPageRead] = 99;
  char buffer[16];
  EXPECT_EQ(KemIFPageRead(page, buffer, 16), 12);
  EXPECT_EQ(Fake(1).calls[kSlotPageRead], 0);
  EXPECT_EQ(KemIFPageClose(page), 0);
  EXPECT_EQ(Fake(0).calls[kSlotPageClose], 1);
  EXPECT_EQ(Fake(1).calls[kSlotPageClose], 0);
}

TEST_F(PageTest, PageHandleZeroFromADriverIsStillAPage) {
  AddFake(env_, 0);
  // Success is judged by the driver's status, not by its handle, so 0 must be stored and passed
  // back on reads like another value.
  Fake(0).pageMade = 0;
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  EXPECT_NE(page, 0u);
  Fake(0).result[kSlotPageRead] = 4;
  char buffer[4];
  EXPECT_EQ(KemIFPageRead(page, buffer, 4), 4);
  EXPECT_EQ(Fake(0).lastHandle, 0u);
  EXPECT_EQ(KemIFPageClose(page), 0);
}

TEST_F(PageTest, OpenWithoutMemoryNeverAsksTheDriver) {
  AddFake(env_, 0);
  KemImageFile file = OpenFile();
  KemImageFilePage page = 0;
  int failures = RunUntilAllocationsSuffice(
      [&] {
        // The count is taken anew for each attempt, because the fake's counter runs on across
        // attempts.
        const int before = Fake(0).calls[kSlotPageOpen];
        int32_t status = KemIFPageOpen(file, &page, 1, MODE_READ);
        // The driver's page is opened only once the page object exists.
        EXPECT_EQ(Fake(0).calls[kSlotPageOpen], before + (status == 0 ? 1 : 0));
        return status;
      },
      [&](int32_t status) {
        // Only a successful attempt has a page to close; without this the page object would be
        // left over.
        if (status == 0) KemIFPageClose(page);
      });
  // At least one attempt must have failed, or the out-of-memory path was not exercised.
  EXPECT_GE(failures, 1);
}

} // namespace
} // namespace kemtest
