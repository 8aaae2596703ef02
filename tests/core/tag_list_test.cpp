// The tag list through the exported KemtList... family.
#include <gtest/gtest.h>

#include <vector>

#include "core/tag_list.h"
#include "kemtiffn.h"
#include "support/leak_check.h"

namespace {

using kemtest::LeakCheckedTest;
using kemtest::RunUntilAllocationsSuffice;

// Checks the tag list through its exported calls: order by tag number, replacement, removal, array
// growth, refused handles, failed allocations and the bulk export of entries. Each test gets a
// fresh list from the fixture, and destroying that list releases the tags still in it, so a test
// frees only tags that were removed or never accepted. NumbersOf walks a list by index and returns
// the tag numbers in list order, which several tests compare with a literal sequence. Two tests
// also look at the list's internal record, because its capacity does not show through the exported
// calls.
std::vector<uint32_t> NumbersOf(KemtList list) {
  std::vector<uint32_t> numbers;
  for (int32_t i = 0; i < KemtListSize(list); ++i) {
    uint32_t number = 0;
    EXPECT_EQ(KemtTagGetTag(KemtListIndex(list, i), &number), 0);
    numbers.push_back(number);
  }
  return numbers;
}

class TagListTest : public LeakCheckedTest {
protected:
  // The base set-up runs before the list exists and the base tear-down after it is gone, so the
  // list's whole life lies inside the leak check.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(KemtListCreate(&list_), 0);
    ASSERT_NE(list_, 0u);
  }
  void TearDown() override {
    EXPECT_EQ(KemtListDestroy(list_), 0);
    LeakCheckedTest::TearDown();
  }
  // After a successful insert the list owns the tag. The returned handle is only for looking at
  // it, and goes stale once another tag of the same number replaces it.
  KemtTag Insert(uint32_t number) {
    KemtTag tag = KemtTagNew(number, KEMT_LONG, 0);
    EXPECT_EQ(KemtListInsert(list_, tag), 0);
    return tag;
  }
  KemtList list_ = 0;
};

TEST_F(TagListTest, KeepsAscendingUnsignedOrder) {
  Insert(273);
  KemtTag first = Insert(256);
  Insert(259);
  // 2147483648 is 0x80000000, which is negative as a signed 32-bit number. A signed comparison
  // would put it before 5 instead of last.
  Insert(2147483648u);
  Insert(5);
  EXPECT_EQ(NumbersOf(list_), (std::vector<uint32_t>{5, 256, 259, 273, 2147483648u}));
  EXPECT_EQ(KemtListIndex(list_, 1), first);
  EXPECT_EQ(KemtListFind(list_, 2147483648u), KemtListIndex(list_, 4));
  // 258 falls between the listed 256 and 259, so a search that stops at the nearest entry must
  // still answer 0.
  EXPECT_EQ(KemtListFind(list_, 258), 0u);
}

TEST_F(TagListTest, InsertReplacesAndReleasesTheTagOfTheSameNumber) {
  Insert(256);
  KemtTag old = Insert(259);
  Insert(273);
  KemtTag replacement = Insert(259);
  EXPECT_EQ(KemtListSize(list_), 3);
  EXPECT_EQ(KemtListFind(list_, 259), replacement);
  EXPECT_EQ(KemtListIndex(list_, 1), replacement);
  // KemtGetId gives 0 for a live tag, 1 for a live list and -1 for a handle that names neither.
  EXPECT_EQ(KemtGetId(old), -1) << "the replaced tag is released";
}

TEST_F(TagListTest, InsertingTheListedTagAgainChangesNothing) {
  KemtTag tag = Insert(256);
  Insert(300);
  // Replacing releases the listed tag of the same number. Here that is the very tag being
  // inserted, so releasing it would leave the list holding a dead handle.
  EXPECT_EQ(KemtListInsert(list_, tag), 0);
  EXPECT_EQ(KemtListSize(list_), 2);
  EXPECT_EQ(KemtListFind(list_, 256), tag);
  EXPECT_EQ(KemtGetId(tag), 0) << "the tag must stay alive";
}

TEST_F(TagListTest, RemoveHandsTheTagBack) {
  Insert(256);
  KemtTag tag = Insert(257);
  Insert(258);
  EXPECT_EQ(KemtListRemove(list_, 999), ERR_NO_TAG);
  EXPECT_EQ(KemtListRemove(list_, 257), 0);
  EXPECT_EQ(NumbersOf(list_), (std::vector<uint32_t>{256, 258}));
  uint32_t number = 0;
  EXPECT_EQ(KemtTagGetTag(tag, &number), 0) << "the removed tag stays usable";
  EXPECT_EQ(KemtListRemove(list_, 257), ERR_NO_TAG);
  // Removal passed ownership to the test, so destroying the list would no longer release this tag.
  KemtTagFree(tag);
}

