// How the library scales across threads: aggregate page opens per second with
// one thread and with eight, each thread on a document of its own, and tag
// create/free throughput likewise; and reading: small pages opened and read,
// and documents of 4 MiB pages read with a 1 MiB buffer, against a plain
// pread loop over the same strips on as many threads. Every handle made or released goes through
// the process-wide handle table and every allocation through the memory
// counters, so these cases show whether either serializes threads.
//
// The documents are written through the library itself into a fresh folder in
// $TMPDIR (or /tmp) and removed at the end. The summary line gives the ratio of
// eight threads' aggregate rate to one thread's (the medians, with
// --benchmark_repetitions; --benchmark_enable_random_interleaving=true runs
// the repetitions of one and eight threads in turn, so that both meet the
// same load of a shared machine). The ratio means something only on a
// machine with eight idle cores.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_document.h"
#include "bench_strip_ranges.h"
#include "kemtiffn.h"

namespace {

constexpr int kDocuments = 8;
constexpr int kPagesPerDocument = 64;
constexpr uint32_t kImageWidthTag = 256;

// Documents of 4 MiB pages (four 1 MiB strips), one a thread.
const bench::Shape kLarge{"large", bench::Sized("KEMTIFFN_BENCH_LARGE_PAGES", 8), 1 << 20, 4};

std::string g_folder;
std::string DocumentPath(int which) { return g_folder + "/doc" + std::to_string(which) + ".tif"; }
std::string LargePath(int which) { return g_folder + "/large" + std::to_string(which) + ".tif"; }

bool WriteLargeDocument(const std::string &path) {
  KemTiffDoc doc = bench::OpenWithMode(path, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  std::vector<char> strip(kLarge.stripBytes, 0x5A);
  bool ok = doc != 0;
  for (uint32_t p = 0; ok && p < kLarge.pages; ++p) ok = bench::AppendPage(doc, kLarge, strip);
  KemTiffFree(doc);
  return ok;
}

// Appends small bilevel pages (one 64-byte strip each) to a new document.
bool WriteDocument(const std::string &path) {
  KemTiffDoc doc = bench::OpenWithMode(path, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  if (doc == 0) return false;
  const std::string strip(64, '\x5A');
  bool ok = true;
  for (int p = 1; ok && p <= kPagesPerDocument; ++p) {
    KemTiffPage page = 0;
    ok = KemTiffPageOpen(doc, &page, p, MODE_INSERT) == 0;
    if (!ok) break;
    KemtList tags = KemTiffPageTags(page);
    KemtTag width = KemtListFind(tags, kImageWidthTag);
    if (width == 0) {
      width = KemtTagNew(kImageWidthTag, KEMT_LONG, TAG_WRITE);
      KemtListInsert(tags, width);
    }
    uint32_t pixels = 64;
    KemtTagSetData(width, 0, KEMT_LONG, 1, &pixels);
    ok = KemTiffPageWrite(page, strip.data(), int32_t(strip.size())) == int32_t(strip.size());
    ok = KemTiffPageClose(page) == 0 && ok;
  }
  ok = KemTiffDocPageCount(doc) == kPagesPerDocument && ok;
  KemTiffFree(doc);
  return ok;
}

// Each thread opens and closes the pages of its own document in turn.
void BM_PageOpen(benchmark::State &state) {
  KemTiffDoc doc = bench::OpenWithMode(DocumentPath(state.thread_index() % kDocuments), FILE_ACCESS_READ);
  if (doc == 0 || KemTiffDocPageCount(doc) != kPagesPerDocument) {
    state.SkipWithError("cannot open the document");
    KemTiffFree(doc);
    return;
  }
  int32_t next = 0;
  for (auto _ : state) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, next + 1, MODE_READ) != 0 || KemTiffPageClose(page) != 0) {
      state.SkipWithError("page open or close failed");
      break;
    }
    next = (next + 1) % kPagesPerDocument;
  }
  state.SetItemsProcessed(state.iterations());
  KemTiffFree(doc);
}

// Each thread opens, reads and closes the small pages of its own document in turn.
void BM_PageOpenRead(benchmark::State &state) {
  KemTiffDoc doc = bench::OpenWithMode(DocumentPath(state.thread_index() % kDocuments), FILE_ACCESS_READ);
  if (doc == 0 || KemTiffDocPageCount(doc) != kPagesPerDocument) {
    state.SkipWithError("cannot open the document");
    KemTiffFree(doc);
    return;
  }
  std::vector<char> buffer(64 * 1024);
  int32_t next = 0;
  for (auto _ : state) {
    if (bench::ReadPage(doc, next + 1, buffer) != 64) {
      state.SkipWithError("page read failed");
      break;
    }
    next = (next + 1) % kPagesPerDocument;
  }
  state.SetItemsProcessed(state.iterations());
  KemTiffFree(doc);
}

int64_t LargeDocumentBytes() { return int64_t(kLarge.pages) * kLarge.stripsPerPage * kLarge.stripBytes; }

