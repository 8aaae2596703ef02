// Byte strings a host might pass without checking (the byte-string fuzz
// driver's findings, kept in fuzz/byte_string_regressions as well): each
// reads or fails as stated, and whatever it built is released whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/leak_check.h"
#include "kemtiffn.h"

namespace {

using kemtest::LeakCheckedTest;

struct HostileCase {
  const char *name;
  std::vector<uint8_t> bytes; // the rest of the 65535-byte buffer is zero
  int32_t status;
  uint16_t consumed;
};

const HostileCase kCases[] = {
    // TAGORLIST tag 2 of count 0: element 0, a nested tag, is still in the
    // string and read; it used to be left behind by the release.
    {"TagOrListOfCountZeroNamesAnObject", {0, 2, 0, 6, 0, 0, 0, 0, 0, 0, 0}, 0, 22},
};

class HostileByteString : public LeakCheckedTest,
                          public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileByteString, ReadsAsStatedAndReleasesWhole) {
  const HostileCase &c = GetParam();
  std::vector<uint8_t> string(0xFFFF, 0);
  std::copy(c.bytes.begin(), c.bytes.end(), string.begin());
  KemtObject object = 0;
  uint16_t consumed = 0;
  ASSERT_EQ(KemtFromStr(string.data(), &object, &consumed), c.status);
  EXPECT_EQ(consumed, c.consumed);
  if (c.status != 0) {
    EXPECT_EQ(object, 0u);
    return;
  }
  // What was read writes back to the bytes consumed (flags gain TAG_CHANGED).
  std::vector<uint8_t> written(0xFFFF);
  uint16_t length = 0;
  EXPECT_EQ(KemtToStr(object, written.data(), uint16_t(written.size()), &length), 0);
  EXPECT_EQ(length, consumed);
  EXPECT_EQ(KemtTagOrListFree(object), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileByteString, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

class TagOrListCountZero : public LeakCheckedTest {};

// The same value made through the tag functions: a count set to 0 keeps the
// object named by the first value word, and the release still reaches it.
TEST_F(TagOrListCountZero, ReleasesTheObjectOfTheFirstWord) {
  KemtTag holder = KemtTagNew(1, KEMT_TAGORLIST, 0);
  KemtList named = 0;
  ASSERT_EQ(KemtListCreate(&named), 0);
  ASSERT_EQ(KemtListInsert(named, KemtTagNew(5, KEMT_LONG, 0)), 0);
  ASSERT_EQ(KemtTagSetOneLong(holder, named), 0);
  ASSERT_EQ(KemtTagSetCount(holder, 0), 0);
  EXPECT_EQ(KemtTagOrListFree(holder), 0);
  EXPECT_EQ(KemtGetId(named), -1);
}

} // namespace
