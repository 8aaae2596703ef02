// The handle table: 32-bit handles with kind and generation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unordered_map>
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

// Makes and releases handles in a rotation of `live` handles for `cycles`
// cycles; every cycle also releases the handle released the cycle before (a
// stale free) and looks it up. Calls seen(handle, cycle) for each new handle.
template <typename Seen>
int64_t RotateHandles(int live, int64_t cycles, Seen seen, int objectsSeed = 0) {
  std::vector<int> objects(size_t(live), objectsSeed);
  std::vector<uint32_t> ring(size_t(live), 0);
  uint32_t stale = 0;
  int64_t failures = 0;
  for (int64_t cycle = 0; cycle < cycles; ++cycle) {
    size_t at = size_t(cycle % live);
    if (ring[at] != 0) {
      HandleRelease(ring[at]);
      stale = ring[at];
    }
    uint32_t handle = HandleAlloc(HandleKind::Tag, &objects[at]);
    ring[at] = handle;
    seen(handle, cycle);
    // The stale handle names nothing, and freeing it again frees nothing (the
    // live count, a sum over threads, is compared every 16th cycle).
    const bool count = cycle % 16 == 0;
    int64_t liveBefore = count ? kem::testing::LiveHandles() : 0;
    HandleRelease(stale);
    if (HandleLookup(stale, HandleKind::Tag) != nullptr || HandleKindOf(stale) != HandleKind::None ||
        (count && kem::testing::LiveHandles() != liveBefore) ||
        HandleGet<int>(handle, HandleKind::Tag) != &objects[at])
      ++failures;
  }
  for (uint32_t handle : ring) HandleRelease(handle);
  return failures;
}

TEST(HandleTableTest, StaleHandlesStayStaleOverMillionsOfCycles) {
  // Two million handles made through a rotation of a thousand live ones:
  // no value is ever handed out twice, so no stale copy can name a later
  // object, and no stale free touches a live one.
  constexpr int64_t kCycles = 1 << 21;
  int64_t before = kem::testing::LiveHandles();
  std::vector<uint32_t> made;
  made.reserve(size_t(kCycles));
  int64_t failures = RotateHandles(1000, kCycles, [&made](uint32_t handle, int64_t) {
    made.push_back(handle);
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(kem::testing::LiveHandles(), before);
  ASSERT_EQ(std::count(made.begin(), made.end(), 0u), 0);
  // qsort: fast in unoptimized sanitizer builds too.
  std::qsort(made.data(), made.size(), sizeof(uint32_t), [](const void *a, const void *b) {
    uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end()) << "a handle came back";
  EXPECT_EQ(made.back() & 0x80000000u, 0u);
}

TEST(HandleTableTest, SlotsRetireAtTheLastGenerationAndRestBeforeReuse) {
  // A small policy reaches the end of every slot's round many times over in a
  // short run: a handle value may come back only after the cool-down, and the
  // table stops growing once retired slots return. Slots that earlier tests
  // left in the queue lengthen the rounds, so the run goes on (in chunks, up
  // to a limit) until values have come back.
  constexpr uint32_t kCooldown = 1 << 14;
  constexpr int64_t kChunk = 1 << 18;
  kem::testing::HandleReusePolicy small{8, 1024, kCooldown};
  kem::testing::HandleReusePolicy previous = kem::testing::SetHandleReusePolicy(small);
  std::unordered_map<uint32_t, int64_t> lastMade;
  int64_t soonest = INT64_MAX, comebacks = 0, base = 0, failures = 0;
  uint32_t slotsAfterWarmUp = 0;
  auto seen = [&](uint32_t handle, int64_t cycle) {
    auto found = lastMade.find(handle);
    if (found != lastMade.end()) {
      soonest = std::min(soonest, base + cycle - found->second);
      ++comebacks;
    }
    lastMade[handle] = base + cycle;
  };
  for (int chunk = 0; chunk < 32 && (chunk < 4 || comebacks < 100000); ++chunk, base += kChunk) {
    failures += RotateHandles(100, kChunk, seen);
    if (chunk == 1) slotsAfterWarmUp = kem::testing::HandleSlotsMade();
  }
  kem::testing::SetHandleReusePolicy(previous);
  EXPECT_EQ(failures, 0);
  ASSERT_GT(comebacks, 0) << "the run never reached a cool-down's end";
  // Made again no sooner than the cool-down after it was last made.
  EXPECT_GE(soonest, int64_t(kCooldown));
  EXPECT_LE(kem::testing::HandleSlotsMade(), slotsAfterWarmUp + 512u) << "the table keeps growing";
}

TEST(HandleTableTest, FailsOnlyWhenEverySlotIsLiveAndRecovers) {
  int64_t before = kem::testing::LiveHandles();
  int object = 0;
  std::vector<uint32_t> handles;
  handles.reserve(1u << 20);
  for (;;) {
    uint32_t handle = HandleAlloc(HandleKind::File, &object);
    if (handle == 0) break;
    handles.push_back(handle);
  }
  // Slots held by other threads' caches are few; a million can be live.
  EXPECT_GE(handles.size(), (1u << 20) - 2048u);
  EXPECT_EQ(HandleAlloc(HandleKind::File, &object), 0u);
  // With the table full, a released slot is reused at once under a new
  // generation rather than waiting out its quarantine.
  uint32_t released = handles.back();
  handles.pop_back();
  HandleRelease(released);
  uint32_t again = HandleAlloc(HandleKind::File, &object);
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, released);
  EXPECT_EQ(HandleLookup(released, HandleKind::File), nullptr);
  if (again != 0) handles.push_back(again);
  for (uint32_t handle : handles) HandleRelease(handle);
  EXPECT_EQ(kem::testing::LiveHandles(), before);
  uint32_t after = HandleAlloc(HandleKind::File, &object);
  EXPECT_NE(after, 0u);
  HandleRelease(after);
}

TEST(HandleTableTest, ConcurrentReleasesOfOneHandleFreeItOnce) {
  // Threads race to release the same handles; a slot freed twice would later
  // be handed out twice, so the handles made afterwards must stay distinct.
  constexpr int kThreads = 8;
  constexpr int kHandles = 2000;
  int64_t before = kem::testing::LiveHandles();
  int object = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<uint32_t> handles;
    for (int i = 0; i < kHandles; ++i) handles.push_back(HandleAlloc(HandleKind::List, &object));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&handles, &ready] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (uint32_t handle : handles) HandleRelease(handle);
      });
    }
    for (std::thread &thread : threads) thread.join();
    ASSERT_EQ(kem::testing::LiveHandles(), before) << "round " << round;
  }
  std::vector<uint32_t> indices;
  std::vector<uint32_t> handles;
  for (int i = 0; i < 200000; ++i) {
    handles.push_back(HandleAlloc(HandleKind::List, &object));
    indices.push_back(handles.back() & 0xFFFFFu);
  }
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end());
  for (uint32_t handle : handles) HandleRelease(handle);
}

} // namespace
