// The live counts that tests compare are kept per thread and summed on demand:
// objects made on one thread and released on another, by threads that have
// ended, still add up exactly.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/handle_table.h"
#include "platform/memory.h"

namespace {

using namespace kem; // the internals under test

TEST(ThreadCountersTest, CountsMadeOnEndedThreadsAddUp) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  const int64_t allocations = kem::testing::LiveAllocations();
  const int64_t handles = kem::testing::LiveHandles();
  static int object = 0;
  std::vector<std::vector<void *>> blocks(kThreads);
  std::vector<std::vector<uint32_t>> made(kThreads);
  // Two generations of threads, so that the second takes over the counters
  // of the first.
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&blocks, &made, t] {
        for (int i = 0; i < kEach; ++i) {
          blocks[size_t(t)].push_back(RawAlloc(16, false));
          made[size_t(t)].push_back(HandleAlloc(HandleKind::Tag, &object));
        }
      });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(kem::testing::LiveAllocations(), allocations + (wave + 1) * kThreads * kEach);
    EXPECT_EQ(kem::testing::LiveHandles(), handles + (wave + 1) * kThreads * kEach);
  }
  // Released here, on another thread than the one that made them.
  for (int t = 0; t < kThreads; ++t) {
    for (void *block : blocks[size_t(t)]) RawFree(block);
    for (uint32_t handle : made[size_t(t)]) HandleRelease(handle);
  }
  EXPECT_EQ(kem::testing::LiveAllocations(), allocations);
  EXPECT_EQ(kem::testing::LiveHandles(), handles);
}

} // namespace
