// Who may release a tag or a list: a listed tag belongs to its list, so the
// host's own release of it, or its insertion into a second list, is refused
// with ERR_OUT_OF_RANGE and changes nothing. Under ASan each case also shows
// that nothing is used after release or released twice.
#include <gtest/gtest.h>

#include <functional>

#include "support/leak_check.h"
#include "kemtiffn.h"

namespace {

using kemtest::LeakCheckedTest;

// Two lists, list A holding tags 256 and 259, list B holding tag 259 of its own.
struct World {
  KemtList a = 0, b = 0;
  KemtTag a256 = 0, a259 = 0, b259 = 0;
};

struct MisuseCase {
  const char *name;
  std::function<int32_t(World &)> misuse;
};

int32_t NamedIn(KemtTag holder, KemtObject named) {
  return KemtTagSetData(holder, 0, KEMT_TAGORLIST, 1, &named);
}

const MisuseCase kMisuses[] = {
    {"TagFreeOfAListedTag", [](World &w) { return int32_t(KemtTagFree(w.a256)); }},
    {"TagOrListFreeOfAListedTag", [](World &w) { return KemtTagOrListFree(w.a256); }},
    {"InsertIntoASecondList", [](World &w) { return KemtListInsert(w.b, w.a256); }},
    // The refused insert must not release B's own tag of that number either.
    {"InsertIntoASecondListOverATagOfTheSameNumber",
     [](World &w) { return KemtListInsert(w.b, w.a259); }},
    {"TagFreeOfATagRemovedFromOneListAndInsertedIntoAnother",
     [](World &w) {
       EXPECT_EQ(KemtListRemove(w.a, 256), 0);
       EXPECT_EQ(KemtListInsert(w.b, w.a256), 0);
       EXPECT_EQ(KemtListInsert(w.a, w.a256), ERR_OUT_OF_RANGE);
       EXPECT_EQ(KemtListRemove(w.b, 256), 0);
       EXPECT_EQ(KemtListInsert(w.a, w.a256), 0);  // back where it was
       return int32_t(KemtTagFree(w.a256));
     }},
};

class MisuseIsRefused : public LeakCheckedTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(MisuseIsRefused, WithOutOfRangeAndNothingChanged) {
  World w;
  ASSERT_EQ(KemtListCreate(&w.a), 0);
  ASSERT_EQ(KemtListCreate(&w.b), 0);
  w.a256 = KemtTagNew(256, KEMT_LONG, 0);
  w.a259 = KemtTagNew(259, KEMT_SHORT, 0);
  w.b259 = KemtTagNew(259, KEMT_LONG, 0);
  ASSERT_EQ(KemtListInsert(w.a, w.a256), 0);
  ASSERT_EQ(KemtListInsert(w.a, w.a259), 0);
  ASSERT_EQ(KemtListInsert(w.b, w.b259), 0);

  EXPECT_EQ(GetParam().misuse(w), ERR_OUT_OF_RANGE);

  EXPECT_EQ(KemtListSize(w.a), 2);
  EXPECT_EQ(KemtListFind(w.a, 256), w.a256);
  EXPECT_EQ(KemtListFind(w.a, 259), w.a259);
  EXPECT_EQ(KemtListSize(w.b), 1);
  EXPECT_EQ(KemtListFind(w.b, 259), w.b259);
  for (KemtTag tag : {w.a256, w.a259, w.b259}) EXPECT_EQ(KemtGetId(tag), 0);
  // Each list releases its own tags, once.
  EXPECT_EQ(KemtListDestroy(w.a), 0);
  EXPECT_EQ(KemtTagOrListFree(w.b), 0);
  for (KemtTag tag : {w.a256, w.a259, w.b259}) EXPECT_EQ(KemtGetId(tag), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MisuseIsRefused, ::testing::ValuesIn(kMisuses),
                         [](const auto &info) { return std::string(info.param.name); });

class OwnershipTest : public LeakCheckedTest {};

TEST_F(OwnershipTest, ARemovedTagIsTheCallersAgain) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag tag = KemtTagNew(256, KEMT_LONG, 0);
  ASSERT_EQ(KemtListInsert(list, tag), 0);
  ASSERT_EQ(KemtListRemove(list, 256), 0);
  EXPECT_EQ(KemtTagFree(tag), tag);
  EXPECT_EQ(KemtListSize(list), 0);
  EXPECT_EQ(KemtListDestroy(list), 0);
}

// A TAGORLIST value only names objects: what a list holds stays with the
// list, and a listed tag named together with its own list goes once, with it.
TEST_F(OwnershipTest, ReleasingThroughATagOrListValueSparesWhatAListHolds) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag listed = KemtTagNew(256, KEMT_LONG, 0);
  ASSERT_EQ(KemtListInsert(list, listed), 0);

