/* Opening documents the way each subcommand needs them, and reading single
 * values out of tag lists. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "kemtiff.h"

static uint32_t OpenModeFor(enum DocumentAccess access) {
  switch (access) {
    case ACCESS_READ:
      return FILE_ACCESS_READ; /* a missing file fails; nothing is ever written */
    case ACCESS_UPDATE:
      return FILE_ACCESS_READWRITE; /* no OPENMODE_CREATE: a typo must not make a file */
    case ACCESS_CREATE:
      break;
  }
  return FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW;
}

/* The library reports a file that cannot be opened as ERR_OPEN; for a local
 * path the system's reason says more (missing, a directory, no permission). */
static void ReportOpenFailure(const char *path, int32_t status) {
  struct stat info;
  if (strstr(path, "://") == NULL && stat(path, &info) != 0) {
    fprintf(stderr, "kemtiff: %s: opening: %s (%s)\n", path, StatusDescription(status),
            strerror(errno));
  } else if (strstr(path, "://") == NULL && S_ISDIR(info.st_mode)) {
    fprintf(stderr, "kemtiff: %s: opening: %s (a directory)\n", path, StatusDescription(status));
  } else {
    ReportStatus(path, "opening", status);
  }
}

int32_t MakeDocument(const char *path, enum DocumentAccess access, KemTiffDoc *doc) {
  *doc = 0;
  KemTiffDoc made = 0;
  int32_t status = KemTiffNew(&made);
  if (status != 0) {
    ReportStatus(path, "making a document handle", status);
    return status;
  }
  KemtList settings = KemTiffDocTags(made);
  status = KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path);
  if (status == 0)
    status = KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), OpenModeFor(access));
  if (status != 0) {
    ReportStatus(path, "making a document handle", status);
    KemTiffFree(made);
    return status;
  }
  *doc = made;
  return 0;
}

int32_t OpenDocument(const char *path, enum DocumentAccess access, KemTiffDoc *doc) {
  KemTiffDoc made = 0;
  int32_t status = MakeDocument(path, access, &made);
  if (status != 0) return status;
  status = KemTiffDocOpen(made);
  if (status != 0) {
    ReportOpenFailure(path, status);
    KemTiffFree(made);
    return status;
  }
  *doc = made;
  return 0;
}

int32_t CountPages(KemTiffDoc doc, const char *path) {
  int32_t pages = KemTiffDocPageCount(doc);
  if (pages < 0) ReportStatus(path, "counting pages", pages);
  return pages;
}

uint32_t DocumentSetting(KemTiffDoc doc, uint32_t tag) {
  return TagLong(KemTiffDocTags(doc), tag, 0);
}

uint32_t TagLongAt(KemtList list, uint32_t tagNumber, uint32_t index, uint32_t fallback) {
  KemtTag tag = KemtListFind(list, tagNumber);
  uint32_t count = 0, flags = 0, value = fallback;
  if (tag == 0 || KemtTagGetCount(tag, &count) != 0 || index >= count) return fallback;
  if (KemtTagGetFlags(tag, &flags) != 0 || (flags & TAG_DEFERRED) != 0) return fallback;
  if (KemtTagGetData(tag, index, KEMT_LONG, 1, &value) != 0) return fallback;
  return value;
}

uint32_t TagLong(KemtList list, uint32_t tagNumber, uint32_t fallback) {
  return TagLongAt(list, tagNumber, 0, fallback);
}

uint32_t TagCount(KemtList list, uint32_t tagNumber) {
  uint32_t count = 0;
  KemtTag tag = KemtListFind(list, tagNumber);
  if (tag == 0 || KemtTagGetCount(tag, &count) != 0) return 0;
  return count;
}