TEST_F(TagListTest, ArrayGrowsInStepsOfSixteen) {
  const kem::TagList *inside = kem::ListFromHandle(list_);
  EXPECT_EQ(inside->entries, nullptr);
  // Inserts 100 down to 85, so each new tag goes in front of the earlier ones and the whole array
  // has to shift.
  for (uint32_t i = 0; i < 16; ++i) Insert(100 - i);
  EXPECT_EQ(inside->capacity, 16);
  // The 17th tag no longer fits in 16 places, so the capacity goes up by one step of 16, to 32.
  Insert(1000);
  EXPECT_EQ(inside->capacity, 32);
  std::vector<uint32_t> expected;
  for (uint32_t i = 85; i <= 100; ++i) expected.push_back(i);
  expected.push_back(1000);
  EXPECT_EQ(NumbersOf(list_), expected);
  // An emptied list keeps its array until the next insert replaces it.
  for (uint32_t number : expected) {
    // The handle has to be looked up before the removal, because KemtListRemove returns only a
    // status and the list can't find the tag afterwards.
    KemtTag tag = KemtListFind(list_, number);
    ASSERT_EQ(KemtListRemove(list_, number), 0) << number;
    KemtTagFree(tag); // handed back to the caller
  }
  EXPECT_NE(inside->entries, nullptr);
  Insert(7);
  // The old array had 32 places. Inserting at a count of 0 allocates a new one of a single step,
  // so the capacity falls back to 16.
  EXPECT_EQ(inside->capacity, 16);
}

TEST_F(TagListTest, IndexOutsideTheListNamesNoTag) {
  Insert(1);
  EXPECT_EQ(KemtListIndex(list_, -1), 0u);
  EXPECT_EQ(KemtListIndex(list_, 1), 0u);
  EXPECT_EQ(KemtListIndex(list_, 0x7FFFFFFF), 0u);
}

