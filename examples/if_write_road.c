/* Example host: the typical write road through the image-file interface.
 * It loads the TIFF driver from disk into an environment, creates a document,
 * appends pages strip by strip, and lets the driver complete, write and link
 * each page's directory. It knows nothing of TIFF beyond the tag numbers it
 * sets. Usage: if_write_road file [pages]   (default: 3 pages) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kemtiffn.h"

#define WIDTH 64      /* pixels; bilevel rows are 8 bytes */
#define ROWS 32       /* rows of a page */
#define ROWS_STRIP 16 /* rows of a strip */

static int fail(const char *what, int32_t status) {
  const char *name = KemtStatusName(status);
  fprintf(stderr, "if_write_road: %s failed: %s (%d)\n", what, name ? name : "?", (int)status);
  return 1;
}

/* Sets a LONG tag of the page, adding it (to be written) when missing. */
static int32_t set_long(KemtList tags, uint32_t number, uint32_t value) {
  KemtTag tag = KemtListFind(tags, number);
  if (tag == 0) {
    int32_t status;
    tag = KemtTagNew(number, KEMT_LONG, TAG_WRITE);
    if ((status = KemtListInsert(tags, tag)) != 0) return status;
  }
  return KemtTagSetData(tag, 0, KEMT_LONG, 1, &value);
}

/* Appends page n: a bilevel image of stripes n rows wide, in strips. */
static int32_t append_page(KemImageFile file, int n) {
  KemImageFilePage page = 0;
  KemtList tags;
  KemtTag name;
  char text[32];
  unsigned char strip[WIDTH / 8 * ROWS_STRIP];
  int32_t status = KemIFPageOpen(file, &page, 0x7FFFFFFF, MODE_INSERT); /* past the last */
  if (status != 0) return status;
  tags = KemIFPageTags(page);
  status = set_long(tags, 256, WIDTH); /* ImageWidth; ImageLength comes from the data */
  if (status == 0) status = set_long(tags, 262, 0); /* PhotometricInterpretation: white is zero */
  if (status == 0) status = set_long(tags, 278, ROWS_STRIP); /* RowsPerStrip */
  name = KemtTagNew(285, KEMT_ASCII, TAG_WRITE); /* PageName */
  snprintf(text, sizeof text, "page %d", n);
  if (status == 0) status = KemtListInsert(tags, name);
  if (status == 0) status = KemtTagSetData(name, 0, KEMT_ASCII, 0, text);
  for (int s = 0; status == 0 && s < ROWS / ROWS_STRIP; ++s) {
    for (size_t i = 0; i < sizeof strip; ++i)
      strip[i] = (unsigned char)(((s * ROWS_STRIP + i / 8) / n) % 2 ? 0xFF : 0x00);
    /* The data of a strip may come in pieces; a zero-length write ends it. */
    if (KemIFPageWrite(page, strip, (int32_t)sizeof strip) < 0 || KemIFPageWrite(page, strip, 0) < 0)
      status = KemIFError(file);
  }
  if (status != 0) {
    KemIFPageClose(page);
    return status;
  }
  return KemIFPageClose(page); /* completes the tags, writes and links the directory */
}

int main(int argc, char **argv) {
  KemDriverEnv env = 0;
  KemImageFile file = 0;
  KemtList settings;
  int32_t status, count = 0;
  int pages = argc > 2 ? atoi(argv[2]) : 3;
  if (argc < 2) {
    fprintf(stderr, "usage: if_write_road file [pages]\n");
    return 2;
  }

  /* The environment finds TIFF.KMJ beside libkemtiffn and loads its driver. */
  if ((status = KemIFEnvNew(&env)) != 0) return fail("making the environment", status);
  if ((status = KemIFEnvAdd(env, "TIFF")) != 0) return fail("adding the TIFF driver", status);
  KemIFEnvGetCount(env, &count);
  if (count == 0) return fail("finding the TIFF driver", ERR_NO_DRIVER);

  /* The settings: the name, and an open mode that makes a new file. */
  if ((status = KemIFNew(&file, env)) != 0) return fail("making the image file", status);
  settings = KemIFDocTags(file);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, argv[1]);
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag),
                    OPENMODE_CREATE | OPENMODE_NEW | FILE_ACCESS_READWRITE);
  if ((status = KemIFDocOpen(file)) != 0) return fail("creating the document", status);

  for (int n = 1; n <= pages; ++n)
    if ((status = append_page(file, n)) != 0) return fail("writing a page", status);
  printf("%s: %d pages written\n", argv[1], (int)KemIFDocPageCount(file));

  if ((status = KemIFDocClose(file)) != 0) return fail("closing the document", status);
  KemIFFree(file);
  KemIFEnvFree(env);
  return 0;
}
