// The tag object through the exported KemtTag... family, with a look inside
// where only the value record shows a behaviour (spare room, dropped blocks).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/tag.h"
#include "core/tag_list.h"
#include "kemtiffn.h"
#include "support/case_name.h"
#include "support/leak_check.h"

namespace {

using kemtest::LeakCheckedTest;
using kemtest::RunUntilAllocationsSuffice;

using Bytes = std::vector<uint8_t>;

// Checks the tag object: conversion between stored and requested types, counts, strings, the saved
// copy, copying, deferred values, refused handles, failed allocations and nested release. A
// numeric value keeps element 0 in the tag's record and the later elements in a separate block,
// which explains many of the expected results and why some tests look inside the record. AsBytes
// turns typed numbers into their raw memory bytes for the conversion table, whose cases store once
// and read once. Outside that table, most numeric checks read back through GetLongs. Each test
// releases its own tags before the fixture looks for leaks.
template <typename T> Bytes AsBytes(std::initializer_list<T> values) {
  Bytes bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// Fills the result with 0xEEEEEEEE before reading, so an element the read left alone can be told
// from one delivered as zero. Status 0 alone doesn't prove that all the elements were delivered.
std::vector<uint32_t> GetLongs(KemtTag tag, uint32_t first, uint32_t count) {
  std::vector<uint32_t> out(count, 0xEEEEEEEEu);
  EXPECT_EQ(KemtTagGetData(tag, first, KEMT_LONG, count, out.data()), 0);
  return out;
}

// If the getter fails, the test is marked as failed but goes on, with 0 as the count.
uint32_t CountOf(KemtTag tag) {
  uint32_t count = 0;
  EXPECT_EQ(KemtTagGetCount(tag, &count), 0);
  return count;
}

uint32_t FlagsOf(KemtTag tag) {
  uint32_t flags = 0;
  EXPECT_EQ(KemtTagGetFlags(tag, &flags), 0);
  return flags;
}

class TagTest : public LeakCheckedTest {};

TEST_F(TagTest, NewTagHoldsOneZeroElement) {
  KemtTag tag = KemtTagNew(256, KEMT_LONG, TAG_WRITE);
  ASSERT_NE(tag, 0u);
  // oneLong starts at 7, so the 0 expected below proves that the getter wrote it.
  uint32_t number = 0, type = 0, oneLong = 7;
  EXPECT_EQ(KemtTagGetTag(tag, &number), 0);
  EXPECT_EQ(KemtTagGetType(tag, &type), 0);
  EXPECT_EQ(KemtTagGetOneLong(tag, &oneLong), 0);
  EXPECT_EQ(number, 256u);
  EXPECT_EQ(type, KEMT_LONG);
  EXPECT_EQ(oneLong, 0u);
  EXPECT_EQ(CountOf(tag), 1u);
  // Creating a tag leaves TAG_CHANGED clear; storing data sets it.
  EXPECT_EQ(FlagsOf(tag), TAG_WRITE);
  EXPECT_EQ(GetLongs(tag, 0, 1), std::vector<uint32_t>{0});
  EXPECT_EQ(KemtGetId(tag), 0);
  // Freeing a live tag returns its handle, while a handle that names no tag gives 0.
  EXPECT_EQ(KemtTagFree(tag), tag);

  // A fresh ASCII tag reads as the empty string.
  KemtTag text = KemtTagNew(305, KEMT_ASCII, 0);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(KemtTagGetData(text, 0, KEMT_ASCII, 4, buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  KemtTagFree(text);
}

// One store, one read: the conversions between the stored and the caller's type.
struct ConversionCase {
  const char *name;
  // The type the tag is created with. It decides the width of the elements in the block, whatever
  // type the caller's data has.
  uint32_t tagType;
  // The type of the caller's data. Where it differs from tagType, the store converts.
  uint32_t setType;
  uint32_t setFirst;
  uint32_t setCount;
  Bytes setData;
  // The type asked for on reading, which may differ from both the tag's type and the type stored
  // from.
  uint32_t getType;
  uint32_t getFirst;
  uint32_t getCount;
  Bytes expected; // the buffer afterwards; 0xEE bytes were not written
};

// Gives the table cases the same leak check as the plain tests, with one fixture for each case.
class TagConversionTest : public LeakCheckedTest,
                          public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(TagConversionTest, DeliversConvertedElements) {
  const ConversionCase &c = GetParam();
  KemtTag tag = KemtTagNew(300, c.tagType, 0);
  ASSERT_EQ(KemtTagSetData(tag, c.setFirst, c.setType, c.setCount, c.setData.data()), 0);
  // The buffer takes its size from the expected bytes, so a case must list every byte the read can
  // write, with X for those it must leave alone. A shorter list would let the read run past the
  // buffer.
  Bytes buffer(c.expected.size(), 0xEE);
  EXPECT_EQ(KemtTagGetData(tag, c.getFirst, c.getType, c.getCount, buffer.data()), 0);
  EXPECT_EQ(buffer, c.expected);
  KemtTagFree(tag);
}

constexpr uint8_t X = 0xEE; // a byte the read must not touch

// Element 0 keeps the words it was given, whatever the tag's type: LONG 300 in a BYTE tag reads
// back as 300. Later elements are cut to the tag's width, so 301 becomes 301 & 0xFF = 45. The same
// split makes 9/2, 10/3 in a SHORT tag read back as 9/2, 10/1. LONGs read as RATIONAL from element
// 0 are taken in pairs, 1, 2, 3, 4 giving 1/2 and 3/4, but from element 1 on each one stands over
// denominator 1.
INSTANTIATE_TEST_SUITE_P(
    Table, TagConversionTest,
    ::testing::Values(
        ConversionCase{"ShortWidensUnsignedAtElementZero", KEMT_SHORT, KEMT_SHORT, 0, 1,
                       AsBytes<uint16_t>({40000}), KEMT_LONG, 0, 1, AsBytes<uint32_t>({40000})},
        ConversionCase{"ShortWidensUnsignedInTheBlock", KEMT_SHORT, KEMT_SHORT, 0, 4,
                       AsBytes<uint16_t>({1, 2, 3, 40000}), KEMT_LONG, 3, 1,
                       AsBytes<uint32_t>({40000})},
        ConversionCase{"RationalAsLongGivesNumerators", KEMT_RATIONAL, KEMT_RATIONAL, 0, 2,
                       AsBytes<uint32_t>({300, 1, 70000, 3}), KEMT_LONG, 0, 2,
                       AsBytes<uint32_t>({300, 70000})},
        ConversionCase{"RationalAsShortGivesLow16Bits", KEMT_RATIONAL, KEMT_RATIONAL, 0, 2,
                       AsBytes<uint32_t>({300, 1, 70000, 3}), KEMT_SHORT, 0, 2,
                       AsBytes<uint16_t>({300, 70000 & 0xFFFF})},
        ConversionCase{"ElementZeroKeepsTheGivenWidth", KEMT_BYTE, KEMT_LONG, 0, 1,
                       AsBytes<uint32_t>({300}), KEMT_LONG, 0, 1, AsBytes<uint32_t>({300})},
        ConversionCase{"ElementZeroNarrowsOnDelivery", KEMT_BYTE, KEMT_LONG, 0, 1,
                       AsBytes<uint32_t>({300}), KEMT_BYTE, 0, 1, Bytes{300 & 0xFF, X}},
        ConversionCase{"LaterElementsNarrowOnStore", KEMT_BYTE, KEMT_LONG, 0, 2,
                       AsBytes<uint32_t>({300, 301}), KEMT_LONG, 1, 1,
                       AsBytes<uint32_t>({301 & 0xFF})},
        ConversionCase{"LongAsRationalPastZeroHasDenominatorOne", KEMT_LONG, KEMT_LONG, 0, 3,
                       AsBytes<uint32_t>({5, 6, 7}), KEMT_RATIONAL, 1, 2,
                       AsBytes<uint32_t>({6, 1, 7, 1})},
        ConversionCase{"ShortIntoRationalKeepsGivenDenominator", KEMT_SHORT, KEMT_RATIONAL, 0,
                       2, AsBytes<uint32_t>({9, 2, 10, 3}), KEMT_RATIONAL, 0, 2,
                       AsBytes<uint32_t>({9, 2, 10, 1})},
        ConversionCase{"PairRuleServesLongsAsPairs", KEMT_LONG, KEMT_LONG, 0, 4,
                       AsBytes<uint32_t>({1, 2, 3, 4}), KEMT_RATIONAL, 0, 2,
                       AsBytes<uint32_t>({1, 2, 3, 4})},
        ConversionCase{"PairRuleStopsAtTheCount", KEMT_LONG, KEMT_LONG, 0, 4,
                       AsBytes<uint32_t>({1, 2, 3, 4}), KEMT_RATIONAL, 0, 3,
                       Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, X, X, X, X}},
        ConversionCase{"TypeZeroRequestedDeliversNoElements", KEMT_SHORT, KEMT_SHORT, 0, 2,
                       AsBytes<uint16_t>({1, 2}), KEMT_NOTUSED, 0, 2, Bytes{X, X, X, X}},
        ConversionCase{"GivenTypeZeroLeavesElements", KEMT_LONG, KEMT_NOTUSED, 0, 3,
                       Bytes{9, 9, 9}, KEMT_LONG, 0, 3, AsBytes<uint32_t>({0, 0, 0})},
        ConversionCase{"TypeZeroValueHoldsBytes", KEMT_NOTUSED, KEMT_LONG, 0, 3,
                       AsBytes<uint32_t>({7, 258, 3}), KEMT_LONG, 0, 3,
                       AsBytes<uint32_t>({7, 2, 3})},
        // Same type: element 0 has no width, the rest are copied from the
        // start of the data and of the buffer.
        ConversionCase{"TypeZeroSameTypeCopiesBytesAfterElementZero", KEMT_NOTUSED,
                       KEMT_NOTUSED, 0, 4, Bytes{9, 8, 7, 6}, KEMT_NOTUSED, 0, 4,
                       Bytes{9, 8, 7, X}},
        // The 8-byte integers: 64-bit elements everywhere, element 0 included;
        // a narrower type gets the low bits, a RATIONAL the value over 1.
        ConversionCase{"Long8KeepsSixtyFourBits", KEMT_LONG8, KEMT_LONG8, 0, 3,
                       AsBytes<uint64_t>({0x123456789ull, 5, 0xFFFFFFFF00000001ull}), KEMT_LONG8,
                       0, 3, AsBytes<uint64_t>({0x123456789ull, 5, 0xFFFFFFFF00000001ull})},
        ConversionCase{"Long8AsLongGivesLowWords", KEMT_LONG8, KEMT_LONG8, 0, 2,
                       AsBytes<uint64_t>({0x100000007ull, 0x200000009ull}), KEMT_LONG, 0, 2,
                       AsBytes<uint32_t>({7, 9})},
        ConversionCase{"LongIntoLong8Widens", KEMT_LONG8, KEMT_LONG, 0, 2,
                       AsBytes<uint32_t>({0xFFFFFFFFu, 4}), KEMT_LONG8, 0, 2,
                       AsBytes<uint64_t>({0xFFFFFFFFull, 4})},
        ConversionCase{"Long8IntoLongNarrows", KEMT_LONG, KEMT_LONG8, 0, 2,
                       AsBytes<uint64_t>({0x100000003ull, 0x500000006ull}), KEMT_LONG8, 0, 2,
                       AsBytes<uint64_t>({3, 6})},
        ConversionCase{"Long8AsRationalHasDenominatorOne", KEMT_IFD8, KEMT_LONG8, 0, 2,
                       AsBytes<uint64_t>({12, 13}), KEMT_RATIONAL, 1, 1,
                       AsBytes<uint32_t>({13, 1})},
        ConversionCase{"RationalAsLong8GivesNumerators", KEMT_RATIONAL, KEMT_RATIONAL, 0, 2,
                       AsBytes<uint32_t>({300, 1, 70000, 3}), KEMT_LONG8, 0, 2,
                       AsBytes<uint64_t>({300, 70000})},
        ConversionCase{"SignedLong8KeepsItsBits", KEMT_SLONG8, KEMT_SLONG8, 0, 2,
                       AsBytes<int64_t>({-2, -5000000000ll}), KEMT_SLONG8, 0, 2,
                       AsBytes<int64_t>({-2, -5000000000ll})}),
    kemtest::CaseName());

TEST_F(TagTest, ReadWindowIsCutAtTheCount) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  uint32_t values[4] = {10, 11, 12, 13};
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 4, values), 0);
  std::vector<uint32_t> out(10, 0xEEEEEEEEu);
  // Ten elements are asked for from index 2 of 4, so only 12 and 13 are delivered. The rest of the
  // buffer stays untouched and the status is still 0.
  EXPECT_EQ(KemtTagGetData(tag, 2, KEMT_LONG, 10, out.data()), 0);
  EXPECT_EQ(out[0], 12u);
  EXPECT_EQ(out[1], 13u);
  EXPECT_EQ(out[2], 0xEEEEEEEEu);
  // A first index equal to the count is already out of range.
  EXPECT_EQ(KemtTagGetData(tag, 4, KEMT_LONG, 1, out.data()), ERR_OUT_OF_RANGE);
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a range check on the plain sum would let this index
  // through.
  EXPECT_EQ(KemtTagGetData(tag, 0xFFFFFFFFu, KEMT_LONG, 2, out.data()), ERR_OUT_OF_RANGE);
  // With no elements to deliver, a null buffer is accepted.
  EXPECT_EQ(KemtTagGetData(tag, 0, KEMT_LONG, 0, nullptr), 0);
  ASSERT_EQ(KemtTagSetCount(tag, 0), 0);
  EXPECT_EQ(KemtTagGetData(tag, 0, KEMT_LONG, 1, out.data()), ERR_OUT_OF_RANGE);
  KemtTagFree(tag);
}

