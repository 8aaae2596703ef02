// Reading long documents page by page: every page of a 100,000-page document
// read front to back after asking the page count (page open, the strip, page
// close), against libtiff's TIFFReadDirectory + TIFFReadRawStrip walk of the
// same file in the same run; and one page open with 1,000 and with 100,000
// pages known, which should cost the same; and page N opened again and again
// with every page known, for N from 1 to the last page, against libtiff's
// TIFFSetDirectory(N - 1) on the same file.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

const bench::Shape kLong{"dense", bench::Sized("KEMTIFFN_BENCH_DENSE_PAGES", 100000), 256};
const bench::Shape kShort{"dense", std::min(1000u, kLong.pages), 256};

void BM_Kem_ReadEveryPage(benchmark::State &state) {
  const std::string path = bench::Document(kLong);
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    if (bench::ReadAllPages(path, buffer) != int64_t(kLong.pages) * kLong.stripBytes) {
      state.SkipWithError("pages or bytes missing");
      break;
    }
  }
  state.counters["pages"] = kLong.pages;
}

void BM_Libtiff_ReadEveryPage(benchmark::State &state) {
  const std::string path = bench::Document(kLong);
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    int64_t pages = 0, bytes = 0;
    if (tif != nullptr) {
      do {
        tmsize_t got = TIFFReadRawStrip(tif, 0, buffer.data(), tmsize_t(buffer.size()));
        bytes += got > 0 ? got : 0;
        ++pages;
      } while (TIFFReadDirectory(tif) == 1);
      TIFFClose(tif);
    }
    if (pages != kLong.pages || bytes != int64_t(kLong.pages) * kLong.stripBytes) {
      state.SkipWithError("pages or bytes missing");
      break;
    }
  }
  state.counters["pages"] = kLong.pages;
}

// One page open and close, cycling over the first 1,000 pages, with every
// page of the document known.
void PageOpenWithKnown(benchmark::State &state, const bench::Shape &shape) {
  const std::string path = bench::Document(shape);
  KemTiffDoc doc = bench::OpenReadOnly(path);
  if (doc == 0 || KemTiffDocPageCount(doc) != int32_t(shape.pages)) {
    state.SkipWithError("document not readable");
    KemTiffFree(doc);
    return;
  }
  int32_t p = 0;
  for (auto _ : state) {
    KemTiffPage page = 0;
    p = p % int32_t(kShort.pages) + 1;
    if (KemTiffPageOpen(doc, &page, p, MODE_READ) != 0 || KemTiffPageClose(page) != 0) {
      state.SkipWithError("page open failed");
      break;
    }
  }
  KemTiffFree(doc);
  state.counters["known"] = shape.pages;
}

void BM_Kem_PageOpen_1000Known(benchmark::State &state) { PageOpenWithKnown(state, kShort); }
void BM_Kem_PageOpen_100000Known(benchmark::State &state) { PageOpenWithKnown(state, kLong); }

// The page of state.range(0) as a fraction of the document: 0 the first page,
// 1000 the last.
int32_t PageAt(benchmark::State &state) {
  return std::max<int32_t>(1, int32_t(int64_t(kLong.pages) * state.range(0) / 1000));
}

// Iteration i opens one of the eight pages ending at page n (starting at page
// 1 near the front), so that neither library answers from the directory it
// has just read.
int32_t PageNear(int32_t n, uint64_t i) {
  const int32_t first = std::max(1, std::min(n, int32_t(kLong.pages)) - 7);
  return first + int32_t(i % std::min(8u, kLong.pages));
}

void BM_Kem_OpenPageN(benchmark::State &state) {
  const std::string path = bench::Document(kLong);
  KemTiffDoc doc = bench::OpenReadOnly(path);
  const int32_t n = PageAt(state);
  if (doc == 0 || KemTiffDocPageCount(doc) != int32_t(kLong.pages)) {
    state.SkipWithError("document not readable");
    KemTiffFree(doc);
    return;
  }
  uint64_t i = 0;
  for (auto _ : state) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, PageNear(n, i++), MODE_READ) != 0 ||
        KemTiffPageClose(page) != 0) {
      state.SkipWithError("page open failed");
      break;
    }
  }
  KemTiffFree(doc);
  state.counters["page"] = n;
}

void BM_Libtiff_OpenPageN(benchmark::State &state) {
  const std::string path = bench::Document(kLong);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  const int32_t n = PageAt(state);
  if (tif == nullptr || TIFFNumberOfDirectories(tif) != kLong.pages) {
    state.SkipWithError("document not readable");
    if (tif != nullptr) TIFFClose(tif);
    return;
  }
  uint64_t i = 0;
  for (auto _ : state) {
    if (TIFFSetDirectory(tif, tdir_t(PageNear(n, i++) - 1)) != 1) {
      state.SkipWithError("TIFFSetDirectory failed");
      break;
    }
  }
  TIFFClose(tif);
  state.counters["page"] = n;
}

BENCHMARK(BM_Kem_ReadEveryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_ReadEveryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_PageOpen_1000Known)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kem_PageOpen_100000Known)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kem_OpenPageN)->ArgName("permille")->Arg(0)->Arg(10)->Arg(500)->Arg(1000);
BENCHMARK(BM_Libtiff_OpenPageN)->ArgName("permille")->Arg(0)->Arg(10)->Arg(500)->Arg(1000);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"read every page: libtiff / libkemtiffn", "BM_Libtiff_ReadEveryPage", "BM_Kem_ReadEveryPage",
        "ms"},
       {"page open: 100,000 known / 1,000 known", "BM_Kem_PageOpen_100000Known",
        "BM_Kem_PageOpen_1000Known", "us"},
       {"page N open: last page / first page", "BM_Kem_OpenPageN/permille:1000",
        "BM_Kem_OpenPageN/permille:0", "ns"},
       {"page N open, last page: libtiff / libkemtiffn", "BM_Libtiff_OpenPageN/permille:1000",
        "BM_Kem_OpenPageN/permille:1000", "ns"}});
}
