/* kemtiff check: walks every page and reports what is structurally wrong,
 * one line per finding; the exit status is 0 only for a clean document. The
 * walk reads the file's own bytes (check_walk.c) before the library opens the
 * document; then every page is opened and its data read through the library,
 * as a host would. */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* A hostile file can hold a finding per strip; past this many, findings are
 * counted, not printed. */
enum { kMostShownFindings = 1000, kReadBuffer = 1 << 16, kMostReadsFloor = 1 << 20 };

int FindingsFull(const Findings *findings) {
  return findings->shown == kMostShownFindings;
}

void CountFinding(Findings *findings) {
  ++findings->count;
}

void Finding(Findings *findings, int32_t page, const char *kind, const char *format, ...) {
  ++findings->count;
  if (FindingsFull(findings)) return;
  ++findings->shown;
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (findings->json) {
    printf("%s    {\"page\": %d, \"kind\": ", findings->shown == 1 ? "" : ",\n", (int)page);
    JsonString(stdout, kind, -1);
    printf(", \"message\": ");
    JsonString(stdout, message, -1);
    printf("}");
  } else if (page == 0) {
    printf("document: %s: %s\n", kind, message);
  } else {
    printf("page %d: %s: %s\n", (int)page, kind, message);
  }
}

/* Opens every page as a reader would and reads its data to the end. A page
 * whose strips are an earlier page's (sharedPages) is opened but its data
 * not read again; and the read calls over all pages are bounded by the
 * file's size, so that no arrangement of shared data makes the reads grow
 * with pages times strips. */
static void CheckThroughLibrary(KemTiffDoc doc, int32_t pages, SeenSet *sharedPages,
                                uint64_t readsLeft, Findings *findings) {
  unsigned char *buffer = malloc(kReadBuffer);
  if (buffer == NULL) {
    Finding(findings, 0, "unreadable", "out of memory for reading the pages");
    return;
  }
  for (int32_t p = 1; p <= pages; ++p) {
    KemTiffPage page = 0;
    int32_t status = KemTiffPageOpen(doc, &page, p, MODE_READ);
    if (status != 0) {
      Finding(findings, p, "unreadable", "the page cannot be opened: %s",
              StatusDescription(status));
      continue;
    }
    uint64_t shared = 0;
    if (SeenOrAdd(sharedPages, (uint32_t)p, 0, &shared) == 1 || readsLeft == 0) {
      KemTiffPageClose(page);
      continue;
    }
    while (KemTiffPageRead(page, buffer, kReadBuffer) >= 0) {
      if (--readsLeft == 0) break;
    }
    status = KemTiffError(doc);
    if (readsLeft == 0) {
      Finding(findings, p, "count",
              "the pages' strips and tiles take more reads than the file's size allows: the "
              "data of page %d on was not read",
              (int)p);
    } else if (status != ERR_END_OF_DATA) {
      Finding(findings, p, "unreadable", "its image data cannot be read: %s",
              StatusDescription(status));
    }
    KemTiffPageClose(page);
  }
  free(buffer);
}

