/* kemtiff info: the document's byte order, version and page count, and per
 * page its size, samples, bits, compression, photometric, strips or tiles
 * and resolution, as text or JSON. */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

/* Lists what TIFF documents contain, as text or JSON. For each page, ReadReport fills a PageReport
   with the values as stored and, where a reader could get others, a second set from a normal open.
   The print functions show the stored set and add the reader's values only where the two disagree.
   RunInfo parses the arguments and passes the paths to ForEachDocument with InfoOfEach as the
   callback, which leads to InfoOfDocument. A page that fails is still listed, and its failure is
   remembered for the exit status. */
static const char *CompressionName(uint32_t compression) {
  switch (compression) {
    case 1:
      return "none";
    case 2:
      return "CCITT modified Huffman RLE";
    case 3:
      return "CCITT Group 3 fax";
    case 4:
      return "CCITT Group 4 fax";
    case 5:
      return "LZW";
    case 6:
      return "old-style JPEG";
    case 7:
      return "JPEG";
    case 8:
      return "Deflate (Adobe)";
    case 32773:
      return "PackBits";
    case 32946:
      return "Deflate";
    case 34676:
      return "SGI LogLuv";
    case 34712:
      return "JPEG 2000";
    case 34925:
      return "LZMA";
    case 50000:
      return "Zstandard";
    case 50001:
      return "WebP";
  }
  return "unknown";
}

/* Numbers without a case, 7 for instance, come out as "unknown"; the printers show the number
   beside the name, so the value itself is not lost. */
static const char *PhotometricName(uint32_t photometric) {
  switch (photometric) {
    case 0:
      return "WhiteIsZero";
    case 1:
      return "BlackIsZero";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    case 4:
      return "transparency mask";
    case 5:
      return "separated (CMYK)";
    case 6:
      return "YCbCr";
    case 8:
      return "CIE L*a*b*";
    case 9:
      return "ICC L*a*b*";
    case 10:
      return "ITU L*a*b*";
    case 32844:
      return "LogL";
    case 32845:
      return "LogLuv";
  }
  return "unknown";
}

/* The result is read after "pixels per", so the fallback for 1 or an undefined value has to work
   as a noun there too. */
static const char *UnitName(uint32_t unit) {
  return unit == 2 ? "inch" : unit == 3 ? "centimetre" : "unit (no absolute unit)";
}

/* The facts info shows about one page, read from its tag list. */
typedef struct PageFacts {
  int32_t openStatus; /* 0, or why the page could not be opened */
  uint32_t width, length, samples, compression, photometric, planar;
  /* bitsCount is the number of entries used in bits, at most 8, and not necessarily the count
     stored in the file. */
  uint32_t bits[8], bitsCount;
  int tiled, hasLength;
  int readerDiffers; /* a reader's open may correct or refuse what is stored */
  int32_t subDirectories; /* SubIFDs, Exif, GPS, ... the library reaches, nested ones too */
  /* pieces counts tiles or strips, depending on tiled. The fields of the other layout stay 0. */
  uint32_t pieces, rowsPerStrip, tileWidth, tileLength;
  int hasPhotometric, hasResolution;
  /* Each resolution is a numerator followed by its denominator. */
  uint32_t xResolution[2], yResolution[2], unit;
} PageFacts;

/* A page as stored, and the values a reader of it gets where they differ
 * (RowsPerStrip cut to ImageLength, a derived ImageLength, a LONG
 * resolution read as RATIONAL). readStatus: why the page cannot be read as
 * an image although its directory is there (no image data, ...). */
typedef struct PageReport {
  /* page is a copy of stored when no second open was needed or when it failed, so the printers can
     compare the two without asking which case applies. */
  PageFacts stored, page;
  int32_t readStatus;
} PageReport;

/* The status of the read is ignored, so the pair is preset to 0/1 for a read that stores nothing. */
static void ReadRational(KemtList tags, uint32_t number, uint32_t pair[2]) {
  pair[0] = 0;
  pair[1] = 1;
  KemtTagGetData(KemtListFind(tags, number), 0, KEMT_RATIONAL, 1, pair);
}

