// BigTIFF beside classic TIFF: counting the pages of a 100,000-page
// document, reading every page's data, and appending 10,000 pages, this
// library against libtiff on the same files in the same run. The classic
// cases of the same shapes stand beside them, so that the BigTIFF ratios can
// be compared with the classic ones. KEMTIFFN_BENCH_BIGTIFF_PAGES and
// KEMTIFFN_BENCH_APPEND_PAGES shrink the documents.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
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

// Set during static initialisation, before main runs. kDense and kAppend below copy these counts,
// so the counts must stay defined above them. Sized parses with strtoul, so a value that does not
// start with a number gives 0 pages.
const uint32_t kPages = bench::Sized("KEMTIFFN_BENCH_BIGTIFF_PAGES", 100000);
const uint32_t kAppendPages = bench::Sized("KEMTIFFN_BENCH_APPEND_PAGES", 10000);
// RowBytes gives both shapes 64-byte rows: a dense page is 64 x 4 pixels (256 / 64), an append
// page 64 x 64 (4096 / 64).
const bench::Shape kDense{"bigtiff-dense", kPages, 256};
const bench::Shape kAppend{"bigtiff-append", kAppendPages, 4096};

// The dense document of this run in the given format, written once.
std::string Dense(bool big) {
  // The format and the page count are in the name, so the two formats never share a file and a
  // shrunken run does not pick up a full-size one.
  const std::string path =
      bench::Folder() + "/kemtiffn-bench-" + (big ? "big" : "classic") + "-" + std::to_string(kPages) + ".tif";
  struct stat st;
  // Whatever stands at path is taken as complete, so path may only come into being through the
  // rename below.
  if (stat(path.c_str(), &st) == 0) return path;
  const std::string part = path + ".part";
  unlink(part.c_str());
  KemTiffDoc doc = bench::CreateDocument(part, big);
  std::vector<char> strip(kDense.stripBytes, 0x21);
  bool ok = doc != 0;
  for (uint32_t p = 0; ok && p < kPages; ++p) ok = bench::AppendPage(doc, kDense, strip);
  // The document is closed before the rename, so the final name never belongs to a file still
  // being written.
  KemTiffFree(doc);
  // A failure ends the whole program, not just this case, since the other dense cases need the
  // same document.
  if (!ok || rename(part.c_str(), path.c_str()) != 0) std::exit(1);
  return path;
}

void KemCount(benchmark::State &state, bool big) {
  // Called before the loop, so the case that happens to write the document does not count that in
  // its time.
  const std::string path = Dense(big);
  for (auto _ : state) {
    // Opened afresh in each iteration, so the time covers open, count and close, and no count is
    // carried over from an earlier handle.
    KemTiffDoc doc = bench::OpenReadOnly(path);
    const int32_t count = KemTiffDocPageCount(doc);
    KemTiffFree(doc);
    if (count != int32_t(kPages)) state.SkipWithError("wrong page count");
  }
}

void LibtiffCount(benchmark::State &state, bool big) {
  const std::string path = Dense(big);
  for (auto _ : state) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    // A failed open becomes -1, which the page count check below reports like a wrong count.
    const int count = tif == nullptr ? -1 : TIFFNumberOfDirectories(tif);
    if (tif != nullptr) TIFFClose(tif);
    if (count != int(kPages)) state.SkipWithError("wrong page count");
  }
}

void KemReadAll(benchmark::State &state, bool big) {
  const std::string path = Dense(big);
  std::vector<char> buffer(1 << 16);
  // The -1 that ReadAllPages returns on failure also fails this comparison. The full size expects
  // 100,000 x 256 = 25,600,000 bytes; the cast makes the product 64-bit.
  for (auto _ : state)
    if (bench::ReadAllPages(path, buffer) != int64_t(kPages) * kDense.stripBytes)
      state.SkipWithError("wrong byte count");
}

