// Deleting page 1, and moving the last page to the front, of a 1 GiB document
// of 256 pages (four 1 MiB strips a page): KemTiffDocPageDelete and
// KemTiffDocPageMove, each from a fresh open of the document and counting
// the bytes the process writes (/proc/self/io), against tiffcp writing the
// document again without page 1, or with the last page first, in the same
// run. The library's change is undone after each iteration (not timed).
// KEMTIFFN_BENCH_GIB_PAGES shrinks the document.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

const bench::Shape kShape{"move", bench::Sized("KEMTIFFN_BENCH_GIB_PAGES", 256), 1 << 20, 4};
const int32_t kPages = int32_t(kShape.pages);

// Runs change on a fresh read-write open of the document, timed, then undo,
// untimed; once more after the timed loop to count the bytes written.
template <typename Change, typename Undo>
void TimeChange(benchmark::State &state, Change change, Undo undo) {
  const std::string path = bench::Document(kShape);
  auto once = [&] {
    KemTiffDoc doc = bench::OpenReadWrite(path);
    const bool ok = doc != 0 && change(doc);
    KemTiffFree(doc);
    return ok;
  };
  for (auto _ : state) {
    const bool ok = once();
    state.PauseTiming();
    if (!ok || !undo(path)) {
      state.SkipWithError("change or undo failed");
      return;
    }
    state.ResumeTiming();
  }
  const bench::ProcessIo before = bench::IoOf();
  const bool ok = once();
  state.counters["bytes_written"] = double((bench::IoOf() - before).bytesWritten);
  if (!ok || !undo(path)) state.SkipWithError("change or undo failed");
}

// The 8-byte header as it was, put back after page 1 was deleted.
bool PutHeaderBack(const std::string &path, const char (&header)[8]) {
  int fd = open(path.c_str(), O_WRONLY);
  const bool ok = fd >= 0 && pwrite(fd, header, 8, 0) == 8;
  if (fd >= 0) close(fd);
  return ok;
}

void BM_Kem_DeletePage1(benchmark::State &state) {
  const std::string path = bench::Document(kShape);
  char header[8] = {};
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, header, 8, 0) != 8) state.SkipWithError("cannot read the header");
  if (fd >= 0) close(fd);
  TimeChange(
      state, [](KemTiffDoc doc) { return KemTiffDocPageDelete(doc, 1, 1) == 0; },
      [&](const std::string &p) { return PutHeaderBack(p, header); });
}

void BM_Kem_MoveLastToFront(benchmark::State &state) {
  TimeChange(
      state,
      [](KemTiffDoc doc) {
        return KemTiffDocPageCount(doc) == kPages && KemTiffDocPageMove(doc, kPages, kPages, 1) == 0;
      },
      [](const std::string &p) {
        KemTiffDoc doc = bench::OpenReadWrite(p);
        const bool ok = KemTiffDocPageCount(doc) == kPages &&
                        KemTiffDocPageMove(doc, 1, 1, kPages + 1) == 0;
        KemTiffFree(doc);
        return ok;
      });
}

// tiffcp copying the given directories (0-based, in that order) to a new file.
void Tiffcp(benchmark::State &state, const std::vector<int32_t> &directories) {
  const std::string path = bench::Document(kShape);
  const std::string out = bench::Folder() + "/kemtiffn-bench-tiffcp-" + std::to_string(getpid()) + ".tif";
  std::string input = path;
  for (int32_t d : directories) input.append(1, ',').append(std::to_string(d));
  uint64_t written = 0;
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChild({"tiffcp", input, out});
    unlink(out.c_str());
    if (!run.ok) {
      state.SkipWithError("tiffcp failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    written += run.io.bytesWritten;
  }
  state.counters["bytes_written"] =
      benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
}

void BM_Tiffcp_DeletePage1(benchmark::State &state) {
  std::vector<int32_t> directories;
  for (int32_t d = 1; d < kPages; ++d) directories.push_back(d);
  Tiffcp(state, directories);
}

void BM_Tiffcp_MoveLastToFront(benchmark::State &state) {
  std::vector<int32_t> directories{kPages - 1};
  for (int32_t d = 0; d + 1 < kPages; ++d) directories.push_back(d);
  Tiffcp(state, directories);
}

BENCHMARK(BM_Kem_DeletePage1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Kem_MoveLastToFront)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Tiffcp_DeletePage1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Tiffcp_MoveLastToFront)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"delete page 1: tiffcp / libkemtiffn", "BM_Tiffcp_DeletePage1", "BM_Kem_DeletePage1", "us"},
       {"move last page to front: tiffcp / libkemtiffn", "BM_Tiffcp_MoveLastToFront",
        "BM_Kem_MoveLastToFront", "us"}});
}