TEST_F(TagTest, StoringPastTheEndGrowsWithZeros) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  uint32_t values[2] = {50, 60};
  // Two elements stored from index 5 make the count 5 + 2 = 7, and the gap at 1 to 4 is filled
  // with zeros.
  ASSERT_EQ(KemtTagSetData(tag, 5, KEMT_LONG, 2, values), 0);
  EXPECT_EQ(CountOf(tag), 7u);
  EXPECT_EQ(GetLongs(tag, 0, 7), (std::vector<uint32_t>{0, 0, 0, 0, 0, 50, 60}));
  EXPECT_EQ(FlagsOf(tag), TAG_CHANGED);
  // Storing inside the value never shrinks it.
  ASSERT_EQ(KemtTagSetData(tag, 1, KEMT_LONG, 1, values), 0);
  EXPECT_EQ(CountOf(tag), 7u);
  // The end of this store wraps around in 32 bits. It must be refused, not taken as a small count.
  EXPECT_EQ(KemtTagSetData(tag, 0xFFFFFFFFu, KEMT_LONG, 2, values), ERR_OUT_OF_RANGE);
  KemtTagFree(tag);
}

TEST_F(TagTest, AsciiValueIsOneTerminatedString) {
  KemtTag tag = KemtTagNew(305, KEMT_ASCII, 0);
  // A count of 0 with ASCII data means that the length runs to the terminator: three characters
  // and the zero byte make 4.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, 0, "abc"), 0);
  EXPECT_EQ(CountOf(tag), 4u);
  // A string lies wholly in the block, its first character included, so the size equals the count.
  // A numeric value leaves element 0 out of its block.
  EXPECT_EQ(kem::TagFromHandle(tag)->current.size, 4u);
  char out[10];
  std::memset(out, 'x', sizeof out);
  // Room for 3 bytes gives two characters and a terminator.
  EXPECT_EQ(KemtTagGetData(tag, 0, KEMT_ASCII, 3, out), 0);
  EXPECT_STREQ(out, "ab");
  // The index only limits the length: the copy starts at the first character.
  std::memset(out, 'x', sizeof out);
  // From index 2 of 4 there are 2 bytes left, so the result is one character and its terminator,
  // taken from the start of the string.
  EXPECT_EQ(KemtTagGetData(tag, 2, KEMT_ASCII, 10, out), 0);
  EXPECT_STREQ(out, "a");
  // The terminator is forced even when the caller's data has none.
  ASSERT_EQ(KemtTagSetData(tag, 7, KEMT_ASCII, 3, "xyz"), 0);
  EXPECT_EQ(CountOf(tag), 3u);
  // The stored string decides how this read works. Asking for LONG still copies characters, and
  // the 10 limits bytes, which is exactly what the buffer holds.
  EXPECT_EQ(KemtTagGetData(tag, 0, KEMT_LONG, 10, out), 0);
  EXPECT_STREQ(out, "xy");
  KemtTagFree(tag);
}

