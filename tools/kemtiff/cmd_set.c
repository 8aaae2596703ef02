/* kemtiff set: changes, adds or removes tags of an existing page in place.
 * Every assignment is parsed and checked before the page is touched; the
 * page's directory is then rewritten once, by page close, which leaves the
 * page as it was when a write fails. */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

enum { kMostElements = 4096 };

typedef struct Assignment {
  uint32_t tag;
  uint32_t type; /* 0: keep the tag's type, or infer one for a new tag */
  int remove;
  const char *text;
  /* Settled by Prepare before the page changes: */
  int replace;      /* a new tag takes the place of the page's */
  uint32_t *values; /* LONG words; RATIONAL pairs */
  int32_t count;
} Assignment;

/* Tags whose values locate the page's data: changing them by hand points
 * the page at bytes it does not own. */
static int LocatesData(uint32_t tag) {
  return tag == StripOffsetsTag || tag == StripByteCountsTag || tag == TileOffsetsTag ||
         tag == TileByteCountsTag || tag == JPEGInterchangeFormatTag ||
         tag == JPEGInterchangeFormatLengthTag;
}

/* Orientation inside an open page is the page value (docs/tiff-pages-read.md). */
static uint32_t PageOrientation(uint32_t fileValue) {
  static const uint32_t kToPage[9] = {0, 1, 5, 3, 7, 6, 4, 8, 2};
  return fileValue >= 1 && fileValue <= 8 ? kToPage[fileValue] : fileValue;
}

/* "TAG[:TYPE]=VALUE"; 0 or a usage message in error. */
static int ParseAssignment(const char *text, Assignment *out, char *error, size_t size) {
  memset(out, 0, sizeof *out);
  const char *equals = strchr(text, '=');
  if (equals == NULL) {
    snprintf(error, size, "'%s' is no TAG=VALUE", text);
    return -1;
  }
  char name[64];
  size_t length = (size_t)(equals - text);
  if (length == 0 || length >= sizeof name) {
    snprintf(error, size, "'%s' names no tag", text);
    return -1;
  }
  memcpy(name, text, length);
  name[length] = '\0';
  char *colon = strchr(name, ':');
  if (colon != NULL) {
    *colon = '\0';
    out->type = FieldTypeOf(colon + 1);
    if (out->type == 0 || out->type > KEMT_RATIONAL) {
      snprintf(error, size,
               "'%s' is no type a tag can be written with (BYTE, ASCII, SHORT, "
               "LONG, RATIONAL)",
               colon + 1);
      return -1;
    }
  }
  int64_t number = TagNumberOf(name);
  if (number < 0) {
    snprintf(error, size, "'%s' is no tag name or number (0-65535)", name);
    return -1;
  }
  out->tag = (uint32_t)number;
  out->text = equals + 1;
  return 0;
}

/* The field types TIFF 6.0 gives the tags people set by hand, so that a
 * new XResolution is a RATIONAL and a new Software text even when it reads
 * as a number. */
static const struct {
  uint32_t tag, type;
} kKnownTypes[] = {
    {DocumentNameTag, KEMT_ASCII},   {ImageDescriptionTag, KEMT_ASCII},
    {MakeTag, KEMT_ASCII},           {ModelTag, KEMT_ASCII},
    {OrientationTag, KEMT_SHORT},    {XResolutionTag, KEMT_RATIONAL},
    {YResolutionTag, KEMT_RATIONAL}, {PageNameTag, KEMT_ASCII},
    {ResolutionUnitTag, KEMT_SHORT}, {PageNumberTag, KEMT_SHORT},
    {SoftwareTag, KEMT_ASCII},       {DateTimeTag, KEMT_ASCII},
    {ArtistTag, KEMT_ASCII},         {HostComputerTag, KEMT_ASCII},
    {CopyrightTag, KEMT_ASCII},      {PhotometricInterpretationTag, KEMT_SHORT},
};

/* The type a new tag gets: its TIFF 6.0 type when it is one of the above,
 * else from its text: numbers SHORT (LONG when one is above 65535),
 * fractions RATIONAL, anything else ASCII. */
