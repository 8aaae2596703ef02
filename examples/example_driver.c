/* An example format driver, written as a third party writes one: one C file
 * that includes only kemtiffn.h and links libkemtiffn. It reads binary PGM
 * files (netpbm "P5", 8-bit gray, one page) and hands out each page's pixel
 * rows as its image data, for hosts that go through the image-file interface.
 *
 * Build: cc -shared -fPIC -o libkemexample.so example_driver.c -lkemtiffn
 * Install: libkemexample.so and a driver file EXAMPLE.KMJ holding the line
 * "libkemexample.so" in one directory; then KemIFEnvAdd(env, "dir/EXAMPLE").
 * See docs/drivers.md. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kemtiffn.h"

/* The file version, 1.0, for the environment's newer-copy rule. */
KEM_VERSION_NOTE(0x00010000u, 0u);

#define EXAMPLE_DRIVER_ID 0x4B450001u
#define MAX_DOCUMENTS 16

/* Document and page handles are the driver's own 32-bit tokens: a document is
 * its slot number plus 1, its one page that number with bit 16 set. */
typedef struct Document {
  int used;
  KemtList settings; /* the image-file handle's list, lent */
  FILE *file;
  int32_t lastStatus;
  uint32_t width, height;
  long dataOffset;
  KemtList pageTags; /* non-zero while the page is open */
  uint32_t bytesLeft;
} Document;

static Document documents[MAX_DOCUMENTS];

static Document *DocumentOf(KemHandle handle) {
  uint32_t slot = (handle & 0xFFFFu) - 1u;
  if (slot >= MAX_DOCUMENTS || !documents[slot].used) return NULL;
  return &documents[slot];
}

static int32_t KEMAPI ExampleNewWithSettings(KemHandle *doc, KemtList settings) {
  for (uint32_t slot = 0; slot < MAX_DOCUMENTS; ++slot) {
    if (documents[slot].used) continue;
    memset(&documents[slot], 0, sizeof documents[slot]);
    documents[slot].used = 1;
    documents[slot].settings = settings;
    *doc = slot + 1;
    return 0;
  }
  return ERR_NO_MEMORY;
}

static int32_t KEMAPI ExampleError(KemHandle doc) {
  Document *d = DocumentOf(doc);
  return d != NULL ? d->lastStatus : ERR_BAD_HANDLE;
}

static int32_t Fail(Document *d, int32_t status) {
  d->lastStatus = status;
  return status;
}

/* Reads one header number of a PGM file, skipping white space and comments. */
static int ReadNumber(FILE *file, uint32_t *value) {
  int c = fgetc(file);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = fgetc(file);
    c = fgetc(file);
  }
  if (c < '0' || c > '9') return 0;
  *value = 0;
  for (; c >= '0' && c <= '9'; c = fgetc(file)) {
    if (*value > 100000000u) return 0;
    *value = *value * 10u + (uint32_t)(c - '0');
  }
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static int32_t KEMAPI ExampleDocOpen(KemHandle doc) {
  Document *d = DocumentOf(doc);
  if (d == NULL) return ERR_BAD_HANDLE;
  if (d->file != NULL) return Fail(d, ERR_OPEN);
  char name[4096] = "";
  uint32_t count = 0;
  KemtTag tag = KemtListFind(d->settings, FileNameTag);
  if (KemtTagGetCount(tag, &count) != 0 || count == 0 || count >= sizeof name ||
      KemtTagGetData(tag, 0, KEMT_ASCII, count, name) != 0) {
    return Fail(d, ERR_OPEN);
  }
  d->file = fopen(name, "rb");
  if (d->file == NULL) return Fail(d, ERR_NOT_FOUND);
  uint32_t maxValue = 0;
  /* Anything but an 8-bit binary PGM is another driver's document. */
  if (fgetc(d->file) != 'P' || fgetc(d->file) != '5' || !ReadNumber(d->file, &d->width) ||
      !ReadNumber(d->file, &d->height) || !ReadNumber(d->file, &maxValue) || maxValue > 255 ||
      d->width == 0 || d->height == 0 || d->width > 65535 || d->height > 65535) {
    fclose(d->file);
    d->file = NULL;
    return Fail(d, ERR_WRONG_FORMAT);
  }
  d->dataOffset = ftell(d->file);
  return 0;
}

static int32_t KEMAPI ExamplePageClose(KemHandle page) {
  Document *d = DocumentOf(page);
  if (d == NULL || d->pageTags == 0 || (page & 0x10000u) == 0) return ERR_BAD_HANDLE;
  KemtListDestroy(d->pageTags);
  d->pageTags = 0;
  return 0;
}

