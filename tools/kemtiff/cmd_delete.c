/* kemtiff delete: pages FIRST..LAST unlinked from the chain, in place. The
 * bytes stay in the file (nothing is ever removed), as with the library. */
#include "kemtiff.h"

static int RunDelete(int argc, char **argv) {
  /* The link writes are ordered so that a stop between any two of them
   * keeps every page; a signal waits for them to finish all the same. */
  DeferInterrupts();
  if (argc != 3 && argc != 4) return ReportUsage(&kDeleteCommand, "DOC and FIRST are needed");
  const char *path = argv[1];
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_UPDATE, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  int32_t first = 0, last = 0;
  int result = pages < 0
                   ? EXIT_FAILED
                   : ParsePageSpan(path, argv[2], argc == 4 ? argv[3] : NULL, pages, &first, &last);
  if (result == EXIT_OK) {
    int32_t status = KemTiffDocPageDelete(doc, first, last);
    if (status != 0) {
      char operation[64];
      snprintf(operation, sizeof operation, "deleting pages %d-%d", (int)first, (int)last);
      result = ReportStatus(path, operation, status);
    } else {
      printf("%s: pages %d-%d deleted, %d left\n", path, (int)first, (int)last,
             (int)(pages - (last - first + 1)));
    }
  }
  KemTiffFree(doc);
  RaiseDeferredInterrupt();
  return result;
}

const Command kDeleteCommand = {
    "delete",
    "delete pages in place (relinking only)",
    "DOC FIRST [LAST]",
    "Removes pages FIRST to LAST (LAST defaults to FIRST) from DOC's chain of pages,\n"
    "in place. Their bytes stay in the file, unlinked; 'kemtiff copy' into a new\n"
    "document writes a compact copy.\n",
    RunDelete,
};
