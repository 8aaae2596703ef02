/* Output names with the page number in them: "page-%d.tif", with a printf
 * width ("p-%03d.tif" gives p-007.tif). One %d, optionally a 0 flag and a
 * width; "%%" is a literal percent sign; any other % is refused, so that a
 * typo never becomes a format the C library interprets. */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

/* Widths beyond this make no sense for a page number. */
enum { kWidestNumber = 32 };

int PageNamePattern(const char *pattern, char *error, size_t errorSize) {
  int numbers = 0;
  for (const char *at = pattern; *at != '\0'; ++at) {
    if (*at != '%') continue;
    if (at[1] == '%') {
      ++at;
      continue;
    }
    const char *field = at + 1;
    if (*field == '0') ++field;
    int width = 0;
    while (*field >= '0' && *field <= '9' && width <= kWidestNumber) width = 10 * width + (*field++ - '0');
    if (*field != 'd' || width > kWidestNumber) {
      snprintf(error, errorSize,
               "'%s': only %%d (with a width, as in %%03d) or %%%% may follow %% in a name",
               pattern);
      return -1;
    }
    ++numbers;
    at = field;
  }
  if (numbers > 1) {
    snprintf(error, errorSize, "'%s': one %%d for the page number, not %d", pattern, numbers);
    return -1;
  }
  return numbers;
}

char *PageName(const char *pattern, int32_t number) {
  size_t size = strlen(pattern) + kWidestNumber + 16;
  char *name = malloc(size), *out = name;
  if (name == NULL) return NULL;
  for (const char *at = pattern; *at != '\0'; ++at) {
    if (*at != '%') {
      *out++ = *at;
      continue;
    }
    if (at[1] == '%') {
      *out++ = '%';
      ++at;
      continue;
    }
    /* The pattern was checked: [0]digits d, copied into a format of our own. */
    char format[kWidestNumber + 8] = "%";
    size_t length = strspn(at + 1, "0123456789");
    memcpy(format + 1, at + 1, length);
    memcpy(format + 1 + length, "d", 2);
    out += snprintf(out, size - (size_t)(out - name), format, (int)number);
    at += length + 1;
  }
  *out = '\0';
  return name;
}
