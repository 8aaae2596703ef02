// The block cache shared by local and URL files, over a fetch function that
// serves an in-memory file and records every fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/block_cache.h"

namespace {

struct FakeFile {
  std::string bytes;
  std::vector<std::pair<int64_t, uint32_t>> fetches; // offset, length asked
  bool fail = false;
};

int64_t FetchFake(void *context, int64_t offset, uint8_t *buffer, uint32_t length) {
  FakeFile *file = static_cast<FakeFile *>(context);
  file->fetches.emplace_back(offset, length);
  if (file->fail) {
    memset(buffer, 0xEE, length); // what a failed transfer may leave behind
    return -1;
  }
  if (offset >= static_cast<int64_t>(file->bytes.size())) return 0;
  size_t take = std::min<size_t>(length, file->bytes.size() - size_t(offset));
  memcpy(buffer, file->bytes.data() + offset, take);
  return static_cast<int64_t>(take);
}

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 13 + i / 97);
  return text;
}

class BlockCacheTest : public ::testing::Test {
protected:
  void SetUp() override { file.bytes = Pattern(40 * kBlock + 100); }
  void TearDown() override { kem::BlockCacheRelease(&cache); }
  void Init(uint32_t blocks, uint32_t longestRun) {
    ASSERT_TRUE(kem::BlockCacheInit(&cache, {kBlock, blocks, longestRun}, FetchFake, &file, nullptr));
  }
  std::string Read(int64_t offset, uint32_t length, int64_t size) {
    std::string out(length, '\0');
    int64_t got = kem::BlockCacheRead(&cache, offset, reinterpret_cast<uint8_t *>(out.data()),
                                      length, size);
    return got < 0 ? "failed" : out.substr(0, size_t(got));
  }
  static constexpr uint32_t kBlock = 256;
  FakeFile file;
  kem::BlockCache cache;
};

// Small reads straight through a file: each miss continues the last run, so
// the runs double up to the longest; every byte matches the file.
TEST_F(BlockCacheTest, SequentialMissesDoubleTheirRunsUpToTheLongest) {
  Init(64, 8);
  int64_t size = int64_t(file.bytes.size());
  for (int64_t at = 0; at < size; at += 100) {
    ASSERT_EQ(Read(at, 100, size), file.bytes.substr(size_t(at), 100)) << at;
  }
  std::vector<uint32_t> runs;
  for (auto &fetch : file.fetches) runs.push_back(fetch.second / kBlock);
  EXPECT_EQ(runs, (std::vector<uint32_t>{1, 2, 4, 8, 8, 8, 8, 1})) << "the last run ends at the size";
  EXPECT_EQ(file.fetches.back().second, kBlock + 100) << "two blocks asked for, cut at the size";
}

// A run lies in neighbouring slots, fetched straight into them: a view
// reaches over every block of it, and its bytes are the file's.
TEST_F(BlockCacheTest, AViewSpansTheRunItLandsIn) {
  Init(8, 8);
  const int64_t size = int64_t(file.bytes.size());
  uint32_t available = 0;
  const uint8_t *bytes = kem::BlockCacheView(&cache, 10 * kBlock + 10, size, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(available, kBlock - 10) << "a jump fetches one block";
  bytes = kem::BlockCacheView(&cache, 11 * kBlock + 3, size, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(available, 2 * kBlock - 3);
  bytes = kem::BlockCacheView(&cache, 13 * kBlock + 7, size, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(available, 4 * kBlock - 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), available),
            file.bytes.substr(size_t(13 * kBlock + 7), available));
  std::vector<uint32_t> runs;
  for (auto &fetch : file.fetches) runs.push_back(fetch.second / kBlock);
  EXPECT_EQ(runs, (std::vector<uint32_t>{1, 2, 4}));
  // Slots are taken in turn: the first block fetched is still held, and a
  // view from it reaches over the run fetched after it.
  bytes = kem::BlockCacheView(&cache, 10 * kBlock + 20, size, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(available, 7 * kBlock - 20);
  EXPECT_EQ(file.fetches.size(), 3u);
}

// One block fetched a block at a time (the local shape): a short block ends a
// file of known size without another fetch; a file that may grow is asked
// again and its new bytes are seen.
TEST_F(BlockCacheTest, AShortBlockEndsAKnownSizeAndIsFetchedAgainOtherwise) {
  Init(1, 1);
  file.bytes = Pattern(kBlock / 2);
  EXPECT_EQ(Read(kBlock / 2 + 10, 4, int64_t(file.bytes.size())), "");
  EXPECT_EQ(Read(0, 4, int64_t(file.bytes.size())), file.bytes.substr(0, 4));
  EXPECT_EQ(Read(kBlock / 2 + 10, 4, int64_t(file.bytes.size())), "");
  EXPECT_EQ(file.fetches.size(), 1u);

  EXPECT_EQ(Read(kBlock / 2 + 10, 4, -1), "") << "nothing there yet";
  EXPECT_EQ(file.fetches.size(), 2u);
  file.bytes = Pattern(kBlock);
  EXPECT_EQ(Read(kBlock / 2 + 10, 4, -1), file.bytes.substr(kBlock / 2 + 10, 4));
  EXPECT_EQ(file.fetches.size(), 3u);
}

// Writes reach the bytes held; after a failed fetch, or Forget, the block is
// fetched afresh rather than served from what the failure left.
TEST_F(BlockCacheTest, WritesUpdateHeldBytesAndFailuresLeaveNoBlockBehind) {
  for (uint32_t longestRun : {1u, 4u}) {
    SCOPED_TRACE(longestRun);
    kem::BlockCacheRelease(&cache);
    file.fetches.clear();
    Init(1, longestRun);
    int64_t size = int64_t(file.bytes.size());
    ASSERT_EQ(Read(10, 4, size), file.bytes.substr(10, 4));
    file.bytes.replace(8, 4, "WXYZ");
    kem::BlockCacheWrite(&cache, 8, reinterpret_cast<const uint8_t *>("WXYZ"), 4);
    EXPECT_EQ(Read(8, 6, size), file.bytes.substr(8, 6));
    EXPECT_EQ(file.fetches.size(), 1u);

    file.fail = true;
    EXPECT_EQ(Read(3 * kBlock, 4, size), "failed");
    file.fail = false;
    EXPECT_EQ(Read(8, 6, size), file.bytes.substr(8, 6)) << "not the failed fetch's bytes";
    EXPECT_EQ(Read(3 * kBlock, 4, size), file.bytes.substr(3 * kBlock, 4));
    size_t fetched = file.fetches.size();
    kem::BlockCacheForget(&cache);
    EXPECT_EQ(Read(3 * kBlock, 4, size), file.bytes.substr(3 * kBlock, 4));
    EXPECT_EQ(file.fetches.size(), fetched + 1);
  }
}

} // namespace
