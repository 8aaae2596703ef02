// Reading long documents page by page: every page of a 100,000-page document
// read front to back after asking the page count (page open, the strip, page
// close), against libtiff's TIFFReadDirectory + TIFFReadRawStrip walk of the
// same file in the same run; and one page open with 1,000 and with 100,000
// pages known, which should cost the same.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

constexpr bench::Shape kLong{"dense", 100000, 256};
constexpr bench::Shape kShort{"dense", 1000, 256};

// Reads the page's data to its end; the bytes delivered, or -1 on failure.
int64_t ReadPage(KemTiffDoc doc, int32_t index, std::vector<char> &buffer) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, MODE_READ) != 0) return -1;
  int64_t total = 0;
  for (int32_t got; (got = KemTiffPageRead(page, buffer.data(), int32_t(buffer.size()))) >= 0;)
    total += got;
  if (KemTiffError(doc) != ERR_END_OF_DATA) total = -1;
  if (KemTiffPageClose(page) != 0) total = -1;
  return total;
}

void BM_Kem_ReadEveryPage(benchmark::State &state) {
  const std::string path = bench::Document(kLong);
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    KemTiffDoc doc = bench::OpenReadOnly(path);
    const int32_t pages = doc == 0 ? -1 : KemTiffDocPageCount(doc);
    int64_t bytes = 0;
    for (int32_t p = 1; p <= pages && bytes >= 0; ++p) {
      int64_t got = ReadPage(doc, p, buffer);
      bytes = got < 0 ? -1 : bytes + got;
    }
    KemTiffFree(doc);
    if (pages != int32_t(kLong.pages) || bytes != int64_t(kLong.pages) * kLong.stripBytes) {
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
    p = p % 1000 + 1;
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

BENCHMARK(BM_Kem_ReadEveryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_ReadEveryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kem_PageOpen_1000Known)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kem_PageOpen_100000Known)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"read every page: libtiff / libkemtiffn", "BM_Libtiff_ReadEveryPage", "BM_Kem_ReadEveryPage",
        "ms"},
       {"page open: 100,000 known / 1,000 known", "BM_Kem_PageOpen_100000Known",
        "BM_Kem_PageOpen_1000Known", "us"}});
}
