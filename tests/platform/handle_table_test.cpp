// The handle table: 32-bit handles with kind and generation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/handle_slots.h"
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

TEST(HandleTableTest, FailsOnlyWhenEverySlotIsLiveAndRecovers) {
  int64_t before = kem::testing::LiveHandles();
  int object = 0;
  std::vector<uint32_t> handles;
  handles.reserve(kHandleIndexMask);
  for (;;) {
    uint32_t handle = HandleAlloc(HandleKind::File, &object);
    if (handle == 0) break;
    handles.push_back(handle);
  }
  // Slots held by other threads' caches are few; two million can be live.
  EXPECT_GE(handles.size(), kHandleIndexMask - 2048u);
  EXPECT_EQ(HandleAlloc(HandleKind::File, &object), 0u);
  for (uint32_t handle : handles) HandleRelease(handle);
  EXPECT_EQ(kem::testing::LiveHandles(), before);
  // Two million releases are past the quarantine: slots are free again.
  uint32_t after = HandleAlloc(HandleKind::File, &object);
  EXPECT_NE(after, 0u);
  HandleRelease(after);
}

// With a small policy (8 generations, a quarantine of 1,024 releases, a
// table of 4,096 slots) a generation comes round within a short run, at every
// fill: a handle value is made again only after generations x quarantine
// releases (in production 1,024 x 2^20 = 2^30), and at a full table making a
// handle fails rather than hand out a slot early. Each fill runs in a process
// of its own (as CTest runs each case), whose table starts empty.
struct Fill {
  const char *name;
  uint32_t live;
  bool refusals; // the table is too full for live + quarantine
};

class HandleReuseAtFill : public ::testing::TestWithParam<Fill> {};

TEST_P(HandleReuseAtFill, AHandleComesBackOnlyAfterGenerationsTimesQuarantineReleases) {
  constexpr uint32_t kGenerations = 8, kQuarantine = 1024, kSlots = 4096;
  const Fill &fill = GetParam();
  kem::testing::HandleReusePolicy previous =
      kem::testing::SetHandleReusePolicy({kGenerations, kQuarantine, kSlots});
  int object = 0;
  std::vector<uint32_t> held;
  for (uint32_t i = 0; i < fill.live; ++i) {
    uint32_t handle = HandleAlloc(HandleKind::Tag, &object);
    ASSERT_NE(handle, 0u);
    held.push_back(handle);
  }
  // A rotation: release the oldest, make a new one in its place (a refusal
  // leaves the place empty, and the rotation goes on with one handle fewer).
  std::unordered_map<uint32_t, int64_t> releasedAt;
  int64_t releases = 0, soonest = INT64_MAX, comebacks = 0, refused = 0;
  size_t oldest = 0;
  for (int64_t cycle = 0; cycle < 200000; ++cycle) {
    if (held[oldest] != 0) {
      HandleRelease(held[oldest]);
      releasedAt[held[oldest]] = releases++;
      held[oldest] = 0;
    }
    uint32_t handle = HandleAlloc(HandleKind::Tag, &object);
    if (handle == 0) {
      ++refused;
    } else {
      auto found = releasedAt.find(handle);
      if (found != releasedAt.end()) {
        soonest = std::min(soonest, releases - found->second);
        ++comebacks;
      }
    }
    held[oldest] = handle;
    oldest = (oldest + 1) % held.size();
  }
  EXPECT_GT(comebacks, 0);
  EXPECT_GE(soonest, int64_t(kGenerations) * kQuarantine);
  EXPECT_EQ(refused > 0, fill.refusals) << refused << " refused";
  for (uint32_t handle : held) HandleRelease(handle);
  kem::testing::SetHandleReusePolicy(previous);
}

const Fill kFills[] = {{"nearly_empty", 100, false},
                       {"half_full", 2500, false},
                       {"full", 4096 - 600, true}};
INSTANTIATE_TEST_SUITE_P(Fills, HandleReuseAtFill, ::testing::ValuesIn(kFills),
                         [](const ::testing::TestParamInfo<Fill> &info) { return info.param.name; });