/* Serves both the raw and the reader's tag list. It sets only the fields of the layout it finds,
   so the caller must have zeroed facts first; openStatus and subDirectories are left to
   FactsOfPage. */
static void FactsOf(KemtList tags, PageFacts *facts) {
  facts->width = TagLong(tags, ImageWidthTag, 0);
  facts->hasLength = KemtListFind(tags, ImageLengthTag) != 0;
  facts->length = TagLong(tags, ImageLengthTag, 0);
  facts->samples = TagLong(tags, SamplesPerPixelTag, 1);
  facts->compression = TagLong(tags, CompressionTag, 1);
  facts->hasPhotometric = KemtListFind(tags, PhotometricInterpretationTag) != 0;
  facts->photometric = TagLong(tags, PhotometricInterpretationTag, 0);
  facts->planar = TagLong(tags, PlanarConfigurationTag, 1);
  facts->bitsCount = TagCount(tags, BitsPerSampleTag);
  /* Without BitsPerSample the TIFF default applies, one bit per sample. This also guarantees that
     bits[0] is set, which SameBits and the printers rely on. */
  if (facts->bitsCount == 0) {
    facts->bitsCount = 1;
    facts->bits[0] = 1;
  }
  /* bits has room for eight values: a page that stores ten keeps the first eight. */
  if (facts->bitsCount > 8) facts->bitsCount = 8;
  for (uint32_t i = 0; i < facts->bitsCount; ++i)
    facts->bits[i] = TagLongAt(tags, BitsPerSampleTag, i, 1);
  facts->tiled = KemtListFind(tags, TileOffsetsTag) != 0;
  if (facts->tiled) {
    facts->pieces = TagCount(tags, TileOffsetsTag);
    facts->tileWidth = TagLong(tags, TileWidthTag, 0);
    facts->tileLength = TagLong(tags, TileLengthTag, 0);
  } else {
    facts->pieces = TagCount(tags, StripOffsetsTag);
    /* An absent RowsPerStrip gets the TIFF default, 4294967295, which means the whole image is one
       strip. It exceeds any smaller ImageLength, so such a page is opened a second time for the
       reader's value. */
    facts->rowsPerStrip = TagLong(tags, RowsPerStripTag, 0xFFFFFFFFu);
  }
  facts->hasResolution =
      KemtListFind(tags, XResolutionTag) != 0 && KemtListFind(tags, YResolutionTag) != 0;
  ReadRational(tags, XResolutionTag, facts->xResolution);
  ReadRational(tags, YResolutionTag, facts->yResolution);
  facts->unit = TagLong(tags, ResolutionUnitTag, 2);
  /* What the library's reader changes of what info shows: a missing
   * ImageLength, RowsPerStrip past ImageLength, a resolution stored as LONG;
   * and a page without image data, which it refuses. */
  uint32_t xType = KEMT_RATIONAL, yType = KEMT_RATIONAL;
  /* Both types start as KEMT_RATIONAL, so a lookup that yields no type does not by itself cause a
     second open. */
  KemtTagGetType(KemtListFind(tags, XResolutionTag), &xType);
  KemtTagGetType(KemtListFind(tags, YResolutionTag), &yType);
  /* For example, 128 rows per strip on a page 100 rows long sets this, while 50 does not. The
     strip tests skip tiled pages, whose rowsPerStrip was never filled in. The last test is there
     so that the second open supplies the reason for the refusal. */
  facts->readerDiffers = !facts->hasLength ||
                         (!facts->tiled && facts->rowsPerStrip > facts->length) ||
                         xType != KEMT_RATIONAL || yType != KEMT_RATIONAL ||
                         (!facts->tiled && KemtListFind(tags, StripOffsetsTag) == 0);
}

/* Zeroing first means that a failed open leaves nothing but openStatus set. The facts are copied
   out as plain numbers, so the page can be closed before returning. */
