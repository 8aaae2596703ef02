// Memory blocks and the failure injection that tests of every subsystem use.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

namespace {

using namespace kem; // the internals under test

TEST(MemoryTest, ZeroBytePlainBlockIsNull) {
  int64_t before = kem::testing::LiveAllocations();
  EXPECT_EQ(MemAlloc(0, 0), nullptr);
  EXPECT_EQ(MemAlloc(0, MEM_ZEROINIT), nullptr);
  EXPECT_EQ(kem::testing::LiveAllocations(), before);
}

TEST(MemoryTest, BlocksAreUsableAndReleasedWhole) {
  int64_t before = kem::testing::LiveAllocations();
  auto *headed = static_cast<uint8_t *>(MemAllocHeaded(100, MEM_ZEROINIT));
  auto *plain = static_cast<uint8_t *>(MemAlloc(100, MEM_ZEROINIT));
  ASSERT_NE(headed, nullptr);
  ASSERT_NE(plain, nullptr);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(headed[i], 0) << i;
    EXPECT_EQ(plain[i], 0) << i;
  }
  // All 100 bytes are the caller's (AddressSanitizer checks the bounds), and
  // the address is aligned for any element type.
  std::memset(headed, 0xAB, 100);
  std::memset(plain, 0xCD, 100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(headed) % alignof(std::max_align_t), 0u);
  // A block stays where it is while other blocks come and go.
  uint8_t *address = headed;
  for (int i = 0; i < 100; ++i) MemFree(MemAlloc(uint32_t(1000 + i), 0));
  EXPECT_EQ(headed, address);
  EXPECT_EQ(headed[99], 0xAB);
  EXPECT_EQ(kem::testing::LiveAllocations(), before + 2);
  EXPECT_EQ(MemFreeHeaded(headed), 0);
  EXPECT_EQ(MemFree(plain), 0);
  EXPECT_EQ(kem::testing::LiveAllocations(), before);
  EXPECT_EQ(MemFree(nullptr), 0);
  EXPECT_EQ(MemFreeHeaded(nullptr), 0);
}

TEST(MemoryTest, FailureInjectionCountsEveryAllocationPoint) {
  int64_t before = kem::testing::LiveAllocations();
  kem::testing::FailAllocationsAfter(3);
  void *a = MemAlloc(8, 0);
  void *b = MemAllocHeaded(8, 0);
  void *c = RawAlloc(8, true);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(kem::testing::InjectedFailures(), 0);
  // The fourth and every later allocation fails, whichever its kind.
  EXPECT_EQ(RawRealloc(c, 64), nullptr);
  EXPECT_EQ(MemAlloc(8, 0), nullptr);
  EXPECT_EQ(MemAllocHeaded(8, 0), nullptr);
  EXPECT_EQ(RawAlloc(8, false), nullptr);
  EXPECT_EQ(NewRecord<int>(5), nullptr);
  EXPECT_EQ(kem::testing::InjectedFailures(), 5);
  kem::testing::AllocationFailuresOff();
  // A failed reallocation left the block as it was.
  void *grown = RawRealloc(c, 64);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(kem::testing::LiveAllocations(), before + 3);
  MemFree(a);
  MemFreeHeaded(b);
  RawFree(grown);
  EXPECT_EQ(kem::testing::LiveAllocations(), before);

  kem::testing::FailAllocationsAfter(0);
  EXPECT_EQ(RawAlloc(1, false), nullptr);
  kem::testing::FailAllocationsAfter(-1);
  void *allowed = RawAlloc(1, false);
  EXPECT_NE(allowed, nullptr);
  RawFree(allowed);
}

} // namespace
