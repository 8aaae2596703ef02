/* kemtiff move: pages FIRST..LAST in front of page DEST, in place. Only the
 * chain's link fields are rewritten; the library puts back what it wrote
 * when a write fails. */
#include <string.h>

#include "kemtiff.h"

static int RunMove(int argc, char **argv) {
  const char *positional[4] = {NULL, NULL, NULL, NULL}, *value = NULL;
  int count = 0, kind;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kMoveCommand, NULL, argc, argv);
  while ((kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) return EXIT_USAGE;
    if (count == 4) return ReportUsage(&kMoveCommand, "'%s' is one argument too many", value);
    positional[count++] = value;
  }
  if (count != 4) return ReportUsage(&kMoveCommand, "DOC, FIRST, LAST and DEST are needed");
  const char *path = positional[0], *destinationText = positional[3];
  if (IsStandardStream(path))
    return ReportUsage(&kMoveCommand, "standard input cannot be changed in place");
  int toEnd = strcmp(destinationText, "end") == 0;
  int32_t first = 0, last = 0, destination = 0;
  if (!toEnd && ParsePageNumber(destinationText, -1, &destination) != 0)
    return ReportUsage(&kMoveCommand, "DEST '%s' is no page position (1, 2, ..., or end)",
                       destinationText);
  /* The link writes are ordered so that a stop between any two of them
   * keeps every page; a signal waits for them to finish all the same. */
  DeferInterrupts();
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_UPDATE, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  int result = pages < 0 ? EXIT_FAILED
                         : ParsePageSpan(&kMoveCommand, path, positional[1], positional[2], pages,
                                         &first, &last);
  if (result == EXIT_OK && toEnd) destination = pages + 1;
  if (result == EXIT_OK && destination > pages + 1) {
    result = ReportFailure(path, "DEST '%s' is no page position (1-%d, or end)", destinationText,
                           (int)pages + 1);
  }
  /* In front of a page of the run itself has no meaning (as in the Python
   * package, it is refused, not taken as a no-op). */
  if (result == EXIT_OK && destination >= first && destination <= last) {
    result = ReportUsage(&kMoveCommand,
                         "DEST %d lies inside the pages moved (%d-%d): pages move in front of a "
                         "page outside them",
                         (int)destination, (int)first, (int)last);
  }
  if (result == EXIT_OK) {
    int32_t status = KemTiffDocPageMove(doc, first, last, destination);
    if (status != 0) {
      char operation[96];
      snprintf(operation, sizeof operation, "moving pages %d-%d in front of page %d", (int)first,
               (int)last, (int)destination);
      result = ReportStatus(path, operation, status);
    } else {
      printf("%s: %s %d", path, first == last ? "page" : "pages", (int)first);
      if (last != first) printf("-%d", (int)last);
      if (destination == pages + 1) {
        printf(" moved to the end\n");
      } else {
        printf(" moved in front of page %d\n", (int)destination);
      }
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
    "the links already written are put back. A DEST from FIRST to LAST lies inside\n"
    "the pages moved and is refused with exit status 2, as is any malformed number;\n"
    "pages the document does not have exit 1.\n",
    RunMove,
};