static int32_t FactsOfPage(KemTiffDoc doc, int32_t pageNumber, uint32_t mode, PageFacts *facts) {
  memset(facts, 0, sizeof *facts);
  KemTiffPage page = 0;
  facts->openStatus = KemTiffPageOpen(doc, &page, pageNumber, mode);
  if (facts->openStatus != 0) return facts->openStatus;
  FactsOf(KemTiffPageTags(page), facts);
  /* Counted on the raw open only; the printers take the number from the stored facts. */
  if ((mode & MODE_RAW) != 0) facts->subDirectories = CountSubDirectories(page);
  KemTiffPageClose(page);
  return 0;
}

/* The page exactly as stored (MODE_RAW), then as a reader opens it where
 * that can differ (most pages are opened once). */
static void ReadReport(KemTiffDoc doc, int32_t pageNumber, PageReport *report) {
  report->readStatus = 0;
  /* The order matters: readerDiffers means something only after the raw open succeeded. When that
     open fails, readStatus stays 0 because stored.openStatus already holds the reason. */
  if (FactsOfPage(doc, pageNumber, MODE_READ | MODE_RAW, &report->stored) != 0 ||
      !report->stored.readerDiffers) {
    report->page = report->stored;
    return;
  }
  report->readStatus = FactsOfPage(doc, pageNumber, MODE_READ, &report->page);
  /* The failed open left page zeroed. Without this copy a stored length of 100 would be printed
     with a page value of 0 beside it. */
  if (report->readStatus != 0) report->page = report->stored;
}

static int PageFailed(const PageReport *report) {
  return report->stored.openStatus != 0 || report->readStatus != 0;
}

/* Lets 8,8,8 be printed as "8 bits", while 5,6,5 is written out in full. */
static int SameBits(const PageFacts *facts) {
  for (uint32_t i = 1; i < facts->bitsCount; ++i)
    if (facts->bits[i] != facts->bits[0]) return 0;
  return 1;
}

/* A stored number, with the reader's value beside it when that differs. */
static void PrintStoredText(int stored, uint32_t value, uint32_t pageValue) {
  if (stored) {
    printf("%u", (unsigned)value);
  } else {
    printf("(none)");
  }
  /* A stored 4294967295 that a reader sees as 100 prints as "4294967295 (page value 100)"; a
     missing value prints as "(none) (page value 100)". */
  if (!stored || value != pageValue) printf(" (page value %u)", (unsigned)pageValue);
}

/* Compares the stored pairs and not their quotients, so 144/2 and 72/1 count as different. The
   unit is not compared. */
static int SameResolution(const PageFacts *a, const PageFacts *b) {
  return a->hasResolution == b->hasResolution &&
         memcmp(a->xResolution, b->xResolution, sizeof a->xResolution) == 0 &&
         memcmp(a->yResolution, b->yResolution, sizeof a->yResolution) == 0;
}

static void PrintResolutionText(const PageFacts *facts) {
  /* A zero denominator is shown as no resolution instead of being divided by. The cast keeps
     fractions: 7201/100 gives 72.01, where integer division would give 72. */
  if (facts->hasResolution && facts->xResolution[1] != 0 && facts->yResolution[1] != 0) {
    printf("%g x %g pixels per %s", (double)facts->xResolution[0] / facts->xResolution[1],
           (double)facts->yResolution[0] / facts->yResolution[1], UnitName(facts->unit));
  } else {
    printf("no resolution");
  }
}

