// KemtToStr and KemtFromStr: the exact bytes, the space tests, round trips,
// malformed and hostile strings, and release of everything on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kemtiffn.h"
#include "support/case_name.h"
#include "support/leak_check.h"

namespace {

using kemtest::LeakCheckedTest;
using kemtest::RunUntilAllocationsSuffice;

using Bytes = std::vector<uint8_t>;

// Writes tags and lists out as byte strings, reads strings back into new objects, and compares
// bytes, lengths and status codes. A string starts with a kind byte: 0 for a tag, 1 for a list. A
// tag body is a ten-byte header and then its values; a list body is a 16-bit count and then tag
// bodies without kind bytes, whereas each object named by a TAGORLIST value carries its own. Write
// and WriteOk produce strings from objects, while Append16 and AppendTagHeader build expected or
// malformed ones by hand. The fixture checks for leaks, so every test has to release what it
// creates or reads.
class ByteStringTest : public LeakCheckedTest {};

// The whole byte string of object, or the status when writing fails.
int32_t Write(KemtObject object, Bytes *bytes, uint16_t size = 4096) {
  // The filler is neither 0 nor 1, so a byte the writer skipped does not pass for a zero value or
  // a kind byte in a comparison.
  bytes->assign(size, 0xEE);
  // Starts away from 0, so that the check below proves a failed write stored the 0 itself.
  uint16_t length = 0xBEEF;
  int32_t status = KemtToStr(object, bytes->data(), size, &length);
  if (status != 0) {
    EXPECT_EQ(length, 0) << "a failed write reports no length";
  }
  // Cuts the buffer to what was written; after a failure it is empty, which lets callers expect
  // size 0 for a refused write.
  bytes->resize(status == 0 ? length : 0);
  return status;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed write the caller goes on with an empty string.
Bytes WriteOk(KemtObject object) {
  Bytes bytes;
  EXPECT_EQ(Write(object, &bytes), 0);
  return bytes;
}

// Low byte first: 305 is 0x0131 and becomes 0x31, 0x01.
void Append16(Bytes &bytes, uint16_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

// A tag header as the format lays it out.
void AppendTagHeader(Bytes &bytes, uint16_t number, uint16_t type, uint32_t flags,
                     uint16_t count) {
  // Ten bytes in all: 2 for the number, 2 for the type, 4 for the flags and 2 for the count. The
  // kind byte is left to the caller, since a tag inside a list body has none.
  Append16(bytes, number);
  Append16(bytes, type);
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(flags >> (8 * i)));
  Append16(bytes, count);
}

TEST_F(ByteStringTest, FreshLongTagIsFifteenBytes) {
  KemtTag tag = KemtTagNew(256, KEMT_LONG, TAG_WRITE);
  Bytes bytes;
  ASSERT_EQ(Write(tag, &bytes, 20), 0);
  // Kind 0, number 256 as 00 01, type 4, flags 1, count 1 and a four-byte zero value: 1 + 10 + 4 =
  // 15. A new tag therefore already has one element, set to zero.
  EXPECT_EQ(bytes, (Bytes{0, 0x00, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x00, 0x00}));
  KemtObject copy = 0;
  uint16_t consumed = 0;
  ASSERT_EQ(KemtFromStr(bytes.data(), &copy, &consumed), 0);
  EXPECT_EQ(consumed, 15);
  uint32_t number = 0, count = 0, flags = 0, type = 0;
  KemtTagGetTag(copy, &number);
  KemtTagGetType(copy, &type);
  KemtTagGetCount(copy, &count);
  KemtTagGetFlags(copy, &flags);
  EXPECT_EQ(number, 256u);
  EXPECT_EQ(type, KEMT_LONG);
  EXPECT_EQ(count, 1u);
  // The string holds only TAG_WRITE; TAG_CHANGED was added by reading.
  EXPECT_EQ(flags, TAG_WRITE | TAG_CHANGED);
  KemtTagOrListFree(copy);
  KemtTagFree(tag);
}

// The space tests of the format: numbers reserve one element more than they
// write and demand 18 bytes of body space whatever the type.
struct SpaceCase {
  const char *name;
  uint32_t type;
  uint32_t count;
  uint16_t size;
  // The status and length expected from Write. A refused write has length 0 because Write empties
  // the buffer then.
  int32_t status;
  uint16_t length;
};

class ByteStringSpaceTest : public LeakCheckedTest,
                            public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(ByteStringSpaceTest, AppliesTheSpaceTests) {
  const SpaceCase &c = GetParam();
  KemtTag tag = KemtTagNew(258, c.type, 0);
  // Text is stored with an explicit count and no terminator, so the count written is exactly
  // c.count. Numbers need only a count, as their values do not matter here.
  if (c.type == KEMT_ASCII) {
    std::vector<char> text(c.count, 'a');
    ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, c.count, text.data()), 0);
  } else {
    ASSERT_EQ(KemtTagSetCount(tag, c.count), 0);
  }
  Bytes bytes;
  EXPECT_EQ(Write(tag, &bytes, c.size), c.status);
  EXPECT_EQ(bytes.size(), c.length);
  KemtTagFree(tag);
}

