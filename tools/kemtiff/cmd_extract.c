/* kemtiff extract: a page's image data exactly as stored, strip after strip
 * (tile after tile), into a file. An old-style JPEG page comes out as the one
 * JPEG stream the library joins from its header and strips, so the .jpg
 * opens in any viewer. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

enum { kReadBuffer = 1 << 16 };

/* OUT with "%d" replaced by the page number (malloc'd). */
static char *OutputNameFor(const char *pattern, int32_t page) {
  const char *mark = strstr(pattern, "%d");
  size_t size = strlen(pattern) + 16;
  char *name = malloc(size);
  if (name == NULL) return NULL;
  if (mark == NULL) {
    snprintf(name, size, "%s", pattern);
  } else {
    snprintf(name, size, "%.*s%d%s", (int)(mark - pattern), pattern, (int)page, mark + 2);
  }
  return name;
}

/* Copies the data of one page into out; 0 or EXIT_FAILED (reported). */
static int ExtractPage(KemTiffDoc doc, const char *path, int32_t pageNumber, const char *out,
                       int64_t *bytesWritten) {
  char operation[64];
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, pageNumber, MODE_READ);
  if (status != 0) {
    snprintf(operation, sizeof operation, "opening page %d", (int)pageNumber);
    return ReportStatus(path, operation, status);
  }
  OutputFile file;
  if (OutputFileOpen(&file, out) != 0) {
    KemTiffPageClose(page);
    return EXIT_FAILED;
  }
  unsigned char *buffer = malloc(kReadBuffer);
  int result = buffer == NULL ? ReportFailure(path, "reading: out of memory") : EXIT_OK;
  *bytesWritten = 0;
  while (result == EXIT_OK) {
    if (Interrupted()) {
      result = ReportFailure(out, "interrupted: the file is not written");
      break;
    }
    int32_t got = KemTiffPageRead(page, buffer, kReadBuffer);
    if (got < 0) break;
    if (got > 0 && fwrite(buffer, 1, (size_t)got, file.stream) != (size_t)got) {
      result = ReportFailure(out, "writing: %s", strerror(errno));
      break;
    }
    *bytesWritten += got;
  }
  if (result == EXIT_OK && KemTiffError(doc) != ERR_END_OF_DATA) {
    snprintf(operation, sizeof operation, "reading the data of page %d", (int)pageNumber);
    result = ReportStatus(path, operation, KemTiffError(doc));
  }
  free(buffer);
  KemTiffPageClose(page);
  if (result != EXIT_OK) {
    OutputFileDiscard(&file);
    return result;
  }
  return OutputFileCommit(&file);
}

static int RunExtract(int argc, char **argv) {
  DeferInterrupts();
  const char *positional[3] = {NULL, NULL, NULL};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return ReportUsage(&kExtractCommand, "unknown option '%s'", argv[i]);
    }
    if (count == 3) return ReportUsage(&kExtractCommand, "'%s' is one argument too many", argv[i]);
    positional[count++] = argv[i];
  }
  if (count < 3) return ReportUsage(&kExtractCommand, "DOC, PAGES and OUT are needed");
  const char *path = positional[0], *out = positional[2];
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_READ, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  PageList list = {NULL, 0};
  int result = pages < 0 ? EXIT_FAILED : ReadPageList(path, positional[1], pages, &list);
  if (result == EXIT_OK && list.count > 1 && strstr(out, "%d") == NULL) {
    result = ReportUsage(&kExtractCommand,
                         "%d pages need an OUT with %%d for the page number (page-%%d.bin)",
                         (int)list.count);
  }
  for (int32_t i = 0; result == EXIT_OK && i < list.count; ++i) {
    char *name = OutputNameFor(out, list.pages[i]);
    int64_t bytes = 0;
    result = name == NULL ? ReportFailure(out, "out of memory")
                          : ExtractPage(doc, path, list.pages[i], name, &bytes);
    if (result == EXIT_OK && strcmp(name, "-") != 0)
      fprintf(stderr, "page %d: %lld bytes to %s\n", (int)list.pages[i], (long long)bytes, name);
    free(name);
  }
  FreePageList(&list);
  KemTiffFree(doc);
  return result;
}

const Command kExtractCommand = {
    "extract",
    "a page's image data as stored (old-style JPEG: a standalone .jpg)",
    "DOC PAGES OUT",
    "Writes the image data of each page in PAGES to OUT exactly as stored: its\n"
    "strips (or tiles) one after another, still compressed. An old-style JPEG page\n"
    "(compression 6) gives the one JPEG stream the library joins from its tables\n"
    "and strips: a .jpg that viewers open. OUT '-' is standard output; for several\n"
    "pages OUT holds %d, replaced by each page number (page-%d.bin). A file is\n"
    "written under a temporary name and appears only once complete.\n",
    RunExtract,
};
