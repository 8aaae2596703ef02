// Filling an empty tag list with tags already in order (ListReserve and
// ListAppendSorted), as page open does with a directory: the list must end up
// as a list of inserts would, and keep working with inserts afterwards.
#include <gtest/gtest.h>

#include "core/tag_list.h"
#include "support/leak_check.h"

namespace {

class ListFillSorted : public kemtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(kem::ListCreate(&list_), 0);
  }
  void TearDown() override {
    kem::ListDestroy(list_);
    LeakCheckedTest::TearDown();
  }
  kem::TagList *list_ = nullptr;
};

TEST_F(ListFillSorted, FilledListTakesInsertsAtEveryRoomSize) {
  // Room is kept in steps of 16: fills just below, at and above a step.
  for (int32_t filled : {5, 16, 17}) {
    SCOPED_TRACE(filled);
    kem::ListDestroy(list_);
    ASSERT_EQ(kem::ListCreate(&list_), 0);
    ASSERT_EQ(kem::ListReserve(list_, filled), 0);
    for (int32_t i = 0; i < filled; ++i)
      ASSERT_EQ(kem::ListAppendSorted(list_, kem::TagNew(uint32_t(10 * (i + 1)), kem::LONG, 0)), 0);
    // Inserts past the reserved room, between and in front of the tags.
    for (uint32_t number : {5u, 15u, 1000u, 1001u, 1002u, 25u})
      ASSERT_EQ(kem::ListInsert(list_, kem::TagNew(number, kem::LONG, 0)), 0);
    ASSERT_EQ(kem::ListSize(list_), filled + 6);
    for (int32_t i = 1; i < kem::ListSize(list_); ++i)
      EXPECT_LT(kem::TagNumber(kem::ListAt(list_, i - 1)), kem::TagNumber(kem::ListAt(list_, i)));
    EXPECT_NE(kem::ListFind(list_, 10u * uint32_t(filled)), nullptr);
  }
}

TEST_F(ListFillSorted, RefusalsLeaveTheTagWithTheCaller) {
  ASSERT_EQ(kem::ListReserve(list_, 2), 0);
  kem::Tag *first = kem::TagNew(20, kem::LONG, 0);
  ASSERT_EQ(kem::ListAppendSorted(list_, first), 0);
  EXPECT_EQ(kem::ListReserve(list_, 4), ERR_OUT_OF_RANGE) << "only an empty list";

  struct Refused {
    const char *why;
    uint32_t number;
  } refused[] = {{"number below the last", 10}, {"number equal to the last", 20}};
  for (const Refused &r : refused) {
    kem::Tag *tag = kem::TagNew(r.number, kem::LONG, 0);
    EXPECT_EQ(kem::ListAppendSorted(list_, tag), ERR_OUT_OF_RANGE) << r.why;
    kem::TagFree(tag);
  }
  // A tag another list holds stays there.
  kem::TagList *other = nullptr;
  ASSERT_EQ(kem::ListCreate(&other), 0);
  kem::Tag *held = kem::TagNew(40, kem::LONG, 0);
  ASSERT_EQ(kem::ListInsert(other, held), 0);
  EXPECT_EQ(kem::ListAppendSorted(list_, held), ERR_OUT_OF_RANGE);
  EXPECT_EQ(kem::ListFind(other, 40), held);
  kem::ListDestroy(other);

  ASSERT_EQ(kem::ListAppendSorted(list_, kem::TagNew(30, kem::LONG, 0)), 0);
  // Room for two is made as one growth step of 16: appends stop there.
  for (uint32_t n = 40; kem::ListSize(list_) < 16; n += 10)
    ASSERT_EQ(kem::ListAppendSorted(list_, kem::TagNew(n, kem::LONG, 0)), 0);
  kem::Tag *beyond = kem::TagNew(5000, kem::LONG, 0);
  EXPECT_EQ(kem::ListAppendSorted(list_, beyond), ERR_OUT_OF_RANGE) << "room used up";
  kem::TagFree(beyond);
  EXPECT_EQ(kem::ListAppendSorted(list_, nullptr), ERR_OUT_OF_RANGE);
}

TEST_F(ListFillSorted, ReserveThatFindsNoMemoryLeavesTheListEmpty) {
  kem::testing::FailAllocationsAfter(0);
  EXPECT_EQ(kem::ListReserve(list_, 100), ERR_NO_MEMORY);
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(kem::ListSize(list_), 0);
  kem::Tag *tag = kem::TagNew(1, kem::LONG, 0);
  EXPECT_EQ(kem::ListAppendSorted(list_, tag), ERR_OUT_OF_RANGE) << "no room was made";
  kem::TagFree(tag);
}

}  // namespace
