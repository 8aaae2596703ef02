/* kemtiff info: the document's byte order, version and page count, and per
 * page its size, samples, bits, compression, photometric, strips or tiles
 * and resolution, as text or JSON. */
#include <string.h>

#include "kemtiff.h"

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

static const char *UnitName(uint32_t unit) {
  return unit == 2 ? "inch" : unit == 3 ? "centimetre" : "unit (no absolute unit)";
}

/* The facts info shows about one page, read from its tag list. */
typedef struct PageFacts {
  int32_t openStatus; /* 0, or why the page could not be opened */
  uint32_t width, length, samples, compression, photometric, planar;
  uint32_t bits[8], bitsCount;
  int tiled;
  uint32_t pieces, rowsPerStrip, tileWidth, tileLength;
  int hasPhotometric, hasResolution;
  uint32_t xResolution[2], yResolution[2], unit;
} PageFacts;

static void ReadRational(KemtList tags, uint32_t number, uint32_t pair[2]) {
  pair[0] = 0;
  pair[1] = 1;
  KemtTagGetData(KemtListFind(tags, number), 0, KEMT_RATIONAL, 1, pair);
}

static void FactsOf(KemtList tags, PageFacts *facts) {
  facts->width = TagLong(tags, ImageWidthTag, 0);
  facts->length = TagLong(tags, ImageLengthTag, 0);
  facts->samples = TagLong(tags, SamplesPerPixelTag, 1);
  facts->compression = TagLong(tags, CompressionTag, 1);
  facts->hasPhotometric = KemtListFind(tags, PhotometricInterpretationTag) != 0;
  facts->photometric = TagLong(tags, PhotometricInterpretationTag, 0);
  facts->planar = TagLong(tags, PlanarConfigurationTag, 1);
  facts->bitsCount = TagCount(tags, BitsPerSampleTag);
  if (facts->bitsCount == 0) {
    facts->bitsCount = 1;
    facts->bits[0] = 1;
  }
  if (facts->bitsCount > 8) facts->bitsCount = 8;
  for (uint32_t i = 0; i < facts->bitsCount; ++i)
    facts->bits[i] = TagLongAt(tags, BitsPerSampleTag, i, 0);
  facts->tiled = KemtListFind(tags, TileOffsetsTag) != 0;
  if (facts->tiled) {
    facts->pieces = TagCount(tags, TileOffsetsTag);
    facts->tileWidth = TagLong(tags, TileWidthTag, 0);
    facts->tileLength = TagLong(tags, TileLengthTag, 0);
  } else {
    facts->pieces = TagCount(tags, StripOffsetsTag);
    facts->rowsPerStrip = TagLong(tags, RowsPerStripTag, facts->length);
  }
  facts->hasResolution =
      KemtListFind(tags, XResolutionTag) != 0 && KemtListFind(tags, YResolutionTag) != 0;
  ReadRational(tags, XResolutionTag, facts->xResolution);
  ReadRational(tags, YResolutionTag, facts->yResolution);
  facts->unit = TagLong(tags, ResolutionUnitTag, 2);
}

/* Opens the page as a reader would, or exactly as stored when the reader's
 * checks refuse it (a page without image data still has tags to show). */
static void ReadFacts(KemTiffDoc doc, int32_t pageNumber, PageFacts *facts) {
  memset(facts, 0, sizeof *facts);
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, pageNumber, MODE_READ);
  if (status != 0) status = KemTiffPageOpen(doc, &page, pageNumber, MODE_READ | MODE_RAW);
  facts->openStatus = status;
  if (status != 0) return;
  FactsOf(KemTiffPageTags(page), facts);
  KemTiffPageClose(page);
}

static int SameBits(const PageFacts *facts) {
  for (uint32_t i = 1; i < facts->bitsCount; ++i)
    if (facts->bits[i] != facts->bits[0]) return 0;
  return 1;
}

