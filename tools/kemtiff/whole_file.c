/* A small file written whole in as few system calls as the kernel allows,
 * and visible only once complete: an unnamed file (O_TMPFILE) linked under
 * its name when written; where the name exists already or the file system
 * has no unnamed files, a temporary name beside it renamed over it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kemtiff.h"

static int WriteAll(int fd, const uint8_t *bytes, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return -1;
    bytes += done;
    size -= (size_t)done;
  }
  return 0;
}

/* Linking an unnamed file by its descriptor (AT_EMPTY_PATH) saves a walk
 * through /proc; kernels that refuse it for this process get the /proc
 * path, once found out. */
static _Thread_local int emptyPathRefused;

/* The folder of the last file written stays open, so that a run of files
 * into one folder walks its path once; one per thread (file_writer.c
 * writes on two), so that no thread closes a folder another one uses. */
static _Thread_local char *lastFolder;
static _Thread_local int lastFolderFd = -1;

static int FolderOf(const char *path, const char **base) {
  const char *slash = strrchr(path, '/');
  *base = slash == NULL ? path : slash + 1;
  size_t length = slash == NULL ? 1 : slash == path ? 1 : (size_t)(slash - path);
  const char *start = slash == NULL ? "." : path;
  if (lastFolder != NULL && strlen(lastFolder) == length && memcmp(lastFolder, start, length) == 0)
    return lastFolderFd;
  char *folder = strndup(start, length);
  if (folder == NULL) return -1;
  int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    free(folder);
    return -1;
  }
  if (lastFolderFd >= 0) close(lastFolderFd);
  free(lastFolder);
  lastFolder = folder;
  lastFolderFd = fd;
  return fd;
}

static int LinkUnnamed(int fd, int folder, const char *base) {
  if (!emptyPathRefused) {
    if (linkat(fd, "", folder, base, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    emptyPathRefused = 1;
  }
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, link, folder, base, AT_SYMLINK_FOLLOW);
}

/* 0 when linked; -1 with errno. */
static int WriteUnnamed(const char *path, const uint8_t *bytes, size_t size) {
  const char *base = NULL;
  int folder = FolderOf(path, &base);
  if (folder < 0) return -1;
  int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int result = WriteAll(fd, bytes, size);
  if (result == 0) result = LinkUnnamed(fd, folder, base);
  if (result != 0 && errno == EEXIST) {
    /* The name is taken: link under a temporary name and rename over it. */
    char *temporary = TemporaryPathBeside(base);
    result = temporary == NULL ? -1 : LinkUnnamed(fd, folder, temporary);
    if (result == 0 && renameat(folder, temporary, folder, base) != 0) {
      int failed = errno;
      unlinkat(folder, temporary, 0);
      errno = failed;
      result = -1;
    }
    if (result != 0 && errno == EEXIST) errno = EIO; /* never retried as unnamed */
    free(temporary);
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

void WholeFilesDone(void) {
  if (lastFolderFd >= 0) close(lastFolderFd);
  free(lastFolder);
  lastFolder = NULL;
  lastFolderFd = -1;
}

int WriteWholeFile(const char *path, const void *bytes, size_t size) {
  if (WriteUnnamed(path, bytes, size) == 0) return 0;
  /* Only a file system without unnamed files tries again with a name. */
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return ReportFailure(path, "writing: %s", strerror(errno));
  char *temporary = TemporaryPathBeside(path);
  if (temporary == NULL) return ReportFailure(path, "out of memory");
  int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  int result = fd < 0 ? -1 : WriteAll(fd, bytes, size);
  if (fd >= 0 && close(fd) != 0) result = -1;
  if (result == 0) result = rename(temporary, path);
  int saved = errno;
  if (result != 0 && fd >= 0) unlink(temporary);
  free(temporary);
  if (result != 0) return ReportFailure(path, "writing: %s", strerror(saved));
  return 0;
}