static uint32_t InferType(uint32_t tag, const char *text) {
  for (size_t i = 0; i < sizeof kKnownTypes / sizeof kKnownTypes[0]; ++i)
    if (kKnownTypes[i].tag == tag) return kKnownTypes[i].type;
  if (*text == '\0') return KEMT_ASCII;
  uint32_t type = KEMT_SHORT;
  const char *p = text;
  while (*p != '\0') {
    char *end = NULL;
    if (*p < '0' || *p > '9') return KEMT_ASCII;
    unsigned long long value = strtoull(p, &end, 0);
    if (*end == '/' || *end == '.') {
      type = KEMT_RATIONAL;
      strtoull(end + 1, &end, 10);
    } else if (value > 65535 && type == KEMT_SHORT) {
      type = KEMT_LONG;
    }
    if (*end == ',') {
      p = end + 1;
    } else if (*end == '\0') {
      p = end;
    } else {
      return KEMT_ASCII;
    }
  }
  return type;
}

/* A decimal or a fraction as a RATIONAL pair. */
static int ParseRational(const char *text, char **end, uint32_t pair[2]) {
  unsigned long long numerator = strtoull(text, end, 10);
  unsigned long long denominator = 1;
  if (**end == '/') {
    denominator = strtoull(*end + 1, end, 10);
  } else if (**end == '.') {
    const char *digits = *end + 1;
    unsigned long long fraction = strtoull(digits, end, 10);
    for (const char *d = digits; d < *end && denominator <= 100000000ull; ++d) {
      denominator *= 10;
      numerator *= 10;
    }
    numerator += fraction;
  }
  if (numerator > UINT32_MAX || denominator > UINT32_MAX || denominator == 0) return -1;
  pair[0] = (uint32_t)numerator;
  pair[1] = (uint32_t)denominator;
  return 0;
}

/* Elements of a numeric type from "a,b,c" into values (LONG words; RATIONAL
 * pairs); the element count, or -1 with a message. */
static int32_t ParseNumbers(const Assignment *assignment, uint32_t type, uint32_t *values,
                            char *error, size_t size) {
  const char *p = assignment->text;
  uint32_t limit = type == KEMT_BYTE ? 255u : type == KEMT_SHORT ? 65535u : UINT32_MAX;
  int32_t count = 0;
  for (;;) {
    char *end = NULL;
    if (count == kMostElements || *p < '0' || *p > '9') break;
    if (type == KEMT_RATIONAL) {
      if (ParseRational(p, &end, values + 2 * count) != 0) break;
    } else {
      unsigned long long value = strtoull(p, &end, 0);
      if (value > limit) break;
      values[count] = (uint32_t)value;
    }
    ++count;
    if (*end == '\0') return count;
    if (*end != ',') break;
    p = end + 1;
  }
  snprintf(error, size, "'%s' is no %s value for tag %u (at most %d elements%s)", assignment->text,
           FieldTypeName(type), (unsigned)assignment->tag, kMostElements,
           type == KEMT_RATIONAL ? ", each N/D or a decimal" : ", comma-separated");
  return -1;
}

/* Settles an assignment's type and parses its value against the page's
 * tags, changing nothing; 0, or -1 with a message in error. */
static int Prepare(KemtList tags, Assignment *assignment, char *error, size_t size) {
  if (assignment->remove) return 0;
  KemtTag tag = KemtListFind(tags, assignment->tag);
  uint32_t oldType = 0, flags = 0;
  if (tag != 0) {
    KemtTagGetType(tag, &oldType);
    KemtTagGetFlags(tag, &flags);
  }
  if (assignment->type == 0) {
    if (tag != 0 && oldType >= KEMT_BYTE && oldType <= KEMT_RATIONAL &&
        (flags & TAG_DEFERRED) == 0) {
      assignment->type = oldType;
    } else {
      assignment->type = InferType(assignment->tag, assignment->text);
    }
  }
  /* A tag of another type, or one left in the file, is replaced by a new one. */
  assignment->replace = tag == 0 || assignment->type != oldType || (flags & TAG_DEFERRED) != 0;
  if (assignment->type == KEMT_ASCII) return 0;
  assignment->values = malloc(2 * kMostElements * sizeof *assignment->values);
  if (assignment->values == NULL) {
    snprintf(error, size, "out of memory");
    return -1;
  }
  assignment->count = ParseNumbers(assignment, assignment->type, assignment->values, error, size);
  if (assignment->count < 0) return -1;
  if (assignment->tag == OrientationTag && assignment->count == 1)
    assignment->values[0] = PageOrientation(assignment->values[0]);
  return 0;
}

