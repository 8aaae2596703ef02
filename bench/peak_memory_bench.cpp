// Peak memory of a host reading all pages of a 1 GiB document (256 pages of
// four 1 MiB strips) with a 64 KiB buffer: bench_peak_memory_reader, a
// program linking only the library, runs as a child process, and its peak
// resident set (getrusage of the child: the whole process, libraries and
// stack included) is the figure. The page cache holding the file is not
// part of it. KEMTIFFN_BENCH_GIB_PAGES shrinks the document.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"

namespace {

const bench::Shape kShape{"gib", bench::Sized("KEMTIFFN_BENCH_GIB_PAGES", 256), 1 << 20, 4};

// The reader lives next to this program.
std::string ReaderPath() {
  char self[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? size_t(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "bench_peak_memory_reader";
}

void BM_Kem_PeakMemoryReadAll(benchmark::State &state) {
  const std::string path = bench::Document(kShape);
  const std::string reader = ReaderPath();
  uint64_t peak = 0;
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChild({reader, path}, true);
    if (!run.ok) {
      state.SkipWithError("the reader failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    if (run.peakRssBytes > peak) peak = run.peakRssBytes;
  }
  state.counters["peak_rss_MiB"] = double(peak) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * int64_t(kShape.pages) * kShape.stripsPerPage *
                          kShape.stripBytes);
}

BENCHMARK(BM_Kem_PeakMemoryReadAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) { return bench::RunWithRatios(argc, argv, {}); }
