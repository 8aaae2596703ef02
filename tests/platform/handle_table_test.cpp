// The handle table: 32-bit handles with kind and generation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/handle_table.h"

namespace {

using namespace kem; // the internals under test

TEST(HandleTableTest, ResolvesOnlyLiveHandlesOfTheirKind) {
  int object = 0;
  uint32_t handle = HandleAlloc(HandleKind::Tag, &object);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(handle & 0x80000000u, 0u) << "bit 31 stays clear";
  EXPECT_EQ(HandleGet<int>(handle, HandleKind::Tag), &object);
  EXPECT_EQ(HandleKindOf(handle), HandleKind::Tag);
  EXPECT_EQ(HandleLookup(handle, HandleKind::List), nullptr) << "wrong kind";
  EXPECT_EQ(HandleLookup(handle | 0x80000000u, HandleKind::Tag), nullptr);
  EXPECT_EQ(HandleLookup(0, HandleKind::Tag), nullptr);
  EXPECT_EQ(HandleKindOf(0), HandleKind::None);

  HandleRelease(handle);
  EXPECT_EQ(HandleLookup(handle, HandleKind::Tag), nullptr) << "stale";
  EXPECT_EQ(HandleKindOf(handle), HandleKind::None);
  // The slot is reused under a new generation: the old handle stays stale.
  int other = 0;
  uint32_t reused = HandleAlloc(HandleKind::Tag, &other);
  EXPECT_NE(reused, handle);
  EXPECT_EQ(HandleLookup(handle, HandleKind::Tag), nullptr);
  EXPECT_EQ(HandleGet<int>(reused, HandleKind::Tag), &other);
  // Releasing a stale handle again does not touch the slot's new owner.
  HandleRelease(handle);
  EXPECT_EQ(HandleGet<int>(reused, HandleKind::Tag), &other);
  HandleRelease(reused);
}

TEST(HandleTableTest, ManyHandlesStayDistinct) {
  int64_t before = kem::testing::LiveHandles();
  std::vector<int> objects(100000);
  std::vector<uint32_t> handles;
  for (int &object : objects) handles.push_back(HandleAlloc(HandleKind::List, &object));
  EXPECT_EQ(kem::testing::LiveHandles(), before + int64_t(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    ASSERT_NE(handles[i], 0u);
    ASSERT_EQ(handles[i] & 0x80000000u, 0u);
    ASSERT_EQ(HandleGet<int>(handles[i], HandleKind::List), &objects[i]) << i;
  }
  for (uint32_t handle : handles) HandleRelease(handle);
  EXPECT_EQ(kem::testing::LiveHandles(), before);
}

TEST(HandleTableTest, ConcurrentAllocationAndLookup) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&mismatches, t] {
      int objects[4];
      HandleKind kind = t % 2 ? HandleKind::Tag : HandleKind::TiffDoc;
      for (int round = 0; round < kRounds; ++round) {
        uint32_t handles[4];
        for (int i = 0; i < 4; ++i) handles[i] = HandleAlloc(kind, &objects[i]);
        for (int i = 0; i < 4; ++i) {
          if (HandleGet<int>(handles[i], kind) != &objects[i]) ++mismatches;
          if (HandleLookup(handles[i], HandleKind::File) != nullptr) ++mismatches;
        }
        for (uint32_t handle : handles) HandleRelease(handle);
        for (uint32_t handle : handles) {
          // Another thread may have taken the slot, but never under this handle.
          if (HandleGet<int>(handle, kind) != nullptr) ++mismatches;
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
