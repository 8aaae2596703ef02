/* kemtiff tags: every tag of a page with its type, count and value, as the
 * page holds it when opened exactly as stored (MODE_RAW: no defaults, no
 * corrections). Long values are shortened unless --full; values the page
 * left in the file are read from it and marked with their offset. */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

enum { kShownElements = 8 };

/* Orientation inside an open page is the page value; the file holds the
 * other numbering (see docs/tiff-pages-read.md). */
static uint32_t FileOrientation(uint32_t pageValue) {
  static const uint32_t kToFile[9] = {0, 1, 8, 3, 6, 2, 5, 4, 7};
  return pageValue >= 1 && pageValue <= 8 ? kToFile[pageValue] : pageValue;
}

/* The pointer tag of the directory whose tags are being printed; 0 for a
 * page. */
static uint32_t gDirectoryTag;

typedef struct TagsOptions {
  int json, full, several;
  int64_t maxValues; /* -1: the default for the output */
  const char *pagesText;
} TagsOptions;

/* Values per tag: text shows a few unless --full; JSON and --full show
 * values whole up to this many elements unless --max-values says otherwise. */
enum { kWholeValueElements = 4096, kWholeTextCharacters = 1 << 16, kShortText = 200 };

static ValueLimits LimitsFor(const TagsOptions *options, uint64_t fileSize) {
  ValueLimits limits;
  int whole = options->full || options->json;
  limits.maxElements = whole ? kWholeValueElements : kShownElements;
  limits.maxText = whole ? kWholeTextCharacters : kShortText;
  if (options->maxValues >= 0) {
    limits.maxElements = (uint32_t)options->maxValues;
    limits.maxText = options->maxValues == 0 ? 0 : limits.maxText;
  }
  /* However the values are shared or counted, all of them together print no
   * more bytes of value than the file has (with room for small files). */
  limits.budget = fileSize + (1u << 16);
  return limits;
}

static const char *TypeLabel(uint32_t type, char *buffer, size_t size) {
  const char *name = FieldTypeName(type);
  if (name != NULL) return name;
  snprintf(buffer, size, "type%u", (unsigned)type);
  return buffer;
}

/* What both listings show of a tag; oneLong is the file offset of a
 * deferred value. */
typedef struct TagFacts {
  uint32_t number, type, count, flags, oneLong;
} TagFacts;

static TagFacts ReadTagFacts(KemtTag tag) {
  TagFacts facts = {0, 0, 0, 0, 0};
  KemtTagGetTag(tag, &facts.number);
  KemtTagGetType(tag, &facts.type);
  KemtTagGetCount(tag, &facts.count);
  KemtTagGetFlags(tag, &facts.flags);
  KemtTagGetOneLong(tag, &facts.oneLong);
  return facts;
}

static int IsOrientationValue(const TagFacts *facts) {
  return facts->number == OrientationTag && (facts->flags & TAG_DEFERRED) == 0 && facts->count == 1;
}

static void PrintTagText(KemTiffPage page, KemtTag tag, ValueLimits *limits, int bigEndian) {
  TagFacts facts = ReadTagFacts(tag);
  char typeBuffer[16];
  const char *name = SubDirectoryTagName(gDirectoryTag, facts.number);
  printf("  %5u %-26s %-9s %6u  ", (unsigned)facts.number, name != NULL ? name : "-",
         TypeLabel(facts.type, typeBuffer, sizeof typeBuffer), (unsigned)facts.count);
  if (IsOrientationValue(&facts)) {
    uint32_t value = FileOrientation(facts.oneLong);
    printf("%u", (unsigned)value);
    if (value != facts.oneLong) printf(" (page value %u)", (unsigned)facts.oneLong);
  } else {
    PrintTagValue(stdout, page, tag, limits, 0, bigEndian);
  }
  if ((facts.flags & TAG_DEFERRED) != 0) printf("  [in the file at %u]", (unsigned)facts.oneLong);
  printf("\n");
}

