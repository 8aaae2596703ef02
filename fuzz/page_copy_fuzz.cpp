// Page copy on a hostile source: every page of the fuzzed document is copied
// into a new in-memory document with KemTiffPageCopy, and each copy that
// succeeds must read exactly as its source does, strip for strip (the units
// KemTiffPageRead delivers between its 0 results), raw; and corrected where
// the source's corrections left its data as stored (a strip cut short where
// another directory of the source begins has nothing to be cut by in the
// copy). The copy's document keeps read pages as read (KeepAsReadTag), so
// that reading a copy never rewrites it. A failed copy must link nothing,
// and once every page is copied each copy must still read as it did (no
// later copy wrote over it). A difference aborts the run.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harness.h"
#include "kemtiffn.h"
#include "memory_file.h"
#include "page_units.h"
#include "tiff_seeds.h"

namespace kemfuzz {
namespace {

constexpr int32_t kMaxPages = 16;

void Fail(const char *what, int32_t srcPage, int32_t dstPage, uint32_t mode) {
  std::fprintf(stderr, "page copy: %s (source page %d, copy page %d, mode %u)\n", what,
               int(srcPage), int(dstPage), unsigned(mode));
  std::abort();
}

// The copy must open wherever its source opens, and read the same units
// wherever the source reads to its end (and, when stored is given, reads
// them as stored). Returns the source's units.
PageUnits Compare(KemTiffDoc src, int32_t srcPage, KemTiffDoc dst, int32_t dstPage, uint32_t mode,
                  const PageUnits *stored = nullptr) {
  PageUnits from = ReadUnits(src, srcPage, mode);
  if (!from.opened) return from;
  PageUnits to = ReadUnits(dst, dstPage, mode);
  if (!to.opened) Fail("the copy does not open", srcPage, dstPage, mode);
  if (!from.complete) return from;
  if (stored != nullptr &&
      (!stored->complete || stored->units != from.units)) {
    return from;
  }
  if (!to.complete) Fail("the copy's data does not read to its end", srcPage, dstPage, mode);
  if (from.units != to.units) Fail("the copy's data differs", srcPage, dstPage, mode);
  return from;
}

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  MemoryFileReset(data, size);
  KemTiffDoc src = OpenMemoryDocument("fuzz.tif", FILE_ACCESS_READ);
  if (src == 0) return;
  KemTiffDoc dst = OpenMemoryDocument("copy.tif", FILE_ACCESS_READWRITE | OPENMODE_CREATE, true);
  int32_t pages = KemTiffDocPageCount(src);
  if (pages > kMaxPages) pages = kMaxPages;
  std::vector<int32_t> sources; // the source page of each page of the copy
  for (int32_t p = 1; dst != 0 && p <= pages; ++p) {
    uint32_t dropped = 0;
    int32_t copied = int32_t(sources.size());
    bool done = KemTiffPageCopy(src, p, dst, copied + 1, MODE_INSERT, &dropped) == 0;
    if (done) sources.push_back(p);
    if (KemTiffDocPageCount(dst) != int32_t(sources.size()))
      Fail(done ? "the copy is not linked once" : "a failed copy changed the chain", p, copied + 1, 0);
    if (!done) continue;
    PageUnits stored = Compare(src, p, dst, copied + 1, MODE_READ | MODE_RAW);
    Compare(src, p, dst, copied + 1, MODE_READ, &stored);
  }
  for (size_t i = 0; i < sources.size(); ++i)
    Compare(src, sources[i], dst, int32_t(i + 1), MODE_READ | MODE_RAW);
  KemTiffFree(dst);
  KemTiffFree(src);
}

std::vector<std::vector<uint8_t>> Seeds() { return TiffSeedDocuments(); }

} // namespace kemfuzz
