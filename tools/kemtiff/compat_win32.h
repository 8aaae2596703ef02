/* What the tool's sources take from POSIX and the Windows C runtime lacks or
 * does differently, included before every source of the Windows build. */
#ifndef KEMTIFF_COMPAT_WIN32_H
#define KEMTIFF_COMPAT_WIN32_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

static inline char *KemtiffStrndup(const char *text, size_t most) {
  size_t length = strnlen(text, most);
  char *copy = (char *)malloc(length + 1);
  if (copy == NULL) return NULL;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
#define strndup KemtiffStrndup

/* rename replaces an existing file on POSIX, which the tool relies on to put
 * a finished output over the old one; the C runtime's refuses. */
static inline int KemtiffRenameReplacing(const char *from, const char *to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ? 0 : -1;
}
#define rename KemtiffRenameReplacing

#endif
