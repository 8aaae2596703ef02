/* One small driver library, built several times with different definitions,
 * for the tests of driver loading: its setup routine, id, version note and
 * file-type name say which build a test loaded.
 *
 *   DRIVER_ID            the driver id (required)
 *   DRIVER_LABEL         the description its GetName hands out (required)
 *   DRIVER_OPEN_STATUS   what DocOpen answers (default 0)
 *   DRIVER_SETUP_STATUS  what the setup routine returns (default 0)
 *   DRIVER_VERSION_MS/LS the version note (none when not defined)
 *   DRIVER_NO_SETUP      no "KemIFSetup" at all
 *   DRIVER_NO_NAME       the setup leaves GetName (slot 18) empty
 *   DRIVER_GARBAGE       a careless driver: its file-type list never ends, and
 *                        its catalogue answers 32,767 to every count query
 *                        and names without an end
 *
 * It fills only the eight required slots; its documents and pages are
 * tokens, for the driver holds no files. */
#include <string.h>

#include "kemtiffn.h"

#ifndef DRIVER_OPEN_STATUS
#define DRIVER_OPEN_STATUS 0
#endif
#ifndef DRIVER_SETUP_STATUS
#define DRIVER_SETUP_STATUS 0
#endif

#ifdef DRIVER_VERSION_MS
KEM_VERSION_NOTE(DRIVER_VERSION_MS, DRIVER_VERSION_LS);
#endif

static int32_t KEMAPI TestNewWithSettings(KemHandle *doc, KemtList settings) {
  (void)settings;
  *doc = 1;
  return 0;
}
static int32_t KEMAPI TestFree(KemHandle doc) {
  return doc == 1 ? 0 : ERR_BAD_HANDLE;
}
static int32_t KEMAPI TestError(KemHandle doc) {
  return doc == 1 ? DRIVER_OPEN_STATUS : 0;
}
static int32_t KEMAPI TestDocOpen(KemHandle doc) {
  return doc == 1 ? DRIVER_OPEN_STATUS : ERR_BAD_HANDLE;
}
static int32_t KEMAPI TestDocClose(KemHandle doc) {
  return doc == 1 ? 0 : ERR_BAD_HANDLE;
}
static int32_t KEMAPI TestPageOpen(KemHandle doc, KemHandle *page, int32_t index, uint32_t mode) {
  (void)mode;
  if (doc != 1) return ERR_BAD_HANDLE;
  if (index != 1) return ERR_OUT_OF_RANGE;
  *page = 2;
  return 0;
}
static int32_t KEMAPI TestPageClose(KemHandle page) {
  return page == 2 ? 0 : ERR_BAD_HANDLE;
}

#ifdef DRIVER_GARBAGE
/* 8 KiB without a single NUL: more than any list room a host could guess. */
enum { kGarbageBytes = 8192 };
static int32_t KEMAPI TestGetName(char *buffer) {
  memset(buffer, 'G', kGarbageBytes);
  return 0;
}
static int32_t KEMAPI TestGetFormatCount(const FormatSelector *selector, uint32_t query,
                                         int16_t *count) {
  (void)selector;
  (void)query;
  *count = 32767;
  return 0;
}
static int32_t KEMAPI TestGetFormat(const FormatSelector *selector, uint32_t query, int32_t index,
                                    char *name, uint32_t *value) {
  (void)selector;
  (void)query;
  if (name != NULL) memset(name, 'N', kGarbageBytes);
  if (value != NULL) *value = (uint32_t)index;
  return 0;
}
#else
static int32_t KEMAPI TestGetName(char *buffer) {
  static const char name[] = DRIVER_LABEL "\0*.tst\0";
  memcpy(buffer, name, sizeof name);
  return 0;
}
#endif

static int32_t FillTable(uint32_t *driverId, DriverFns *fns) {
  /* A call into libkemtiffn, so that every build depends on it (and so sees
   * its "KemIFSetup" through dlsym). */
  if (KemtStatusName(0) == NULL) return ERR_NOT_SUPPORTED;
  *driverId = DRIVER_ID;
  fns->NewWithSettings = TestNewWithSettings;
  fns->Free = TestFree;
  fns->Error = TestError;
  fns->DocOpen = TestDocOpen;
  fns->DocClose = TestDocClose;
  fns->PageOpen = TestPageOpen;
  fns->PageClose = TestPageClose;
#ifdef DRIVER_GARBAGE
  fns->GetFormatCount = TestGetFormatCount;
  fns->GetFormat = TestGetFormat;
#endif
#ifdef DRIVER_NO_NAME
  (void)TestGetName;
#else
  fns->GetName = TestGetName;
#endif
  return DRIVER_SETUP_STATUS;
}

#ifdef DRIVER_NO_SETUP
/* A library that looks like a driver but offers its setup under another name. */
int32_t KEMAPI KemIFSetupMissing(uint32_t *driverId, DriverFns *fns) {
  return FillTable(driverId, fns);
}
#else
int32_t KEMAPI KemIFSetup(uint32_t *driverId, DriverFns *fns) {
  return FillTable(driverId, fns);
}
#endif
