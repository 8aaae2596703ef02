// How the costs grow with the document, 1,000 to 1,000,000 one-strip pages
// of 256 bytes, beside libtiff's: the page count, reading every page, and
// writing a document of that many pages, each a fresh process
// (bench_page_count_reader_kem and _libtiff) timed from spawn to exit; and the memory a known
// page costs: the count's peak resident set over that of counting a
// one-page document, per page. KEMTIFFN_BENCH_SCALING_DIVISOR divides every
// page count (the CI smoke).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench_document.h"
#include "bench_process.h"

namespace {

const uint32_t kDivisor = bench::Sized("KEMTIFFN_BENCH_SCALING_DIVISOR", 1);
const uint32_t kPages[] = {1000 / kDivisor, 10000 / kDivisor, 100000 / kDivisor,
                           1000000 / kDivisor};

bench::Shape ShapeOf(uint32_t pages) { return {"scaling", pages == 0 ? 1 : pages, 256}; }

bench::ChildRun Reader(const char *who, const char *action, const std::string &path,
                       uint32_t pages) {
  return bench::RunChild({bench::ReaderProgram(who), action, path, std::to_string(pages)});
}

void Count(benchmark::State &state, const char *who, const char *action) {
  const bench::Shape shape = ShapeOf(kPages[state.range(0)]);
  const std::string path = bench::Document(shape);
  const std::string single = bench::Document(ShapeOf(1));
  const bench::ChildRun baseline = Reader(who, action, single, 1);
  bench::ChildRun run;
  for (auto _ : state) {
    run = Reader(who, action, path, shape.pages);
    if (!run.ok) {
      state.SkipWithError("the reader failed or miscounted");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["pages"] = shape.pages;
  if (shape.pages > 1 && baseline.ok && run.peakRssBytes >= baseline.peakRssBytes)
    state.counters["bytes_per_page"] =
        double(run.peakRssBytes - baseline.peakRssBytes) / (shape.pages - 1);
}

void Append(benchmark::State &state, const char *who) {
  const uint32_t pages = ShapeOf(kPages[state.range(0)]).pages;
  const std::string path = bench::Folder() + "/kemtiffn-bench-scaling-append-" + who + ".tif";
  double seconds = 0;
  for (auto _ : state) {
    unlink(path.c_str());
    const bench::ChildRun run = Reader(who, "append", path, pages);
    if (!run.ok) {
      state.SkipWithError("the writer failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    seconds = run.seconds;
  }
  unlink(path.c_str());
  state.counters["pages"] = pages;
  if (seconds > 0) state.counters["pages_per_s"] = pages / seconds;
}

void BM_Kem_ScaleCount(benchmark::State &s) { Count(s, "kem", "count"); }
void BM_Libtiff_ScaleCount(benchmark::State &s) { Count(s, "libtiff", "count"); }
void BM_Kem_ScaleReadAll(benchmark::State &s) { Count(s, "kem", "read"); }
void BM_Libtiff_ScaleReadAll(benchmark::State &s) { Count(s, "libtiff", "read"); }
void BM_Kem_ScaleAppend(benchmark::State &s) { Append(s, "kem"); }
void BM_Libtiff_ScaleAppend(benchmark::State &s) { Append(s, "libtiff"); }

#define SCALING_CASE(name) \
  BENCHMARK(name)->ArgName("size")->DenseRange(0, 3)->UseManualTime()->Iterations(1)->Unit( \
      benchmark::kMillisecond)
SCALING_CASE(BM_Kem_ScaleCount);
SCALING_CASE(BM_Libtiff_ScaleCount);
SCALING_CASE(BM_Kem_ScaleReadAll);
SCALING_CASE(BM_Libtiff_ScaleReadAll);
SCALING_CASE(BM_Kem_ScaleAppend);
SCALING_CASE(BM_Libtiff_ScaleAppend);

} // namespace

BENCHMARK_MAIN();
