// Changing one SHORT tag (PhotometricInterpretation, 1 to 0) of page 500 of a
// 1000-page document: KemTiffPageOpen + KemtTagSetData + KemTiffPageClose from
// a fresh open of the document, against libtiff's tiffset (a process of its
// own, as a user would run it) and, to leave process start-up out, libtiff's
// TIFFSetDirectory + TIFFSetField + TIFFRewriteDirectory in this process.
// Every iteration starts from a fresh copy of the document (not timed); the
// bytes written come from /proc/<pid>/io, counted in one more untimed change.
// KEMTIFFN_BENCH_TAG_PAGES shrinks the document (page 500 becomes the middle).
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

const bench::Shape kShape{"tags", bench::Sized("KEMTIFFN_BENCH_TAG_PAGES", 1000), 256};
const int32_t kPage = int32_t(kShape.pages / 2);

const std::string &Pristine() {
  static const std::string bytes = [] {
    std::ifstream in(bench::Document(kShape), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

bool Fresh(const std::string &path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(Pristine().data(), std::streamsize(Pristine().size()));
  return bool(out);
}

bool KemChange(const std::string &path) {
  KemTiffDoc doc = bench::OpenReadWrite(path);
  KemTiffPage page = 0;
  bool ok = doc != 0 && KemTiffPageOpen(doc, &page, kPage, MODE_READ) == 0;
  if (ok) {
    const uint16_t photometric = 0;
    ok = KemtTagSetData(KemtListFind(KemTiffPageTags(page), 262), 0, KEMT_SHORT, 1, &photometric) == 0;
    ok = KemTiffPageClose(page) == 0 && ok;
  }
  KemTiffFree(doc);
  return ok;
}

bool LibtiffChange(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r+");
  if (tif == nullptr) return false;
  const bool ok = TIFFSetDirectory(tif, tdir_t(kPage - 1)) == 1 &&
                  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(0)) == 1 &&
                  TIFFRewriteDirectory(tif) == 1;
  TIFFClose(tif);
  return ok;
}

bool TiffsetChange(const std::string &path) {
  return bench::RunChild({"tiffset", "-d", std::to_string(kPage - 1), "-s", "262", "0", path}).ok;
}

// The change to the page read back: Photometric 0 on page kPage.
bool Changed(const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  uint16_t photometric = 1;
  const bool ok = tif != nullptr && TIFFSetDirectory(tif, tdir_t(kPage - 1)) == 1 &&
                  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 && photometric == 0 &&
                  TIFFNumberOfDirectories(tif) == kShape.pages;
  if (tif != nullptr) TIFFClose(tif);
  return ok;
}

template <bool (*Change)(const std::string &)> void Run(benchmark::State &state, const char *name) {
  const std::string path = bench::Folder() + "/kemtiffn-bench-tag-" + name + ".tif";
  for (auto _ : state) {
    state.PauseTiming();
    const bool fresh = Fresh(path);
    state.ResumeTiming();
    if (!fresh || !Change(path)) {
      state.SkipWithError("change failed");
      break;
    }
  }
  // Bytes written: for tiffset, the child's; in this process, this one's.
  const bool child = Change == TiffsetChange;
  Fresh(path);
  const bench::ProcessIo before = bench::IoOf();
  uint64_t written = 0;
  if (child) {
    written = bench::RunChild({"tiffset", "-d", std::to_string(kPage - 1), "-s", "262", "0", path})
                  .io.bytesWritten;
  } else {
    Change(path);
    written = (bench::IoOf() - before).bytesWritten;
  }
  if (!Changed(path)) state.SkipWithError("the page does not show the change");
  state.counters["bytes_written"] = double(written);
  unlink(path.c_str());
}

void BM_Kem_ChangeShortTag(benchmark::State &s) { Run<KemChange>(s, "kem"); }
void BM_Tiffset_ChangeShortTag(benchmark::State &s) { Run<TiffsetChange>(s, "tiffset"); }
void BM_Libtiff_ChangeShortTag(benchmark::State &s) { Run<LibtiffChange>(s, "libtiff"); }

// Fixed iteration counts: the untimed copy of the document would otherwise
// make a run of the fast cases last minutes.
BENCHMARK(BM_Kem_ChangeShortTag)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_Tiffset_ChangeShortTag)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_Libtiff_ChangeShortTag)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

} // namespace

int main(int argc, char **argv) {
  return bench::RunWithRatios(
      argc, argv,
      {{"change a SHORT tag: tiffset / libkemtiffn", "BM_Tiffset_ChangeShortTag",
        "BM_Kem_ChangeShortTag", "us"},
       {"change a SHORT tag: libtiff in-process / libkemtiffn", "BM_Libtiff_ChangeShortTag",
        "BM_Kem_ChangeShortTag", "us"}});
}
