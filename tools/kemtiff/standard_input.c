/* "-" as a document to read: standard input, copied once into an unnamed
 * temporary file, since a TIFF document is read at scattered offsets and a
 * pipe can only be read forwards. The file is reached as /proc/self/fd/N, so
 * the library and the tool's own raw reads open it by name like any other,
 * and nothing is left behind however the tool ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kemtiff.h"

static char spooledName[64];

int IsStandardStream(const char *path) {
  return path != NULL && strcmp(path, "-") == 0;
}

static int UnnamedTemporaryFile(void) {
  const char *folder = getenv("TMPDIR");
  if (folder == NULL || folder[0] == '\0') folder = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  char name[4096];
  snprintf(name, sizeof name, "%s/kemtiff-stdin-XXXXXX", folder);
  fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

/* Copies standard input into fd; 0, or errno of the failed read or write. */
static int CopyStandardInput(int fd) {
  static char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(fd, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return put < 0 ? errno : EIO;
      done += put;
    }
  }
}

const char *ReadablePath(const char *path) {
  if (!IsStandardStream(path)) return path;
  if (spooledName[0] != '\0') return spooledName;
  int fd = UnnamedTemporaryFile();
  if (fd < 0) {
    ReportFailure("-", "spooling standard input: %s", strerror(errno));
    return NULL;
  }
  int error = CopyStandardInput(fd);
  if (error != 0) {
    ReportFailure("-", "spooling standard input: %s", strerror(error));
    close(fd);
    return NULL;
  }
  snprintf(spooledName, sizeof spooledName, "/proc/self/fd/%d", fd);
  return spooledName;
}
