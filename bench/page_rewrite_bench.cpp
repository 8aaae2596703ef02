// Rewriting one page's tags in an existing document: KemTiffPageClose of a
// read page whose XResolution (out of line) and ResolutionUnit changed, which
// rewrites the directory in place, against libtiff's TIFFRewriteDirectory of
// the same change, in the same run. Every iteration starts from a fresh copy
// of a 3-page document (the copy is not timed); page 2 is changed.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kemtiffn.h"

namespace {

// An unset or empty TMPDIR falls back to /tmp.
std::string TempPath(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kemtiffn-bench-rewrite-" + name;
}

// Returns an open document that the caller must release with KemTiffFree, or 0 on failure, in
// which case the handle has already been freed here. The path is handed over as the FileNameTag
// setting, so it has to be set before KemTiffDocOpen.
KemTiffDoc OpenDoc(const std::string &path) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  if (KemTiffDocOpen(doc) != 0) {
    KemTiffFree(doc);
    return 0;
  }
  return doc;
}

// The pristine document: three 64 x 64 grey pages written by this library.
const std::string &Pristine() {
  // Built once, on the first call, and then kept in memory, so later copies never depend on the
  // file on disk.
  static const std::string bytes = [] {
    const std::string path = TempPath("pristine.tif");
    // A file left by an earlier run would otherwise be opened and gain three more pages.
    std::remove(path.c_str());
    KemTiffDoc doc = OpenDoc(path);
    std::vector<char> strip(64 * 64, 0x5A);
    for (int p = 0; p < 3 && doc != 0; ++p) {
      KemTiffPage page = 0;
      // 99 is above any page count reached here. The three pages are identical, so their order
      // does not matter.
      if (KemTiffPageOpen(doc, &page, 99, MODE_INSERT) != 0) break;
      KemtList tags = KemTiffPageTags(page);
      // At 64 pixels of 8 bits a row takes 64 bytes, so the 4096-byte strip holds 64 rows. Tag
      // 257, the length, is not set here.
      const uint32_t width = 64, bits = 8, photometric = 1;
      KemtTagSetData(KemtListFind(tags, 256), 0, KEMT_LONG, 1, &width);
      KemtTagSetData(KemtListFind(tags, 258), 0, KEMT_LONG, 1, &bits);
      KemtTagSetData(KemtListFind(tags, 262), 0, KEMT_LONG, 1, &photometric);
      KemTiffPageWrite(page, strip.data(), int32_t(strip.size()));
      KemTiffPageClose(page);
    }
    // The document is released before its bytes are read back.
    KemTiffFree(doc);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

bool Fresh(const std::string &path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(Pristine().data(), std::streamsize(Pristine().size()));
  return bool(out);
}

// Open, change, close and free all fall within the timed part, as they do in LibtiffRewrite.
bool KemRewrite(const std::string &path, uint32_t resolution) {
  KemTiffDoc doc = OpenDoc(path);
  KemTiffPage page = 0;
  bool ok = doc != 0 && KemTiffPageOpen(doc, &page, 2, MODE_READ) == 0;
  if (ok) {
    KemtList tags = KemTiffPageTags(page);
    const uint32_t rational[2] = {resolution, 1}, unit = 3;
    KemtTagSetData(KemtListFind(tags, 282), 0, KEMT_RATIONAL, 1, rational);
    KemtTagSetData(KemtListFind(tags, 296), 0, KEMT_LONG, 1, &unit);
    ok = KemTiffPageClose(page) == 0;
  }
  if (doc != 0) KemTiffFree(doc);
  return ok;
}

bool LibtiffRewrite(const std::string &path, uint32_t resolution) {
  TIFF *tif = TIFFOpen(path.c_str(), "r+");
  if (tif == nullptr) return false;
  // Directories count from 0 here, so 1 is the page that KemRewrite opens as 2. The chain stops at
  // the first failure, so nothing is rewritten unless both fields were set.
  bool ok = TIFFSetDirectory(tif, 1) && TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(resolution)) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(3)) && TIFFRewriteDirectory(tif);
  TIFFClose(tif);
  return ok;
}

template <bool (*Rewrite)(const std::string &, uint32_t)>
void Run(benchmark::State &state, const char *name) {
  const std::string path = TempPath(name);
  uint32_t resolution = 100;
  for (auto _ : state) {
    // The pause also covers building the pristine document in the first iteration.
    state.PauseTiming();
    if (!Fresh(path)) state.SkipWithError("cannot copy the document");
    state.ResumeTiming();
    // The first rewrite gets 101, the next 102, and so on.
    if (!Rewrite(path, ++resolution)) {
      state.SkipWithError("rewrite failed");
      break;
    }
  }
  std::remove(path.c_str());
}

void BM_Kem_RewriteInPlace(benchmark::State &s) { Run<KemRewrite>(s, "kem.tif"); }
void BM_Libtiff_RewriteDirectory(benchmark::State &s) { Run<LibtiffRewrite>(s, "libtiff.tif"); }

BENCHMARK(BM_Kem_RewriteInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libtiff_RewriteDirectory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
