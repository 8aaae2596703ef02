// Counting the pages of long documents: KemTiffDocPageCount against libtiff's
// TIFFNumberOfDirectories on the same files, in the same run.
//
// Two shapes: 100,000 pages with small strips (directories close together),
// and 20,000 pages with 50 KB strips (every directory on its own stretch of
// the file). After the timed loop one more count is made to find the system
// calls it costs: read calls per page from /proc/self/io (the library reads
// with pread; libtiff maps the file and takes page faults instead, counted
// as faults per page).
//
// These counts run in this process, one after another, with whatever the
// earlier cases left in it (allocator, file system caches of the process).
// The Fresh cases count 1,000, 10,000 and 100,000 dense pages in a new
// process each time (bench_page_count_reader), as a user's program meets a
// document: process start-up is part of both sides of those ratios.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

using bench::Document;
using bench::Shape;

const Shape kDense{"dense", bench::Sized("KEMTIFFN_BENCH_DENSE_PAGES", 100000), 256};
const Shape kSparse{"sparse", bench::Sized("KEMTIFFN_BENCH_SPARSE_PAGES", 20000), 50 * 1024};

long MinorFaults() {
  struct rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

int32_t KemCount(const std::string &path) {
  KemTiffDoc doc = bench::OpenReadOnly(path);
  if (doc == 0) return -1;
  int32_t count = KemTiffDocPageCount(doc);
  KemTiffFree(doc);
  return count;
}

int LibtiffCount(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return -1;
  int count = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return count;
}

template <int32_t (*Count)(const std::string &)> void Run(benchmark::State &state, const Shape &shape) {
  const std::string path = Document(shape);
  for (auto _ : state) {
    int32_t count = Count(path);
    if (count != int32_t(shape.pages)) {
      state.SkipWithError("wrong page count");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
  const bench::ProcessIo before = bench::IoOf();
  const long faults = MinorFaults();
  Count(path);
  const bench::ProcessIo calls = bench::IoOf() - before;
  state.counters["pages"] = shape.pages;
  state.counters["syscalls_per_page"] = double(calls.readCalls + calls.writeCalls) / shape.pages;
  state.counters["faults_per_page"] = double(MinorFaults() - faults) / shape.pages;
}

int32_t LibtiffCount32(const std::string &path) { return LibtiffCount(path); }

void BM_Kem_Dense(benchmark::State &s) { Run<KemCount>(s, kDense); }
void BM_Libtiff_Dense(benchmark::State &s) { Run<LibtiffCount32>(s, kDense); }
void BM_Kem_Sparse(benchmark::State &s) { Run<KemCount>(s, kSparse); }
void BM_Libtiff_Sparse(benchmark::State &s) { Run<LibtiffCount32>(s, kSparse); }

// The reader lives next to this program.
std::string ReaderPath() { return bench::SiblingProgram("bench_page_count_reader"); }

const Shape kFresh[] = {{"dense1k", bench::Sized("KEMTIFFN_BENCH_FRESH_SMALL_PAGES", 1000), 256},
                        {"dense10k", bench::Sized("KEMTIFFN_BENCH_FRESH_MEDIUM_PAGES", 10000), 256},
                        kDense};

void RunFresh(benchmark::State &state, const char *reader) {
  const Shape &shape = kFresh[state.range(0)];
  const std::string path = Document(shape);
  const std::string program = ReaderPath();
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChild({program, reader, path, std::to_string(shape.pages)});
    if (!run.ok) {
      state.SkipWithError("the reader failed or miscounted");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["pages"] = shape.pages;
}

void BM_Kem_Fresh(benchmark::State &s) { RunFresh(s, "kem"); }
void BM_Libtiff_Fresh(benchmark::State &s) { RunFresh(s, "libtiff"); }

BENCHMARK(BM_Kem_Dense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Dense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_Sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_Fresh)->ArgName("shape")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Fresh)->ArgName("shape")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"Dense   libtiff / libkemtiffn", "BM_Libtiff_Dense", "BM_Kem_Dense", "ms"},
       {"Sparse  libtiff / libkemtiffn", "BM_Libtiff_Sparse", "BM_Kem_Sparse", "ms"}});
}
