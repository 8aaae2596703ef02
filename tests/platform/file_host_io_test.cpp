// The counting and failing host table that tests of the upper layers use.
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "support/host_io.h"
#include "support/temp_dir.h"

namespace {

using kemtest::IoSlot;

// One file is created, written, read, closed and reopened through the counting table, with
// failures planned for one slot at a time. The counts checked near the end cover every call since
// the reset, so a call added in between changes an expected number.
TEST(HostIo, CountsCallsAndFailsThePlannedOnes) {
  kemtest::TempDir dir;
  kemtest::HostIoReset();
  IOFns fns = kemtest::HostIOFns();
  int64_t allocations = kem::testing::LiveAllocations();

  std::string path = dir.File("doc.tif");
  int32_t file = fns.Create(path.c_str(), 1, 2, 3, 0);
  ASSERT_GT(file, 0);
  EXPECT_EQ(kemtest::HostIoLastCreate().name, path);
  EXPECT_EQ(kemtest::HostIoLastCreate().u3, 3u);

  // Only "ab" and "ef" reach the file, which is why the read from offset 0 further down gets 4
  // bytes and not 6.
  kemtest::HostIoFailCall(IoSlot::Write, 2, ERR_SHORT_WRITE);
  EXPECT_EQ(fns.Write(file, "ab", 2), 0);
  EXPECT_EQ(fns.Write(file, "cd", 2), ERR_SHORT_WRITE) << "the second write from the plan";
  EXPECT_EQ(fns.Write(file, "ef", 2), 0) << "only that one";
  kemtest::HostIoFailCall(IoSlot::Seek, 1, ERR_SEEK, /*sticky=*/true);
  EXPECT_EQ(fns.Seek(file, 0, 0), ERR_SEEK);
  EXPECT_EQ(fns.Seek(file, 0, 0), ERR_SEEK);
  kemtest::HostIoFailCall(IoSlot::Seek, 0, 0); // no plan
  // Besides showing that the plan is gone, this moves back to the start; the read would otherwise
  // begin after the written bytes.
  EXPECT_EQ(fns.Seek(file, 0, 0), 0);
  char bytes[8];
  EXPECT_EQ(fns.Read(file, bytes, sizeof bytes), 4) << "the failed write wrote nothing";
  kemtest::HostIoFailCall(IoSlot::Close, 1, ERR_CLOSE);
  EXPECT_EQ(fns.Close(file), ERR_CLOSE);

  // Calls that were made to fail count too: three writes with one failure, three seeks with two.
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Create), 1);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Write), 3);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Seek), 3);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Read), 1);
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Open), 0);
  EXPECT_EQ(kem::testing::LiveAllocations(), allocations) << "a failed close still closed";

  file = fns.Open(path.c_str(), 7, 8, 0, FILE_ACCESS_READ);
  ASSERT_GT(file, 0);
  EXPECT_EQ(kemtest::HostIoLastOpen().u1, 7u);
  EXPECT_EQ(kemtest::HostIoLastOpen().modeOrAttributes, FILE_ACCESS_READ);
  EXPECT_EQ(fns.Close(file), 0);
  kemtest::HostIoReset();
  EXPECT_EQ(kemtest::HostIoCalls(IoSlot::Close), 0);
}

} // namespace