// The body space is the size less the kind byte. One LONG reserves 10 + 2 * 4 = 18, so 19 bytes
// suffice although 15 are written. Three SHORTs also reserve 10 + 4 * 2 = 18 and write 17. One
// BYTE would reserve only 12, yet 18 bytes in total are refused, since 17 are left for the body.
// Text reserves no extra element: four characters fit in exactly 15. A single character would fill
// 12 bytes, but the body must have 12 to itself.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteStringSpaceTest,
    ::testing::Values(SpaceCase{"LongNeedsEighteen", KEMT_LONG, 1, 19, 0, 15},
                      SpaceCase{"LongRefusedAtSeventeen", KEMT_LONG, 1, 17, ERR_BUFFER_TOO_SMALL, 0},
                      SpaceCase{"ShortOfThreeNeedsNineteen", KEMT_SHORT, 3, 19, 0, 17},
                      SpaceCase{"ShortOfThreeRefusedAtEighteen", KEMT_SHORT, 3, 18,
                                ERR_BUFFER_TOO_SMALL, 0},
                      SpaceCase{"ByteRefusedBelowEighteen", KEMT_BYTE, 1, 18, ERR_BUFFER_TOO_SMALL,
                                0},
                      SpaceCase{"TypeZeroHasNoValueBytes", KEMT_NOTUSED, 1, 19, 0, 11},
                      SpaceCase{"AsciiFits", KEMT_ASCII, 4, 15, 0, 15},
                      SpaceCase{"AsciiRefusedOneShort", KEMT_ASCII, 4, 14, ERR_BUFFER_TOO_SMALL, 0},
                      SpaceCase{"TwoBytesWriteNothing", KEMT_LONG, 1, 2, 0, 0},
                      SpaceCase{"TagBodyNeedsTwelve", KEMT_ASCII, 1, 12, ERR_BUFFER_TOO_SMALL, 0}),
    kemtest::CaseName());

TEST_F(ByteStringTest, AsciiValuesAndTheEmptyCount) {
  KemtTag tag = KemtTagNew(305, KEMT_ASCII, 0);
  // A count of 0 with ASCII data takes the length from the string, terminator included: "abc"
  // gives the count 4 expected below.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, 0, "abc"), 0);
  Bytes expected = {0};
  AppendTagHeader(expected, 305, KEMT_ASCII, TAG_CHANGED, 4);
  for (char c : {'a', 'b', 'c', '\0'}) expected.push_back(uint8_t(c));
  EXPECT_EQ(WriteOk(tag), expected);

  // Count 0 is written with one zero byte, and a string of no characters
  // cannot be read back.
  ASSERT_EQ(KemtTagSetCount(tag, 0), 0);
  Bytes bytes = WriteOk(tag);
  // The kind byte, the ten header bytes and the single zero byte.
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes[11], 0);
  // Both start with values other than 0, so the zeros checked below must come from the failing
  // call.
  KemtObject copy = 77;
  uint16_t consumed = 99;
  EXPECT_EQ(KemtFromStr(bytes.data(), &copy, &consumed), ERR_NO_MEMORY);
  EXPECT_EQ(copy, 0u) << "no half-built object is handed out";
  EXPECT_EQ(consumed, 0);
  KemtTagFree(tag);
}