static void PrintFactsText(int32_t pageNumber, const PageReport *report) {
  const PageFacts *facts = &report->stored, *page = &report->page;
  printf("page %d:", (int)pageNumber);
  /* After a failed raw open the other facts are all zero, so the line ends with the reason. */
  if (facts->openStatus != 0) {
    printf(" cannot be opened: %s\n", StatusDescription(facts->openStatus));
    return;
  }
  printf(" %u x ", (unsigned)facts->width);
  PrintStoredText(facts->hasLength, facts->length, page->length);
  printf(" pixels, %u sample%s of ", (unsigned)facts->samples, facts->samples == 1 ? "" : "s");
  if (SameBits(facts)) {
    printf("%u bit%s", (unsigned)facts->bits[0], facts->bits[0] == 1 ? "" : "s");
  } else {
    for (uint32_t i = 0; i < facts->bitsCount; ++i)
      printf("%s%u", i == 0 ? "" : ",", (unsigned)facts->bits[i]);
    printf(" bits");
  }
  printf(", compression %u (%s)", (unsigned)facts->compression,
         CompressionName(facts->compression));
  if (facts->hasPhotometric) {
    printf(", photometric %u (%s)", (unsigned)facts->photometric,
           PhotometricName(facts->photometric));
  } else {
    printf(", no photometric");
  }
  if (facts->tiled) {
    printf(", %u tile%s of %u x %u", (unsigned)facts->pieces, facts->pieces == 1 ? "" : "s",
           (unsigned)facts->tileWidth, (unsigned)facts->tileLength);
  } else {
    printf(", %u strip%s of ", (unsigned)facts->pieces, facts->pieces == 1 ? "" : "s");
    /* Passed as stored even when the tag is absent, because rowsPerStrip then holds the default
       and "(none)" is never shown here. */
    PrintStoredText(1, facts->rowsPerStrip, page->rowsPerStrip);
    printf(" row%s", facts->rowsPerStrip == 1 ? "" : "s");
  }
  if (facts->planar == 2) printf(" (planes separate)");
  printf(", ");
  PrintResolutionText(facts);
  if (!SameResolution(facts, page)) {
    printf(" (page value ");
    PrintResolutionText(page);
    printf(")");
  }
  if (facts->subDirectories > 0)
    printf(", %d sub-director%s", (int)facts->subDirectories,
           facts->subDirectories == 1 ? "y" : "ies");
  /* Appended after the facts, since the directory itself could be read even though a reader
     refuses the page. */
  if (report->readStatus != 0)
    printf("; not readable as an image: %s", StatusDescription(report->readStatus));
  printf("\n");
}

/* Begins with a comma, so it must follow another member. The pair is written unreduced and
   undivided, which keeps the exact stored value. */
static void PrintRational(const char *name, int has, const uint32_t pair[2]) {
  if (has) {
    printf(", \"%s\": [%u, %u]", name, (unsigned)pair[0], (unsigned)pair[1]);
  } else {
    printf(", \"%s\": null", name);
  }
}

/* Writes one object without a newline or comma after it; InfoOfDocument puts the separators
   between pages. */
