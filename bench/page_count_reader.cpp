// A host that counts the pages of one document and exits: bench_page_count
// runs it as a fresh process per count, so that the count is measured as a
// user's program meets it (nothing cached in the process, the page cache
// warm). "kem" counts with this library, "libtiff" with TIFFNumberOfDirectories;
// the exit status is 0 when the count is the one expected.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_document.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s kem|libtiff DOCUMENT PAGES\n", argv[0]);
    return 2;
  }
  const long expected = std::strtol(argv[3], nullptr, 10);
  long count = -1;
  if (std::strcmp(argv[1], "kem") == 0) {
    KemTiffDoc doc = bench::OpenReadOnly(argv[2]);
    if (doc != 0) count = KemTiffDocPageCount(doc);
    KemTiffFree(doc);
  } else {
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(argv[2], "r");
    if (tif != nullptr) count = TIFFNumberOfDirectories(tif);
    if (tif != nullptr) TIFFClose(tif);
  }
  return count == expected ? 0 : 1;
}
