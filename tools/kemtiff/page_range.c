/* Page lists as users of tiffcp and tiffsplit write them: "3", "2-5",
 * "1,4,7-9", and "5-" for page 5 to the last. Pages keep the order given. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kemtiff.h"

/* PageListSyntaxOk and ParsePageList both cut the text at commas and give each piece to ParseItem,
   which reads its numbers through ParsePageNumber. The syntax check needs no document, as it
   passes INT32_MAX for the page count. ParsePageList also checks against the real count and
   expands the ranges into a heap array of 1-based page numbers, which the caller releases with
   FreePageList. After a failure the list is empty. */
int ParsePageNumber(const char *text, int32_t pageCount, int32_t *page) {
  /* strtol would skip leading blanks and take a sign, so " 3" and "+3" are refused here by their
     first character. */
  if (text == NULL || *text < '0' || *text > '9') return -1;
  char *end = NULL;
  long value = strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > INT32_MAX) return -1;
  /* A negative pageCount switches this limit off; ParseItem passes -1 so that a page past the end
     is not mistaken for bad syntax. */
  if (pageCount >= 0 && value > pageCount) return -1;
  *page = (int32_t)value;
  return 0;
}

/* One item of the list: "N", "N-M" or "N-". */
static int ParseItem(const char *item, size_t length, int32_t pageCount, int32_t *first,
                     int32_t *last) {
  char text[32];
  /* Empty items, as in "1,,3" or after the comma of "1,", are refused, and so are items of 32
     characters or more, which would not fit with their NUL. */
  if (length == 0 || length >= sizeof text) return -1;
  memcpy(text, item, length);
  text[length] = '\0';
  char *dash = strchr(text, '-');
  if (dash == NULL) {
    if (ParsePageNumber(text, -1, first) != 0) return -1;
    *last = *first;
    return 0;
  }
  *dash = '\0';
  if (ParsePageNumber(text, -1, first) != 0) return -1;
  if (dash[1] == '\0') {
    /* Past the last page, the range reports its first page as missing. */
    *last = *first <= pageCount ? pageCount : *first;
    return 0;
  }
  /* Only the first dash splits the item: "2-5-7" leaves "5-7" here, which ParsePageNumber refuses
     at its dash. */
  if (ParsePageNumber(dash + 1, -1, last) != 0) return -1;
  return *first <= *last ? 0 : -1;
}

int PageListSyntaxOk(const char *text) {
  if (text == NULL) return 0;
  for (const char *item = text;;) {
    size_t length = strcspn(item, ",");
    int32_t first = 0, last = 0;
    if (ParseItem(item, length, INT32_MAX, &first, &last) != 0) return 0;
    if (item[length] == '\0') return 1;
    item += length + 1;
  }
}

/* "12" counts as a list even if a file has that name, while "12.tif" does so only if access finds
   no such file. */
int LooksLikePageList(const char *text) {
  if (text == NULL || text[0] < '0' || text[0] > '9') return 0;
  /* Written only with digits, commas and dashes, or no file of that name. */
  return strspn(text, "0123456789,-") == strlen(text) || access(text, F_OK) != 0;
}

int ParsePageList(const char *text, int32_t pageCount, PageList *list, char *error,
                  size_t errorSize) {
  list->pages = NULL;
  list->count = 0;
  size_t capacity = 0;
  const char *item = text;
  for (;;) {
    size_t length = strcspn(item, ",");
    int32_t first = 0, last = 0;
    int parsed = ParseItem(item, length, pageCount, &first, &last);
    if (parsed != 0) {
      snprintf(error, errorSize, "'%.*s' is no page or range of pages (1-%d, 1,3, 2- ...)",
               (int)length, item, (int)pageCount);
      FreePageList(list);
      return -1;
    }
    /* ParseItem guarantees first <= last, so testing last is enough. With 5 pages, "2-9" reports
       page 9, and "7-" arrives as 7 to 7 and reports page 7. */
    if (last > pageCount) {
      snprintf(error, errorSize, "page %d does not exist (the document has %d page%s)",
               (int)(first > pageCount ? first : last), (int)pageCount, pageCount == 1 ? "" : "s");
      FreePageList(list);
      return -1;
    }
    for (int32_t page = first; page <= last; ++page) {
      if ((size_t)list->count == capacity) {
        capacity = capacity == 0 ? 16 : capacity * 2;
        /* Kept in a pointer of its own: when realloc fails, the old array is still held by the
           list and FreePageList can release it. */
        int32_t *grown = realloc(list->pages, capacity * sizeof *grown);
        if (grown == NULL) {
          snprintf(error, errorSize, "out of memory for the page list");
          FreePageList(list);
          return -1;
        }
        list->pages = grown;
      }
      /* Repeated pages are kept, so "2-4,3" gives 2, 3, 4, 3. */
      list->pages[list->count++] = page;
    }
    if (item[length] == '\0') break;
    item += length + 1;
  }
  return 0;
}

void FreePageList(PageList *list) {
  free(list->pages);
  list->pages = NULL;
  list->count = 0;
}
