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
// The same shapes are also counted on documents written by libtiff
// (TIFFWriteRawStrip + TIFFWriteDirectory, directories after their data) and
// by tifffile (when /usr/bin/python3 or python3 has it; else those cases are
// skipped): the Foreign cases, in this process and fresh.
//
// These counts run in this process, one after another, with whatever the
// earlier cases left in it (allocator, file system caches of the process).
// The Fresh cases count 1,000, 10,000 and 100,000 dense pages in a new
// process each time (bench_page_count_reader_kem or _libtiff, each linking
// only its own side's library), as a user's program meets a
// document: process start-up is part of both sides of those ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_libtiff_page.h"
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

// Counts the document at path until the benchmark has its time, each count
// checked against the pages it was made with.
template <int32_t (*Count)(const std::string &)>
void CountRepeatedly(benchmark::State &state, const std::string &path, uint32_t pages) {
  for (auto _ : state) {
    int32_t count = Count(path);
    if (count != int32_t(pages)) {
      state.SkipWithError("wrong page count");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
}

template <int32_t (*Count)(const std::string &)> void Run(benchmark::State &state, const Shape &shape) {
  const std::string path = Document(shape);
  CountRepeatedly<Count>(state, path, shape.pages);
  const bench::ProcessIo before = bench::IoOf();
  const long faults = MinorFaults();
  Count(path);
  const bench::ProcessIo calls = bench::IoOf() - before;
  state.counters["pages"] = shape.pages;
  state.counters["syscalls_per_page"] = double(calls.readCalls + calls.writeCalls) / shape.pages;
  state.counters["faults_per_page"] = double(MinorFaults() - faults) / shape.pages;
}

int32_t LibtiffCount32(const std::string &path) { return LibtiffCount(path); }

// The writers of the Foreign cases' documents (this library's are Document's).
enum Writer { kByLibtiff = 1, kByTifffile = 2 };

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The document of the shape as writer wrote it (written once a run, under
// another name and renamed when complete); empty when it cannot be written.
std::string ForeignDocument(int writer, const Shape &shape) {
  const std::string path = bench::Folder() + "/kemtiffn-bench-" +
                           (writer == kByLibtiff ? "libtiff-" : "tifffile-") + shape.name + "-" +
                           std::to_string(shape.pages) + ".tif";
  if (Exists(path)) return path;
  const std::string part = path + ".part";
  const uint32_t width = bench::RowBytes(shape.stripBytes), rows = shape.stripBytes / width;
  bool ok = false;
  if (writer == kByLibtiff) {
    TIFF *tif = TIFFOpen(part.c_str(), "w");
    std::vector<char> strip(shape.stripBytes, 0x5A);
    ok = tif != nullptr;
    for (uint32_t p = 0; ok && p < shape.pages; ++p)
      ok = bench::LibtiffAppendPage(tif, width, rows, strip.data(), tmsize_t(strip.size()));
    if (tif != nullptr) TIFFClose(tif);
  } else {
    const std::string script =
        "import sys, numpy, tifffile\n"
        "a = numpy.full((" + std::to_string(rows) + ", " + std::to_string(width) +
        "), 90, numpy.uint8)\n"
        "with tifffile.TiffWriter(sys.argv[1]) as w:\n"
        "    for _ in range(" + std::to_string(shape.pages) + "):\n"
        "        w.write(a, contiguous=False, metadata=None)\n";
    for (const char *python : {"/usr/bin/python3", "python3"}) {
      if (bench::RunChild({"/bin/sh", "-c", std::string(python) + " -c \"$0\" \"$1\"", script, part}).ok) {
        ok = true;
        break;
      }
    }
  }
  if (!ok || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return "";
  }
  return path;
}

// Foreign cases: range(0) the writer, range(1) the shape (0 dense, 1 sparse).
template <int32_t (*Count)(const std::string &)> void RunForeign(benchmark::State &state) {
  const Shape &shape = state.range(1) == 0 ? kDense : kSparse;
  const std::string path = ForeignDocument(int(state.range(0)), shape);
  if (path.empty()) {
    state.SkipWithError("the writer is missing");
    return;
  }
  CountRepeatedly<Count>(state, path, shape.pages);
  state.counters["pages"] = shape.pages;
}

void BM_Kem_Dense(benchmark::State &s) { Run<KemCount>(s, kDense); }
void BM_Libtiff_Dense(benchmark::State &s) { Run<LibtiffCount32>(s, kDense); }
void BM_Kem_Sparse(benchmark::State &s) { Run<KemCount>(s, kSparse); }
void BM_Libtiff_Sparse(benchmark::State &s) { Run<LibtiffCount32>(s, kSparse); }

// The reads alone, with no library: what a reader that reads the file (and
// does not map it) cannot go below. Each directory's own bytes (entry count,
// entries, next link) of one of this library's documents, little-endian
// classic, found before the timing.
uint32_t Le32(const uint8_t *bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

std::vector<std::pair<off_t, size_t>> DirectorySpans(const std::string &path, uint32_t pages) {
  std::vector<std::pair<off_t, size_t>> spans;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint8_t bytes[4] = {};
  uint32_t at = 0;
  if (fd >= 0 && pread(fd, bytes, 4, 4) == 4) at = Le32(bytes);
  while (fd >= 0 && at != 0 && spans.size() < pages && pread(fd, bytes, 2, at) == 2) {
    const size_t entries = bytes[0] | bytes[1] << 8;
    if (pread(fd, bytes, 4, off_t(at + 2 + 12 * entries)) != 4) break;
    spans.emplace_back(off_t(at), 2 + 12 * entries + 4);
    at = Le32(bytes);
  }
  if (fd >= 0) close(fd);
  return spans;
}

// Sparse: a pread of each directory's bytes, in chain order. Dense: the
// directories lie in every block, so the whole file in 64 KiB preads.
void BM_Floor_Sparse(benchmark::State &state) {
  const std::string path = Document(kSparse);
  const auto spans = DirectorySpans(path, kSparse.pages);
  if (spans.size() != kSparse.pages) {
    state.SkipWithError("the document's directories were not found");
    return;
  }
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (const auto &span : spans) benchmark::DoNotOptimize(pread(fd, buffer.data(), span.second, span.first));
    close(fd);
  }
}

void BM_Floor_Dense(benchmark::State &state) {
  const std::string path = Document(kDense);
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    off_t at = 0;
    for (ssize_t got; (got = pread(fd, buffer.data(), buffer.size(), at)) > 0;) at += got;
    close(fd);
    benchmark::DoNotOptimize(at);
  }
}

// The last, a one-page document, is the start-up alone: a host of each
// library loading it, opening a document and exiting.
const Shape kFresh[] = {{"dense1k", bench::Sized("KEMTIFFN_BENCH_FRESH_SMALL_PAGES", 1000), 256},
                        {"dense10k", bench::Sized("KEMTIFFN_BENCH_FRESH_MEDIUM_PAGES", 10000), 256},
                        kDense, {"dense1", 1, 256}};

// Counts the document at path in a fresh process per iteration.
void CountFresh(benchmark::State &state, const char *reader, const Shape &shape,
                const std::string &path) {
  const std::string program = bench::ReaderProgram(reader);
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChild({program, path, std::to_string(shape.pages)});
    if (!run.ok) {
      state.SkipWithError("the reader failed or miscounted");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
  state.counters["pages"] = shape.pages;
}

void RunFresh(benchmark::State &state, const char *reader) {
  const Shape &shape = kFresh[state.range(0)];
  CountFresh(state, reader, shape, Document(shape));
}

void BM_Kem_Fresh(benchmark::State &s) { RunFresh(s, "kem"); }
void BM_Libtiff_Fresh(benchmark::State &s) { RunFresh(s, "libtiff"); }
void BM_Kem_Foreign(benchmark::State &s) { RunForeign<KemCount>(s); }
void BM_Libtiff_Foreign(benchmark::State &s) { RunForeign<LibtiffCount32>(s); }

// Fresh processes on a foreign writer's dense documents: range(0) the
// writer, range(1) the shape of kFresh.
void RunForeignFresh(benchmark::State &state, const char *reader) {
  const Shape &shape = kFresh[state.range(1)];
  const std::string path = ForeignDocument(int(state.range(0)), shape);
  if (path.empty()) {
    state.SkipWithError("the writer is missing");
    return;
  }
  CountFresh(state, reader, shape, path);
}

void BM_Kem_ForeignFresh(benchmark::State &s) { RunForeignFresh(s, "kem"); }
void BM_Libtiff_ForeignFresh(benchmark::State &s) { RunForeignFresh(s, "libtiff"); }

BENCHMARK(BM_Kem_Dense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Dense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_Sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Dense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_Fresh)->ArgName("shape")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Fresh)->ArgName("shape")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_Foreign)->ArgNames({"writer", "shape"})->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_Foreign)->ArgNames({"writer", "shape"})->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_ForeignFresh)->ArgNames({"writer", "shape"})->ArgsProduct({{1, 2}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_ForeignFresh)->ArgNames({"writer", "shape"})->ArgsProduct({{1, 2}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  std::vector<bench::Ratio> ratios = {
      {"Dense   libtiff / libkemtiffn", "BM_Libtiff_Dense", "BM_Kem_Dense", "ms"},
      {"Sparse  libtiff / libkemtiffn", "BM_Libtiff_Sparse", "BM_Kem_Sparse", "ms"}};
  const char *fresh[] = {"1k", "10k", "100k"};
  for (int s = 0; s < 3; ++s) {
    const std::string args = "/shape:" + std::to_string(s);
    ratios.push_back({std::string("Fresh ") + fresh[s] + " libtiff / libkemtiffn",
                      "BM_Libtiff_Fresh" + args,
                      "BM_Kem_Fresh" + args, "ms"});
  }
  for (int w = 1; w <= 2; ++w) {
    const std::string by = w == kByLibtiff ? "libtiff's" : "tifffile's";
    for (int s = 0; s < 2; ++s) {
      const std::string args = "/writer:" + std::to_string(w) + "/shape:" + std::to_string(s);
      ratios.push_back({(s == 0 ? "Dense  of " : "Sparse of ") + by + " libtiff / libkemtiffn",
                        "BM_Libtiff_Foreign" + args, "BM_Kem_Foreign" + args, "ms"});
    }
    for (int s = 0; s < 3; ++s) {
      const std::string args = "/writer:" + std::to_string(w) + "/shape:" + std::to_string(s);
      ratios.push_back({std::string("Fresh ") + fresh[s] + " of " + by + " libtiff / libkemtiffn",
                        "BM_Libtiff_ForeignFresh" + args,
                        "BM_Kem_ForeignFresh" + args, "ms"});
    }
  }
  return bench::RunWithRatios(argc, argv, std::move(ratios));
}
