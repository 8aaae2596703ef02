/* kemtiff sample: writes a small multi-page document with the library, so
 * that the README's example and the tests have a document of the project's
 * own: grey, bilevel and RGB pages, one of them in several strips. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kemtiff.h"

/* Builds a demonstration TIFF by computing every pixel from a small table of page kinds, with no
   input image. The command routine parses the options, creates the document under a temporary path
   and has each page written in turn. A page sets its tags first, then writes its rows one at a
   time, and is closed even after an error. Only a complete document is renamed to its final name
   or copied to standard output, and the temporary file does not outlive a failure. */
enum { kDefaultPages = 4, kMostPages = 10000 };

/* The look of page n: cycles through four kinds. */
typedef struct SampleKind {
  const char *name;
  /* A rowsPerStrip equal to length gives a page in one strip; a smaller one splits the page and
     also selects the checks pattern in SampleByte. */
  uint32_t width, length, samples, bits, photometric, rowsPerStrip;
} SampleKind;

/* Photometric values are TIFF's: 0 makes zero white, so set bits in the bilevel page are black; 1
   makes zero black; 2 is RGB. */
static const SampleKind kKinds[] = {
    {"grey gradient", 96, 64, 1, 8, 1, 64},
    {"bilevel stripes", 128, 64, 1, 1, 0, 64},
    {"RGB colour bars", 64, 48, 3, 8, 2, 48},
    {"grey checks in strips", 80, 60, 1, 8, 1, 16},
};
enum { kKindCount = sizeof kKinds / sizeof kKinds[0] };

/* Sets a tag of the given type from data: LONG words for the integer types,
 * numerator-denominator pairs for RATIONAL, a string for ASCII. */
static int32_t SetValue(KemtList tags, uint32_t number, uint32_t type, uint32_t count,
                        const void *data) {
  KemtTag tag = KemtListFind(tags, number);
  uint32_t oldType = 0;
  if (tag != 0 && (KemtTagGetType(tag, &oldType) != 0 || oldType != type)) tag = 0;
  if (tag == 0) {
    tag = KemtTagNew(number, type, TAG_WRITE);
    if (tag == 0) return ERR_NO_MEMORY;
    int32_t status = KemtListInsert(tags, tag);
    /* The list has not taken a tag it failed to insert, so it is freed here. */
    if (status != 0) {
      KemtTagFree(tag);
      return status;
    }
  }
  int32_t status = type == KEMT_ASCII ? 0 : KemtTagSetCount(tag, count);
  /* Integer values arrive as uint32_t whatever the tag's type, so a SHORT tag is still handed LONG
     words. */
  uint32_t dataType = type == KEMT_ASCII || type == KEMT_RATIONAL ? type : KEMT_LONG;
  return status != 0 ? status : KemtTagSetData(tag, 0, dataType, count, data);
}

static uint8_t SampleByte(const SampleKind *kind, uint32_t x, uint32_t y, uint32_t channel) {
  /* Rows 0-7 get 0x0F and rows 8-15 get 0xF0, so runs of four pixels swap places every eight rows. */
  if (kind->bits == 1) return (uint8_t)(((y / 8) % 2) ? 0xF0 : 0x0F); /* 8 pixels a byte */
  /* On the 64-pixel page x 0-15 lights channel 0, 16-31 channel 1 and 32-47 channel 2; the last
     quarter matches no channel and stays dark grey. */
  if (kind->samples == 3) return (uint8_t)((x * 4 / kind->width) == channel ? 255 : 40);
  if (kind->rowsPerStrip < kind->length) return (uint8_t)((x / 10 + y / 10) % 2 ? 230 : 25);
  /* Runs from 0 at x = 0 to 255 at x = 95 on the 96-pixel page; a width of 1 would divide by zero. */
  return (uint8_t)(x * 255 / (kind->width - 1));
}

