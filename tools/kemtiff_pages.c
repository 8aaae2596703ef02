/* kemtiff_pages: prints the number of pages of each TIFF document named on
 * the command line, opened for reading only. Exits 1 when a document cannot
 * be opened or walked, with the status named on standard error. */
#include <stdio.h>

#include "kemtiffn.h"

/* The page count of the document at path, or a negative status. */
static int32_t CountPages(const char *path) {
  KemTiffDoc doc = 0;
  int32_t status = KemTiffNew(&doc);
  if (status != 0) return status;
  KemtList settings = KemTiffDocTags(doc);
  status = KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path);
  if (status == 0) {
    status = KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  }
  if (status == 0) status = KemTiffDocOpen(doc);
  if (status == 0) status = KemTiffDocPageCount(doc);
  KemTiffFree(doc);
  return status;
}

int main(int argc, char **argv) {
  int failed = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: %s document.tif...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    int32_t pages = CountPages(argv[i]);
    if (pages < 0) {
      fprintf(stderr, "%s: %s (%d)\n", argv[i], KemtStatusName(pages), (int)pages);
      failed = 1;
      continue;
    }
    printf("%s: %d\n", argv[i], (int)pages);
  }
  return failed;
}