TEST_F(ByteStringTest, NestedValuesRoundTrip) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag longs = KemtTagNew(273, KEMT_LONG, TAG_WRITE);
  // The last offset has all 32 bits set, to show that nothing is lost or sign-changed on the way.
  uint32_t offsets[3] = {8, 70000, 0xFFFFFFFFu};
  KemtTagSetData(longs, 0, KEMT_LONG, 3, offsets);
  KemtTag resolution = KemtTagNew(282, KEMT_RATIONAL, TAG_WRITE);
  uint32_t ratio[4] = {300, 1, 7, 2};
  KemtTagSetData(resolution, 0, KEMT_RATIONAL, 2, ratio);
  KemtTag bytes8 = KemtTagNew(1, KEMT_BYTE, 0);
  uint8_t small[3] = {1, 200, 3};
  KemtTagSetData(bytes8, 0, KEMT_BYTE, 3, small);
  KemtTag name = KemtTagNew(305, KEMT_ASCII, 0);
  KemtTagSetData(name, 0, KEMT_ASCII, 0, "kemtiffn");
  KemtList inner = 0;
  ASSERT_EQ(KemtListCreate(&inner), 0);
  KemtListInsert(inner, name);
  KemtTag nested = KemtTagNew(2, KEMT_TAGORLIST, 0);
  // One value names a list and a tag together, so both kinds of nested body are written. From here
  // on the two belong to the release of the outer list.
  uint32_t named[2] = {inner, bytes8};
  KemtTagSetData(nested, 0, KEMT_TAGORLIST, 2, named);
  KemtTag wide = KemtTagNew(324, KEMT_LONG8, TAG_WRITE);
  // Neither value fits in 32 bits. The second has a low half of zero, so a path that cut it to 32
  // bits would return 0.
  const uint64_t wideOffsets[2] = {0x123456789ABull, 0xFFFFFFFF00000000ull};
  KemtTagSetData(wide, 0, KEMT_LONG8, 2, wideOffsets);
  for (KemtTag tag : {longs, resolution, nested, wide}) ASSERT_EQ(KemtListInsert(list, tag), 0);

  Bytes first = WriteOk(list);
  KemtObject copy = 0;
  uint16_t consumed = 0;
  ASSERT_EQ(KemtFromStr(first.data(), &copy, &consumed), 0);
  EXPECT_EQ(consumed, first.size());
  // An id of 1 means a list and 0 a tag.
  EXPECT_EQ(KemtGetId(copy), 1);
  EXPECT_EQ(KemtListSize(copy), 4);
  uint32_t out[3] = {};
  EXPECT_EQ(KemtTagGetData(KemtListFind(copy, 273), 0, KEMT_LONG, 3, out), 0);
  EXPECT_EQ(out[2], 0xFFFFFFFFu);
  uint64_t wideOut[2] = {};
  EXPECT_EQ(KemtTagGetData(KemtListFind(copy, 324), 0, KEMT_LONG8, 2, wideOut), 0);
  EXPECT_EQ(wideOut[0], wideOffsets[0]);
  EXPECT_EQ(wideOut[1], wideOffsets[1]);
  // Every tag here has TAG_CHANGED already, the bit reading sets, so the
  // copy writes the very same bytes.
  EXPECT_EQ(WriteOk(copy), first);
  KemtTagOrListFree(copy);
  // Releases what the nested tag names as well: the inner list with its text tag, and the BYTE
  // tag. None of them is freed separately.
  KemtTagOrListFree(list);
}

TEST_F(ByteStringTest, LaterTagOfOneNumberWins) {
  Bytes bytes = {1};
  Append16(bytes, 2);
  // Two TAGORLIST tags numbered 9, each naming a tag of its own: the first
  // one goes with what it names.
  for (uint16_t value : {11, 22}) {
    // Each round adds 23 bytes: a ten-byte header, the kind byte of the named tag, its ten-byte
    // header and a two-byte value. The outer tag has no kind byte because it stands in a list
    // body.
    AppendTagHeader(bytes, 9, KEMT_TAGORLIST, 0, 1);
    bytes.push_back(0);
    AppendTagHeader(bytes, 1, KEMT_SHORT, 0, 1);
    Append16(bytes, value);
  }
  KemtObject list = 0;
  uint16_t consumed = 0;
  ASSERT_EQ(KemtFromStr(bytes.data(), &list, &consumed), 0);
  // The tag that loses is still read in full: 3 + 2 * 23 = 49 bytes.
  EXPECT_EQ(consumed, bytes.size());
  ASSERT_EQ(KemtListSize(list), 1);
  uint32_t inner = 0, value = 0;
  // The single value of a TAGORLIST tag is the handle of the object it names, which the next call
  // reads as a tag.
  KemtTagGetOneLong(KemtListFind(list, 9), &inner);
  KemtTagGetOneLong(inner, &value);
  EXPECT_EQ(value, 22u);
  KemtTagOrListFree(list);
}

