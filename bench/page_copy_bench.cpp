// Copying a whole document, page by page without decoding: `kemtiff copy DOC
// OUT` against `tiffcp -c none DOC OUT` and against `cp DOC OUT` (the floor:
// no page structure at all), each run as a process, as a user runs them, on
// 1 GiB of 4 MiB one-strip pages and on 5,000 small pages. The output is
// removed between iterations, untimed. KEMTIFFN_BENCH_COPY_LARGE_PAGES and
// KEMTIFFN_BENCH_COPY_SMALL_PAGES shrink the documents (the CI smoke).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"

namespace {

const bench::Shape kLarge{"copy", bench::Sized("KEMTIFFN_BENCH_COPY_LARGE_PAGES", 256), 4u << 20};
const bench::Shape kSmall{"copy", bench::Sized("KEMTIFFN_BENCH_COPY_SMALL_PAGES", 5000), 1024};

std::string Output(const char *name) {
  return bench::Folder() + "/kemtiffn-bench-copy-out-" + name + "-" + std::to_string(getpid()) +
         ".tif";
}

bench::ChildRun Kemtiff(const std::string &doc, const std::string &out) {
  return bench::RunChild({KEMTIFF_TOOL, "copy", doc, out});
}
bench::ChildRun Tiffcp(const std::string &doc, const std::string &out) {
  return bench::RunChild({"tiffcp", "-c", "none", doc, out});
}
bench::ChildRun Cp(const std::string &doc, const std::string &out) {
  return bench::RunChild({"cp", doc, out});
}

template <bench::ChildRun (*Copy)(const std::string &, const std::string &)>
void Run(benchmark::State &state, const bench::Shape &shape, const char *name) {
  const std::string doc = bench::Document(shape);
  const std::string out = Output(name);
  bench::ProcessIo io;
  for (auto _ : state) {
    unlink(out.c_str());
    const bench::ChildRun run = Copy(doc, out);
    if (!run.ok) {
      state.SkipWithError("the copy failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    io = run.io;
  }
  unlink(out.c_str());
  state.counters["calls"] = double(io.readCalls + io.writeCalls);
  state.SetBytesProcessed(int64_t(state.iterations()) * shape.pages * shape.stripBytes);
}

// No library and no process: the document's bytes copied by copy_file_range
// in 4 MiB pieces, to the same offsets (as cp copies) or to offsets shift
// bytes further on, as a copy that lays the file out anew meets them (the
// page cache's large folios only line up when the offsets agree).
void CopyRange(benchmark::State &state, int64_t shift) {
  const std::string doc = bench::Document(kLarge);
  const std::string out = Output(shift == 0 ? "same" : "shifted");
  for (auto _ : state) {
    state.PauseTiming();
    unlink(out.c_str());
    state.ResumeTiming();
    const int in = open(doc.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    loff_t from = 0, at = shift;
    bool ok = in >= 0 && to >= 0;
    for (ssize_t got; ok && (got = copy_file_range(in, &from, to, &at, kLarge.stripBytes, 0)) != 0;)
      ok = got > 0;
    if (in >= 0) close(in);
    if (to >= 0) close(to);
    if (!ok) {
      state.SkipWithError("copy_file_range failed");
      break;
    }
  }
  unlink(out.c_str());
}

void BM_Kem_CopyLarge(benchmark::State &s) { Run<Kemtiff>(s, kLarge, "kem"); }
void BM_RangeCopy_SameOffsets(benchmark::State &s) { CopyRange(s, 0); }
void BM_RangeCopy_ShiftedOffsets(benchmark::State &s) { CopyRange(s, 4096); }
void BM_Tiffcp_CopyLarge(benchmark::State &s) { Run<Tiffcp>(s, kLarge, "tiffcp"); }
void BM_Cp_CopyLarge(benchmark::State &s) { Run<Cp>(s, kLarge, "cp"); }
void BM_Kem_CopySmall(benchmark::State &s) { Run<Kemtiff>(s, kSmall, "kem"); }
void BM_Tiffcp_CopySmall(benchmark::State &s) { Run<Tiffcp>(s, kSmall, "tiffcp"); }

BENCHMARK(BM_Kem_CopyLarge)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Tiffcp_CopyLarge)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Cp_CopyLarge)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_RangeCopy_SameOffsets)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RangeCopy_ShiftedOffsets)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Kem_CopySmall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Tiffcp_CopySmall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"copy 1 GiB of 4 MiB pages: tiffcp -c none / kemtiff copy", "BM_Tiffcp_CopyLarge",
        "BM_Kem_CopyLarge", "ms"},
       {"copy 1 GiB of 4 MiB pages: cp / kemtiff copy", "BM_Cp_CopyLarge", "BM_Kem_CopyLarge", "ms"},
       {"copy 5,000 small pages: tiffcp -c none / kemtiff copy", "BM_Tiffcp_CopySmall",
        "BM_Kem_CopySmall", "ms"}});
}