static void PrintFactsJson(int32_t pageNumber, const PageReport *report) {
  const PageFacts *facts = &report->stored, *page = &report->page;
  printf("    {\"page\": %d", (int)pageNumber);
  if (facts->openStatus != 0) {
    printf(", ");
    JsonStatusMembers(stdout, facts->openStatus);
    printf("}");
    return;
  }
  printf(", \"width\": %u, \"length\": ", (unsigned)facts->width);
  if (facts->hasLength) {
    printf("%u", (unsigned)facts->length);
  } else {
    printf("null");
  }
  printf(", \"samplesPerPixel\": %u, \"bitsPerSample\": [", (unsigned)facts->samples);
  for (uint32_t i = 0; i < facts->bitsCount; ++i)
    printf("%s%u", i == 0 ? "" : ", ", (unsigned)facts->bits[i]);
  printf("], \"compression\": %u, \"compressionName\": ", (unsigned)facts->compression);
  JsonString(stdout, CompressionName(facts->compression), -1);
  if (facts->hasPhotometric) {
    printf(", \"photometric\": %u, \"photometricName\": ", (unsigned)facts->photometric);
    JsonString(stdout, PhotometricName(facts->photometric), -1);
  } else {
    printf(", \"photometric\": null");
  }
  printf(", \"planarConfiguration\": %u", (unsigned)facts->planar);
  if (facts->tiled) {
    printf(", \"layout\": \"tiles\", \"tiles\": %u, \"tileWidth\": %u, \"tileLength\": %u",
           (unsigned)facts->pieces, (unsigned)facts->tileWidth, (unsigned)facts->tileLength);
  } else {
    printf(", \"layout\": \"strips\", \"strips\": %u, \"rowsPerStrip\": %u",
           (unsigned)facts->pieces, (unsigned)facts->rowsPerStrip);
  }
  PrintRational("xResolution", facts->hasResolution, facts->xResolution);
  PrintRational("yResolution", facts->hasResolution, facts->yResolution);
  /* Left out without a resolution, because unit would then show a value, possibly just the default
     2, that applies to nothing. */
  if (facts->hasResolution) printf(", \"resolutionUnit\": %u", (unsigned)facts->unit);
  /* What a reader gets instead, only where it differs from the stored. */
  printf(", \"subDirectories\": %d", (int)facts->subDirectories);
  printf(", \"pageValues\": {");
  /* Stays empty until a member has been written, so whichever member comes first gets no comma.
     When nothing differs, pageValues is an empty object. */
  const char *separator = "";
  if (!facts->hasLength || page->length != facts->length) {
    printf("\"length\": %u", (unsigned)page->length);
    separator = ", ";
  }
  if (!facts->tiled && page->rowsPerStrip != facts->rowsPerStrip) {
    printf("%s\"rowsPerStrip\": %u", separator, (unsigned)page->rowsPerStrip);
    separator = ", ";
  }
  if (!SameResolution(facts, page)) {
    printf("%s\"xResolution\": [%u, %u], \"yResolution\": [%u, %u]", separator,
           (unsigned)page->xResolution[0], (unsigned)page->xResolution[1],
           (unsigned)page->yResolution[0], (unsigned)page->yResolution[1]);
  }
  printf("}");
  if (report->readStatus != 0) {
    printf(", ");
    JsonStatusMembers(stdout, report->readStatus);
  }
  printf("}");
}

/* several is set when more than one document is named, and indents each JSON object one level
   deeper. */
typedef struct InfoOptions {
  int json, keepGoing, several;
} InfoOptions;

/* One document; EXIT_OK, or EXIT_FAILED when it or one of its pages cannot
 * be opened (reported; in JSON also as members). */
static int InfoOfDocument(const char *path, const InfoOptions *options);
/* Gives the untyped pointer from ForEachDocument its InfoOptions type again; RunInfo must
   therefore pass exactly that struct. */
static int InfoOfEach(const char *path, void *options) { return InfoOfDocument(path, options); }