/* Applies a prepared assignment to the page's tags; 0 or a negative status. */
static int32_t Apply(KemtList tags, const Assignment *assignment) {
  KemtTag tag = KemtListFind(tags, assignment->tag);
  if (assignment->remove) {
    if (tag == 0) return 0;
    int32_t status = KemtListRemove(tags, assignment->tag);
    if (status == 0) KemtTagFree(tag);
    return status;
  }
  if (assignment->replace) {
    KemtTag made = KemtTagNew(assignment->tag, assignment->type, TAG_WRITE);
    if (made == 0) return ERR_NO_MEMORY;
    int32_t status = KemtListInsert(tags, made);
    if (status != 0) {
      KemtTagFree(made);
      return status;
    }
    tag = made;
  }
  if (assignment->type == KEMT_ASCII)
    return KemtTagSetData(tag, 0, KEMT_ASCII, 0, assignment->text);
  int32_t status = KemtTagSetCount(tag, (uint32_t)assignment->count);
  /* The parsed values are LONG words (RATIONAL: pairs); the tag converts them. */
  uint32_t given = assignment->type == KEMT_RATIONAL ? KEMT_RATIONAL : KEMT_LONG;
  if (status == 0)
    status = KemtTagSetData(tag, 0, given, (uint32_t)assignment->count, assignment->values);
  return status;
}

typedef int (*PageWork)(const char *path, KemTiffPage page, int32_t pageNumber,
                        Assignment *assignments, int count);

static int PrepareAll(const char *path, KemTiffPage page, int32_t pageNumber,
                      Assignment *assignments, int count) {
  (void)path;
  (void)pageNumber;
  char error[256];
  for (int i = 0; i < count; ++i)
    if (Prepare(KemTiffPageTags(page), &assignments[i], error, sizeof error) != 0)
      return ReportUsage(&kSetCommand, "%s", error);
  return EXIT_OK;
}

static int ApplyAll(const char *path, KemTiffPage page, int32_t pageNumber, Assignment *assignments,
                    int count) {
  (void)pageNumber;
  char operation[64];
  for (int i = 0; i < count; ++i) {
    int32_t status = Apply(KemTiffPageTags(page), &assignments[i]);
    if (status != 0) {
      /* The values were checked before the first change, so this comes
       * from memory; the page is closed as it stands. */
      snprintf(operation, sizeof operation, "setting tag %u", (unsigned)assignments[i].tag);
      return ReportStatus(path, operation, status);
    }
  }
  return EXIT_OK;
}

/* Opens the document and page PAGE (as stored), runs work on it, and
 * closes the page, which writes its directory when work changed it. */
