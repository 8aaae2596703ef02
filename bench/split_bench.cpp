// One document per page, as tiffsplit makes them: `kemtiff copy DOC
// out/p-%d.tif` against libtiff's `tiffsplit DOC out/x`, both run as
// processes (as a user runs them) on documents of 200 and 10,000 one-strip
// pages. Each iteration writes into a fresh empty folder (made untimed); the
// time is the child's, from spawn to exit. KEMTIFFN_BENCH_SPLIT_PAGES and
// KEMTIFFN_BENCH_SPLIT_LARGE_PAGES shrink the documents (the CI smoke).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"

namespace {

const bench::Shape kSmall{"split", bench::Sized("KEMTIFFN_BENCH_SPLIT_PAGES", 200), 1024};
const bench::Shape kLarge{"split", bench::Sized("KEMTIFFN_BENCH_SPLIT_LARGE_PAGES", 10000), 1024};

std::string FreshFolder(const char *name) {
  const std::string folder = bench::Folder() + "/kemtiffn-bench-split-" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  return folder;
}

bench::ChildRun Kemtiff(const std::string &doc, const std::string &folder) {
  return bench::RunChild({KEMTIFF_TOOL, "copy", doc, folder + "/p-%d.tif"});
}

bench::ChildRun Tiffsplit(const std::string &doc, const std::string &folder) {
  return bench::RunChild({"tiffsplit", doc, folder + "/x"});
}

template <bench::ChildRun (*Split)(const std::string &, const std::string &)>
void Run(benchmark::State &state, const bench::Shape &shape, const char *name) {
  const std::string doc = bench::Document(shape);
  uint64_t calls = 0;
  for (auto _ : state) {
    const std::string folder = FreshFolder(name);
    const bench::ChildRun run = Split(doc, folder);
    if (!run.ok) {
      state.SkipWithError("the split failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    calls = run.io.readCalls + run.io.writeCalls;
  }
  state.counters["calls_per_page"] = double(calls) / shape.pages;
  std::filesystem::remove_all(bench::Folder() + "/kemtiffn-bench-split-" + name);
}

void BM_Kem_Split200(benchmark::State &s) { Run<Kemtiff>(s, kSmall, "kem"); }
void BM_Tiffsplit_Split200(benchmark::State &s) { Run<Tiffsplit>(s, kSmall, "tiffsplit"); }
void BM_Kem_Split10000(benchmark::State &s) { Run<Kemtiff>(s, kLarge, "kem"); }
void BM_Tiffsplit_Split10000(benchmark::State &s) { Run<Tiffsplit>(s, kLarge, "tiffsplit"); }

BENCHMARK(BM_Kem_Split200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_Tiffsplit_Split200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_Kem_Split10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Tiffsplit_Split10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"one document per page, 200 pages: tiffsplit / kemtiff copy",
                                "BM_Tiffsplit_Split200", "BM_Kem_Split200", "ms"},
                               {"one document per page, 10,000 pages: tiffsplit / kemtiff copy",
                                "BM_Tiffsplit_Split10000", "BM_Kem_Split10000", "ms"}});
}