// At a full table the release of one handle leaves its slot in quarantine:
// the next make fails (with two generations, reusing it at once and once
// more would give the released value back) until enough releases followed.
TEST(HandleTableTest, FullTableRefusesRatherThanReuseEarly) {
  kem::testing::HandleReusePolicy previous = kem::testing::SetHandleReusePolicy({2, 512, 2048});
  int object = 0;
  std::vector<uint32_t> handles;
  for (uint32_t handle; (handle = HandleAlloc(HandleKind::File, &object)) != 0;) {
    handles.push_back(handle);
  }
  ASSERT_EQ(handles.size(), 2048u);
  uint32_t released = handles.back();
  handles.pop_back();
  HandleRelease(released);
  EXPECT_EQ(HandleAlloc(HandleKind::File, &object), 0u);
  EXPECT_EQ(HandleLookup(released, HandleKind::File), nullptr);
  for (int i = 0; i < 600; ++i) {
    HandleRelease(handles.back());
    handles.pop_back();
  }
  uint32_t again = HandleAlloc(HandleKind::File, &object);
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, released);
  if (again != 0) handles.push_back(again);
  for (uint32_t handle : handles) HandleRelease(handle);
  kem::testing::SetHandleReusePolicy(previous);
}

// Slots released on one thread wait in that thread's share of the pool; a
// thread with none of its own takes them over. Their quarantine counts the
// releases of every thread: on the thread that reuses them they come back
// only after the quarantine, and the handles released on the first thread
// stay refused.
TEST(HandleTableTest, SlotsReleasedOnOneThreadAndReusedOnAnotherKeepTheirQuarantine) {
  constexpr uint32_t kQuarantine = 1024, kSlots = 4096, kReleased = 2048;
  kem::testing::HandleReusePolicy previous =
      kem::testing::SetHandleReusePolicy({kHandleGenerations, kQuarantine, kSlots});
  int object = 0;
  std::vector<uint32_t> released;
  std::thread([&] {
    for (uint32_t i = 0; i < kReleased; ++i) released.push_back(HandleAlloc(HandleKind::Tag, &object));
    for (uint32_t handle : released) HandleRelease(handle);
  }).join();
  ASSERT_EQ(std::count(released.begin(), released.end(), 0u), 0);
  std::unordered_map<uint32_t, int64_t> releasedAt; // slot index -> release number
  for (size_t i = 0; i < released.size(); ++i) releasedAt[released[i] & kHandleIndexMask] = int64_t(i);

  int64_t releases = kReleased, soonest = INT64_MAX, reused = 0, failures = 0;
  std::thread([&] {
    // A rotation of 1,500 live handles: the table's 4,096 slots then leave
    // too few fresh ones, and the other thread's slots must serve.
    std::vector<int> objects(1500);
    std::vector<uint32_t> ring(objects.size(), 0);
    for (int64_t cycle = 0; cycle < 20000; ++cycle) {
      size_t at = size_t(cycle) % ring.size();
      if (ring[at] != 0) {
        HandleRelease(ring[at]);
        ++releases;
      }
      ring[at] = HandleAlloc(HandleKind::Tag, &objects[at]);
      if (ring[at] == 0) {
        ++failures;
        continue;
      }
      auto found = releasedAt.find(ring[at] & kHandleIndexMask);
      if (found != releasedAt.end()) {
        soonest = std::min(soonest, releases - found->second);
        releasedAt.erase(found);
        ++reused;
      }
      // Every handle of the first thread names nothing, and freeing one
      // frees nothing: the new handle keeps its object.
      uint32_t stale = released[size_t(cycle) % released.size()];
      HandleRelease(stale);
      if (HandleLookup(stale, HandleKind::Tag) != nullptr || HandleGet<int>(ring[at], HandleKind::Tag) != &objects[at])
        ++failures;
    }
    for (uint32_t handle : ring) HandleRelease(handle);
  }).join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reused, 0) << "the second thread never took the first thread's slots";
  EXPECT_GE(soonest, int64_t(kQuarantine));
  kem::testing::SetHandleReusePolicy(previous);
}

