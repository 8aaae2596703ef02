/* A host written in C that sees only kemtiffn.h: it exercises the tag and list
 * families through the shared library and reports the first mismatch. */
#include <stdio.h>
#include <string.h>

#include "kemtiffn.h"

/* Makes two tags, reads them back, puts them in a list, turns the list into bytes and back into a
   second list, then frees both. Each step uses handles from earlier ones, so the order matters.
   CHECK returns 1 from the function around it, so it fits only functions returning int, and a
   failed check leaves the handles unfreed. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "c_host: check failed at line %d: %s\n", __LINE__, #cond); \
      return 1;                                                          \
    }                                                                    \
  } while (0)

int main(void) {
  KemtList list = 0;
  KemtTag width, name;
  uint32_t values[2] = {2544, 0};
  uint32_t out[2] = {0, 0};
  uint32_t count = 0;
  char text[8];
  unsigned char bytes[64];
  uint16_t length = 0;
  KemtObject copy = 0;

  CHECK(KemtListCreate(&list) == 0 && list != 0);
  width = KemtTagNew(256, KEMT_LONG, TAG_WRITE);
  CHECK(width != 0);
  CHECK(KemtTagSetData(width, 0, KEMT_LONG, 2, values) == 0);
  CHECK(KemtTagGetCount(width, &count) == 0 && count == 2);
  CHECK(KemtTagGetData(width, 0, KEMT_LONG, 2, out) == 0 && out[0] == 2544 && out[1] == 0);
  name = KemtTagNew(FileNameTag, KEMT_ASCII, 0);
  /* With a count of 0 the whole string must still be stored: 5 characters and the NUL come back,
     which fit the 8 bytes of text. */
  CHECK(KemtTagSetData(name, 0, KEMT_ASCII, 0, "a.tif") == 0);
  CHECK(KemtTagGetData(name, 0, KEMT_ASCII, sizeof text, text) == 0 && strcmp(text, "a.tif") == 0);
  CHECK(KemtListInsert(list, name) == 0);
  CHECK(KemtListInsert(list, width) == 0);
  /* width went in second but must stand at index 0: positions do not follow insertion order. */
  CHECK(KemtListSize(list) == 2 && KemtListIndex(list, 0) == width);
  CHECK(KemtListFind(list, FileNameTag) == name);
  CHECK(KemtGetId(list) == 1 && KemtGetId(width) == 0);
  CHECK(KemtToStr(list, bytes, sizeof bytes, &length) == 0 && length > 0);
  CHECK(KemtFromStr(bytes, &copy, &length) == 0 && KemtListSize(copy) == 2);
  CHECK(KemtTagOrListFree(copy) == 0);
  /* Destroying the list takes its tags with it, so width and name are not freed separately. */
  CHECK(KemtListDestroy(list) == 0);
  CHECK(KemtGetId(list) == -1); /* stale handles answer as null ones */
  CHECK(KemtTagGetCount(width, &count) == ERR_NO_TAG);
  CHECK(strcmp(KemtStatusName(ERR_NO_MEMORY), "ERR_NO_MEMORY") == 0);
  puts("c_host: all checks passed");
  return 0;
}
