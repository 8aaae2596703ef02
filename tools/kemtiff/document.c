/* Opening documents the way each subcommand needs them, and reading single
 * values out of tag lists. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

/* The library reports a file that cannot be opened by its status; for a
 * local path the system's reason and the file's first bytes say more to a
 * user: missing, a directory, no permission, empty, or not TIFF at all
 * (neither classic, version 42, nor BigTIFF, version 43). */
static char lastOpenReason[160];

const char *OpenFailureReason(void) {
  return lastOpenReason;
}

static void ReportOpenFailure(const char *path, const char *localPath, int32_t status) {
  char *reason = lastOpenReason;
  reason[0] = '\0';
  int systemReason = 1; /* the system's words, after the status */
  struct stat info;
  if (strstr(path, "://") != NULL) {
    systemReason = 0;
    if (status == ERR_WRONG_FORMAT || status == ERR_SHORT_READ)
      snprintf(reason, sizeof lastOpenReason, "not a TIFF file");
  } else if (stat(localPath, &info) != 0) {
    snprintf(reason, sizeof lastOpenReason, "%s", strerror(errno));
  } else if (S_ISDIR(info.st_mode)) {
    snprintf(reason, sizeof lastOpenReason, "a directory");
  } else {
    unsigned char header[8];
    ssize_t got = -1;
    int fd = open(localPath, O_RDONLY);
    if (fd < 0) {
      snprintf(reason, sizeof lastOpenReason, "%s", strerror(errno));
    } else {
      got = read(fd, header, sizeof header);
      close(fd);
    }
    systemReason = fd < 0;
    int little = got >= 4 && header[0] == 'I' && header[1] == 'I';
    int big = got >= 4 && header[0] == 'M' && header[1] == 'M';
    uint32_t version = little ? header[2] | (uint32_t)header[3] << 8
                       : big  ? (uint32_t)header[2] << 8 | header[3]
                              : 0;
    if (got == 0) {
      snprintf(reason, sizeof lastOpenReason, "not a TIFF file: the file is empty");
    } else if (got >= 0 && version != 42 && version != 43) {
      snprintf(reason, sizeof lastOpenReason, "not a TIFF file");
    }
  }
  if (reason[0] == '\0') {
    ReportStatus(path, "opening", status);
  } else if (systemReason) {
    fprintf(stderr, "kemtiff: %s: opening: %s (%s)\n", path, StatusDescription(status), reason);
  } else {
    const char *name = KemtStatusName(status);
    fprintf(stderr, "kemtiff: %s: opening: %s (%s %d)\n", path, reason,
            name != NULL ? name : "status", (int)status);
  }
}

/* Pages written by the tool keep every entry as read that the user did not
 * name; the settings tag is added when the library's list lacks it. */
static int32_t KeepEntriesAsRead(KemtList settings) {
  KemtTag tag = KemtListFind(settings, KeepAsReadTag);
  if (tag == 0) {
    tag = KemtTagNew(KeepAsReadTag, KEMT_LONG, 0);
    if (tag == 0) return ERR_NO_MEMORY;
    int32_t status = KemtListInsert(settings, tag);
    if (status != 0) {
      KemtTagFree(tag);
      return status;
    }
  }
  return KemtTagSetOneLong(tag, 1);
}

/* The TiffDoc for file with its settings, not yet opened; failures are
 * reported naming path. *localPathOut: the name the library is given. */
static int32_t PrepareDocument(const char *file, const char *path, enum DocumentAccess mode,
                               KemTiffDoc *doc, const char **localPathOut) {
  *doc = 0;
  if (IsStandardStream(file) && mode != ACCESS_READ) {
    ReportFailure(path, "standard input can be read, not changed or created");
    return ERR_ACCESS;
  }
  const char *localPath = ReadablePath(file);
  if (localPath == NULL) return ERR_READ;
  if (mode == ACCESS_UPDATE && strstr(file, "://") == NULL && access(file, W_OK) != 0 &&
      errno == EACCES) {
    ReportFailure(path, "opening for writing: %s", strerror(errno));
    return ERR_ACCESS;
  }
  KemTiffDoc made = 0;
  int32_t status = KemTiffNew(&made);
  if (status != 0) {
    ReportStatus(path, "making a document handle", status);
    return status;
  }
  KemtList settings = KemTiffDocTags(made);
  status = KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, localPath);
  if (status == 0)
    status = KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), OpenModeFor(mode));
  if (status == 0 && mode != ACCESS_READ) status = KeepEntriesAsRead(settings);
  if (status != 0) {
    ReportStatus(path, "making a document handle", status);
    KemTiffFree(made);
    return status;
  }
  *localPathOut = localPath;
  *doc = made;
  return 0;
}

int32_t MakeDocument(const char *path, enum DocumentAccess access, KemTiffDoc *doc) {
  const char *localPath = NULL;
  return PrepareDocument(path, path, access, doc, &localPath);
}

int32_t OpenDocument(const char *path, enum DocumentAccess mode, KemTiffDoc *doc) {
  return OpenDocumentAs(path, path, mode, doc);
}

int32_t OpenDocumentAs(const char *file, const char *path, enum DocumentAccess mode,
                       KemTiffDoc *doc) {
  KemTiffDoc made = 0;
  const char *localPath = NULL;
  *doc = 0;
  int32_t status = PrepareDocument(file, path, mode, &made, &localPath);
  if (status != 0) return status;
  status = KemTiffDocOpen(made);
  if (status != 0) {
    ReportOpenFailure(path, localPath, status);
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
