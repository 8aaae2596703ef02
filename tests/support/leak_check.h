// A test fixture that fails a test which leaves memory or handles behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kemtest {

class LeakCheckedTest : public ::testing::Test {
protected:
  void SetUp() override {
    allocationsAtStart_ = kem::testing::LiveAllocations();
    handlesAtStart_ = kem::testing::LiveHandles();
  }
  void TearDown() override {
    kem::testing::AllocationFailuresOff();
    EXPECT_EQ(kem::testing::LiveAllocations(), allocationsAtStart_) << "memory left behind";
    EXPECT_EQ(kem::testing::LiveHandles(), handlesAtStart_) << "handles left behind";
  }

private:
  int64_t allocationsAtStart_ = 0;
  int64_t handlesAtStart_ = 0;
};

// Runs `attempt` with the n-th allocation failing, for n = 0, 1, 2, ... until
// it succeeds. Each failing run must report ERR_NO_MEMORY and, after `undo`
// released whatever the attempt left to the caller, leave no allocation
// behind. Returns how many runs failed.
template <typename Attempt, typename Undo>
int RunUntilAllocationsSuffice(Attempt attempt, Undo undo) {
  for (int n = 0; n < 10000; ++n) {
    int64_t before = kem::testing::LiveAllocations();
    kem::testing::FailAllocationsAfter(n);
    int32_t status = attempt();
    bool injected = kem::testing::InjectedFailures() != 0;
    kem::testing::AllocationFailuresOff();
    undo(status);
    if (status == 0) return n;
    EXPECT_EQ(status, -4500) << "allocation " << n << " failed";
    EXPECT_TRUE(injected) << "failure " << status << " without an injected one";
    EXPECT_EQ(kem::testing::LiveAllocations(), before) << "leak when allocation " << n << " failed";
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

// For n = 0, 1, 2, ...: `prepare` with allocations working, `attempt` with the
// n-th allocation from then on failing, then `finish(status, injected)` with
// allocations working again, which releases everything. A failure may be
// reported or survived; every run must leave no allocation behind, and the
// runs end with the first one in which no allocation failed, which must
// succeed. Returns how many runs met a failure.
template <typename Prepare, typename Attempt, typename Finish>
int RunWithEachAllocationFailing(Prepare prepare, Attempt attempt, Finish finish) {
  for (int n = 0; n < 100000; ++n) {
    const int64_t before = kem::testing::LiveAllocations();
    prepare();
    if (::testing::Test::HasFatalFailure()) return -1;
    kem::testing::FailAllocationsAfter(n);
    const int32_t status = attempt();
    const bool injected = kem::testing::InjectedFailures() != 0;
    kem::testing::AllocationFailuresOff();
    finish(status, injected);
    EXPECT_EQ(kem::testing::LiveAllocations(), before) << "failing after " << n;
    if (!injected) {
      EXPECT_EQ(status, 0) << "no allocation failed, after " << n;
      return n;
    }
  }
  ADD_FAILURE() << "never ran without a failure";
  return -1;
}

} // namespace kemtest
