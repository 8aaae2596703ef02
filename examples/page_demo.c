/* Example host: makes a three-page TIFF document with the TIFF driver, reads
 * it back page by page, then moves and deletes pages by relinking directories.
 * Usage: page_demo [file]   (default: sample.tif in the current directory) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kemtiffn.h"

#define WIDTH 64  /* pixels; bilevel rows are 8 bytes */
#define HEIGHT 16 /* rows, one strip */

/* KemtPrint lines go to standard error unless a host takes them. */
static void KEMAPI print_line(const char *line, void *context) { fputs(line, (FILE *)context); }

static int fail(const char *what, int32_t status) {
  fprintf(stderr, "page_demo: %s failed: %s (%d)\n", what,
          KemtStatusName(status) ? KemtStatusName(status) : "?", (int)status);
  return 1;
}

static void set_long(KemtList tags, uint32_t number, uint32_t value) {
  KemtTag tag = KemtListFind(tags, number);
  if (tag == 0) {
    tag = KemtTagNew(number, KEMT_LONG, TAG_WRITE);
    KemtListInsert(tags, tag);
  }
  KemtTagSetData(tag, 0, KEMT_LONG, 1, &value);
}

static uint32_t get_long(KemtList tags, uint32_t number) {
  uint32_t value = 0;
  KemtTagGetData(KemtListFind(tags, number), 0, KEMT_LONG, 1, &value);
  return value;
}

/* Opens (or creates) the document named path. */
static int32_t open_document(const char *path, uint32_t openMode, KemTiffDoc *doc) {
  int32_t status = KemTiffNew(doc);
  if (status != 0) return status;
  KemtList settings = KemTiffDocTags(*doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path);
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), openMode);
  status = KemTiffDocOpen(*doc);
  if (status != 0) KemTiffFree(*doc);
  return status;
}

/* Page n is a bilevel image whose rows carry a stripe pattern of its number. */
static int32_t append_page(KemTiffDoc doc, int n) {
  unsigned char strip[WIDTH / 8 * HEIGHT];
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, 0x7FFFFFFF, MODE_INSERT);
  if (status != 0) return status;
  KemtList tags = KemTiffPageTags(page);
  set_long(tags, 256, WIDTH);  /* ImageWidth */
  set_long(tags, 262, 1);      /* PhotometricInterpretation: black is zero */
  {
    char name[32];
    KemtTag tag = KemtTagNew(285, KEMT_ASCII, TAG_WRITE); /* PageName */
    snprintf(name, sizeof name, "page %d", n);
    KemtTagSetData(tag, 0, KEMT_ASCII, 0, name);
    KemtListInsert(tags, tag);
  }
  for (size_t i = 0; i < sizeof strip; ++i) strip[i] = (unsigned char)((i / 8) % n ? 0xFF : 0x00);
  if (KemTiffPageWrite(page, strip, (int32_t)sizeof strip) < 0) {
    status = KemTiffError(doc);
    KemTiffPageClose(page);
    return status;
  }
  return KemTiffPageClose(page); /* completes ImageLength, writes and links the directory */
}

static int32_t list_pages(const char *path) {
  KemTiffDoc doc = 0;
  int32_t status = open_document(path, FILE_ACCESS_READ, &doc);
  if (status != 0) return status;
  int32_t pages = KemTiffDocPageCount(doc);
  printf("%s: %d pages\n", path, (int)pages);
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage page = 0;
    char name[32] = "";
    unsigned char buffer[4096];
    int32_t bytes = 0, got;
    status = KemTiffPageOpen(doc, &page, p, MODE_READ);
    if (status != 0) break;
    KemtList tags = KemTiffPageTags(page);
    KemtTagGetData(KemtListFind(tags, 285), 0, KEMT_ASCII, sizeof name, name);
    while ((got = KemTiffPageRead(page, buffer, sizeof buffer)) >= 0) bytes += got;
    printf("  page %d: \"%s\", %u x %u, %d tags, %d data bytes (%s at the end)\n", (int)p, name,
           (unsigned)get_long(tags, 256), (unsigned)get_long(tags, 257), (int)KemtListSize(tags),
           (int)bytes, KemtStatusName(KemTiffError(doc)));
    if (p == 1) KemtPrint(tags, 1);
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
  return status;
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "sample.tif";
  KemTiffDoc doc = 0;
  int32_t status;

  KemtSetPrintSink(print_line, stdout);
  /* Create the document anew, whatever was there. */
  status = open_document(path, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW, &doc);
  if (status != 0) return fail("creating the document", status);
  for (int n = 1; n <= 3; ++n)
    if ((status = append_page(doc, n)) != 0) return fail("writing a page", status);
  KemTiffFree(doc);
  if ((status = list_pages(path)) != 0) return fail("reading the document", status);

  /* Rearrange: page 3 to the front, then delete the page now second. */
  status = open_document(path, FILE_ACCESS_READWRITE, &doc);
  if (status != 0) return fail("reopening the document", status);
  if ((status = KemTiffDocPageMove(doc, 3, 3, 1)) != 0) return fail("moving page 3", status);
  if ((status = KemTiffDocPageDelete(doc, 2, 2)) != 0) return fail("deleting page 2", status);
  KemTiffFree(doc);
  printf("after moving page 3 to the front and deleting page 2:\n");
  if ((status = list_pages(path)) != 0) return fail("reading the document", status);
  return 0;
}
