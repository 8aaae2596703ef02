/* kemtiff delete: pages unlinked from the chain, in place. The bytes stay in
 * the file (nothing is ever removed), as with the library. A list of pages
 * is deleted run by run, from the last run to the first, so that the numbers
 * of the runs still to delete do not move. */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

static int Ascending(const void *a, const void *b) {
  int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
  return (x > y) - (x < y);
}

/* The distinct pages of list, sorted; returns how many. */
static int32_t SortedDistinct(PageList *list) {
  qsort(list->pages, (size_t)list->count, sizeof *list->pages, Ascending);
  int32_t distinct = 0;
  for (int32_t i = 0; i < list->count; ++i)
    if (distinct == 0 || list->pages[distinct - 1] != list->pages[i])
      list->pages[distinct++] = list->pages[i];
  list->count = distinct;
  return distinct;
}

static void PrintPages(FILE *out, int32_t first, int32_t last) {
  if (first == last) {
    fprintf(out, "page %d", (int)first);
  } else {
    fprintf(out, "pages %d-%d", (int)first, (int)last);
  }
}

/* Deletes the sorted distinct pages run by run from the end; EXIT_OK or the
 * reported failure (the runs after it in the document are gone already). */
static int DeleteRuns(KemTiffDoc doc, const char *path, const PageList *list) {
  for (int32_t end = list->count; end > 0;) {
    int32_t start = end - 1;
    while (start > 0 && list->pages[start - 1] == list->pages[start] - 1) --start;
    int32_t first = list->pages[start], last = list->pages[end - 1];
    int32_t status = KemTiffDocPageDelete(doc, first, last);
    if (status != 0) {
      char operation[64];
      snprintf(operation, sizeof operation, "deleting pages %d-%d", (int)first, (int)last);
      return ReportStatus(path, operation, status);
    }
    end = start;
  }
  return EXIT_OK;
}

enum { kOptionAllowEmpty = 1 };
static const OptionDef kDeleteOptions[] = {
    {"allow-empty", 0, 0, kOptionAllowEmpty},
    {NULL, 0, 0, 0},
};

static int RunDelete(int argc, char **argv) {
  const char *positional[3] = {NULL, NULL, NULL}, *value = NULL;
  int count = 0, kind, allowEmpty = 0;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kDeleteCommand, kDeleteOptions, argc, argv);
  while ((kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) return EXIT_USAGE;
    if (kind == kOptionAllowEmpty) allowEmpty = 1;
    if (kind != ARGUMENT_POSITIONAL) continue;
    if (count == 3) return ReportUsage(&kDeleteCommand, "'%s' is one argument too many", value);
    positional[count++] = value;
  }
  if (count < 2) return ReportUsage(&kDeleteCommand, "DOC and PAGES are needed");
  const char *path = positional[0];
  if (IsStandardStream(path))
    return ReportUsage(&kDeleteCommand, "standard input cannot be changed in place");
  /* "FIRST LAST", as before page lists, is the range FIRST-LAST. */
  char range[64];
  const char *pagesText = positional[1];
  if (count == 3) {
    int32_t first = 0, last = 0;
    if (ParsePageNumber(positional[1], -1, &first) != 0 ||
        ParsePageNumber(positional[2], -1, &last) != 0 || last < first)
      return ReportUsage(&kDeleteCommand, "'%s %s' is no range FIRST LAST", positional[1],
                         positional[2]);
    snprintf(range, sizeof range, "%d-%d", (int)first, (int)last);
    pagesText = range;
  }
  if (CheckPageListSyntax(&kDeleteCommand, pagesText) != EXIT_OK) return EXIT_USAGE;
  /* The link writes are ordered so that a stop between any two of them
   * keeps every page; a signal waits for them to finish all the same. */
  DeferInterrupts();
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_UPDATE, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  PageList list = {NULL, 0};
  int result = pages < 0 ? EXIT_FAILED : ReadPageList(path, pagesText, pages, &list);
  int32_t deleted = result == EXIT_OK ? SortedDistinct(&list) : 0;
  if (result == EXIT_OK && deleted == pages && !allowEmpty) {
    result = ReportUsage(&kDeleteCommand,
                         "that deletes every page of %s, leaving a document with none, which "
                         "TIFF does not allow (--allow-empty deletes them all the same)",
                         path);
  }
  if (result == EXIT_OK) result = DeleteRuns(doc, path, &list);
  if (result == EXIT_OK) {
    printf("%s: ", path);
    if (deleted == list.pages[deleted - 1] - list.pages[0] + 1) {
      PrintPages(stdout, list.pages[0], list.pages[deleted - 1]);
    } else {
      printf("%d pages", (int)deleted);
    }
    int32_t left = pages - deleted;
    printf(" deleted, %d page%s left\n", (int)left, left == 1 ? "" : "s");
  }
  FreePageList(&list);
  KemTiffFree(doc);
  RaiseDeferredInterrupt();
  return result;
}

const Command kDeleteCommand = {
    "delete",
    "delete pages in place (relinking only)",
    "[--allow-empty] DOC PAGES",
    "Removes the pages in PAGES (3, 2-5, 1,4,7-9, 5-; or FIRST LAST) from DOC's\n"
    "chain of pages, in place. Their bytes stay in the file, unlinked; 'kemtiff copy'\n"
    "into a new document writes a compact copy. Deleting every page is refused with\n"
    "exit status 2: TIFF requires a document to have a page.\n\n"
    "options:\n"
    "  --allow-empty   delete every page all the same\n",
    RunDelete,
};