static void PrintTagJson(KemTiffPage page, KemtTag tag, ValueLimits *limits, int bigEndian) {
  TagFacts facts = ReadTagFacts(tag);
  char typeBuffer[16];
  const char *name = SubDirectoryTagName(gDirectoryTag, facts.number);
  printf("{\"tag\": %u, \"name\": ", (unsigned)facts.number);
  if (name != NULL) {
    JsonString(stdout, name, -1);
  } else {
    printf("null");
  }
  printf(", \"type\": ");
  JsonString(stdout, TypeLabel(facts.type, typeBuffer, sizeof typeBuffer), -1);
  printf(", \"typeCode\": %u, \"count\": %u", (unsigned)facts.type, (unsigned)facts.count);
  if ((facts.flags & TAG_DEFERRED) != 0) printf(", \"fileOffset\": %u", (unsigned)facts.oneLong);
  printf(", \"value\": ");
  uint32_t shown = facts.count;
  if (IsOrientationValue(&facts)) {
    printf("[%u]", (unsigned)FileOrientation(facts.oneLong));
  } else {
    shown = PrintTagValue(stdout, page, tag, limits, 1, bigEndian);
  }
  /* A value cut short says how much of it is there. */
  if (shown < facts.count) printf(", \"shown\": %u", (unsigned)shown);
  printf("}");
}

/* The sub-directories of a page, nested ones inside their parent's: in text
 * a heading and the tags indented by depth, in JSON a "subdirectories" array
 * of objects with tag, name, index, tags and their own subdirectories. */
typedef struct SubListing {
  const TagsOptions *options;
  ValueLimits *limits;
  int bigEndian;
  int open[9];  /* JSON: whether an array is open at each depth */
  int first[9]; /* JSON: no element yet in the array at this depth */
  int depth;    /* JSON: the depth of the last object printed */
} SubListing;

static void PrintTagList(KemTiffPage page, KemtList tags, const SubListing *listing, int depth);

/* Closes the last object of each depth below depth, with its array. */
static void CloseJsonTo(SubListing *listing, int depth) {
  while (listing->depth > depth) {
    printf("}]");
    listing->open[listing->depth] = 0;
    --listing->depth;
  }
}

static int ListSubDirectory(KemTiffPage sub, uint32_t tag, int32_t index, int depth, int32_t status,
                            void *context) {
  SubListing *listing = context;
  const char *indent = "                ";
  int shift = 2 * depth < 16 ? 2 * depth : 16;
  if (!listing->options->json) {
    printf("%.*s%s %d (tag %u)", shift, indent, SubDirectoryName(tag), (int)index, (unsigned)tag);
    if (sub == 0) {
      printf(": cannot be opened: %s\n", StatusDescription(status));
      return 0;
    }
    KemtList tags = KemTiffPageTags(sub);
    int32_t size = KemtListSize(tags);
    printf(": %d tag%s\n", (int)size, size == 1 ? "" : "s");
    gDirectoryTag = tag;
    PrintTagList(sub, tags, listing, depth);
    gDirectoryTag = 0;
    return 1;
  }
  /* A sibling follows: the objects of its predecessor are closed first. */
  if (listing->depth >= depth) {
    CloseJsonTo(listing, depth);
    printf("}");
  }
  if (!listing->open[depth]) {
    printf(", \"subdirectories\": [");
    listing->open[depth] = 1;
    listing->first[depth] = 1;
  }
  printf(listing->first[depth] ? "{" : ", {");
  listing->first[depth] = 0;
  printf("\"tag\": %u, \"name\": ", (unsigned)tag);
  JsonString(stdout, SubDirectoryName(tag), -1);
  printf(", \"index\": %d", (int)index);
  listing->depth = depth;
  if (sub == 0) {
    printf(", ");
    JsonStatusMembers(stdout, status);
    return 0;
  }
  printf(", \"tags\": [");
  gDirectoryTag = tag;
  PrintTagList(sub, KemTiffPageTags(sub), listing, depth);
  gDirectoryTag = 0;
  printf("]");
  return 1;
}