TEST_F(TagTest, NumbersStoredOverAStringInANumericTagReadBack) {
  // A string keeps the tag's type but leaves count 6 over a 6-byte block,
  // shorter than six LONG elements need.
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, 0, "hello"), 0);
  EXPECT_EQ(CountOf(tag), 6u);
  uint32_t values[3] = {1, 2, 3};
  // Elements 1 to 5 need 5 * 4 = 20 bytes, but the string left only 6. The store has to enlarge
  // the block for the whole count, not just for the three elements it writes.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 3, values), 0);
  EXPECT_EQ(CountOf(tag), 6u);
  EXPECT_EQ(GetLongs(tag, 0, 6), (std::vector<uint32_t>{1, 2, 3, 0, 0, 0}));
  KemtTagFree(tag);
}

TEST_F(TagTest, SetCountKeepsLeadingElementsAndZerosNewOnes) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  uint32_t values[4] = {1, 2, 3, 4};
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 4, values), 0);
  // Kept only to compare addresses; later calls may free this block.
  const uint8_t *block = kem::TagFromHandle(tag)->current.block;
  ASSERT_EQ(KemtTagSetCount(tag, 4), 0);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.block, block) << "same count must change nothing";
  ASSERT_EQ(KemtTagSetCount(tag, 2), 0);
  // Growing again after the cut must show zeros at 2 and 3, not the old values 3 and 4.
  ASSERT_EQ(KemtTagSetCount(tag, 5), 0);
  EXPECT_EQ(GetLongs(tag, 0, 5), (std::vector<uint32_t>{1, 2, 0, 0, 0}));
  ASSERT_EQ(KemtTagSetCount(tag, 0), 0);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.block, nullptr);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.size, 0u);
  // An ASCII value keeps its terminator when cut.
  KemtTag text = KemtTagNew(305, KEMT_ASCII, 0);
  ASSERT_EQ(KemtTagSetData(text, 0, KEMT_ASCII, 0, "abcdef"), 0);
  ASSERT_EQ(KemtTagSetCount(text, 3), 0);
  char out[8];
  EXPECT_EQ(KemtTagGetData(text, 0, KEMT_ASCII, 8, out), 0);
  EXPECT_STREQ(out, "ab");
  KemtTagFree(text);
  KemtTagFree(tag);
}

