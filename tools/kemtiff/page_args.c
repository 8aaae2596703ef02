/* Page arguments of the commands, parsed against the open document; a bad
 * one is reported naming the document, so each command only passes the code on. */
#include "kemtiff.h"

int ParsePageSpan(const Command *command, const char *path, const char *firstText,
                  const char *lastText, int32_t pageCount, int32_t *first, int32_t *last) {
  /* A number that is no page number at all is a wrong command line; a page
   * the document does not have is a failure. */
  if (ParsePageNumber(firstText, -1, first) != 0)
    return ReportUsage(command, "FIRST '%s' is no page number (1, 2, ...)", firstText);
  if (lastText != NULL && (ParsePageNumber(lastText, -1, last) != 0 || *last < *first))
    return ReportUsage(command, "LAST '%s' is no page number from FIRST %d on", lastText,
                       (int)*first);
  if (*first > pageCount) {
    return ReportFailure(path, "FIRST '%s' is no page of the document (1-%d)", firstText,
                         (int)pageCount);
  }
  if (lastText == NULL) {
    *last = *first;
  } else if (*last > pageCount) {
    return ReportFailure(path, "LAST '%s' is no page from FIRST %d to %d", lastText, (int)*first,
                         (int)pageCount);
  }
  return EXIT_OK;
}

int ReadPageList(const char *path, const char *text, int32_t pageCount, PageList *list) {
  list->pages = NULL;
  list->count = 0;
  if (text == NULL && pageCount == 0) return EXIT_OK; /* an empty document: no pages, no fault */
  /* A malformed list is a wrong command line, whatever the document holds. */
  if (text != NULL && !PageListSyntaxOk(text)) {
    ReportFailure(path, "'%s' is no page list (3, 2-5, 1,4,7-9, 5-)", text);
    return EXIT_USAGE;
  }
  char error[160];
  if (ParsePageList(text != NULL ? text : "1-", pageCount, list, error, sizeof error) != 0) {
    return ReportFailure(path, "%s", error);
  }
  return EXIT_OK;
}

int CheckPageListSyntax(const Command *command, const char *text) {
  if (PageListSyntaxOk(text)) return EXIT_OK;
  return ReportUsage(command, "'%s' is no page list (3, 2-5, 1,4,7-9, 5-)", text);
}
