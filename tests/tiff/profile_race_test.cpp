// The profile switch is read once per process, and a thread making its first
// TiffDoc while another thread is reading the profile gets the profile's
// value, not the default that stands before the read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "doc_test_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

TEST(ProfileRace, EveryThreadSeesTheProfilesValue) {
  kemtest::ProfileSandbox sandbox;
  const std::string profile = "[KEMIFTIF]\nIFDBeforeData=0\n";
  ASSERT_TRUE(
      kemtest::WriteFileBytes(sandbox.dir().File("KEMTOOLS.INI"), profile.data(), profile.size()));
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    kem::testing::ForgetTiffProfile();
    std::atomic<int> waiting{kThreads};
    std::vector<uint32_t> seen(kThreads, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // All threads make their first TiffDoc at the same moment.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        kem::TiffDoc *doc = nullptr;
        if (kem::TiffNewOwnSettings(&doc) != 0) return;
        seen[t] = doc->ifdBeforeData;
        kem::TiffFree(doc);
      });
    }
    for (std::thread &thread : threads) thread.join();
    for (uint32_t value : seen) wrong += value != 0 ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0) << "TiffDocs that missed the profile's 0, of " << kThreads * kRounds;
}

}  // namespace