TEST_F(TagTest, SizeThatCannotBeHeldIsRefused) {
  KemtTag tag = KemtTagNew(282, KEMT_RATIONAL, 0);
  // 0x20000002 elements of 8 bytes are 0x100000010 bytes, which wraps to 16 in 32 bits. Without
  // the refusal a tiny block would stand for a huge count.
  EXPECT_EQ(KemtTagSetCount(tag, 0x20000002u), ERR_OUT_OF_RANGE);
  EXPECT_EQ(CountOf(tag), 1u);
  KemtTagFree(tag);
}

TEST_F(TagTest, AppendingOneElementAtATimeReallocatesRarely) {
  KemtTag tag = KemtTagNew(PageOffsetsTag, KEMT_LONG, 0);
  // The record stays in place while the tag lives, so the pointer can be kept across the stores
  // even though the block moves.
  const kem::Tag *inside = kem::TagFromHandle(tag);
  int growths = 0;
  uint32_t room = 0;
  for (uint32_t i = 0; i < 200000; ++i) {
    ASSERT_EQ(KemtTagSetData(tag, i, KEMT_LONG, 1, &i), 0);
    // A changed capacity means a new block, so the loop counts reallocations.
    if (inside->current.capacity != room) ++growths;
    room = inside->current.capacity;
  }
  EXPECT_LT(growths, 40) << "the block must grow geometrically";
  // Element 0 is in the record, so the block holds 199999 LONGs. The size counts the bytes in use
  // and not the spare room.
  EXPECT_EQ(inside->current.size, 4u * (200000 - 1));
  EXPECT_EQ(GetLongs(tag, 199990, 3), (std::vector<uint32_t>{199990, 199991, 199992}));
  // The spare room is invisible: cutting and regrowing reads zeros.
  ASSERT_EQ(KemtTagSetCount(tag, 10), 0);
  ASSERT_EQ(KemtTagSetCount(tag, 12), 0);
  // Elements 10 and 11 held 10 and 11 before the cut, and their bytes may still lie in the spare
  // room. They have to be cleared when the count grows again.
  EXPECT_EQ(GetLongs(tag, 9, 3), (std::vector<uint32_t>{9, 0, 0}));
  KemtTagFree(tag);
}