// One thread makes handles and another releases them: the releasing thread's
// slots come back to the making one, so the table stays near the live
// handles plus the quarantine instead of growing with every handle made.
TEST(HandleTableTest, HandlesMadeOnOneThreadAndReleasedOnAnotherReuseTheirSlots) {
  constexpr uint32_t kQuarantine = 4096;
  constexpr int kHandles = 300000, kInFlight = 1000;
  kem::testing::HandleReusePolicy previous =
      kem::testing::SetHandleReusePolicy({kHandleGenerations, kQuarantine, 0});
  std::vector<std::atomic<uint32_t>> passed(kHandles);
  std::atomic<int> made{0};
  int object = 0;
  std::thread maker([&] {
    for (int i = 0; i < kHandles; ++i) {
      passed[size_t(i)].store(HandleAlloc(HandleKind::Tag, &object), std::memory_order_release);
      made.store(i + 1, std::memory_order_release);
      // No more than kInFlight handles live at once.
      while (i >= kInFlight && passed[size_t(i - kInFlight)].load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
      }
    }
  });
  int64_t failures = 0;
  std::thread releaser([&] {
    for (int i = 0; i < kHandles; ++i) {
      while (made.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      uint32_t handle = passed[size_t(i)].load(std::memory_order_acquire);
      if (HandleGet<int>(handle, HandleKind::Tag) != &object) ++failures;
      HandleRelease(handle);
      if (HandleLookup(handle, HandleKind::Tag) != nullptr) ++failures;
      passed[size_t(i)].store(0, std::memory_order_release);
    }
  });
  maker.join();
  releaser.join();
  EXPECT_EQ(failures, 0);
  // Live, quarantine, the batches each thread holds and a batch's rounding.
  EXPECT_LT(kem::testing::HandleSlotsMade(), uint32_t(kInFlight) + kQuarantine + 8 * 256u);
  kem::testing::SetHandleReusePolicy(previous);
}

// At a full table every make that fails queues the few slots released since
// as a short batch; the quarantine counts their releases, not the batches,
// so a slot still comes back only after the quarantine's releases, and until
// then making a handle fails.
TEST(HandleTableTest, AtAFullTableASlotComesBackOnlyAfterTheQuarantine) {
  constexpr uint32_t kQuarantine = 1024, kSlots = 2048;
  kem::testing::HandleReusePolicy previous =
      kem::testing::SetHandleReusePolicy({kHandleGenerations, kQuarantine, kSlots});
  int object = 0;
  std::vector<uint32_t> live;
  for (uint32_t handle; (handle = HandleAlloc(HandleKind::Tag, &object)) != 0;) live.push_back(handle);
  ASSERT_EQ(live.size(), kSlots);
  std::unordered_map<uint32_t, int64_t> releasedAt; // slot index -> release number
  int64_t releases = 0, soonest = INT64_MAX, refused = 0;
  for (int64_t cycle = 0; cycle < 100000; ++cycle) {
    uint32_t &place = live[size_t(cycle) % live.size()];
    if (place != 0) {
      releasedAt[place & kHandleIndexMask] = releases++;
      HandleRelease(place);
    }
    place = HandleAlloc(HandleKind::Tag, &object);
    if (place == 0) {
      ++refused;
      continue;
    }
    auto found = releasedAt.find(place & kHandleIndexMask);
    if (found != releasedAt.end()) soonest = std::min(soonest, releases - found->second);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GE(soonest, int64_t(kQuarantine));
  for (uint32_t handle : live) HandleRelease(handle);
  kem::testing::SetHandleReusePolicy(previous);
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
    indices.push_back(handles.back() & kHandleIndexMask);
  }
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end());
  for (uint32_t handle : handles) HandleRelease(handle);
}

} // namespace
