/* Example host: the typical read road through the image-file interface.
 * It loads the TIFF driver from disk into an environment, opens a document
 * with whichever driver accepts it, counts its pages, and reads each page's
 * tags and its image data strip by strip, exactly as stored.
 * Usage: if_read_road file */
#include <stdio.h>
#include <string.h>

#include "kemtiffn.h"

static int fail(const char *what, int32_t status) {
  const char *name = KemtStatusName(status);
  fprintf(stderr, "if_read_road: %s failed: %s (%d)\n", what, name ? name : "?", (int)status);
  return 1;
}

static uint32_t get_long(KemtList tags, uint32_t number) {
  uint32_t value = 0;
  KemtTagGetData(KemtListFind(tags, number), 0, KEMT_LONG, 1, &value);
  return value;
}

/* Reads page p: its tags, then its strips (0 at each boundary, -1 at the end). */
static int32_t read_page(KemImageFile file, int32_t p) {
  KemImageFilePage page = 0;
  KemtList tags;
  char name[64] = "";
  unsigned char buffer[4096];
  int32_t got, strips = 0, bytes = 0, status;
  if ((status = KemIFPageOpen(file, &page, p, MODE_READ)) != 0) return status;
  tags = KemIFPageTags(page);
  KemtTagGetData(KemtListFind(tags, 285), 0, KEMT_ASCII, sizeof name - 1, name); /* PageName */
  while ((got = KemIFPageRead(page, buffer, sizeof buffer)) >= 0) {
    if (got == 0) ++strips; /* a strip ended */
    bytes += got;
  }
  /* -1 ends the loop: at the end of the data, or on a failure. */
  status = KemIFError(file) == ERR_END_OF_DATA ? 0 : KemIFError(file);
  printf("page %d: \"%s\" %u x %u, %d tags, %d strips, %d bytes\n", (int)p, name,
         (unsigned)get_long(tags, 256), (unsigned)get_long(tags, 257), (int)KemtListSize(tags),
         (int)strips + 1, (int)bytes);
  KemIFPageClose(page); /* nothing changed: only released */
  return status;
}

int main(int argc, char **argv) {
  KemDriverEnv env = 0;
  KemImageFile file = 0;
  int32_t status, pages;
  if (argc < 2) {
    fprintf(stderr, "usage: if_read_road file\n");
    return 2;
  }

  if ((status = KemIFEnvNew(&env)) != 0) return fail("making the environment", status);
  if ((status = KemIFEnvAdd(env, "TIFF")) != 0) return fail("adding the TIFF driver", status);

  if ((status = KemIFNew(&file, env)) != 0) return fail("making the image file", status);
  KemtTagSetData(KemtListFind(KemIFDocTags(file), FileNameTag), 0, KEMT_ASCII, 0, argv[1]);
  /* Read only: a missing file is not created, and no page close writes. */
  KemtTagSetOneLong(KemtListFind(KemIFDocTags(file), OpenModeTag), FILE_ACCESS_READ);
  if ((status = KemIFDocOpen(file)) != 0) return fail("opening the document", status);

  if ((pages = KemIFDocPageCount(file)) < 0) return fail("counting the pages", pages);
  printf("%s: %d pages\n", argv[1], (int)pages);
  for (int32_t p = 1; p <= pages; ++p)
    if ((status = read_page(file, p)) != 0) return fail("reading a page", status);

  KemIFDocClose(file);
  KemIFFree(file);
  KemIFEnvFree(env);
  return 0;
}