void LibtiffReadAll(benchmark::State &state, bool big) {
  const std::string path = Dense(big);
  // TIFFReadRawStrip delivers no more than the buffer holds, so the buffer must be at least
  // kDense.stripBytes long or the total falls short.
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    int64_t bytes = 0;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) break;
    // TIFFOpen has already read the first directory, so its strips are read before
    // TIFFReadDirectory moves on.
    do {
      for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadRawStrip(tif, s, buffer.data(), tmsize_t(buffer.size()));
        // A failed read returns -1 and is added as 0, so it shows up as a short total after the
        // loop.
        bytes += got > 0 ? got : 0;
      }
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
    if (bytes != int64_t(kPages) * kDense.stripBytes) state.SkipWithError("wrong byte count");
  }
}

using Clock = std::chrono::steady_clock;

void KemAppend(benchmark::State &state, bool big) {
  const std::string path = bench::Folder() + "/kemtiffn-bench-append-kem-" + std::to_string(getpid());
  const std::vector<char> strip(kAppend.stripBytes, 0x5A);
  for (auto _ : state) {
    // Removing the old file stays outside the timed span, which starts on the next line.
    unlink(path.c_str());
    const Clock::time_point start = Clock::now();
    KemTiffDoc doc = bench::CreateDocument(path, big);
    bool ok = doc != 0;
    for (uint32_t p = 0; ok && p < kAppendPages; ++p) ok = bench::AppendPage(doc, kAppend, strip);
    // Closing falls inside the timed span, so work left until then is counted; LibtiffAppend times
    // its TIFFClose likewise.
    KemTiffFree(doc);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) state.SkipWithError("append failed");
  }
  unlink(path.c_str());
}

void LibtiffAppend(benchmark::State &state, bool big) {
  const std::string path = bench::Folder() + "/kemtiffn-bench-append-libtiff-" + std::to_string(getpid());
  std::vector<char> strip(kAppend.stripBytes, 0x5A);
  // The same width and rows that DescribePage derives for KemAppend, so both sides write pages of
  // equal size.
  const uint32_t width = bench::RowBytes(kAppend.stripBytes), rows = kAppend.stripBytes / width;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    // Mode "w8" makes libtiff write BigTIFF, "w" classic. Both truncate an existing file, so no
    // unlink is needed first.
    TIFF *tif = TIFFOpen(path.c_str(), big ? "w8" : "w");
    bool ok = tif != nullptr;
    for (uint32_t p = 0; ok && p < kAppendPages; ++p)
      ok = bench::LibtiffAppendPage(tif, width, rows, strip.data(), tmsize_t(strip.size()));
    if (tif != nullptr) TIFFClose(tif);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) state.SkipWithError("append failed");
  }
  unlink(path.c_str());
}

BENCHMARK_CAPTURE(KemCount, Big, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibtiffCount, Big, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KemCount, Classic, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibtiffCount, Classic, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KemReadAll, Big, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibtiffReadAll, Big, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KemReadAll, Classic, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibtiffReadAll, Classic, false)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is already a whole document of kAppendPages pages. Manual time takes the span the
// function measured itself, leaving out the unlink.
BENCHMARK_CAPTURE(KemAppend, Big, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(LibtiffAppend, Big, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(KemAppend, Classic, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(LibtiffAppend, Classic, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  // Each name must match its registration as function/capture; a pair with an unmatched or
  // filtered-out name prints no line. The libtiff time is divided by this library's, so 120 ms
  // against 40 ms prints 3.00, and above 1 means this library was faster.
  return bench::RunWithRatios(
      argc, argv,
      {{"BigTIFF page count: libtiff / libkemtiffn", "LibtiffCount/Big", "KemCount/Big", "ms"},
       {"classic page count: libtiff / libkemtiffn", "LibtiffCount/Classic", "KemCount/Classic", "ms"},
       {"BigTIFF read all: libtiff / libkemtiffn", "LibtiffReadAll/Big", "KemReadAll/Big", "ms"},
       {"classic read all: libtiff / libkemtiffn", "LibtiffReadAll/Classic", "KemReadAll/Classic", "ms"},
       {"BigTIFF append: libtiff / libkemtiffn", "LibtiffAppend/Big", "KemAppend/Big", "ms"},
       {"classic append: libtiff / libkemtiffn", "LibtiffAppend/Classic", "KemAppend/Classic", "ms"}});
}
