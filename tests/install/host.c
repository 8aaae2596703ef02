/* The smallest host built against an installed libkemtiffn: writes a
 * one-page document with the library and reads its page count back.
 * Usage: host FILE; prints "FILE: 1 page" and exits 0. */
#include <kemtiffn.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  KemTiffDoc doc = 0;
  KemTiffPage page = 0;
  unsigned char row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  if (KemTiffNew(&doc) != 0) return 1;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, argv[1]);
  int32_t status = KemTiffDocOpen(doc);
  if (status == 0) status = KemTiffPageOpen(doc, &page, 1, MODE_INSERT);
  if (status == 0) {
    uint32_t width = 8;
    KemtTagSetData(KemtListFind(KemTiffPageTags(page), 256), 0, KEMT_LONG, 1, &width);
    if (KemTiffPageWrite(page, row, sizeof row) < 0) status = KemTiffError(doc);
    int32_t closed = KemTiffPageClose(page);
    if (status == 0) status = closed;
  }
  int32_t pages = status == 0 ? KemTiffDocPageCount(doc) : status;
  KemTiffFree(doc);
  if (pages < 0) {
    fprintf(stderr, "host: %s\n", KemtStatusName(pages));
    return 1;
  }
  printf("%s: %d page%s\n", argv[1], (int)pages, pages == 1 ? "" : "s");
  return pages == 1 ? 0 : 1;
}