static int InfoOfDocument(const char *path, const InfoOptions *options) {
  KemTiffDoc doc = 0;
  int32_t status = OpenDocument(path, ACCESS_READ, &doc);
  /* A failed open hands its status on as the page count, so the single test for pages below 0
     covers both failures. This depends on open failures being negative numbers. */
  int32_t pages = status == 0 ? CountPages(doc, path) : status;
  const char *indent = options->several ? "  " : "";
  /* The object is started before the failure check, so a document that cannot be opened still
     appears in the JSON under its name. */
  if (options->json) {
    printf("%s{\n%s  \"file\": ", indent, indent);
    JsonString(stdout, path, -1);
  }
  if (pages < 0) {
    if (options->json) {
      printf(",\n%s  ", indent);
      /* A nonzero status means the open failed; otherwise the document opened and counting its
         pages failed, with the reason in pages. */
      if (status != 0) {
        JsonOpenFailureMembers(stdout, status);
      } else {
        JsonStatusMembers(stdout, pages);
      }
      printf("\n%s}", indent);
    }
    KemTiffFree(doc);
    return EXIT_FAILED;
  }
  /* 0x4D4D is "MM", the TIFF mark for big-endian. */
  int bigEndian = DocumentSetting(doc, ByteOrderTag) == 0x4D4D;
  unsigned version = (unsigned)DocumentSetting(doc, VersionTag);
  if (options->json) {
    printf(
        ",\n%s  \"byteOrder\": \"%s\",\n%s  \"version\": %u,\n%s  \"pageCount\": %d,\n"
        "%s  \"pages\": [",
        indent, bigEndian ? "MM" : "II", indent, version, indent, (int)pages, indent);
  } else {
    printf("%s: %d page%s, %s (%s), TIFF version %u%s\n", path, (int)pages, pages == 1 ? "" : "s",
           bigEndian ? "big-endian" : "little-endian", bigEndian ? "MM" : "II", version,
           version == 43 ? " (BigTIFF)" : "");
  }
  int failed = 0;
  for (int32_t p = 1; p <= pages; ++p) {
    PageReport report;
    ReadReport(doc, p, &report);
    /* Collected with an OR so that one bad page does not stop the rest from being listed. */
    failed |= PageFailed(&report);
    if (options->json) {
      /* The comma goes in front of every page but the first, which leaves none after the last. */
      printf(p == 1 ? "\n%s" : ",\n%s", indent);
      PrintFactsJson(p, &report);
    } else {
      PrintFactsText(p, &report);
    }
  }
  /* Without pages the bracket closes on the same line, giving "[]"; otherwise it goes on a line of
     its own. */
  if (options->json) printf("%s%s]\n%s}", pages > 0 ? "\n  " : "", pages > 0 ? indent : "", indent);
  KemTiffFree(doc);
  /* keepGoing forgives failed pages only: a document that could not be opened or counted has
     already returned EXIT_FAILED above. */
  if (failed && !options->keepGoing) {
    fprintf(stderr,
            "kemtiff: %s: some pages cannot be opened (--keep-going: exit 0 all the same)\n", path);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

/* These numbers come back from NextArgument in the same variable as the ARGUMENT_ kinds, so they
   must not coincide with any of those. */
enum { kOptionJson = 1, kOptionKeepGoing };
static const OptionDef kInfoOptions[] = {
    {"json", 0, 0, kOptionJson},
    {"keep-going", 0, 0, kOptionKeepGoing},
    {NULL, 0, 0, 0},
};

static int RunInfo(int argc, char **argv) {
  InfoOptions options = {0, 0, 0};
  /* argc slots are enough, since each positional argument fills one. The array must be freed on
     every way out below. */
  const char **paths = calloc((size_t)argc, sizeof *paths);
  if (paths == NULL) return ReportFailure("info", "out of memory");
  int count = 0, kind;
  const char *value;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kInfoCommand, kInfoOptions, argc, argv);
  while ((kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) {
      free(paths);
      return EXIT_USAGE;
    }
    if (kind == kOptionJson) options.json = 1;
    if (kind == kOptionKeepGoing) options.keepGoing = 1;
    if (kind == ARGUMENT_POSITIONAL) paths[count++] = value;
  }
  if (count == 0) {
    free(paths);
    return ReportUsage(&kInfoCommand, "no document named");
  }
  /* Known only once all arguments are scanned, and needed before the first document is printed
     because it decides the indentation. */
  options.several = count > 1;
  int result = ForEachDocument(paths, count, options.json, 0, InfoOfEach, &options);
  free(paths);
  return result;
}

/* RunInfo above already uses this for the argument scan and the usage message, so it depends on a
   declaration that comes before its definition. */
const Command kInfoCommand = {
    "info",
    "byte order, page count and each page's size, samples, compression and layout",
    "[--json] [--keep-going] DOC...",
    "Prints the byte order, TIFF version and page count of each DOC, then one line\n"
    "per page: size, samples and bits, compression, photometric interpretation,\n"
    "strips or tiles, and resolution, as stored; where a reader of the page gets\n"
    "another value (RowsPerStrip cut to ImageLength, a derived ImageLength) it is\n"
    "shown beside, as '(page value N)'. A page that cannot be opened, or read as\n"
    "an image, is listed with the reason and makes the exit status 1. DOC may be a\n"
    "local path, a URL (read only) or '-' (standard input); several documents are\n"
    "listed one after another, each headed by its name.\n\n"
    "options:\n"
    "  --json         the same facts as JSON (docs/tools-json.md): one object per\n"
    "                 document, an array of them for several documents\n"
    "  --keep-going   exit 0 even when pages cannot be opened\n",
    RunInfo,
};