TEST_F(TagListTest, NullStaleAndForeignListsAnswerAsNull) {
  KemtList stale = 0;
  ASSERT_EQ(KemtListCreate(&stale), 0);
  KemtListDestroy(stale);
  KemtTag tag = KemtTagNew(5, KEMT_LONG, 0);
  // The three bad handles are null, a destroyed list and a live tag, which is a valid handle of
  // the wrong kind.
  for (KemtList bad : {KemtList(0), stale, tag}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(KemtListSize(bad), 0);
    EXPECT_EQ(KemtListFind(bad, 5), 0u);
    EXPECT_EQ(KemtListIndex(bad, 0), 0u);
    EXPECT_EQ(KemtListInsert(bad, tag), ERR_NO_TAG);
    EXPECT_EQ(KemtListRemove(bad, 5), ERR_NO_TAG);
    EXPECT_EQ(KemtListDestroy(bad), 0);
  }
  EXPECT_EQ(KemtGetId(tag), 0) << "a failed insert leaves the tag to the caller";
  // A bad tag on a good list is reported as ERR_NO_MEMORY, while a bad list gives ERR_NO_TAG.
  EXPECT_EQ(KemtListInsert(list_, 0), ERR_NO_MEMORY);
  EXPECT_EQ(KemtListInsert(list_, stale), ERR_NO_MEMORY);
  EXPECT_EQ(KemtListCreate(nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemtListFind(list_, 5), 0u) << "empty list";
  KemtTagFree(tag);
}

TEST_F(TagListTest, DestroyLeavesObjectsNamedByTagOrListValues) {
  KemtTag named = KemtTagNew(9, KEMT_LONG, 0);
  KemtTag holder = KemtTagNew(8, KEMT_TAGORLIST, 0);
  // Element 0 of the holder is the handle of the other tag. Destroying the list releases the
  // holder but does not follow that handle, so the test must free the named tag.
  ASSERT_EQ(KemtTagSetData(holder, 0, KEMT_TAGORLIST, 1, &named), 0);
  KemtList other = 0;
  ASSERT_EQ(KemtListCreate(&other), 0);
  ASSERT_EQ(KemtListInsert(other, holder), 0);
  EXPECT_EQ(KemtListDestroy(other), 0);
  EXPECT_EQ(KemtGetId(holder), -1);
  EXPECT_EQ(KemtGetId(named), 0) << "objects a TAGORLIST names are not released";
  KemtTagFree(named);
}

TEST_F(TagListTest, ExhaustedMemoryIsReportedAndChangesNothing) {
  // Fills the numbers 0, 2, ... 30, so the later tag 1 is new to the list and belongs at index 1.
  for (uint32_t i = 0; i < 16; ++i) Insert(i * 2);
  // The 17th tag needs a new array.
  KemtTag tag = KemtTagNew(1, KEMT_LONG, 0);
  EXPECT_EQ(RunUntilAllocationsSuffice([&] { return KemtListInsert(list_, tag); },
                                       [&](int32_t status) {
                                         if (status != 0) {
                                           EXPECT_EQ(KemtListSize(list_), 16);
                                         }
                                       }),
            1);
  EXPECT_EQ(KemtListFind(list_, 1), tag);

  KemtList made = 0;
  EXPECT_EQ(RunUntilAllocationsSuffice([&] { return KemtListCreate(&made); },
                                       [&](int32_t status) {
                                         if (status != 0) {
                                           EXPECT_EQ(made, 0u);
                                         } else {
                                           KemtListDestroy(made);
                                         }
                                       }),
            1);
}

TEST_F(TagListTest, ReplacingInsertThatCannotGrowKeepsTheOldTag) {
  // 17 tags; replacing one brings the count to 16, and the array is renewed.
  for (uint32_t i = 0; i < 17; ++i) Insert(i);
  KemtTag old = KemtListFind(list_, 3);
  KemtTag replacement = KemtTagNew(3, KEMT_LONG, 0);
  // Makes the very next allocation fail. The old tag must not be released before the new array is
  // there, or the failed insert would lose it.
  kem::testing::FailAllocationsAfter(0);
  EXPECT_EQ(KemtListInsert(list_, replacement), ERR_NO_MEMORY);
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(KemtListSize(list_), 17);
  EXPECT_EQ(KemtListFind(list_, 3), old);
  EXPECT_EQ(KemtGetId(replacement), 0) << "the caller still owns the new tag";
  EXPECT_EQ(KemtListInsert(list_, replacement), 0);
  EXPECT_EQ(KemtGetId(old), -1);
  EXPECT_EQ(KemtListSize(list_), 17);
  // Taking out the old tag 3 brings the count from 17 to 16, a full step, so the insert allocates
  // 16 + 16 = 32 places.
  EXPECT_EQ(kem::ListFromHandle(list_)->capacity, 32);
}

TEST_F(TagListTest, EntriesGiveWhatTheGettersReadInListOrder) {
  KemtTag width = Insert(256);
  KemtTagSetOneLong(width, 70000);
  KemtTag resolution = KemtTagNew(282, KEMT_RATIONAL, TAG_WRITE);
  // Two RATIONAL elements as numerator and denominator pairs, 300/1 and 72/5. The entry shows only
  // the first pair, as value0 and value1.
  const uint32_t pairs[4] = {300, 1, 72, 5};
  ASSERT_EQ(KemtTagSetCount(resolution, 2), 0);
  ASSERT_EQ(KemtTagSetData(resolution, 0, KEMT_RATIONAL, 2, pairs), 0);
  ASSERT_EQ(KemtListInsert(list_, resolution), 0);
  KemtTag name = KemtTagNew(305, KEMT_ASCII, 0);
  ASSERT_EQ(KemtTagSetData(name, 0, KEMT_ASCII, 0, "kem"), 0);
  ASSERT_EQ(KemtListInsert(list_, name), 0);
  // Inserted last but listed first: the entries come in the order 5, 256, 282, 305.
  Insert(5);

  KemtTagEntry entries[8] = {};
  ASSERT_EQ(KemtListEntries(list_, entries, 8), 4);
  for (int32_t i = 0; i < 4; ++i) {
    KemtTag tag = KemtListIndex(list_, i);
    uint32_t number, type, count, flags, one;
    KemtTagGetTag(tag, &number);
    KemtTagGetType(tag, &type);
    KemtTagGetCount(tag, &count);
    KemtTagGetFlags(tag, &flags);
    KemtTagGetOneLong(tag, &one);
    EXPECT_EQ(entries[i].tag, tag);
    EXPECT_EQ(entries[i].number, number);
    EXPECT_EQ(entries[i].type, type);
    EXPECT_EQ(entries[i].count, count);
    EXPECT_EQ(entries[i].flags, flags);
    EXPECT_EQ(entries[i].value0, one);
  }
  EXPECT_EQ(entries[1].value0, 70000u) << "the first word whole, whatever the type";
  EXPECT_EQ(entries[2].count, 2u);
  EXPECT_EQ(entries[2].value0, 300u);
  EXPECT_EQ(entries[2].value1, 1u);

  // A short array gets the first tags and still learns the size.
  KemtTagEntry two[3] = {};
  // The array has three places but only two are offered, so the third shows whether the call
  // writes past the capacity.
  EXPECT_EQ(KemtListEntries(list_, two, 2), 4);
  EXPECT_EQ(two[1].number, 256u);
  EXPECT_EQ(two[2].tag, 0u) << "nothing past capacity";
}

TEST_F(TagListTest, EntriesRefuseBadArguments) {
  Insert(256);
  KemtTagEntry entry = {};
  EXPECT_EQ(KemtListEntries(list_, nullptr, 0), 1) << "the size alone";
  EXPECT_EQ(KemtListEntries(list_, nullptr, 1), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemtListEntries(list_, &entry, -1), ERR_OUT_OF_RANGE);
  // A null list counts as empty: the answer is 0 rather than an error, and the entry stays as it
  // was.
  EXPECT_EQ(KemtListEntries(0, &entry, 1), 0);
  EXPECT_EQ(entry.tag, 0u);
}

} // namespace