static void PrintTagList(KemTiffPage page, KemtList tags, const SubListing *listing, int depth) {
  int32_t size = KemtListSize(tags);
  if (listing->options->json) {
    for (int32_t i = 0; i < size; ++i) {
      if (i > 0) printf(", ");
      PrintTagJson(page, KemtListIndex(tags, i), listing->limits, listing->bigEndian);
    }
    return;
  }
  for (int32_t i = 0; i < size; ++i) {
    if (depth > 0) printf("%.*s", 2 * depth < 16 ? 2 * depth : 16, "                ");
    PrintTagText(page, KemtListIndex(tags, i), listing->limits, listing->bigEndian);
  }
}

static void PrintSubDirectories(KemTiffPage page, const TagsOptions *options, ValueLimits *limits,
                                int bigEndian) {
  SubListing listing;
  memset(&listing, 0, sizeof listing);
  listing.options = options;
  listing.limits = limits;
  listing.bigEndian = bigEndian;
  WalkSubDirectories(page, ListSubDirectory, &listing);
  if (options->json) CloseJsonTo(&listing, 0);
}

/* One page: 0, or the status that kept it from opening (reported, and in
 * JSON a member of the page's object). */
static int32_t PrintPageTags(KemTiffDoc doc, const char *path, int32_t pageNumber,
                             const TagsOptions *options, ValueLimits *limits, int firstPage) {
  const char *indent = options->several ? "  " : "";
  if (options->json)
    printf("%s%s    {\"page\": %d, ", firstPage ? "" : ",\n", indent, (int)pageNumber);
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, pageNumber, MODE_READ | MODE_RAW);
  if (status != 0) {
    char operation[48];
    snprintf(operation, sizeof operation, "opening page %d", (int)pageNumber);
    ReportStatus(path, operation, status);
    if (options->json) {
      JsonStatusMembers(stdout, status);
      printf("}");
    } else {
      printf("%spage %d: cannot be opened: %s\n", firstPage ? "" : "\n", (int)pageNumber,
             StatusDescription(status));
    }
    return status;
  }
  int bigEndian = DocumentSetting(doc, ByteOrderTag) == 0x4D4D;
  KemtList tags = KemTiffPageTags(page);
  int32_t size = KemtListSize(tags);
  if (options->json) {
    printf("\"tags\": [");
    for (int32_t i = 0; i < size; ++i) {
      printf(i == 0 ? "\n%s      " : ",\n%s      ", indent);
      PrintTagJson(page, KemtListIndex(tags, i), limits, bigEndian);
    }
    printf("%s%s]", size > 0 ? "\n    " : "", size > 0 ? indent : "");
    PrintSubDirectories(page, options, limits, bigEndian);
    printf("}");
  } else {
    printf("%spage %d: %d tag%s\n", firstPage ? "" : "\n", (int)pageNumber, (int)size,
           size == 1 ? "" : "s");
    for (int32_t i = 0; i < size; ++i)
      PrintTagText(page, KemtListIndex(tags, i), limits, bigEndian);
    PrintSubDirectories(page, options, limits, bigEndian);
  }
  KemTiffPageClose(page);
  return 0;
}

static uint64_t FileSize(KemTiffDoc doc, const char *path) {
  RawFile raw;
  if (RawFileOpen(doc, path, &raw) != 0) return 0;
  uint64_t size = raw.size;
  RawFileClose(&raw);
  return size;
}

/* One document: EXIT_OK, EXIT_FAILED (reported) or EXIT_USAGE. */
static int TagsOfDocument(const char *path, const TagsOptions *options);
static int TagsOfEach(const char *path, void *options) { return TagsOfDocument(path, options); }

static int TagsOfDocument(const char *path, const TagsOptions *options) {
  const char *indent = options->several ? "  " : "";
  if (options->json) {
    printf("%s{\n%s  \"file\": ", indent, indent);
    JsonString(stdout, path, -1);
  } else if (options->several) {
    printf("%s:\n", path);
  }
  KemTiffDoc doc = 0;
  int32_t status = OpenDocument(path, ACCESS_READ, &doc);
  int32_t pages = status == 0 ? CountPages(doc, path) : status;
  PageList list = {NULL, 0};
  int result = pages < 0 ? EXIT_FAILED : ReadPageList(path, options->pagesText, pages, &list);
  if (result != EXIT_OK) {
    if (options->json) {
      printf(",\n%s  ", indent);
      if (status != 0) {
        JsonOpenFailureMembers(stdout, status);
      } else {
        JsonStatusMembers(stdout, pages < 0 ? pages : ERR_OUT_OF_RANGE);
      }
      printf("\n%s}", indent);
    }
    KemTiffFree(doc);
    return result;
  }
  ValueLimits limits = LimitsFor(options, FileSize(doc, path));
  if (options->json) printf(",\n%s  \"pages\": [\n", indent);
  for (int32_t i = 0; i < list.count; ++i)
    if (PrintPageTags(doc, path, list.pages[i], options, &limits, i == 0) != 0)
      result = EXIT_FAILED;
  if (options->json) printf("\n%s  ]\n%s}", indent, indent);
  FreePageList(&list);
  KemTiffFree(doc);
  return result;
}