TEST_F(ByteStringTest, MalformedStringsFailAndReleaseEverything) {
  struct Case {
    const char *name;
    Bytes bytes;
    int32_t status;
  };
  // A tag and an empty list are complete when the third element fails, so the reader has finished
  // objects to release.
  Bytes nestedBadKind = {0};
  AppendTagHeader(nestedBadKind, 9, KEMT_TAGORLIST, 0, 3);
  nestedBadKind.push_back(0);
  AppendTagHeader(nestedBadKind, 1, KEMT_LONG, 0, 1);
  for (int i = 0; i < 4; ++i) nestedBadKind.push_back(0);
  nestedBadKind.push_back(1); // a list of no tags
  Append16(nestedBadKind, 0);
  nestedBadKind.push_back(2); // no such kind
  Bytes tooLong = {0};
  AppendTagHeader(tooLong, 1, KEMT_LONG, 0, 0xFFFF); // 262140 value bytes
  // The string claims 1 + 10 + 262140 = 262151 bytes. The buffer is longer, so the refusal has to
  // come from the 65535 limit and not from the end of the memory.
  tooLong.resize(300000, 0);
  // Nesting that never ends within the 65535 bytes a string can hold.
  Bytes deep;
  // Each level takes 11 bytes, so the limit is met after 5957 whole levels, while the buffer holds
  // 6364.
  while (deep.size() < 70000) {
    deep.push_back(0);
    AppendTagHeader(deep, 1, KEMT_TAGORLIST, 0, 1);
  }
  // The first tag is sound and the second is text with count 0, so the failure comes when the list
  // already has one tag to release.
  Bytes listOfBadTags = {1};
  Append16(listOfBadTags, 2);
  AppendTagHeader(listOfBadTags, 1, KEMT_SHORT, 0, 1);
  Append16(listOfBadTags, 5);
  AppendTagHeader(listOfBadTags, 2, KEMT_ASCII, 0, 0);
  const Case cases[] = {
      {"KindTwo", Bytes{2, 0, 0}, ERR_FILE_SYSTEM},
      {"NestedKindTwo", nestedBadKind, ERR_FILE_SYSTEM},
      {"ValuePastTheLimit", tooLong, ERR_FILE_SYSTEM},
      {"EndlessNesting", deep, ERR_FILE_SYSTEM},
      {"EmptyStringInAList", listOfBadTags, ERR_NO_MEMORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KemtObject object = 123;
    uint16_t consumed = 5;
    EXPECT_EQ(KemtFromStr(c.bytes.data(), &object, &consumed), c.status);
    EXPECT_EQ(object, 0u);
    EXPECT_EQ(consumed, 0);
  }
  EXPECT_EQ(KemtFromStr(nullptr, nullptr, nullptr), ERR_OUT_OF_RANGE);
}

TEST_F(ByteStringTest, ListOfMoreThan32767TagsReadsBackEmpty) {
  Bytes bytes = {1};
  // 32768 is one more than a signed 16-bit number can hold. The buffer ends right after the count,
  // so a reader that went on to look for tags would leave it.
  Append16(bytes, 0x8000);
  KemtObject list = 0;
  uint16_t consumed = 0;
  ASSERT_EQ(KemtFromStr(bytes.data(), &list, &consumed), 0);
  EXPECT_EQ(KemtListSize(list), 0);
  EXPECT_EQ(consumed, 3);
  KemtTagOrListFree(list);
}

TEST_F(ByteStringTest, ValuesTheFormatCannotCarryAreRefused) {
  struct Case {
    const char *name;
    uint32_t number;
    uint32_t type;
    uint32_t count;
    uint32_t flags;
    int32_t status;
  };
  // Cut to 16 bits, 70000 would turn into 4464 and 0x10004 into 4, the code of KEMT_LONG. Both
  // would look valid in the string, so they must be refused, not shortened.
  const Case cases[] = {
      {"TagNumberAbove65535", 70000, KEMT_LONG, 1, 0, ERR_OUT_OF_RANGE},
      {"CountAbove65535", 1, 9, 70000, 0, ERR_OUT_OF_RANGE},
      {"TypeAbove65535", 1, 0x10004, 1, 0, ERR_OUT_OF_RANGE},
      {"DeferredValue", 1, KEMT_LONG, 10, TAG_DEFERRED, ERR_ACCESS},
      {"ElementNamingNothing", 1, KEMT_TAGORLIST, 1, 0, ERR_NO_TAG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KemtTag tag = KemtTagNew(c.number, c.type, c.flags);
    ASSERT_EQ(KemtTagSetCount(tag, c.count), 0);
    Bytes bytes;
    EXPECT_EQ(Write(tag, &bytes), c.status);
    // Nested, the refusal is the same.
    KemtTag holder = KemtTagNew(2, KEMT_TAGORLIST, 0);
    KemtTagSetData(holder, 0, KEMT_TAGORLIST, 1, &tag);
    EXPECT_EQ(Write(holder, &bytes), c.status);
    // Releases the holder alone; the tag it names is still alive and is freed by the next line.
    KemtTagFree(holder);
    KemtTagFree(tag);
  }
  Bytes bytes;
  EXPECT_EQ(Write(0, &bytes), ERR_NO_TAG);
  uint16_t length = 0;
  EXPECT_EQ(KemtToStr(0, nullptr, 2, &length), 0) << "two bytes or less: nothing to write";
}

TEST_F(ByteStringTest, CycleEndsWhenTheSpaceRunsOut) {
  KemtTag tag = KemtTagNew(1, KEMT_TAGORLIST, 0);
  // The tag names itself. Each level adds 11 bytes, so even the largest size a uint16_t can pass
  // stops the descent within 6000 levels.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_TAGORLIST, 1, &tag), 0);
  Bytes bytes;
  EXPECT_EQ(Write(tag, &bytes, 65535), ERR_BUFFER_TOO_SMALL);
  KemtTagFree(tag);
}

TEST_F(ByteStringTest, ExhaustedMemoryWhileReadingReleasesEverything) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  for (uint32_t i = 0; i < 20; ++i) {
    KemtTag tag = KemtTagNew(100 + i, i % 2 ? KEMT_SHORT : KEMT_ASCII, 0);
    uint16_t values[3] = {1, 2, 3};
    if (i % 2) {
      KemtTagSetData(tag, 0, KEMT_SHORT, 3, values);
    } else {
      KemtTagSetData(tag, 0, KEMT_ASCII, 0, "text");
    }
    KemtListInsert(list, tag);
  }
  KemtTag holder = KemtTagNew(1, KEMT_TAGORLIST, 0);
  // Created with TAG_CHANGED because reading sets that bit; without it the copy's bytes would
  // differ from the original's in the final comparison.
  KemtTag leaf = KemtTagNew(2, KEMT_RATIONAL, TAG_CHANGED);
  uint32_t named[2] = {list, leaf};
  KemtTagSetData(holder, 0, KEMT_TAGORLIST, 2, named);
  Bytes bytes = WriteOk(holder);

  KemtObject copy = 0;
  uint16_t consumed = 0;
  // Repeats the read while allocations fail, and checks the outcome of each run. A failed run must
  // leave the handle at 0, so there is nothing for the caller to free; a successful one must write
  // the same bytes again and is then released.
  int failures = RunUntilAllocationsSuffice(
      [&] { return KemtFromStr(bytes.data(), &copy, &consumed); },
      [&](int32_t status) {
        if (status != 0) {
          EXPECT_EQ(copy, 0u);
        } else {
          EXPECT_EQ(WriteOk(copy), bytes);
          KemtTagOrListFree(copy);
        }
      });
  // The string holds 22 tags: the holder, the leaf and the 20 in the list. Failures therefore have
  // to strike well inside the nested list, not just at the start.
  EXPECT_GT(failures, 20);
  KemtTagOrListFree(holder);
}

} // namespace
