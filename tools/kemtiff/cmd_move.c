/* kemtiff move: pages FIRST..LAST in front of page DEST, in place. Only the
 * chain's link fields are rewritten; the library puts back what it wrote
 * when a write fails. */
#include <string.h>

#include "kemtiff.h"

static int RunMove(int argc, char **argv) {
  /* The link writes are ordered so that a stop between any two of them
   * keeps every page; a signal waits for them to finish all the same. */
  DeferInterrupts();
  if (argc != 5) return ReportUsage(&kMoveCommand, "DOC, FIRST, LAST and DEST are needed");
  const char *path = argv[1];
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_UPDATE, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  int32_t first = 0, last = 0, destination = 0;
  int result =
      pages < 0 ? EXIT_FAILED : ParsePageSpan(path, argv[2], argv[3], pages, &first, &last);
  if (result == EXIT_OK && strcmp(argv[4], "end") == 0) {
    destination = pages + 1;
  } else if (result == EXIT_OK && ParsePageNumber(argv[4], pages + 1, &destination) != 0) {
    result = ReportFailure(path, "DEST '%s' is no page position (1-%d, or end)", argv[4],
                           (int)pages + 1);
  }
  if (result == EXIT_OK) {
    int32_t status = KemTiffDocPageMove(doc, first, last, destination);
    if (status != 0) {
      char operation[96];
      snprintf(operation, sizeof operation, "moving pages %d-%d in front of page %d", (int)first,
               (int)last, (int)destination);
      result = ReportStatus(path, operation, status);
    } else if (destination == pages + 1) {
      printf("%s: pages %d-%d moved to the end\n", path, (int)first, (int)last);
    } else {
      printf("%s: pages %d-%d moved in front of page %d\n", path, (int)first, (int)last,
             (int)destination);
    }
  }
  KemTiffFree(doc);
  RaiseDeferredInterrupt();
  return result;
}

const Command kMoveCommand = {
    "move",
    "move pages in place (relinking only)",
    "DOC FIRST LAST DEST",
    "Moves pages FIRST to LAST in front of page DEST (DEST 'end', or the page count\n"
    "plus one, moves them to the end). DOC is changed in place: only the links\n"
    "between directories are rewritten, no image data moves. When a write fails,\n"
    "the links already written are put back.\n",
    RunMove,
};