// Each thread reads every page of its own document of 4 MiB pages; items are MiB.
void BM_ReadLargePages(benchmark::State &state) {
  const std::string path = LargePath(state.thread_index() % kDocuments);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    if (bench::ReadAllPages(path, buffer) != LargeDocumentBytes()) {
      state.SkipWithError("pages or bytes missing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (LargeDocumentBytes() >> 20));
}

// The same strips read by a plain pread loop; items are MiB.
void BM_PreadLargePages(benchmark::State &state) {
  const std::string path = LargePath(state.thread_index() % kDocuments);
  const std::vector<bench::Range> ranges = bench::StripRanges(path);
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    if (bench::PreadRanges(path, ranges, buffer) != LargeDocumentBytes()) {
      state.SkipWithError("bytes missing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (LargeDocumentBytes() >> 20));
}

// No library code: each thread sums a 64 KB buffer of its own, fitting its
// core's cache. Its scaling is what this machine gives eight threads at the
// moment of the run, the ceiling for the cases above (the machine is shared).
void BM_MachineControl(benchmark::State &state) {
  std::vector<uint32_t> buffer(16 * 1024, uint32_t(state.thread_index() + 1));
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t v : buffer) sum = sum * 31 + v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

// No library code either, but work of the kind a page open does: loads,
// stores and branches that the core can overlap, over 16 KB of the thread's
// own. The multiply chain above keeps a core's execution units mostly idle,
// so it hardly feels what it shares with a neighbour (another thread on the
// same physical core, on a host that runs other guests); this loop feels it
// as library code does.
void BM_MachineControlBusy(benchmark::State &state) {
  std::vector<uint64_t> values(1024), marks(1024);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = i * 0x9E3779B97F4A7C15ull + uint64_t(state.thread_index());
  for (auto _ : state) {
    uint64_t h = 0;
    for (uint64_t round = 0; round < 8; ++round) {
      for (uint64_t v : values) {
        uint64_t x = v + round;
        h = (x & 1) != 0 ? h + (x >> 3) : h ^ x;
        marks[(x >> 7) & (marks.size() - 1)] = h;
      }
    }
    benchmark::DoNotOptimize(h);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// A tag made and released: one handle and its value block each time.
void BM_TagCreateFree(benchmark::State &state) {
  for (auto _ : state) {
    KemtTag tag = KemtTagNew(305, KEMT_ASCII, 0);
    if (tag == 0 || KemtTagSetData(tag, 0, KEMT_ASCII, 0, "bench") != 0) {
      state.SkipWithError("tag create failed");
      break;
    }
    KemtTagFree(tag);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PageOpen)->Threads(1)->Threads(kDocuments)->UseRealTime();
BENCHMARK(BM_TagCreateFree)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PageOpenRead)->Threads(1)->Threads(kDocuments)->UseRealTime();
BENCHMARK(BM_MachineControl)->Threads(1)->Threads(kDocuments)->UseRealTime();
BENCHMARK(BM_MachineControlBusy)->Threads(1)->Threads(kDocuments)->UseRealTime();
BENCHMARK(BM_ReadLargePages)->Threads(1)->Threads(kDocuments)->UseRealTime();
BENCHMARK(BM_PreadLargePages)->Threads(1)->Threads(kDocuments)->UseRealTime();

// Prints as usual, then for each case eight threads' aggregate rate over one
// thread's.
class ScalingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // With --benchmark_repetitions, the median stands for the case.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto rate = run.counters.find("items_per_second");
      if (!run.error_occurred && rate != run.counters.end())
        rates_[run.run_name.function_name][run.threads] = rate->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto &[name, byThreads] : rates_) {
      double one = byThreads[1], eight = byThreads[8];
      if (one > 0 && eight > 0)
        std::printf("%-18s 8 threads / 1 thread = %.2fx (%.0f/s vs %.0f/s)\n", name.c_str(),
                    eight / one, eight, one);
    }
  }

private:
  std::map<std::string, std::map<int, double>> rates_;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // The C library's allocator skips its locks while a process has never had
  // a second thread: one thread's figures would then be those of a host that
  // no threaded host is. A thread started and ended here makes every case run
  // the allocator's threaded paths (about 4 % of a page open and close,
  // 13 % of a tag made and freed, on glibc 2.36).
  std::thread([] {}).join();
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kemtiffn-scaling-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_folder = pattern;
  bool ok = true;
  for (int d = 0; ok && d < kDocuments; ++d)
    ok = WriteDocument(DocumentPath(d)) && WriteLargeDocument(LargePath(d));
  if (ok) {
    ScalingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    std::fprintf(stderr, "cannot write the documents in %s\n", g_folder.c_str());
  }
  for (int d = 0; d < kDocuments; ++d) {
    unlink(DocumentPath(d).c_str());
    unlink(LargePath(d).c_str());
  }
  rmdir(g_folder.c_str());
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