TEST_F(TagTest, SnapshotRestoresOrKeeps) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  uint32_t before[3] = {1, 2, 3};
  uint32_t after[4] = {7, 8, 9, 10};
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 3, before), 0);

  // The saved copy is independent of the current value, so the longer store that follows does not
  // reach it.
  ASSERT_EQ(KemtTagSave(tag), 0);
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 4, after), 0);
  ASSERT_EQ(KemtTagRestore(tag), 0);
  EXPECT_EQ(CountOf(tag), 3u);
  EXPECT_EQ(GetLongs(tag, 0, 3), (std::vector<uint32_t>{1, 2, 3}));
  // Restoring uses up the saved block: it is not kept for a second restore.
  EXPECT_EQ(kem::TagFromHandle(tag)->saved.block, nullptr);
  EXPECT_EQ(kem::TagFromHandle(tag)->saved.size, 0u);

  ASSERT_EQ(KemtTagSave(tag), 0);
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 4, after), 0);
  // Flush goes the other way from restore: it keeps the current value and drops the saved one.
  EXPECT_EQ(KemtTagFlush(tag), 0);
  EXPECT_EQ(GetLongs(tag, 0, 4), (std::vector<uint32_t>{7, 8, 9, 10}));
  EXPECT_EQ(kem::TagFromHandle(tag)->saved.block, nullptr);
  KemtTagFree(tag);
}

TEST_F(TagTest, RestoringTwiceLeavesElementZeroOnlyUntilTheNextStore) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  uint32_t values[3] = {1, 2, 3};
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 3, values), 0);
  ASSERT_EQ(KemtTagSave(tag), 0);
  ASSERT_EQ(KemtTagRestore(tag), 0);
  ASSERT_EQ(KemtTagRestore(tag), 0); // the saved copy has no block any more
  EXPECT_EQ(CountOf(tag), 3u);
  // The count is still 3 but there is no block, so only element 0, held in the record, can be
  // delivered. The read succeeds all the same.
  EXPECT_EQ(GetLongs(tag, 0, 3), (std::vector<uint32_t>{1, 0xEEEEEEEEu, 0xEEEEEEEEu}));
  uint16_t shorts[3] = {0xEEEE, 0xEEEE, 0xEEEE};
  EXPECT_EQ(KemtTagGetData(tag, 0, KEMT_SHORT, 3, shorts), 0);
  EXPECT_EQ(shorts[1], 0xEEEE);
  // The next store rebuilds the block, the count becoming first + n.
  uint32_t five = 5;
  // With no block behind the count, the store does not keep the old 3: the count becomes 1 + 1 =
  // 2. Element 0 survives because it never was in the block.
  ASSERT_EQ(KemtTagSetData(tag, 1, KEMT_LONG, 1, &five), 0);
  EXPECT_EQ(CountOf(tag), 2u);
  EXPECT_EQ(GetLongs(tag, 0, 2), (std::vector<uint32_t>{1, 5}));
  KemtTagFree(tag);
}

TEST_F(TagTest, CopyKeepsTheDestinationsWriteBit) {
  KemtTag source = KemtTagNew(258, KEMT_SHORT, TAG_WRITE | 0x100);
  uint16_t bits[3] = {8, 8, 8};
  ASSERT_EQ(KemtTagSetData(source, 0, KEMT_SHORT, 3, bits), 0);
  KemtTag destination = KemtTagNew(999, KEMT_LONG, 0);
  ASSERT_EQ(KemtTagCopy(destination, source), 0);
  uint32_t number = 0, type = 0;
  KemtTagGetTag(destination, &number);
  KemtTagGetType(destination, &type);
  EXPECT_EQ(number, 258u);
  EXPECT_EQ(type, KEMT_SHORT);
  // The destination was made without TAG_WRITE and stays so, although the source has it. The 0x100
  // bit comes over from the source.
  EXPECT_EQ(FlagsOf(destination), 0x100u | TAG_CHANGED);
  // The same write-bit rule holds for the saved record, or a later restore could bring the
  // source's bit in.
  EXPECT_EQ(kem::TagFromHandle(destination)->saved.flags, 0x100u | TAG_CHANGED);
  EXPECT_EQ(GetLongs(destination, 0, 3), (std::vector<uint32_t>{8, 8, 8}));
  // The copy owns its block: changing the source leaves it alone.
  uint16_t one = 1;
  ASSERT_EQ(KemtTagSetData(source, 2, KEMT_SHORT, 1, &one), 0);
  EXPECT_EQ(GetLongs(destination, 2, 1), std::vector<uint32_t>{8});
  // A tag copied onto itself stays whole.
  ASSERT_EQ(KemtTagCopy(source, source), 0);
  EXPECT_EQ(GetLongs(source, 0, 3), (std::vector<uint32_t>{8, 8, 1}));
  KemtTagFree(source);
  KemtTagFree(destination);
}