  KemtTag namesListed = KemtTagNew(1, KEMT_TAGORLIST, 0);
  ASSERT_EQ(NamedIn(namesListed, listed), 0);
  EXPECT_EQ(KemtTagOrListFree(namesListed), 0);
  EXPECT_EQ(KemtGetId(namesListed), -1);
  EXPECT_EQ(KemtListFind(list, 256), listed);

  // Both orders: the tag before its list, and the list before its tag.
  for (bool tagFirst : {true, false}) {
    SCOPED_TRACE(tagFirst ? "tag first" : "list first");
    KemtList held = 0;
    ASSERT_EQ(KemtListCreate(&held), 0);
    KemtTag inHeld = KemtTagNew(7, KEMT_LONG, 0);
    ASSERT_EQ(KemtListInsert(held, inHeld), 0);
    KemtTag both = KemtTagNew(2, KEMT_TAGORLIST, 0);
    const KemtObject named[2] = {tagFirst ? inHeld : held, tagFirst ? held : inHeld};
    ASSERT_EQ(KemtTagSetData(both, 0, KEMT_TAGORLIST, 2, named), 0);
    EXPECT_EQ(KemtTagOrListFree(both), 0);
    EXPECT_EQ(KemtGetId(held), -1);
    EXPECT_EQ(KemtGetId(inHeld), -1);
  }
  EXPECT_EQ(KemtListDestroy(list), 0);
}

// A list released with everything nested, whose tags name each other and
// the list itself: every object goes exactly once.
TEST_F(OwnershipTest, AListWhoseTagsNameEachOtherIsReleasedOnce) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag first = KemtTagNew(1, KEMT_TAGORLIST, 0);
  KemtTag second = KemtTagNew(2, KEMT_TAGORLIST, 0);
  ASSERT_EQ(KemtListInsert(list, first), 0);
  ASSERT_EQ(KemtListInsert(list, second), 0);
  const KemtObject fromFirst[2] = {second, list};
  ASSERT_EQ(KemtTagSetData(first, 0, KEMT_TAGORLIST, 2, fromFirst), 0);
  ASSERT_EQ(NamedIn(second, first), 0);
  EXPECT_EQ(KemtTagOrListFree(list), 0);
  for (KemtObject object : {KemtObject(list), first, second}) EXPECT_EQ(KemtGetId(object), -1);
}

// Strings read back build their own objects, which the caller releases
// whole; a list body repeating a number keeps the later tag only.
TEST_F(OwnershipTest, ByteStringObjectsBelongToTheCaller) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag nested = KemtTagNew(9, KEMT_TAGORLIST, 0);
  KemtList inner = 0;
  ASSERT_EQ(KemtListCreate(&inner), 0);
  ASSERT_EQ(KemtListInsert(inner, KemtTagNew(5, KEMT_LONG, 0)), 0);
  ASSERT_EQ(NamedIn(nested, inner), 0);
  ASSERT_EQ(KemtListInsert(list, nested), 0);
  uint8_t bytes[200];
  uint16_t length = 0;
  ASSERT_EQ(KemtToStr(list, bytes, sizeof bytes, &length), 0);
  EXPECT_EQ(KemtTagOrListFree(list), 0);
  EXPECT_EQ(KemtGetId(inner), -1);

  KemtObject read = 0;
  uint16_t consumed = 0;
  ASSERT_EQ(KemtFromStr(bytes, &read, &consumed), 0);
  KemtTag readNested = KemtListFind(read, 9);
  ASSERT_NE(readNested, 0u);
  EXPECT_EQ(int32_t(KemtTagFree(readNested)), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemtTagOrListFree(read), 0);
}

}  // namespace
