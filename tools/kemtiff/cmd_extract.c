/* kemtiff extract: a page's image data exactly as stored, strip after strip
 * (tile after tile), into a file. An old-style JPEG page comes out as the one
 * JPEG stream the library joins from its header and strips, and a new-style
 * JPEG page in strips as one stream joined here with its JPEGTables
 * (jpeg_join.c), so the .jpg opens in any viewer. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "jpeg_join.h"
#include "kemtiff.h"

/* JPEGTables larger than this are no tables (they are a few hundred bytes). */
enum { kReadBuffer = 1 << 16, kMostTableBytes = 1 << 20 };

/* A growing buffer for one strip. */
typedef struct StripBuffer {
  uint8_t *bytes;
  size_t size, capacity;
} StripBuffer;

static int Append(StripBuffer *strip, const void *bytes, size_t size) {
  if (strip->size + size > strip->capacity) {
    size_t capacity = strip->capacity == 0 ? kReadBuffer : strip->capacity;
    while (capacity < strip->size + size) capacity *= 2;
    uint8_t *grown = realloc(strip->bytes, capacity);
    if (grown == NULL) return -1;
    strip->bytes = grown;
    strip->capacity = capacity;
  }
  memcpy(strip->bytes + strip->size, bytes, size);
  strip->size += size;
  return 0;
}

/* The JPEGTables of a page (malloc'd, *size bytes), or null. */
static uint8_t *JpegTables(KemTiffPage page, size_t *size) {
  KemtTag tag = KemtListFind(KemTiffPageTags(page), JPEGTablesTag);
  uint32_t count = 0, type = 0, flags = 0;
  *size = 0;
  if (tag == 0 || KemtTagGetCount(tag, &count) != 0 || KemtTagGetType(tag, &type) != 0 ||
      KemtTagGetFlags(tag, &flags) != 0 || count == 0 || count > kMostTableBytes ||
      FieldTypeSize(type) != 1)
    return NULL;
  uint8_t *tables = malloc(count);
  if (tables == NULL) return NULL;
  int32_t status = (flags & TAG_DEFERRED) ? KemTiffPageGetData(page, tag, 0, type, count, tables)
                                          : KemtTagGetData(tag, 0, type, count, tables);
  if (status != 0) {
    free(tables);
    return NULL;
  }
  *size = count;
  return tables;
}

/* Whether page is a new-style JPEG page in strips, which extract joins
 * into one .jpg. Tiled JPEG pages come out as stored: their tiles are
 * separate images side by side, which one stream cannot hold without
 * decoding. */
static int JoinsIntoJpeg(KemTiffPage page) {
  KemtList tags = KemTiffPageTags(page);
  return TagLong(tags, CompressionTag, 1) == 7 && TagCount(tags, TileOffsetsTag) == 0 &&
         TagCount(tags, StripOffsetsTag) != 0;
}

/* The page's strips joined into out (jpeg_join.c); 0, 1 when the strips
 * are not a shape the join takes (nothing useful was written), or -1 for a
 * failed read or write (the library's status in *status, 0 for a write). */
static int ExtractJpeg(KemTiffDoc doc, KemTiffPage page, FILE *out, int64_t *bytesWritten,
                       int32_t *status) {
  KemtList tags = KemTiffPageTags(page);
  size_t tablesSize = 0;
  uint8_t *tables = JpegTables(page, &tablesSize);
  uint32_t length = TagLong(tags, ImageLengthTag, 0);
  uint32_t rows = TagLong(tags, RowsPerStripTag, length);
  JpegJoin join;
  int result = JpegJoinStart(&join, out, tables, tablesSize, TagCount(tags, StripOffsetsTag),
                             rows > length ? length : rows, length);
  StripBuffer strip = {NULL, 0, 0};
  uint8_t *buffer = malloc(kReadBuffer);
  *status = 0;
  if (buffer == NULL) result = -1;
  while (result == 0) {
    int32_t got = KemTiffPageRead(page, buffer, kReadBuffer);
    if (got > 0 && Append(&strip, buffer, (size_t)got) != 0) {
      *status = ERR_NO_MEMORY;
      result = -1;
    } else if (got == 0 || (got < 0 && strip.size != 0)) {
      result = JpegJoinStrip(&join, strip.bytes, strip.size) == 0 ? 0 : join.failed ? -1 : 1;
      strip.size = 0;
    }
    if (got < 0) break;
  }
  if (result == 0 && KemTiffError(doc) != ERR_END_OF_DATA) {
    *status = KemTiffError(doc);
    result = -1;
  }
  if (result == 0 && JpegJoinEnd(&join) != 0) result = join.failed ? -1 : 1;
  if (result == 0) *bytesWritten = ftell(out);
  free(buffer);
  free(strip.bytes);
  free(tables);
  return result;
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
  *bytesWritten = 0;
  if (JoinsIntoJpeg(page)) {
    int32_t readStatus = 0;
    int joined = ExtractJpeg(doc, page, file.stream, bytesWritten, &readStatus);
    if (joined == 0) {
      KemTiffPageClose(page);
      return OutputFileCommit(&file);
    }
    if (joined < 0) {
      KemTiffPageClose(page);
      OutputFileDiscard(&file);
      snprintf(operation, sizeof operation, "reading the data of page %d", (int)pageNumber);
      return readStatus != 0 ? ReportStatus(path, operation, readStatus)
                             : ReportFailure(out, "writing failed");
    }
    /* Strips the join cannot take: the data as stored, said so. */
    fprintf(stderr,
            "kemtiff: %s: page %d: its JPEG strips cannot be joined into one stream; "
            "written as stored\n",
            path, (int)pageNumber);
    KemTiffPageReset(page);
    if (fseek(file.stream, 0, SEEK_SET) != 0 || ftruncate(fileno(file.stream), 0) != 0) {
      KemTiffPageClose(page);
      OutputFileDiscard(&file);
      return ReportFailure(out, "writing failed");
    }
  }
  unsigned char *buffer = malloc(kReadBuffer);
  int result = buffer == NULL ? ReportFailure(path, "reading: out of memory") : EXIT_OK;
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
  char error[160];
  int numbered = strcmp(out, "-") == 0 ? 0 : PageNamePattern(out, error, sizeof error);
  if (result == EXIT_OK && numbered < 0) result = ReportUsage(&kExtractCommand, "%s", error);
  if (result == EXIT_OK && list.count > 1 && numbered == 0) {
    result = ReportUsage(&kExtractCommand,
                         "%d pages need an OUT with %%d for the page number (page-%%d.bin)",
                         (int)list.count);
  }
  for (int32_t i = 0; result == EXIT_OK && i < list.count; ++i) {
    char *name = numbered == 1 ? PageName(out, list.pages[i]) : strdup(out);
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
    "a page's image data as stored (JPEG pages: a standalone .jpg)",
    "DOC PAGES OUT",
    "Writes the image data of each page in PAGES to OUT exactly as stored: its\n"
    "strips (or tiles) one after another, still compressed. JPEG pages come out as\n"
    "a standalone .jpg that viewers open: an old-style one (compression 6) as the\n"
    "one stream the library joins from its tables and strips, a new-style one\n"
    "(compression 7) in strips with its JPEGTables merged and its strips joined\n"
    "into one stream (a tiled one as stored). OUT '-' is standard output; for\n"
    "several pages OUT holds %d, replaced by each page number (page-%d.bin; with\n"
    "a width, page-%03d.bin gives page-007.bin). A file is written under a\n"
    "temporary name and appears only once complete.\n",
    RunExtract,
};
