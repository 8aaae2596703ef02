// Sixteen threads at once, each on documents of its own: writing, reading,
// moving and deleting pages, and making and freeing tags and lists. Nothing a
// thread sees may depend on the others (the ThreadSanitizer build,
// scripts/tsan.sh, runs this test to find data races among them).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle_table.h"
#include "platform/memory.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

constexpr int kThreads = 16;
constexpr int kRounds = 3;
constexpr int kPages = 5;

// The page written with this seed: 8 bytes a row, 4 rows.
std::string PageBytes(uint32_t seed) { return Pattern(32, seed); }

bool AppendPage(KemTiffDoc doc, uint32_t seed) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, KemTiffDocPageCount(doc) + 1, MODE_INSERT) != 0) return false;
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  const std::string bytes = PageBytes(seed);
  bool wrote = KemTiffPageWrite(page, bytes.data(), int32_t(bytes.size())) == int32_t(bytes.size());
  return KemTiffPageClose(page) == 0 && wrote;
}

// The seeds of the document's pages in order, read back from their data; a
// page that does not read back as written gives UINT32_MAX.
std::vector<uint32_t> PageSeeds(KemTiffDoc doc, uint32_t firstSeed) {
  std::vector<uint32_t> seeds;
  int32_t count = KemTiffDocPageCount(doc);
  for (int32_t p = 1; p <= count; ++p) {
    KemTiffPage page = 0;
    uint32_t found = UINT32_MAX;
    if (KemTiffPageOpen(doc, &page, p, MODE_READ) == 0) {
      std::vector<std::string> strips = ReadStrips(page);
      for (uint32_t seed = firstSeed; seed < firstSeed + kPages; ++seed)
        if (strips.size() == 1 && strips[0] == PageBytes(seed)) found = seed;
      KemTiffPageClose(page);
    }
    seeds.push_back(found);
  }
  return seeds;
}

// Tags made, filled, listed, copied and freed, as a host does around pages.
bool TagsAndLists(uint32_t seed) {
  KemtList list = 0;
  if (KemtListCreate(&list) != 0) return false;
  bool ok = true;
  for (uint32_t number = 300; number < 320; ++number) {
    KemtTag tag = KemtTagNew(number, KEMT_LONG, TAG_WRITE);
    uint32_t value = number * seed;
    ok = ok && tag != 0 && KemtTagSetData(tag, 0, KEMT_LONG, 1, &value) == 0;
    ok = ok && KemtListInsert(list, tag) == 0;
  }
  KemtTag copy = KemtTagNew(310, KEMT_LONG, 0);
  ok = ok && KemtTagCopy(copy, KemtListFind(list, 310)) == 0;
  uint32_t value = 0;
  ok = ok && KemtTagGetOneLong(copy, &value) == 0 && value == 310 * seed;
  KemtTagFree(copy);
  ok = ok && KemtListSize(list) == 20;
  return KemtListDestroy(list) == 0 && ok;
}

// One thread's work; the number of things that went wrong.
int Work(const kemtest::TempDir &dir, int thread) {
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t firstSeed = uint32_t(thread * 100 + round * 10);
    const std::string path =
        dir.File("t" + std::to_string(thread) + "-" + std::to_string(round) + ".tif");
    KemTiffDoc doc = OpenDoc(path, round % 2 == 1);
    if (doc == 0) return failures + 1;
    for (uint32_t seed = firstSeed; seed < firstSeed + kPages; ++seed)
      if (!AppendPage(doc, seed) || !TagsAndLists(seed)) ++failures;
    // Page 1 to the end, then page 2 (the original third) deleted.
    if (KemTiffDocPageMove(doc, 1, 1, kPages + 1) != 0) ++failures;
    if (KemTiffDocPageDelete(doc, 2, 2) != 0) ++failures;
    const std::vector<uint32_t> expected = {firstSeed + 1, firstSeed + 3, firstSeed + 4, firstSeed};
    if (PageSeeds(doc, firstSeed) != expected) ++failures;
    KemTiffFree(doc);
    // Reopened, the file holds the same pages in the same order.
    doc = OpenDoc(path);
    if (doc == 0 || PageSeeds(doc, firstSeed) != expected) ++failures;
    KemTiffFree(doc);
  }
  return failures;
}

TEST(ThreadUseTest, ThreadsOnTheirOwnDocumentsDoNotInterfere) {
  kemtest::TempDir dir;
  const int64_t allocations = kem::testing::LiveAllocations();
  const int64_t handles = kem::testing::LiveHandles();
  std::atomic<int> failures{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Start together, so that the threads overlap.
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();
      failures.fetch_add(Work(dir, t));
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(kem::testing::LiveAllocations(), allocations);
  EXPECT_EQ(kem::testing::LiveHandles(), handles);
}

} // namespace