TEST_F(TagTest, DeferredValueIsRefusedUntilReplaced) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG, TAG_WRITE | TAG_FROMFILE);
  // Element 0 carries 4096 here, which the deferred tag still gives as its offset once its
  // elements can't be read.
  ASSERT_EQ(KemtTagSetOneLong(tag, 4096), 0);
  ASSERT_EQ(KemtTagSetFlags(tag, TAG_WRITE | TAG_FROMFILE | TAG_DEFERRED), 0);
  // For a deferred value this changes only the count. No memory is taken for the 1000 elements.
  ASSERT_EQ(KemtTagSetCount(tag, 1000), 0);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.block, nullptr) << "no block for a deferred value";
  uint32_t out[2];
  uint32_t offset = 0;
  // Reading elements is refused with ERR_ACCESS, but the first word and the count can still be
  // asked for.
  EXPECT_EQ(KemtTagGetData(tag, 0, KEMT_LONG, 1, out), ERR_ACCESS);
  EXPECT_EQ(KemtTagGetOneLong(tag, &offset), 0);
  EXPECT_EQ(offset, 4096u);
  EXPECT_EQ(CountOf(tag), 1000u);

  uint32_t values[2] = {5, 6};
  // Storing ends the deferral: TAG_DEFERRED goes and TAG_CHANGED comes. The count becomes 1 + 2 =
  // 3 rather than staying at 1000, and element 0 keeps the 4096.
  ASSERT_EQ(KemtTagSetData(tag, 1, KEMT_LONG, 2, values), 0);
  EXPECT_EQ(CountOf(tag), 3u);
  EXPECT_EQ(FlagsOf(tag), TAG_WRITE | TAG_FROMFILE | TAG_CHANGED);
  EXPECT_EQ(GetLongs(tag, 0, 3), (std::vector<uint32_t>{4096, 5, 6}));
  KemtTagFree(tag);
}

TEST_F(TagTest, DeferredFlagClearedByHandNeverReachesPastTheBlock) {
  // A caller can make count and size claim a block that is not there; reads
  // deliver what exists and writes grow the block first.
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  uint32_t values[2] = {1, 2};
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 2, values), 0);
  KemtTagSetFlags(tag, TAG_DEFERRED);
  // While the flag is set, the count rises to 100000 without a larger block. Clearing the flag
  // afterwards leaves a block with room for far fewer elements than the count claims.
  ASSERT_EQ(KemtTagSetCount(tag, 100000), 0);
  KemtTagSetFlags(tag, 0);
  std::vector<uint32_t> out = GetLongs(tag, 0, 100000);
  // The element that really is in the block is still delivered.
  EXPECT_EQ(out[1], 2u);
  uint32_t last = 77;
  // The index is below the count, so a check against the count alone would write far outside the
  // block. The room has to be checked against the block itself.
  ASSERT_EQ(KemtTagSetData(tag, 99999, KEMT_LONG, 1, &last), 0);
  EXPECT_EQ(GetLongs(tag, 99999, 1), std::vector<uint32_t>{77});

  KemtTag text = KemtTagNew(305, KEMT_ASCII, 0);
  ASSERT_EQ(KemtTagSetData(text, 0, KEMT_ASCII, 0, "abc"), 0);
  KemtTagSetFlags(text, TAG_DEFERRED);
  ASSERT_EQ(KemtTagSetCount(text, 5000), 0);
  KemtTagSetFlags(text, 0);
  std::vector<char> string(5000, 'x');
  // The count claims 5000 characters over a 4-byte block, so the copy must end with what is there.
  EXPECT_EQ(KemtTagGetData(text, 0, KEMT_ASCII, 5000, string.data()), 0);
  EXPECT_STREQ(string.data(), "abc");
  KemtTagFree(text);
  KemtTagFree(tag);
}

TEST_F(TagTest, TypeCodesAboveSixKeepOnlyElementZero) {
  KemtTag tag = KemtTagNew(700, 9, 0);
  uint32_t values[3] = {41, 42, 43};
  // The count follows the store, but elements of this type have no size, so no block is made and
  // 42 and 43 are not kept.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 3, values), 0);
  EXPECT_EQ(CountOf(tag), 3u);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.block, nullptr);
  EXPECT_EQ(GetLongs(tag, 0, 3), (std::vector<uint32_t>{41, 0xEEEEEEEEu, 0xEEEEEEEEu}));
  uint32_t untouched[2] = {0xEEEEEEEEu, 0xEEEEEEEEu};
  // Asking for a type without an element size succeeds and writes nothing, not even element 0.
  EXPECT_EQ(KemtTagGetData(tag, 0, 9, 2, untouched), 0);
  EXPECT_EQ(untouched[0], 0xEEEEEEEEu);
  ASSERT_EQ(KemtTagSetData(tag, 1, 12, 2, values), 0);
  ASSERT_EQ(KemtTagSetCount(tag, 1000), 0);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.block, nullptr);
  EXPECT_EQ(kem::ValueElementSize(7), 0u);
  EXPECT_EQ(kem::ValueElementSize(15), 0u);
  EXPECT_EQ(kem::ValueElementSize(19), 0u);
  KemtTagFree(tag);
}

