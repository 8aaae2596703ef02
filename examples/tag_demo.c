/* Example host: builds the directory of a small page as tags in a list,
 * prints it with KemtPrint, and round-trips it through a byte string. */
#include <stdio.h>

#include "kemtiffn.h"

int main(void) {
  KemtList list = 0;
  KemtObject copy = 0;
  unsigned char bytes[1024];
  uint16_t length = 0;
  uint32_t size[2] = {2544, 3300};
  uint32_t resolution[2] = {300, 1};
  KemtTag tag;
  int32_t status;

  if (KemtListCreate(&list) != 0) return 1;
  tag = KemtTagNew(256, KEMT_LONG, TAG_WRITE); /* ImageWidth */
  KemtTagSetData(tag, 0, KEMT_LONG, 1, &size[0]);
  KemtListInsert(list, tag);
  tag = KemtTagNew(257, KEMT_LONG, TAG_WRITE); /* ImageLength */
  KemtTagSetData(tag, 0, KEMT_LONG, 1, &size[1]);
  KemtListInsert(list, tag);
  tag = KemtTagNew(282, KEMT_RATIONAL, TAG_WRITE); /* XResolution */
  KemtTagSetData(tag, 0, KEMT_RATIONAL, 1, resolution);
  KemtListInsert(list, tag);
  tag = KemtTagNew(305, KEMT_ASCII, TAG_WRITE); /* Software */
  KemtTagSetData(tag, 0, KEMT_ASCII, 0, "tag_demo");
  KemtListInsert(list, tag);

  printf("page directory of %d tags:\n", (int)KemtListSize(list));
  fflush(stdout);
  KemtPrint(list, 0);

  status = KemtToStr(list, bytes, sizeof bytes, &length);
  printf("byte string: %d bytes (status %d)\n", (int)length, (int)status);
  status = KemtFromStr(bytes, &copy, &length);
  printf("read back: %d tags, %d bytes consumed (status %s)\n", (int)KemtListSize(copy),
         (int)length, KemtStatusName(status));
  KemtTagOrListFree(copy);
  KemtListDestroy(list);
  return status == 0 ? 0 : 1;
}
