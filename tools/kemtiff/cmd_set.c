/* kemtiff set: changes, adds or removes tags of existing pages in place.
 * Every assignment is parsed and checked on every page before any page is
 * touched: against the library's tag facts, edits that would leave a page
 * unreadable are refused unless --force. Each page's directory is then
 * rewritten once, by page close, which leaves the page as it was when a
 * write fails; a page whose tags already hold the values is not written. */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

enum { kMostElements = 4096 };

typedef struct Assignment {
  uint32_t tag;
  uint32_t givenType; /* TYPE as written; 0: keep the tag's type, or infer one */
  uint32_t type;      /* the type written, settled per page */
  int remove;
  const char *text;
  /* Settled by Prepare before the page changes: */
  int replace;      /* a new tag takes the place of the page's */
  uint32_t *values; /* LONG words; RATIONAL pairs */
  int32_t count;
} Assignment;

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
    out->givenType = FieldTypeOf(colon + 1);
    if (out->givenType == 0 || out->givenType > KEMT_RATIONAL) {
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

/* The type of a value from its text: numbers SHORT (LONG when one is above
 * 65535), fractions RATIONAL, anything else ASCII. */
static uint32_t TypeOfText(const char *text) {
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

/* The type a new tag gets: for a tag the library knows, the type its facts
 * allow that fits the text (so a new XResolution is a RATIONAL and a new
 * Software text even when it reads as a number); else the text's type. */
static uint32_t InferType(uint32_t tag, const char *text) {
  uint32_t type = TypeOfText(text);
  KemtTagFacts facts;
  if (KemtTagInfo(tag, &facts) != 0) return type;
  const uint32_t preferred[] = {KEMT_ASCII, KEMT_RATIONAL, type, KEMT_SHORT, KEMT_LONG, KEMT_BYTE};
  for (size_t i = 0; i < sizeof preferred / sizeof preferred[0]; ++i) {
    /* A number too large for SHORT goes to LONG where the tag allows both. */
    if (preferred[i] == KEMT_SHORT && type == KEMT_LONG) continue;
    if ((facts.types & KEMT_FACT_TYPE(preferred[i])) != 0) return preferred[i];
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

/* A type's name for messages, "type N" for codes without one. */
static const char *TypeText(uint32_t type) {
  const char *name = FieldTypeName(type);
  return name != NULL ? name : "an unknown type";
}

/* Whether the edit keeps the page readable, by the library's tag facts:
 * 0, or -1 with the reason in error. Tags without facts take anything. */
static int CheckAssignment(KemtList tags, const Assignment *assignment, int typeChosen, char *error,
                           size_t size) {
  KemtTagFacts facts;
  if (KemtTagInfo(assignment->tag, &facts) != 0) return 0;
  const char *name = facts.name;
  if ((facts.flags & KEMT_FACT_LOCATES_DATA) != 0) {
    snprintf(error, size,
             "%s locates data elsewhere in the file: changed by hand, it points the "
             "page at bytes it does not own",
             name);
    return -1;
  }
  int tiled = KemtListFind(tags, TileOffsetsTag) != 0;
  if (assignment->remove) {
    if ((facts.flags & KEMT_FACT_REQUIRED) != 0) {
      snprintf(error, size, "%s is required on every page", name);
      return -1;
    }
    if ((facts.flags & (tiled ? KEMT_FACT_TILES : KEMT_FACT_STRIPS)) != 0) {
      snprintf(error, size, "a page stored in %s needs %s", tiled ? "tiles" : "strips", name);
      return -1;
    }
    return 0;
  }
  if (typeChosen && (facts.types & KEMT_FACT_TYPE(assignment->type)) == 0) {
    snprintf(error, size, "%s is never %s", name, TypeText(assignment->type));
    return -1;
  }
  uint32_t count = assignment->type == KEMT_ASCII ? (uint32_t)strlen(assignment->text) + 1
                                                  : (uint32_t)assignment->count;
  if ((facts.minCount != 0 && count < facts.minCount) ||
      (facts.maxCount != 0 && count > facts.maxCount)) {
    if (facts.minCount == facts.maxCount) {
      snprintf(error, size, "%s takes %u value%s%s, not %u", name, (unsigned)facts.minCount,
               facts.minCount == 1 ? "" : "s",
               assignment->type == KEMT_ASCII ? " (characters with the closing NUL)" : "",
               (unsigned)count);
    } else {
      snprintf(error, size, "%s takes %u to %u values, not %u", name, (unsigned)facts.minCount,
               (unsigned)facts.maxCount, (unsigned)count);
    }
    return -1;
  }
  uint32_t samples = TagLong(tags, SamplesPerPixelTag, 1);
  if ((facts.flags & KEMT_FACT_PER_SAMPLE) != 0 && count != samples && count != 1) {
    snprintf(error, size, "%s takes one value per sample (%u), not %u", name, (unsigned)samples,
             (unsigned)count);
    return -1;
  }
  if (assignment->type == KEMT_ASCII || assignment->type == KEMT_RATIONAL) return 0;
  for (int32_t i = 0; i < assignment->count; ++i) {
    uint32_t value = assignment->values[i], known = 0;
    for (uint32_t k = 0; k < facts.valueCount; ++k) {
      if ((facts.flags & KEMT_FACT_ENUMERATED) != 0 && facts.values[k] == value) known = 1;
      if ((facts.flags & KEMT_FACT_BITS) != 0) value &= ~facts.values[k];
    }
    if ((facts.flags & KEMT_FACT_BITS) != 0) known = value == 0;
    if ((facts.flags & (KEMT_FACT_ENUMERATED | KEMT_FACT_BITS)) != 0 && !known) {
      char domain[160] = "";
      for (uint32_t k = 0; k < facts.valueCount && strlen(domain) + 12 < sizeof domain; ++k)
        snprintf(domain + strlen(domain), sizeof domain - strlen(domain), "%s%u", k ? ", " : "",
                 (unsigned)facts.values[k]);
      snprintf(error, size, "%u is no %s %s (%s%s)", (unsigned)assignment->values[i], name,
               (facts.flags & KEMT_FACT_BITS) != 0 ? "bit set" : "value",
               (facts.flags & KEMT_FACT_BITS) != 0 ? "sums of " : "", domain);
      return -1;
    }
  }
  return 0;
}

/* Whether the page's tag already holds what the assignment writes (same type,
 * count and values; removing an absent tag): then nothing is written. */
static int AlreadyHolds(KemtList tags, const Assignment *assignment) {
  KemtTag tag = KemtListFind(tags, assignment->tag);
  if (assignment->remove) return tag == 0;
  if (tag == 0 || assignment->replace) return 0;
  uint32_t count = 0;
  KemtTagGetCount(tag, &count);
  if (assignment->type == KEMT_ASCII) {
    size_t length = strlen(assignment->text);
    if (count != length + 1) return 0;
    char *held = malloc(length + 1);
    int same = held != NULL &&
               KemtTagGetData(tag, 0, KEMT_ASCII, (uint32_t)length + 1, held) == 0 &&
               memcmp(held, assignment->text, length + 1) == 0;
    free(held);
    return same;
  }
  if (count != (uint32_t)assignment->count) return 0;
  uint32_t words = assignment->type == KEMT_RATIONAL ? 2 * count : count;
  uint32_t *held = malloc((words == 0 ? 1 : words) * sizeof *held);
  int same = held != NULL &&
             KemtTagGetData(tag, 0, assignment->type == KEMT_RATIONAL ? KEMT_RATIONAL : KEMT_LONG,
                            count, held) == 0 &&
             memcmp(held, assignment->values, words * sizeof *held) == 0;
  free(held);
  return same;
}

/* Settles an assignment's type and parses its value against the page's
 * tags, changing nothing; 0, or -1 with a message in error. Unless force,
 * an edit that would leave the page unreadable is refused the same way. */
static int Prepare(KemtList tags, Assignment *assignment, int force, char *error, size_t size) {
  free(assignment->values);
  assignment->values = NULL;
  assignment->count = 0;
  assignment->type = assignment->givenType;
  if (assignment->remove) return force ? 0 : CheckAssignment(tags, assignment, 0, error, size);
  KemtTag tag = KemtListFind(tags, assignment->tag);
  uint32_t oldType = 0, flags = 0;
  if (tag != 0) {
    KemtTagGetType(tag, &oldType);
    KemtTagGetFlags(tag, &flags);
  }
  /* The type is the user's when given or when the tag is new; an existing
   * tag keeps the type the file gave it. */
  int typeChosen = assignment->type != 0 || tag == 0;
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
  if (assignment->type != KEMT_ASCII) {
    assignment->values = malloc(2 * kMostElements * sizeof *assignment->values);
    if (assignment->values == NULL) {
      snprintf(error, size, "out of memory");
      return -1;
    }
    assignment->count = ParseNumbers(assignment, assignment->type, assignment->values, error, size);
    if (assignment->count < 0) return -1;
  }
  if (!force && CheckAssignment(tags, assignment, typeChosen, error, size) != 0) return -1;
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
    if (tag != 0) {
      int32_t status = KemtListRemove(tags, assignment->tag);
      if (status != 0) return status;
      KemtTagFree(tag);
    }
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

typedef struct SetPlan {
  const char *path, *pagesText;
  Assignment *assignments;
  int count, force;
  PageList pages;
  int *changes; /* per listed page: the assignments that change it */
} SetPlan;

/* One pass over the listed pages of the document opened with access: the
 * check pass (ACCESS_READ: prepares every assignment on every page and
 * counts the changes) or the write pass (applies them, opening only pages
 * that change). EXIT_OK, or the exit status of the reported failure. */
static int PassOverPages(SetPlan *plan, enum DocumentAccess access) {
  const char *path = plan->path;
  KemTiffDoc doc = 0;
  if (OpenDocument(path, access, &doc) != 0) return EXIT_FAILED;
  int result = EXIT_OK;
  if (access == ACCESS_READ) {
    int32_t pageCount = CountPages(doc, path);
    result =
        pageCount < 0 ? EXIT_FAILED : ReadPageList(path, plan->pagesText, pageCount, &plan->pages);
    if (result == EXIT_OK && plan->pages.count > 0) {
      plan->changes = calloc((size_t)plan->pages.count, sizeof *plan->changes);
      if (plan->changes == NULL) result = ReportFailure(path, "out of memory");
    }
  }
  char error[320], operation[80];
  for (int32_t p = 0; result == EXIT_OK && p < plan->pages.count; ++p) {
    int32_t pageNumber = plan->pages.pages[p];
    if (access != ACCESS_READ && plan->changes[p] == 0) continue;
    KemTiffPage page = 0;
    int32_t status = KemTiffPageOpen(doc, &page, pageNumber, MODE_READ | MODE_RAW);
    if (status != 0) {
      snprintf(operation, sizeof operation, "opening page %d", (int)pageNumber);
      result = ReportStatus(path, operation, status);
      break;
    }
    KemtList tags = KemTiffPageTags(page);
    for (int i = 0; result == EXIT_OK && i < plan->count; ++i) {
      Assignment *assignment = &plan->assignments[i];
      if (Prepare(tags, assignment, plan->force, error, sizeof error) != 0) {
        result = ReportUsage(&kSetCommand, "page %d: %s%s", (int)pageNumber, error,
                             plan->force ? "" : " (--force writes it all the same)");
      } else if (AlreadyHolds(tags, assignment)) {
        continue;
      } else if (access == ACCESS_READ) {
        ++plan->changes[p];
      } else if ((status = Apply(tags, assignment)) != 0) {
        /* The values were checked before the first change, so this comes
         * from memory; the page is closed as it stands. */
        snprintf(operation, sizeof operation, "setting tag %u", (unsigned)assignment->tag);
        result = ReportStatus(path, operation, status);
      }
    }
    status = KemTiffPageClose(page);
    if (status != 0 && result == EXIT_OK) {
      snprintf(operation, sizeof operation, "writing the directory of page %d", (int)pageNumber);
      result = ReportStatus(path, operation, status);
    }
  }
  KemTiffFree(doc);
  return result;
}

/* Reads "--remove TAG" and "TAG[:TYPE]=VALUE" into plan; EXIT_OK or EXIT_USAGE. */
enum { kOptionRemove = 1, kOptionForce };
static const OptionDef kSetOptions[] = {
    {"remove", 'u', 1, kOptionRemove},
    {"force", 0, 0, kOptionForce},
    {NULL, 0, 0, 0},
};

static int ReadSetLine(int argc, char **argv, SetPlan *plan) {
  const char *value = NULL;
  char error[256];
  int kind, positionals = 0;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kSetCommand, kSetOptions, argc, argv);
  while ((kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) return EXIT_USAGE;
    if (kind == kOptionForce) {
      plan->force = 1;
    } else if (kind == kOptionRemove) {
      int64_t number = TagNumberOf(value);
      if (number < 0) return ReportUsage(&kSetCommand, "--remove needs a tag name or number");
      memset(&plan->assignments[plan->count], 0, sizeof plan->assignments[0]);
      plan->assignments[plan->count].tag = (uint32_t)number;
      plan->assignments[plan->count++].remove = 1;
    } else if (positionals == 0) {
      plan->path = value;
      ++positionals;
    } else if (positionals == 1) {
      plan->pagesText = value;
      ++positionals;
    } else if (ParseAssignment(value, &plan->assignments[plan->count], error, sizeof error)) {
      return ReportUsage(&kSetCommand, "%s", error);
    } else {
      ++plan->count;
    }
  }
  if (positionals < 2 || plan->count == 0)
    return ReportUsage(&kSetCommand, "DOC, PAGES and at least one TAG=VALUE are needed");
  /* Tags that locate data are refused before any file is opened. */
  Assignment none;
  memset(&none, 0, sizeof none);
  char reason[320];
  for (int i = 0; !plan->force && i < plan->count; ++i) {
    none.tag = plan->assignments[i].tag;
    KemtTagFacts facts;
    if (KemtTagInfo(none.tag, &facts) == 0 && (facts.flags & KEMT_FACT_LOCATES_DATA) != 0 &&
        CheckAssignment(0, &none, 0, reason, sizeof reason) != 0)
      return ReportUsage(&kSetCommand, "%s (--force writes it all the same)", reason);
  }
  if (IsStandardStream(plan->path))
    return ReportUsage(&kSetCommand, "standard input cannot be changed in place");
  return CheckPageListSyntax(&kSetCommand, plan->pagesText);
}

static int RunSet(int argc, char **argv) {
  SetPlan plan;
  memset(&plan, 0, sizeof plan);
  plan.assignments = calloc((size_t)argc, sizeof *plan.assignments);
  int result = plan.assignments == NULL ? ReportFailure("set", "out of memory") : EXIT_OK;
  if (result == EXIT_OK) result = ReadSetLine(argc, argv, &plan);
  /* First against the document opened for reading only: a wrong value must
   * leave the file alone, and a page that already holds the values is not
   * opened for writing at all. */
  if (result == EXIT_OK) result = PassOverPages(&plan, ACCESS_READ);
  int changedPages = 0;
  for (int32_t p = 0; result == EXIT_OK && p < plan.pages.count; ++p)
    changedPages += plan.changes[p] != 0;
  if (result == EXIT_OK && changedPages > 0) result = PassOverPages(&plan, ACCESS_UPDATE);
  if (result == EXIT_OK && changedPages == 0) printf("%s: no change\n", plan.path);
  for (int32_t p = 0; result == EXIT_OK && p < plan.pages.count; ++p) {
    int changes = plan.changes[p];
    if (changes > 0)
      printf("%s: page %d: %d tag%s changed\n", plan.path, (int)plan.pages.pages[p], changes,
             changes == 1 ? "" : "s");
  }
  for (int i = 0; i < plan.count; ++i) free(plan.assignments[i].values);
  free(plan.assignments);
  free(plan.changes);
  FreePageList(&plan.pages);
  return result;
}

const Command kSetCommand = {
    "set",
    "change, add or remove tags of pages in place",
    "[--force] DOC PAGES TAG[:TYPE]=VALUE... [--remove TAG]...",
    "Sets tags of each page in PAGES (3, 2-5, 1,4,7-9, 5-) of DOC and rewrites the\n"
    "page's directory in place; every other entry stays as read. TAG is a name\n"
    "(ImageDescription, XResolution) or a number (270, 0x10e). VALUE is text for\n"
    "ASCII tags, comma-separated numbers otherwise, and N/D or a decimal for\n"
    "RATIONAL. An existing tag keeps its type unless TYPE (BYTE, ASCII, SHORT, LONG,\n"
    "RATIONAL) says otherwise; a new tag takes a type TIFF allows it, else one that\n"
    "follows its value. Orientation takes the file's value 1-8. A page whose tags\n"
    "already hold the values is not written ('no change'). Every value is checked on\n"
    "every page before any page changes; a failed write leaves the page as it was.\n\n"
    "Refused unless --force, with exit status 2: removing a tag a page needs\n"
    "(ImageWidth, ImageLength, PhotometricInterpretation, the strip or tile tags),\n"
    "changing a tag that locates data (StripOffsets, StripByteCounts, TileOffsets,\n"
    "TileByteCounts, JPEGInterchangeFormat and its length, FreeOffsets, the SubIFDs,\n"
    "Exif and GPS pointers), a value outside an enumerated tag's domain (Orientation\n"
    "1-8, ResolutionUnit 1-3, PlanarConfiguration 1-2, Compression, ...), a type or\n"
    "count TIFF does not allow the tag.\n\n"
    "options:\n"
    "  -u, --remove TAG   removes (unsets) the tag from the pages (repeatable)\n"
    "  --force            writes refused edits all the same\n",
    RunSet,
};