TEST_F(TagTest, Long8ElementZeroIsHeldAsLowAndHighWords) {
  KemtTag tag = KemtTagNew(273, KEMT_LONG8, 0);
  const uint64_t value = 0x0000000500000010ull;
  // The value splits into the low word 0x10, which KemtTagGetOneLong reads, and the high word 5 in
  // value1.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG8, 1, &value), 0);
  uint32_t oneLong = 0;
  EXPECT_EQ(KemtTagGetOneLong(tag, &oneLong), 0);
  EXPECT_EQ(oneLong, 0x10u);
  EXPECT_EQ(kem::TagFromHandle(tag)->current.value1, 5u);
  // A LONG stored over it clears the high word.
  const uint32_t small = 9;
  // If the high word 5 stayed behind, the LONG8 read below would give 0x500000009 instead of 9.
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 1, &small), 0);
  uint64_t back = 0;
  ASSERT_EQ(KemtTagGetData(tag, 0, KEMT_LONG8, 1, &back), 0);
  EXPECT_EQ(back, 9u);
  KemtTagFree(tag);
}

TEST_F(TagTest, NullStaleAndForeignHandlesAnswerAsNull) {
  KemtTag stale = KemtTagNew(1, KEMT_LONG, 0);
  KemtTagFree(stale);
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag good = KemtTagNew(2, KEMT_LONG, 0);
  uint32_t word = 0;
  // Covers null, a freed tag, a live list and a number that was not handed out here. The list
  // matters because it is a valid handle of the wrong kind.
  for (KemtTag bad : {KemtTag(0), stale, list, KemtTag(0x7FFFFFFFu)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(KemtTagFree(bad), 0u);
    EXPECT_EQ(KemtTagSave(bad), ERR_NO_TAG);
    EXPECT_EQ(KemtTagRestore(bad), ERR_NO_TAG);
    EXPECT_EQ(KemtTagFlush(bad), ERR_NO_TAG);
    EXPECT_EQ(KemtTagCopy(bad, good), ERR_NO_TAG);
    EXPECT_EQ(KemtTagCopy(good, bad), ERR_NO_TAG);
    EXPECT_EQ(KemtTagGetTag(bad, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagGetType(bad, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagGetFlags(bad, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagGetCount(bad, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagGetOneLong(bad, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagGetData(bad, 0, KEMT_LONG, 1, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagSetFlags(bad, 1), ERR_NO_TAG);
    EXPECT_EQ(KemtTagSetCount(bad, 1), ERR_NO_TAG);
    EXPECT_EQ(KemtTagSetData(bad, 0, KEMT_LONG, 1, &word), ERR_NO_TAG);
    EXPECT_EQ(KemtTagSetOneLong(bad, 1), ERR_NO_TAG);
    // The list is left out because KemtGetId knows it as a live object and gives 1.
    if (bad != list) {
      EXPECT_EQ(KemtGetId(bad), -1);
    }
    // This call accepts lists too and would release the live one, so null takes its place.
    EXPECT_EQ(KemtTagOrListFree(bad == list ? 0 : bad), 0);
  }
  // The list has come through all the tag calls made on its handle.
  EXPECT_EQ(KemtGetId(list), 1);
  // A null result address is refused rather than written through.
  EXPECT_EQ(KemtTagGetCount(good, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemtTagGetData(good, 0, KEMT_LONG, 1, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemtTagSetData(good, 0, KEMT_LONG, 1, nullptr), ERR_OUT_OF_RANGE);
  // A count of 0 means searching for the terminator, so a null address must be refused before
  // anything is read.
  EXPECT_EQ(KemtTagSetData(good, 0, KEMT_ASCII, 0, nullptr), ERR_OUT_OF_RANGE);
  KemtTagFree(good);
  KemtListDestroy(list);
}

// Every allocation of the tag operations, made to fail in turn.
TEST_F(TagTest, ExhaustedMemoryIsReportedAndChangesNothing) {
  uint32_t values[5] = {1, 2, 3, 4, 5};
  KemtTag tag = KemtTagNew(273, KEMT_LONG, 0);
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 3, values), 0);
  KemtTag other = KemtTagNew(274, KEMT_LONG, 0);
  ASSERT_EQ(KemtTagSetData(other, 0, KEMT_LONG, 5, values), 0);
  // Gives this tag a saved block as well, so that copying it later has two blocks to allocate.
  ASSERT_EQ(KemtTagSave(other), 0);

  // Shared check for the failing rounds: a call that reports an error must leave the three
  // elements as they were.
  auto unchanged = [&](int32_t status) {
    if (status != 0) {
      EXPECT_EQ(GetLongs(tag, 0, 3), (std::vector<uint32_t>{1, 2, 3}));
    }
  };
  EXPECT_GT(RunUntilAllocationsSuffice([&] { return KemtTagSave(tag); }, unchanged), 0);
  EXPECT_GT(RunUntilAllocationsSuffice([&] { return KemtTagSetCount(tag, 100); },
                                       [&](int32_t status) {
                                         unchanged(status);
                                         // The round that succeeds really changes the tag, so the
                                         // count is cut back to 3 for the next operation.
                                         if (status == 0) KemtTagSetCount(tag, 3);
                                       }),
            0);
  // Index 200 lies far beyond the block, which forces an allocation.
  EXPECT_GT(RunUntilAllocationsSuffice([&] { return KemtTagSetData(tag, 200, KEMT_SHORT, 1,
                                                                   values); },
                                       [&](int32_t status) {
                                         unchanged(status);
                                         if (status == 0) KemtTagSetCount(tag, 3);
                                       }),
            0);
  EXPECT_GT(RunUntilAllocationsSuffice([&] { return KemtTagSetData(tag, 0, KEMT_ASCII, 0,
                                                                   "text"); },
                                       [&](int32_t status) {
                                         unchanged(status);
                                         if (status == 0) KemtTagSetData(tag, 0, KEMT_LONG,
                                                                         3, values);
                                       }),
            0);
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 3, values), 0);
  ASSERT_EQ(KemtTagSave(tag), 0);
  EXPECT_GT(RunUntilAllocationsSuffice([&] { return KemtTagRestore(tag); }, [](int32_t) {}), 0);
  EXPECT_GT(RunUntilAllocationsSuffice([&] { return KemtTagCopy(tag, other); }, [](int32_t) {}),
            0);
  EXPECT_EQ(GetLongs(tag, 0, 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

  KemtTag made = 0;
  EXPECT_GT(RunUntilAllocationsSuffice(
                [&] {
                  // KemtTagNew has no status to return, so a null handle is turned into
                  // ERR_NO_MEMORY for the helper.
                  made = KemtTagNew(1, KEMT_LONG, 0);
                  return made == 0 ? ERR_NO_MEMORY : 0;
                },
                [&](int32_t) { KemtTagFree(made); }),
            0);
  KemtTagFree(tag);
  KemtTagFree(other);
}

TEST_F(TagTest, CopyFailingOnTheSavedCopyKeepsTheNewCurrentValue) {
  uint32_t values[3] = {1, 2, 3};
  KemtTag source = KemtTagNew(273, KEMT_LONG, TAG_WRITE);
  ASSERT_EQ(KemtTagSetData(source, 0, KEMT_LONG, 3, values), 0);
  ASSERT_EQ(KemtTagSave(source), 0);
  KemtTag destination = KemtTagNew(273, KEMT_LONG, 0);
  // Lets one allocation through, which serves the current value, and fails the next, needed for
  // the saved one. The copy is therefore left half done, with only its first half kept.
  kem::testing::FailAllocationsAfter(1);
  EXPECT_EQ(KemtTagCopy(destination, source), ERR_NO_MEMORY);
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(GetLongs(destination, 0, 3), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(FlagsOf(destination), TAG_CHANGED) << "the destination's own TAG_WRITE bit";
  KemtTagFree(source);
  KemtTagFree(destination);
}

TEST_F(TagTest, TagOrListFreeReleasesEverythingNested) {
  KemtList inner = 0;
  ASSERT_EQ(KemtListCreate(&inner), 0);
  KemtTag leaf = KemtTagNew(1, KEMT_ASCII, 0);
  KemtTagSetData(leaf, 0, KEMT_ASCII, 0, "leaf");
  KemtListInsert(inner, leaf);
  KemtTag nestedTag = KemtTagNew(2, KEMT_LONG, 0);
  KemtTag outer = KemtTagNew(3, KEMT_TAGORLIST, 0);
  // Elements: a list, a tag, nothing (0), the outer tag itself, the list again.
  uint32_t named[5] = {inner, nestedTag, 0, 0, inner};
  ASSERT_EQ(KemtTagSetData(outer, 0, KEMT_TAGORLIST, 5, named), 0);
  // Element 3 can name the outer tag only now, after the handle exists. It makes the tag refer to
  // itself, so a walk that did not notice would never end or would free it twice.
  named[0] = outer;
  ASSERT_EQ(KemtTagSetData(outer, 3, KEMT_TAGORLIST, 1, named), 0);
  // The saved copy repeats all the handles. With the inner list also named at elements 0 and 4,
  // the release meets the same objects several times and must free each one once.
  ASSERT_EQ(KemtTagSave(outer), 0);
  EXPECT_EQ(KemtTagOrListFree(outer), 0);
  EXPECT_EQ(KemtGetId(inner), -1);
  EXPECT_EQ(KemtGetId(leaf), -1);
  EXPECT_EQ(KemtGetId(nestedTag), -1);
  // The fixture checks that nothing is left behind and nothing freed twice.
}

TEST_F(TagTest, TagOrListFreeWalksDeepNestingWithoutRecursion) {
  KemtTag innermost = KemtTagNew(1, KEMT_LONG, 0);
  KemtTag chain = innermost;
  // Each link names the one before it, giving 200000 levels. A release that called itself for each
  // level could run out of stack.
  for (int i = 0; i < 200000; ++i) {
    KemtTag link = KemtTagNew(1, KEMT_TAGORLIST, 0);
    ASSERT_EQ(KemtTagSetData(link, 0, KEMT_TAGORLIST, 1, &chain), 0);
    chain = link;
  }
  EXPECT_EQ(KemtTagOrListFree(chain), 0);
  // The innermost tag is reached last, so its release shows that the walk went through the whole
  // chain.
  EXPECT_EQ(KemtGetId(innermost), -1);
}

} // namespace
