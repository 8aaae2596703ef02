/* kemtiff check: walks every page and reports what is structurally wrong,
 * one line per finding; the exit status is 0 only for a clean document. The
 * walk reads the file's own bytes (check_walk.c) before the library opens the
 * document; then every page is opened and its data read through the library,
 * as a host would. */
#include <stdlib.h>
#include <string.h>

#include "check.h"

enum { kReadBuffer = 1 << 16, kMostReadsFloor = 1 << 20 };

/* What the library's walk of one page's sub-directories needs. */
typedef struct SubCheck {
  KemTiffDoc doc;
  Findings *findings;
  int32_t page;
  unsigned char *buffer;
  uint64_t *readsLeft;
} SubCheck;

/* Reads a page's (or a SubIFD's) data to its end; 0, or the status a read
 * ended with other than the end of the data. */
static int32_t ReadToEnd(KemTiffDoc doc, KemTiffPage page, unsigned char *buffer,
                         uint64_t *readsLeft) {
  while (*readsLeft > 0 && KemTiffPageRead(page, buffer, kReadBuffer) >= 0) --*readsLeft;
  int32_t status = KemTiffError(doc);
  return *readsLeft == 0 || status == ERR_END_OF_DATA ? 0 : status;
}

/* A sub-directory the library cannot open, or a SubIFD whose data it cannot
 * read. One that leads outside the file or loops (ERR_WRONG_FORMAT) is the
 * structure walk's finding already. */
static int CheckSubDirectory(KemTiffPage sub, uint32_t tag, int32_t index, int depth,
                             int32_t status, void *context) {
  SubCheck *check = context;
  (void)depth;
  if (sub == 0) {
    if (status != ERR_WRONG_FORMAT)
      Finding(check->findings, check->page, "unreadable", "its %s %d cannot be opened: %s",
              SubDirectoryName(tag), (int)index, StatusDescription(status));
    return 0;
  }
  if (tag == SubIFDsTag) {
    status = ReadToEnd(check->doc, sub, check->buffer, check->readsLeft);
    if (status != 0)
      Finding(check->findings, check->page, "unreadable",
              "the image data of its SubIFD %d cannot be read: %s", (int)index,
              StatusDescription(status));
  }
  return 1;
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
    /* Its sub-directories as the library reaches them, SubIFDs read whole. */
    SubCheck sub = {doc, findings, p, buffer, &readsLeft};
    WalkSubDirectories(page, CheckSubDirectory, &sub);
    KemTiffPageReset(page);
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

/* A document that cannot be walked: the open's reason on standard error,
 * and in JSON an object naming the failure. EXIT_FAILED. */
static int ReportUncheckable(const char *path, int json, int32_t walkStatus) {
  KemTiffDoc doc = 0;
  /* The open names the reason (missing, a directory, not a TIFF file). */
  int32_t status = OpenDocument(path, ACCESS_READ, &doc);
  KemTiffFree(doc);
  const int libraryOpened = status == 0;
  if (libraryOpened) ReportStatus(path, "opening for the structure walk", walkStatus);
  if (json) {
    printf("{\n  \"file\": ");
    JsonString(stdout, path, -1);
    printf(", ");
    if (libraryOpened) {
      JsonStatusMembers(stdout, walkStatus);
    } else {
      JsonOpenFailureMembers(stdout, status);
    }
    printf("\n}");
  }
  return EXIT_FAILED;
}

/* Checks one document; EXIT_OK when clean, EXIT_FINDINGS or EXIT_FAILED. In
 * JSON the object is printed without its final newline. */
static int CheckDocument(const char *path, int json, int strict) {
  Findings findings = {0, 0, 0};
  findings.json = json;
  /* The walk reads the bytes before the library opens the document, so that
   * a file the library refuses (a first directory past its end) still gets
   * its findings. */
  KemTiffDoc doc = 0;
  int32_t status = MakeDocument(path, ACCESS_READ, &doc);
  if (status != 0) return ReportUncheckable(path, json, status);
  RawFile raw;
  status = RawFileOpen(doc, path, &raw);
  if (status == 0 && !IsTiffHeader(&raw)) {
    /* Not a TIFF file at all: the library's open says what it is. */
    RawFileClose(&raw);
    status = ERR_WRONG_FORMAT;
  }
  if (status != 0) {
    KemTiffFree(doc);
    return ReportUncheckable(path, json, status);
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
    printf("%s  ],\n  \"findingCount\": %lld,\n  \"pages\": %d,\n  \"clean\": %s\n}",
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

typedef struct CheckOptions {
  int json, strict;
} CheckOptions;

static int CheckOfEach(const char *path, void *context) {
  const CheckOptions *options = context;
  return CheckDocument(path, options->json, options->strict);
}

enum { kOptionJson = 1, kOptionStrict };
static const OptionDef kCheckOptions[] = {
    {"json", 0, 0, kOptionJson},
    {"strict", 0, 0, kOptionStrict},
    {NULL, 0, 0, 0},
};

static int RunCheck(int argc, char **argv) {
  int json = 0, strict = 0, count = 0, kind;
  const char **paths = calloc((size_t)argc, sizeof *paths);
  if (paths == NULL) return ReportFailure("check", "out of memory");
  const char *value;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kCheckCommand, kCheckOptions, argc, argv);
  while ((kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) {
      free(paths);
      return EXIT_USAGE;
    }
    if (kind == kOptionJson) json = 1;
    if (kind == kOptionStrict) strict = 1;
    if (kind == ARGUMENT_POSITIONAL) paths[count++] = value;
  }
  if (count == 0) {
    free(paths);
    return ReportUsage(&kCheckCommand, "no document named");
  }
  /* Several documents: each checked in turn, each headed by its name (in
   * JSON an array of their objects). */
  CheckOptions options = {json, strict};
  int result = ForEachDocument(paths, count, json, 1, CheckOfEach, &options);
  free(paths);
  return result;
}

const Command kCheckCommand = {
    "check",
    "report what is structurally wrong with a document (exit 0 only when clean)",
    "[--json] [--strict] DOC...",
    "Walks the chain of directories of each DOC from its own bytes, with every\n"
    "sub-directory (SubIFDs, Exif, GPS, Interoperability) and their chains, and\n"
    "reports, one line per finding, 'page N: KIND: what' ('document:' for the\n"
    "header and the document as a whole); then opens every page and every\n"
    "sub-directory through the library as a reader would, reading pages and SubIFDs\n"
    "to the end of their data. The kinds (the first line of each finding):\n"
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
    "counts the findings; several documents are checked in turn, each headed by its\n"
    "name. Exit status: 0 when every DOC is clean, 1 with findings or when a DOC\n"
    "cannot be read, 2 for a wrong command line.\n\n"
    "options:\n"
    "  --json     one JSON object: findings (page, kind, message), findingCount, clean;\n"
    "             an array of them for several documents; a DOC that cannot be read\n"
    "             gives its file with error, status, message (and reason)\n"
    "  --strict   also check values: required tags (PhotometricInterpretation, ...),\n"
    "             enumerated ranges, field types, counts per sample and per level,\n"
    "             uncompressed data shorter than the page's size\n",
    RunCheck,
};