static int WithPage(const char *path, enum DocumentAccess access, const char *pageText,
                    int32_t *pageNumber, Assignment *assignments, int count, PageWork work) {
  KemTiffDoc doc = 0;
  if (OpenDocument(path, access, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  int result = pages < 0 ? EXIT_FAILED : EXIT_OK;
  char operation[80];
  if (result == EXIT_OK && ParsePageNumber(pageText, pages, pageNumber) != 0)
    result =
        ReportFailure(path, "PAGE '%s' is no page of the document (1-%d)", pageText, (int)pages);
  KemTiffPage page = 0;
  if (result == EXIT_OK) {
    int32_t status = KemTiffPageOpen(doc, &page, *pageNumber, MODE_READ | MODE_RAW);
    if (status != 0) {
      snprintf(operation, sizeof operation, "opening page %d", (int)*pageNumber);
      result = ReportStatus(path, operation, status);
    }
  }
  if (result == EXIT_OK) result = work(path, page, *pageNumber, assignments, count);
  if (page != 0) {
    int32_t status = KemTiffPageClose(page);
    if (status != 0 && result == EXIT_OK) {
      snprintf(operation, sizeof operation, "writing the directory of page %d", (int)*pageNumber);
      result = ReportStatus(path, operation, status);
    }
  }
  KemTiffFree(doc);
  return result;
}

static int RunSet(int argc, char **argv) {
  const char *positional[2] = {NULL, NULL};
  int positionals = 0, assignmentCount = 0;
  Assignment *assignments = calloc((size_t)argc, sizeof *assignments);
  char error[256];
  int result = assignments == NULL ? ReportFailure("set", "out of memory") : EXIT_OK;
  for (int i = 1; result == EXIT_OK && i < argc; ++i) {
    if (strcmp(argv[i], "--remove") == 0) {
      int64_t number = i + 1 < argc ? TagNumberOf(argv[i + 1]) : -1;
      if (number < 0) {
        result = ReportUsage(&kSetCommand, "--remove needs a tag name or number");
      } else {
        assignments[assignmentCount].tag = (uint32_t)number;
        assignments[assignmentCount++].remove = 1;
        ++i;
      }
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      result = ReportUsage(&kSetCommand, "unknown option '%s'", argv[i]);
    } else if (positionals < 2) {
      positional[positionals++] = argv[i];
    } else if (ParseAssignment(argv[i], &assignments[assignmentCount], error, sizeof error)) {
      result = ReportUsage(&kSetCommand, "%s", error);
    } else {
      ++assignmentCount;
    }
  }
  if (result == EXIT_OK && (positionals < 2 || assignmentCount == 0))
    result = ReportUsage(&kSetCommand, "DOC, PAGE and at least one TAG=VALUE are needed");
  for (int i = 0; result == EXIT_OK && i < assignmentCount; ++i) {
    if (LocatesData(assignments[i].tag)) {
      result = ReportUsage(&kSetCommand, "tag %u locates the page's data and is never set by hand",
                           (unsigned)assignments[i].tag);
    }
  }
  const char *path = positional[0];
  int32_t pageNumber = 0;
  /* First against the document opened for reading only: a page of a
   * writable document may be rewritten by its close even when unchanged,
   * and a wrong value must leave the file alone. */
  if (result == EXIT_OK)
    result = WithPage(path, ACCESS_READ, positional[1], &pageNumber, assignments, assignmentCount,
                      PrepareAll);
  if (result == EXIT_OK)
    result = WithPage(path, ACCESS_UPDATE, positional[1], &pageNumber, assignments, assignmentCount,
                      ApplyAll);
  if (result == EXIT_OK)
    printf("%s: page %d: %d tag%s changed\n", path, (int)pageNumber, assignmentCount,
           assignmentCount == 1 ? "" : "s");
  for (int i = 0; i < assignmentCount; ++i) free(assignments[i].values);
  free(assignments);
  return result;
}

const Command kSetCommand = {
    "set",
    "change, add or remove tags of a page in place",
    "DOC PAGE TAG[:TYPE]=VALUE... [--remove TAG]...",
    "Sets tags of page PAGE of DOC and rewrites the page's directory in place.\n"
    "TAG is a name (ImageDescription, XResolution) or a number (270, 0x10e). VALUE\n"
    "is text for ASCII tags, comma-separated numbers otherwise, and N/D or a decimal\n"
    "for RATIONAL. An existing tag keeps its type unless TYPE (BYTE, ASCII, SHORT,\n"
    "LONG, RATIONAL) says otherwise; a new tag's type follows its value. Orientation\n"
    "takes the file's value 1-8. Tags that locate the data (StripOffsets,\n"
    "StripByteCounts, TileOffsets, TileByteCounts, JPEGInterchangeFormat and its\n"
    "length) are refused. Every value is checked before the page is changed; a\n"
    "failed write leaves the page as it was.\n\n"
    "options:\n"
    "  --remove TAG   removes the tag from the page (repeatable)\n",
    RunSet,
};