enum { kOptionJson = 1, kOptionFull, kOptionMaxValues, kOptionPages };
static const OptionDef kTagsOptions[] = {
    {"json", 0, 0, kOptionJson},
    {"full", 0, 0, kOptionFull},
    {"max-values", 'm', 1, kOptionMaxValues},
    {"pages", 0, 1, kOptionPages},
    {NULL, 0, 0, 0},
};

static int RunTags(int argc, char **argv) {
  TagsOptions options = {0, 0, 0, -1, NULL};
  const char **paths = calloc((size_t)argc, sizeof *paths);
  if (paths == NULL) return ReportFailure("tags", "out of memory");
  int count = 0, kind, result = EXIT_OK;
  const char *value;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kTagsCommand, kTagsOptions, argc, argv);
  while (result == EXIT_OK && (kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    if (kind == ARGUMENT_WRONG) result = EXIT_USAGE;
    if (kind == kOptionJson) options.json = 1;
    if (kind == kOptionFull) options.full = 1;
    if (kind == kOptionPages) options.pagesText = value;
    if (kind == kOptionMaxValues) {
      char *end = NULL;
      long long number = strtoll(value, &end, 10);
      if (*value < '0' || *value > '9' || *end != '\0' || number > UINT32_MAX)
        result = ReportUsage(&kTagsCommand, "--max-values needs a number (0: no limit)");
      options.maxValues = number;
    }
    /* After a document, an argument written as a page list is the pages. */
    if (kind == ARGUMENT_POSITIONAL && count > 0 && options.pagesText == NULL &&
        LooksLikePageList(value)) {
      options.pagesText = value;
    } else if (kind == ARGUMENT_POSITIONAL) {
      paths[count++] = value;
    }
  }
  if (result == EXIT_OK && count == 0) result = ReportUsage(&kTagsCommand, "no document named");
  if (result == EXIT_OK && options.pagesText != NULL &&
      CheckPageListSyntax(&kTagsCommand, options.pagesText) != 0)
    result = EXIT_USAGE;
  if (result != EXIT_OK) {
    free(paths);
    return result;
  }
  options.several = count > 1;
  result = ForEachDocument(paths, count, options.json, 0, TagsOfEach, &options);
  free(paths);
  return result;
}

const Command kTagsCommand = {
    "tags",
    "every tag of a page with its type, count and value",
    "[--full] [--json] [--max-values N] DOC... [PAGES]",
    "Lists the tags of each page in PAGES (default: every page) of each DOC as\n"
    "stored: tag number, name, field type, count and value. Values longer than 8\n"
    "elements (200 characters of text) are shortened; values the library leaves in\n"
    "the file until asked (large ones, and types such as UNDEFINED, SSHORT or DOUBLE)\n"
    "are read from it and marked '[in the file at OFFSET]'. Orientation shows the\n"
    "file's value. All values together never print more bytes of value than the\n"
    "file holds, however many tags share them. An argument after a document written\n"
    "as a page list (3, 2-5, 1,4,7-9, 5-) is PAGES; DOC '-' is standard input.\n\n"
    "options:\n"
    "  --full                values whole, up to 4096 elements each\n"
    "  --json                JSON (docs/tools-json.md): per page its tags, values up\n"
    "                        to 4096 elements each; a value cut short has \"shown\"\n"
    "  -m, --max-values N    at most N elements per value (0: no limit per value)\n"
    "  --pages PAGES         the pages to list\n",
    RunTags,
};
