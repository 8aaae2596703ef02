// A host that does one thing to one document and exits: bench_page_count and
// bench_scaling run it as a fresh process per measurement, so that the work
// is measured as a user's program meets it (nothing cached in the process,
// the page cache warm). It is built twice, as a user's program would be:
// bench_page_count_reader_kem links only this library, and
// bench_page_count_reader_libtiff only libtiff, so that each process loads
// the libraries of its own side and no more.
//
//   reader DOCUMENT PAGES          count the pages
//   reader read DOCUMENT PAGES     count, then read every page's strips
//   reader append DOCUMENT PAGES   write a new document of PAGES pages
//
// The exit status is 0 when the count is the one expected (or the document
// was written).
#if KEMTIFFN_READER_LIBTIFF
#include <tiffio.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_document.h"

namespace {

// The shape of the scaling documents: 256-byte strips, one a page.
const bench::Shape kPageShape{"scaling", 1, 256};

#if !KEMTIFFN_READER_LIBTIFF
long Count(const char *path, bool readAll) {
  if (readAll) {
    std::vector<char> buffer(1 << 16);
    KemTiffDoc doc = bench::OpenReadOnly(path);
    long count = doc == 0 ? -1 : KemTiffDocPageCount(doc);
    for (long p = 1; p <= count; ++p)
      if (bench::ReadPage(doc, int32_t(p), buffer) < 0) count = -1;
    KemTiffFree(doc);
    return count;
  }
  KemTiffDoc doc = bench::OpenReadOnly(path);
  long count = doc == 0 ? -1 : KemTiffDocPageCount(doc);
  KemTiffFree(doc);
  return count;
}

#else
long Count(const char *path, bool readAll) {
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path, "r");
  if (tif == nullptr) return -1;
  long count = 0;
  if (!readAll) {
    count = TIFFNumberOfDirectories(tif);
  } else {
    std::vector<char> buffer(1 << 16);
    do {
      for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        if (TIFFReadRawStrip(tif, s, buffer.data(), tmsize_t(buffer.size())) < 0) count = -1;
      if (count >= 0) ++count;
    } while (count >= 0 && TIFFReadDirectory(tif));
  }
  TIFFClose(tif);
  return count;
}

#endif

#if !KEMTIFFN_READER_LIBTIFF
bool Append(const char *path, long pages) {
  bench::Shape shape = kPageShape;
  shape.pages = uint32_t(pages);
  KemTiffDoc doc =
      bench::OpenWithMode(path, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  const std::vector<char> strip(shape.stripBytes, 0x5A);
  bool ok = doc != 0;
  for (long p = 0; ok && p < pages; ++p) ok = bench::AppendPage(doc, shape, strip);
  KemTiffFree(doc);
  return ok;
}

#else
bool Append(const char *path, long pages) {
  TIFF *tif = TIFFOpen(path, "w");
  if (tif == nullptr) return false;
  std::vector<char> strip(kPageShape.stripBytes, 0x5A);
  const uint32_t width = bench::RowBytes(kPageShape.stripBytes);
  const uint32_t rows = kPageShape.stripBytes / width;
  bool ok = true;
  for (long p = 0; ok && p < pages; ++p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    ok = TIFFWriteRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())) >= 0 &&
         TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}

#endif

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s [read|append] DOCUMENT PAGES\n", argv[0]);
    return 2;
  }
  const char *action = argc == 4 ? argv[1] : "count";
  const char *path = argv[argc - 2];
  const long expected = std::strtol(argv[argc - 1], nullptr, 10);
  if (std::strcmp(action, "append") == 0) return Append(path, expected) ? 0 : 1;
  return Count(path, std::strcmp(action, "read") == 0) == expected ? 0 : 1;
}