/* Appends page n of total; 0 or a negative status. */
static int32_t WriteSamplePage(KemTiffDoc doc, int n, int total) {
  /* n counts from 1, so page 5 is back at the first kind; n = 0 would index before the table. */
  const SampleKind *kind = &kKinds[(n - 1) % kKindCount];
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, 0x7FFFFFFF, MODE_INSERT);
  if (status != 0) return status;
  KemtList tags = KemTiffPageTags(page);
  /* Room for three samples: SetValue reads as many entries as the kind has samples. */
  uint32_t bits[3] = {kind->bits, kind->bits, kind->bits};
  uint32_t resolution[2] = {72, 1};
  char name[64];
  snprintf(name, sizeof name, "page %d of %d: %s", n, total, kind->name);
  status = SetValue(tags, ImageWidthTag, KEMT_SHORT, 1, &kind->width);
  if (status == 0) status = SetValue(tags, ImageLengthTag, KEMT_SHORT, 1, &kind->length);
  if (status == 0) status = SetValue(tags, BitsPerSampleTag, KEMT_SHORT, kind->samples, bits);
  if (status == 0)
    status = SetValue(tags, PhotometricInterpretationTag, KEMT_SHORT, 1, &kind->photometric);
  if (status == 0) status = SetValue(tags, SamplesPerPixelTag, KEMT_SHORT, 1, &kind->samples);
  if (status == 0) status = SetValue(tags, RowsPerStripTag, KEMT_LONG, 1, &kind->rowsPerStrip);
  if (status == 0) status = SetValue(tags, XResolutionTag, KEMT_RATIONAL, 1, resolution);
  if (status == 0) status = SetValue(tags, YResolutionTag, KEMT_RATIONAL, 1, resolution);
  if (status == 0) status = SetValue(tags, PageNameTag, KEMT_ASCII, 0, name);
  if (status == 0) status = SetValue(tags, SoftwareTag, KEMT_ASCII, 0, "kemtiff sample");
  /* Rounds up to whole bytes: 128 one-bit pixels take 16 bytes, 64 RGB pixels take 192. */
  uint32_t rowBytes = (kind->width * kind->samples * kind->bits + 7) / 8;
  uint8_t *row = malloc(rowBytes);
  if (status == 0 && row == NULL) status = ERR_NO_MEMORY;
  for (uint32_t y = 0; status == 0 && y < kind->length; ++y) {
    /* The divisor is bytes per pixel: 3 for RGB, so byte 49 is x = 16, channel 1. One-bit pages
       would give 0, hence the added 1; x is then a byte index, which SampleByte ignores for them. */
    for (uint32_t i = 0; i < rowBytes; ++i)
      row[i] = SampleByte(kind, i / (kind->samples * kind->bits / 8 + (kind->bits == 1)), y,
                          i % kind->samples);
    /* With 60 rows in strips of 16, strips are ended after rows 16, 32 and 48; the final 12 rows
       are followed directly by the page close. */
    if (KemTiffPageWrite(page, row, (int32_t)rowBytes) < 0) status = KemTiffError(doc);
    /* A zero-length write ends the strip. */
    if (status == 0 && (y + 1) % kind->rowsPerStrip == 0 && y + 1 < kind->length &&
        KemTiffPageWrite(page, row, 0) < 0)
      status = KemTiffError(doc);
  }
  free(row);
  int32_t closed = KemTiffPageClose(page);
  /* The first error wins over whatever the close reports. */
  return status != 0 ? status : closed;
}

enum { kOptionPages = 1 };
static const OptionDef kSampleOptions[] = {
    {"pages", 0, 1, kOptionPages},
    {NULL, 0, 0, 0},
};

static int RunSample(int argc, char **argv) {
  const char *out = NULL, *value = NULL;
  int32_t pages = kDefaultPages;
  int kind;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kSampleCommand, kSampleOptions, argc, argv);
  while ((kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) return EXIT_USAGE;
    if (kind == kOptionPages && ParsePageNumber(value, kMostPages, &pages) != 0)
      return ReportUsage(&kSampleCommand, "--pages needs a number from 1 to %d", kMostPages);
    if (kind != ARGUMENT_POSITIONAL) continue;
    if (out != NULL) return ReportUsage(&kSampleCommand, "'%s' is one argument too many", value);
    out = value;
  }
  if (out == NULL) return ReportUsage(&kSampleCommand, "no OUT named");
  /* From here a temporary file may exist, so an interrupt is polled for between pages and leaves
     through the cleanup below. */
  DeferInterrupts();
  /* "-": made whole in a temporary file, then sent to standard output. */
  int toStandardOutput = IsStandardStream(out);
  /* rename cannot cross file systems, so the temporary file for a named OUT is placed beside it. */
  char *temporary = toStandardOutput ? TemporaryPathForStandardOutput() : TemporaryPathBeside(out);
  if (temporary == NULL) return ReportFailure(out, "out of memory");
  KemTiffDoc doc = 0;
  int result = OpenDocumentAs(temporary, out, ACCESS_CREATE, &doc) == 0 ? EXIT_OK : EXIT_FAILED;
  for (int n = 1; result == EXIT_OK && n <= pages; ++n) {
    if (Interrupted()) {
      result = ReportFailure(out, "interrupted: the document is not written");
      break;
    }
    int32_t status = WriteSamplePage(doc, n, pages);
    if (status != 0) {
      char operation[48];
      snprintf(operation, sizeof operation, "writing page %d", n);
      result = ReportStatus(out, operation, status);
    }
  }
  KemTiffFree(doc);
  if (result == EXIT_OK && toStandardOutput) {
    result = CopyFileToStandardOutput(temporary);
  } else if (result == EXIT_OK && rename(temporary, out) != 0) {
    result = ReportFailure(out, "creating: %s", strerror(errno));
  }
  /* After a successful rename the temporary name is gone; after a copy to standard output the file
     still has to be removed. */
  if (result != EXIT_OK || toStandardOutput) unlink(temporary);
  free(temporary);
  /* The message moves to stderr when stdout carries the document, or it would end up in the TIFF
     data. */
  if (result == EXIT_OK)
    fprintf(toStandardOutput ? stderr : stdout, "%s: %d page%s written\n", out, (int)pages,
            pages == 1 ? "" : "s");
  return result;
}

/* The help text spells out the default page count, so it has to change together with
   kDefaultPages. */
const Command kSampleCommand = {
    "sample",
    "write a small multi-page sample document",
    "OUT [--pages N]",
    "Writes a new document OUT of N pages (default 4) with the library: an 8-bit\n"
    "grey gradient, bilevel stripes, RGB colour bars and grey checks stored in\n"
    "several strips, repeating; each page is named by its PageName tag. OUT appears\n"
    "only once complete; OUT '-' is standard output.\n",
    RunSample,
};