static int RunCheck(int argc, char **argv) {
  Findings findings = {0, 0, 0};
  int strict = 0;
  const char *path = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      findings.json = 1;
    } else if (strcmp(argv[i], "--strict") == 0) {
      strict = 1;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return ReportUsage(&kCheckCommand, "unknown option '%s'", argv[i]);
    } else if (path == NULL) {
      path = argv[i];
    } else {
      return ReportUsage(&kCheckCommand, "one document at a time ('%s' is one too many)", argv[i]);
    }
  }
  if (path == NULL) return ReportUsage(&kCheckCommand, "no document named");
  /* The walk reads the bytes before the library opens the document, so that
   * a file the library refuses (a first directory past its end) still gets
   * its findings. */
  KemTiffDoc doc = 0;
  if (MakeDocument(path, ACCESS_READ, &doc) != 0) return EXIT_FAILED;
  RawFile raw;
  int32_t status = RawFileOpen(doc, path, &raw);
  if (status == 0 && !IsTiffHeader(&raw)) {
    /* Not a TIFF file at all: the library's open says what it is. */
    RawFileClose(&raw);
    status = ERR_WRONG_FORMAT;
  }
  if (status != 0) {
    KemTiffFree(doc);
    /* The open names the reason (missing, a directory, not a TIFF file). */
    if (OpenDocument(path, ACCESS_READ, &doc) != 0) return EXIT_FAILED;
    KemTiffFree(doc);
    return ReportStatus(path, "opening for the structure walk", status);
  }
  if (findings.json) {
    printf("{\n  \"file\": ");
    JsonString(stdout, path, -1);
    printf(",\n  \"findings\": [\n");
  }
  ByteRanges ranges = {NULL, 0, 0, 0};
  SeenSet sharedPages = {NULL, NULL, 0, 0};
  int32_t chainPages = WalkStructure(&raw, strict, &findings, &ranges, &sharedPages);
  /* Every strip read returns at least a byte or ends a strip: twice the
   * file's size bounds the reads of a document without repeated data. */
  uint64_t readsLeft = 2 * (uint64_t)raw.size + kMostReadsFloor;
  ReportOverlaps(&ranges, &findings);
  FreeRanges(&ranges);
  RawFileClose(&raw);
  status = KemTiffDocOpen(doc);
  int32_t pages = status != 0 ? status : KemTiffDocPageCount(doc);
  if (status != 0) {
    Finding(&findings, 0, "unreadable", "the library cannot open the document: %s",
            StatusDescription(status));
  } else if (pages < 0) {
    Finding(&findings, 0, "unreadable", "the library cannot count the pages: %s",
            StatusDescription(pages));
  } else {
    if (pages != chainPages)
      Finding(&findings, 0, "count",
              "the library counts %d pages, the chain of directories "
              "holds %d",
              (int)pages, (int)chainPages);
    CheckThroughLibrary(doc, pages, &sharedPages, readsLeft, &findings);
  }
  KemTiffFree(doc);
  FreeSeen(&sharedPages);
  int64_t hidden = findings.count - findings.shown;
  if (findings.json) {
    printf("%s  ],\n  \"findingCount\": %lld,\n  \"pages\": %d,\n  \"clean\": %s\n}\n",
           findings.shown > 0 ? "\n" : "", (long long)findings.count, (int)chainPages,
           findings.count == 0 ? "true" : "false");
  } else if (findings.count == 0) {
    printf("%s: clean (%d page%s)\n", path, (int)chainPages, chainPages == 1 ? "" : "s");
  } else {
    if (hidden > 0) printf("(%lld more findings not shown)\n", (long long)hidden);
    printf("%s: %lld finding%s (%d page%s)\n", path, (long long)findings.count,
           findings.count == 1 ? "" : "s", (int)chainPages, chainPages == 1 ? "" : "s");
  }
  return findings.count == 0 ? EXIT_OK : EXIT_FINDINGS;
}

const Command kCheckCommand = {
    "check",
    "report what is structurally wrong with a document (exit 0 only when clean)",
    "DOC [--json] [--strict]",
    "Walks the chain of directories of DOC from its own bytes, with every\n"
    "sub-directory (SubIFDs, Exif, GPS, Interoperability) and their chains, and\n"
    "reports, one line per finding, 'page N: KIND: what' ('document:' for the\n"
    "header and the document as a whole):\n"
    "  chain-loop       a next-directory or sub-directory offset leads back to a\n"
    "                   directory already walked\n"
    "  past-end         a directory, value, strip or tile lies (partly) past the end\n"
    "  overlap          image data overlapping the header, a directory, a value or\n"
    "                   other data; directories overlapping each other or values\n"
    "  count            counts that disagree (StripOffsets and StripByteCounts, strips\n"
    "                   or tiles for the page's size and depth, BitsPerSample for the\n"
    "                   samples)\n"
    "  missing-tag      ImageWidth, ImageLength or the data's offsets are missing\n"
    "  entry-order      directory entries not in ascending tag order\n"
    "  empty-directory  a directory without entries\n"
    "  no-page          the document holds no page\n"
    "  value            (--strict) a value outside its tag's domain, or a field type\n"
    "                   the tag never takes\n"
    "  unreadable       a document or page the library cannot open, or data it\n"
    "                   cannot read\n"
    "Pages sharing one strip array are checked once. The last line says 'clean' or\n"
    "counts the findings. Exit status: 0 clean, 1 with findings or when DOC cannot\n"
    "be read, 2 for a wrong command line.\n\n"
    "options:\n"
    "  --json     one JSON object: findings (page, kind, message), findingCount, clean\n"
    "  --strict   also check values: required tags (PhotometricInterpretation, ...),\n"
    "             enumerated ranges, field types, counts per sample and per level,\n"
    "             uncompressed data shorter than the page's size\n",
    RunCheck,
};