static void PrintFactsText(int32_t pageNumber, const PageFacts *facts) {
  printf("page %d:", (int)pageNumber);
  if (facts->openStatus != 0) {
    printf(" cannot be opened: %s\n", StatusDescription(facts->openStatus));
    return;
  }
  printf(" %u x %u pixels, %u sample%s of ", (unsigned)facts->width, (unsigned)facts->length,
         (unsigned)facts->samples, facts->samples == 1 ? "" : "s");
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
    printf(", %u strip%s of %u row%s", (unsigned)facts->pieces, facts->pieces == 1 ? "" : "s",
           (unsigned)facts->rowsPerStrip, facts->rowsPerStrip == 1 ? "" : "s");
  }
  if (facts->planar == 2) printf(" (planes separate)");
  if (facts->hasResolution && facts->xResolution[1] != 0 && facts->yResolution[1] != 0) {
    printf(", %g x %g pixels per %s", (double)facts->xResolution[0] / facts->xResolution[1],
           (double)facts->yResolution[0] / facts->yResolution[1], UnitName(facts->unit));
  } else {
    printf(", no resolution");
  }
  printf("\n");
}

static void PrintFactsJson(int32_t pageNumber, const PageFacts *facts) {
  printf("    {\"page\": %d", (int)pageNumber);
  if (facts->openStatus != 0) {
    printf(", \"error\": ");
    JsonString(stdout, KemtStatusName(facts->openStatus), -1);
    printf(", \"status\": %d}", (int)facts->openStatus);
    return;
  }
  printf(", \"width\": %u, \"length\": %u, \"samplesPerPixel\": %u, \"bitsPerSample\": [",
         (unsigned)facts->width, (unsigned)facts->length, (unsigned)facts->samples);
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
  if (facts->hasResolution) {
    printf(", \"xResolution\": [%u, %u], \"yResolution\": [%u, %u], \"resolutionUnit\": %u}",
           (unsigned)facts->xResolution[0], (unsigned)facts->xResolution[1],
           (unsigned)facts->yResolution[0], (unsigned)facts->yResolution[1], (unsigned)facts->unit);
  } else {
    printf(", \"xResolution\": null, \"yResolution\": null}");
  }
}

static int RunInfo(int argc, char **argv) {
  int json = 0;
  const char *path = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      json = 1;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return ReportUsage(&kInfoCommand, "unknown option '%s'", argv[i]);
    } else if (path == NULL) {
      path = argv[i];
    } else {
      return ReportUsage(&kInfoCommand, "one document at a time ('%s' is one too many)", argv[i]);
    }
  }
  if (path == NULL) return ReportUsage(&kInfoCommand, "no document named");
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_READ, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  if (pages < 0) {
    KemTiffFree(doc);
    return EXIT_FAILED;
  }
  int bigEndian = DocumentSetting(doc, ByteOrderTag) == 0x4D4D;
  unsigned version = (unsigned)DocumentSetting(doc, VersionTag);
  if (json) {
    printf("{\n  \"file\": ");
    JsonString(stdout, path, -1);
    printf(
        ",\n  \"byteOrder\": \"%s\",\n  \"version\": %u,\n  \"pageCount\": %d,\n"
        "  \"pages\": [",
        bigEndian ? "MM" : "II", version, (int)pages);
  } else {
    printf("%s: %d page%s, %s (%s), TIFF version %u\n", path, (int)pages, pages == 1 ? "" : "s",
           bigEndian ? "big-endian" : "little-endian", bigEndian ? "MM" : "II", version);
  }
  for (int32_t p = 1; p <= pages; ++p) {
    PageFacts facts;
    ReadFacts(doc, p, &facts);
    if (json) {
      printf(p == 1 ? "\n" : ",\n");
      PrintFactsJson(p, &facts);
    } else {
      PrintFactsText(p, &facts);
    }
  }
  if (json) printf("%s]\n}\n", pages > 0 ? "\n  " : "");
  KemTiffFree(doc);
  return EXIT_OK;
}

const Command kInfoCommand = {
    "info",
    "byte order, page count and each page's size, samples, compression and layout",
    "DOC [--json]",
    "Prints the byte order, TIFF version and page count of DOC, then one line per\n"
    "page: size, samples and bits, compression, photometric interpretation, strips\n"
    "or tiles, and resolution. A page that cannot be opened is listed with the\n"
    "reason. DOC may be a local path or a URL (read only).\n\n"
    "options:\n"
    "  --json   the same facts as one JSON object (pages as an array)\n",
    RunInfo,
};
