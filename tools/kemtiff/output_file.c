/* Output that never stays half-written: it goes to a temporary file beside
 * its final name and is renamed over it once complete, so a failure leaves
 * the old file (or none) and no fragment. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kemtiff.h"

/* An OutputFile is filled by OutputFileOpen, written through its stream, then ended by
   OutputFileCommit or OutputFileDiscard. For "-" the stream is stdout and both paths stay NULL,
   which is how Commit knows that there is nothing to rename. Otherwise both enders free the paths
   and zero the struct, so a Discard after a Commit does nothing. The last two functions handle
   data held in a named file that is to end up on standard output. */
char *TemporaryPathBeside(const char *path) {
  /* The suffix needs at most 9 + 20 + 4 characters and the NUL for a 64-bit process id, 34 bytes
     of the 40. */
  size_t size = strlen(path) + 40;
  char *temporary = malloc(size);
  if (temporary != NULL) snprintf(temporary, size, "%s.kemtiff-%ld.tmp", path, (long)getpid());
  return temporary;
}

int OutputFileOpen(OutputFile *file, const char *path) {
  memset(file, 0, sizeof *file);
  if (strcmp(path, "-") == 0) {
    file->stream = stdout;
    return 0;
  }
  file->finalPath = strdup(path);
  file->temporaryPath = TemporaryPathBeside(path);
  if (file->finalPath == NULL || file->temporaryPath == NULL) {
    OutputFileDiscard(file);
    return ReportFailure(path, "creating: out of memory");
  }
  file->stream = fopen(file->temporaryPath, "wb");
  if (file->stream == NULL) {
    /* Saved first, because the fclose, unlink and free in OutputFileDiscard may change errno. */
    int error = errno;
    OutputFileDiscard(file);
    return ReportFailure(path, "creating: %s", strerror(error));
  }
  return 0;
}

int OutputFileCommit(OutputFile *file) {
  if (file->temporaryPath == NULL) {
    if (fflush(file->stream) != 0) return ReportFailure("-", "writing: %s", strerror(errno));
    return 0;
  }
  /* A write that failed earlier leaves only the stream's error flag, its errno long overwritten,
     so it is reported as EIO. */
  int failed = ferror(file->stream);
  int error = failed ? EIO : 0;
  /* fclose writes out the last buffered bytes, so a full disk may show only here; the rename has
     to wait for its result. */
  if (fclose(file->stream) != 0 && !failed) {
    failed = 1;
    error = errno;
  }
  file->stream = NULL;
  if (!failed && rename(file->temporaryPath, file->finalPath) != 0) {
    failed = 1;
    error = errno;
  }
  if (failed) {
    /* Taken out of the struct so that OutputFileDiscard does not free the name the message still
       needs. */
    char *path = file->finalPath;
    file->finalPath = NULL;
    OutputFileDiscard(file);
    ReportFailure(path, "writing: %s", strerror(error));
    free(path);
    return EXIT_FAILED;
  }
  free(file->finalPath);
  free(file->temporaryPath);
  memset(file, 0, sizeof *file);
  return 0;
}

void OutputFileDiscard(OutputFile *file) {
  if (file->stream != NULL && file->stream != stdout) fclose(file->stream);
  if (file->temporaryPath != NULL) unlink(file->temporaryPath);
  free(file->finalPath);
  free(file->temporaryPath);
  memset(file, 0, sizeof *file);
}

char *TemporaryPathForStandardOutput(void) {
  const char *folder = getenv("TMPDIR");
  if (folder == NULL || folder[0] == '\0') folder = "/tmp";
  char pattern[64];
  snprintf(pattern, sizeof pattern, "kemtiff-stdout-%ld", (long)getpid());
  size_t size = strlen(folder) + strlen(pattern) + 2;
  char *path = malloc(size);
  if (path != NULL) snprintf(path, size, "%s/%s", folder, pattern);
  return path;
}

int CopyFileToStandardOutput(const char *path) {
  FILE *in = fopen(path, "rb");
  if (in == NULL) return ReportFailure("-", "writing: %s", strerror(errno));
  static char buffer[1 << 16];
  size_t got;
  int failed = 0, error = 0;
  while (!failed && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, got, stdout) != got) {
      failed = 1;
      error = errno;
    }
  }
  /* fread returns 0 both at the end of the file and on an error; only ferror tells them apart. */
  if (!failed && ferror(in)) {
    failed = 1;
    error = errno;
  }
  fclose(in);
  if (!failed && fflush(stdout) != 0) {
    failed = 1;
    error = errno;
  }
  if (failed) return ReportFailure("-", "writing: %s", strerror(error != 0 ? error : EIO));
  return 0;
}
