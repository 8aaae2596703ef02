// The owning scratch array: its block comes from the library's allocation
// point, so injected failures reach it, and it is released on every path.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/memory.h"

namespace {

using kem::ScratchArray;

TEST(ScratchArray, OwnsItsBlockUntilItGoesOrIsReplaced) {
  const int64_t before = kem::testing::LiveAllocations();
  {
    ScratchArray<uint32_t> values;
    EXPECT_EQ(values.data(), nullptr);
    ASSERT_TRUE(values.Allocate(5, true));
    EXPECT_EQ(values.size(), 5u);
    for (uint32_t value : values) EXPECT_EQ(value, 0u);
    values[4] = 7;
    EXPECT_EQ(values.data()[4], 7u);
    ASSERT_TRUE(values.Allocate(3));
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(kem::testing::LiveAllocations(), before + 1) << "the first block was released";
  }
  EXPECT_EQ(kem::testing::LiveAllocations(), before);
}

TEST(ScratchArray, FailureLeavesItEmpty) {
  const int64_t before = kem::testing::LiveAllocations();
  ScratchArray<uint64_t> values;
  ASSERT_TRUE(values.Allocate(4));
  kem::testing::FailAllocationsAfter(0);
  EXPECT_FALSE(values.Allocate(8));
  kem::testing::AllocationFailuresOff();
  EXPECT_EQ(values.data(), nullptr);
  EXPECT_EQ(values.size(), 0u);
  // A size that cannot be expressed in bytes is refused before any allocation.
  EXPECT_FALSE(values.Allocate(SIZE_MAX / 4));
  EXPECT_EQ(kem::testing::LiveAllocations(), before);
}

}  // namespace
