// Reading every strip of a 256 MiB document of 64 pages (four 1 MiB strips a
// page), page cache warm: KemTiffPageRead with a 1 MiB buffer against a plain
// pread loop over the same byte ranges with the same buffer (what any reader
// must at least spend) and libtiff's TIFFReadRawStrip, in the same run.
// KEMTIFFN_BENCH_STRIP_PAGES and KEMTIFFN_BENCH_STRIP_BYTES shrink it.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bench_document.h"
#include "bench_report.h"
#include "bench_strip_ranges.h"
#include "kemtiffn.h"

namespace {

const bench::Shape kShape{"strips", bench::Sized("KEMTIFFN_BENCH_STRIP_PAGES", 64),
                          bench::Sized("KEMTIFFN_BENCH_STRIP_BYTES", 1 << 20), 4};
constexpr size_t kBuffer = 1 << 20;

int64_t DocumentBytes() { return int64_t(kShape.pages) * kShape.stripsPerPage * kShape.stripBytes; }

void Count(benchmark::State &state, int64_t bytes) {
  if (bytes != DocumentBytes()) state.SkipWithError("bytes missing");
  state.SetBytesProcessed(state.iterations() * DocumentBytes());
}

void BM_Kem_ReadStrips(benchmark::State &state) {
  const std::string path = bench::Document(kShape);
  std::vector<char> buffer(kBuffer);
  int64_t bytes = 0;
  for (auto _ : state) bytes = bench::ReadAllPages(path, buffer);
  Count(state, bytes);
}

void BM_Pread_ReadStrips(benchmark::State &state) {
  const std::string path = bench::Document(kShape);
  const std::vector<bench::Range> ranges = bench::StripRanges(path);
  std::vector<char> buffer(kBuffer);
  int64_t bytes = 0;
  for (auto _ : state) bytes = bench::PreadRanges(path, ranges, buffer);
  Count(state, bytes);
}

void BM_Libtiff_ReadStrips(benchmark::State &state) {
  const std::string path = bench::Document(kShape);
  std::vector<char> buffer(kBuffer);
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) break;
    do {
      for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadRawStrip(tif, s, buffer.data(), tmsize_t(buffer.size()));
        bytes += got > 0 ? got : 0;
      }
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
  }
  Count(state, bytes);
}

BENCHMARK(BM_Kem_ReadStrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pread_ReadStrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libtiff_ReadStrips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"read strips: pread loop / libkemtiffn", "BM_Pread_ReadStrips", "BM_Kem_ReadStrips", "ms"},
       {"read strips: libtiff / libkemtiffn", "BM_Libtiff_ReadStrips", "BM_Kem_ReadStrips", "ms"}});
}
