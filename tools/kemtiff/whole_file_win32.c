/* A small file written whole and visible only once complete, on Windows: a
 * temporary name beside it, renamed over it when written. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

void WholeFilesDone(void) {}

int WriteWholeFile(const char *path, const void *bytes, size_t size) {
  char *temporary = TemporaryPathBeside(path);
  if (temporary == NULL) return ReportFailure(path, "out of memory");
  FILE *file = fopen(temporary, "wbx");
  int result = file == NULL ? -1 : 0;
  if (file != NULL && size > 0 && fwrite(bytes, 1, size, file) != size) result = -1;
  if (file != NULL && fclose(file) != 0) result = -1;
  int saved = errno;
  if (result == 0 && rename(temporary, path) != 0) {
    result = -1;
    saved = EACCES;
  }
  if (result != 0 && file != NULL) remove(temporary);
  free(temporary);
  if (result != 0) return ReportFailure(path, "writing: %s", strerror(saved));
  return 0;
}