static int32_t KEMAPI ExampleDocClose(KemHandle doc) {
  Document *d = DocumentOf(doc);
  if (d == NULL) return ERR_BAD_HANDLE;
  if (d->pageTags != 0) ExamplePageClose(doc | 0x10000u);
  if (d->file != NULL) fclose(d->file);
  d->file = NULL;
  return 0;
}

static int32_t KEMAPI ExampleFree(KemHandle doc) {
  Document *d = DocumentOf(doc);
  if (d == NULL) return ERR_BAD_HANDLE;
  ExampleDocClose(doc);
  d->used = 0;
  return 0;
}

static int32_t KEMAPI ExampleDocPageCount(KemHandle doc) {
  Document *d = DocumentOf(doc);
  if (d == NULL) return ERR_BAD_HANDLE;
  return d->file != NULL ? 1 : Fail(d, ERR_NO_DRIVER);
}

static int32_t AddTag(KemtList list, uint32_t number, uint32_t type, uint32_t value) {
  KemtTag tag = KemtTagNew(number, type, TAG_FROMFILE);
  if (tag == 0) return ERR_NO_MEMORY;
  KemtTagSetOneLong(tag, value);
  return KemtListInsert(list, tag);
}

static int32_t KEMAPI ExamplePageOpen(KemHandle doc, KemHandle *page, int32_t index,
                                      uint32_t mode) {
  Document *d = DocumentOf(doc);
  if (d == NULL) return ERR_BAD_HANDLE;
  if (d->file == NULL) return Fail(d, ERR_NO_DRIVER);
  if ((mode & 7u) != MODE_READ) return Fail(d, ERR_ACCESS); /* a reader only */
  if (index != 1 || d->pageTags != 0) return Fail(d, ERR_OUT_OF_RANGE);
  KemtList tags = 0;
  int32_t status = KemtListCreate(&tags);
  if (status != 0) return Fail(d, status);
  /* The page as a TIFF reader would describe it: 8-bit gray, black is zero. */
  const uint32_t values[][3] = {{256, KEMT_LONG, d->width}, {257, KEMT_LONG, d->height},
                                {258, KEMT_SHORT, 8},       {259, KEMT_SHORT, 1},
                                {262, KEMT_SHORT, 1},       {277, KEMT_SHORT, 1},
                                {278, KEMT_LONG, d->height}};
  for (size_t i = 0; status == 0 && i < sizeof values / sizeof values[0]; ++i) {
    status = AddTag(tags, values[i][0], values[i][1], values[i][2]);
  }
  if (status == 0 && fseek(d->file, d->dataOffset, SEEK_SET) != 0) status = ERR_SEEK;
  if (status != 0) {
    KemtListDestroy(tags);
    return Fail(d, status);
  }
  d->pageTags = tags;
  d->bytesLeft = d->width * d->height;
  *page = doc | 0x10000u;
  return 0;
}

static KemtList KEMAPI ExamplePageTags(KemHandle page) {
  Document *d = DocumentOf(page);
  return d != NULL && (page & 0x10000u) != 0 ? d->pageTags : 0;
}

/* The pixel rows, as one strip; -1 with ERR_END_OF_DATA after the last byte. */
static int32_t KEMAPI ExamplePageRead(KemHandle page, void *buffer, int32_t length) {
  Document *d = DocumentOf(page);
  if (d == NULL || d->pageTags == 0 || length < 0) return -1;
  if (d->bytesLeft == 0) {
    Fail(d, ERR_END_OF_DATA);
    return -1;
  }
  size_t wanted = (uint32_t)length < d->bytesLeft ? (size_t)length : d->bytesLeft;
  size_t got = fread(buffer, 1, wanted, d->file);
  if (got < wanted) {
    Fail(d, ERR_SHORT_READ);
    return -1;
  }
  d->bytesLeft -= (uint32_t)got;
  return (int32_t)got;
}

static int32_t KEMAPI ExampleGetName(char *buffer) {
  static const char name[] = "PGM (*.PGM)\0*.pgm\0";
  memcpy(buffer, name, sizeof name);
  return 0;
}

int32_t KEMAPI KemIFSetup(uint32_t *driverId, DriverFns *fns) {
  *driverId = EXAMPLE_DRIVER_ID;
  fns->NewWithSettings = ExampleNewWithSettings;
  fns->Free = ExampleFree;
  fns->Error = ExampleError;
  fns->DocOpen = ExampleDocOpen;
  fns->DocClose = ExampleDocClose;
  fns->DocPageCount = ExampleDocPageCount;
  fns->PageOpen = ExamplePageOpen;
  fns->PageClose = ExamplePageClose;
  fns->PageTags = ExamplePageTags;
  fns->PageRead = ExamplePageRead;
  fns->GetName = ExampleGetName;
  return 0;
}
