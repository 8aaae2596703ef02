// Appending 10,000 single-strip pages (4 KB strips) to one open document:
// KemTiffPageOpen(MODE_INSERT) + KemTiffPageWrite + KemTiffPageClose against
// libtiff's TIFFWriteRawStrip + TIFFWriteDirectory, in the same run. Each
// repetition writes a new document and times every thousand pages, so that
// the counters show whether a page costs more as the document grows
// (last_over_first: the last thousand's time over the first thousand's).
// KEMTIFFN_BENCH_APPEND_PAGES shrinks it (to a multiple of 10).
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_libtiff_page.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

const uint32_t kPages = bench::Sized("KEMTIFFN_BENCH_APPEND_PAGES", 10000);
const bench::Shape kShape{"append", kPages, 4096};

using Clock = std::chrono::steady_clock;

// Times appendPage over kPages pages, the first and the last tenth apart.
template <typename AppendPage> void TimeAppends(benchmark::State &state, AppendPage appendPage) {
  const uint32_t tenth = kPages / 10;
  double first = 0, last = 0, total = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Clock::time_point mark = start;
    for (uint32_t p = 0; p < kPages; ++p) {
      if (!appendPage()) {
        state.SkipWithError("append failed");
        return;
      }
      if (p + 1 == tenth) first = std::chrono::duration<double>(Clock::now() - start).count();
      if (p + 1 == kPages - tenth) mark = Clock::now();
    }
    const Clock::time_point end = Clock::now();
    last = std::chrono::duration<double>(end - mark).count();
    total = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(total);
  }
  state.counters["pages_per_s"] = kPages / total;
  state.counters["first_tenth_ms"] = first * 1e3;
  state.counters["last_tenth_ms"] = last * 1e3;
  state.counters["last_over_first"] = last / first;
}

std::string PathOf(const char *name) {
  return bench::Folder() + "/kemtiffn-bench-append-" + name + "-" + std::to_string(getpid()) + ".tif";
}

void BM_Kem_Append(benchmark::State &state) {
  const std::string path = PathOf("kem");
  unlink(path.c_str());
  KemTiffDoc doc =
      bench::OpenWithMode(path, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  const std::vector<char> strip(kShape.stripBytes, 0x5A);
  if (doc == 0) state.SkipWithError("cannot create the document");
  else TimeAppends(state, [&] { return bench::AppendPage(doc, kShape, strip); });
  KemTiffFree(doc);
  unlink(path.c_str());
}

void BM_Libtiff_Append(benchmark::State &state) {
  const std::string path = PathOf("libtiff");
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  std::vector<char> strip(kShape.stripBytes, 0x5A);
  const uint32_t width = bench::RowBytes(kShape.stripBytes), rows = kShape.stripBytes / width;
  if (tif == nullptr) {
    state.SkipWithError("cannot create the document");
    return;
  }
  TimeAppends(state, [&] {
    return bench::LibtiffAppendPage(tif, width, rows, strip.data(), tmsize_t(strip.size()));
  });
  TIFFClose(tif);
  unlink(path.c_str());
}

// One document of kPages pages per iteration; every repetition a new one.
BENCHMARK(BM_Kem_Append)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Libtiff_Append)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv, {{"append: libtiff / libkemtiffn", "BM_Libtiff_Append", "BM_Kem_Append", "ms"}});
}
