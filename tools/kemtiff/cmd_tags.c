/* kemtiff tags: every tag of a page with its type, count and value, as the
 * page holds it when opened exactly as stored (MODE_RAW: no defaults, no
 * corrections). Long values are shortened unless --full; values the page
 * left in the file are read from it and marked with their offset. */
#include <string.h>

#include "kemtiff.h"

enum { kShownElements = 8 };

/* Orientation inside an open page is the page value; the file holds the
 * other numbering (see docs/tiff-pages-read.md). */
static uint32_t FileOrientation(uint32_t pageValue) {
  static const uint32_t kToFile[9] = {0, 1, 8, 3, 6, 2, 5, 4, 7};
  return pageValue >= 1 && pageValue <= 8 ? kToFile[pageValue] : pageValue;
}

typedef struct TagsOptions {
  int json;
  int full;
} TagsOptions;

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

static void PrintTagText(KemTiffPage page, KemtTag tag, const TagsOptions *options, int bigEndian) {
  TagFacts facts = ReadTagFacts(tag);
  uint32_t number = facts.number, type = facts.type, count = facts.count;
  uint32_t flags = facts.flags, oneLong = facts.oneLong;
  char typeBuffer[16];
  const char *name = TagNameOf(number);
  printf("  %5u %-26s %-9s %6u  ", (unsigned)number, name != NULL ? name : "-",
         TypeLabel(type, typeBuffer, sizeof typeBuffer), (unsigned)count);
  if (number == OrientationTag && (flags & TAG_DEFERRED) == 0 && count == 1) {
    uint32_t value = FileOrientation(oneLong);
    printf("%u", (unsigned)value);
    if (value != oneLong) printf(" (page value %u)", (unsigned)oneLong);
  } else {
    PrintTagValue(stdout, page, tag, options->full ? 0 : kShownElements, 0, bigEndian);
  }
  if ((flags & TAG_DEFERRED) != 0) printf("  [in the file at %u]", (unsigned)oneLong);
  printf("\n");
}

static void PrintTagJson(KemTiffPage page, KemtTag tag, int bigEndian) {
  TagFacts facts = ReadTagFacts(tag);
  uint32_t number = facts.number, type = facts.type, count = facts.count;
  uint32_t flags = facts.flags, oneLong = facts.oneLong;
  char typeBuffer[16];
  const char *name = TagNameOf(number);
  printf("{\"tag\": %u, \"name\": ", (unsigned)number);
  if (name != NULL) {
    JsonString(stdout, name, -1);
  } else {
    printf("null");
  }
  printf(", \"type\": ");
  JsonString(stdout, TypeLabel(type, typeBuffer, sizeof typeBuffer), -1);
  printf(", \"typeCode\": %u, \"count\": %u", (unsigned)type, (unsigned)count);
  if ((flags & TAG_DEFERRED) != 0) printf(", \"fileOffset\": %u", (unsigned)oneLong);
  printf(", \"value\": ");
  if (number == OrientationTag && (flags & TAG_DEFERRED) == 0 && count == 1) {
    printf("[%u]", (unsigned)FileOrientation(oneLong));
  } else {
    PrintTagValue(stdout, page, tag, 0, 1, bigEndian);
  }
  printf("}");
}

/* One page: 0, or the status that kept it from opening (reported). */
static int32_t PrintPageTags(KemTiffDoc doc, const char *path, int32_t pageNumber,
                             const TagsOptions *options, int firstPage) {
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(doc, &page, pageNumber, MODE_READ | MODE_RAW);
  if (status != 0) {
    char operation[48];
    snprintf(operation, sizeof operation, "opening page %d", (int)pageNumber);
    ReportStatus(path, operation, status);
    return status;
  }
  int bigEndian = DocumentSetting(doc, ByteOrderTag) == 0x4D4D;
  KemtList tags = KemTiffPageTags(page);
  int32_t size = KemtListSize(tags);
  if (options->json) {
    printf("%s    {\"page\": %d, \"tags\": [", firstPage ? "" : ",\n", (int)pageNumber);
    for (int32_t i = 0; i < size; ++i) {
      printf(i == 0 ? "\n      " : ",\n      ");
      PrintTagJson(page, KemtListIndex(tags, i), bigEndian);
    }
    printf("%s]}", size > 0 ? "\n    " : "");
  } else {
    printf("%spage %d: %d tag%s\n", firstPage ? "" : "\n", (int)pageNumber, (int)size,
           size == 1 ? "" : "s");
    for (int32_t i = 0; i < size; ++i)
      PrintTagText(page, KemtListIndex(tags, i), options, bigEndian);
  }
  KemTiffPageClose(page);
  return 0;
}

static int RunTags(int argc, char **argv) {
  TagsOptions options = {0, 0};
  const char *path = NULL, *pagesText = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      options.json = 1;
    } else if (strcmp(argv[i], "--full") == 0) {
      options.full = 1;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return ReportUsage(&kTagsCommand, "unknown option '%s'", argv[i]);
    } else if (path == NULL) {
      path = argv[i];
    } else if (pagesText == NULL) {
      pagesText = argv[i];
    } else {
      return ReportUsage(&kTagsCommand, "'%s' is one argument too many", argv[i]);
    }
  }
  if (path == NULL) return ReportUsage(&kTagsCommand, "no document named");
  KemTiffDoc doc = 0;
  if (OpenDocument(path, ACCESS_READ, &doc) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(doc, path);
  PageList list = {NULL, 0};
  int result = pages < 0 ? EXIT_FAILED : ReadPageList(path, pagesText, pages, &list);
  if (result == EXIT_OK) {
    if (options.json) {
      printf("{\n  \"file\": ");
      JsonString(stdout, path, -1);
      printf(",\n  \"pages\": [\n");
    }
    for (int32_t i = 0; i < list.count; ++i)
      if (PrintPageTags(doc, path, list.pages[i], &options, i == 0) != 0) result = EXIT_FAILED;
    if (options.json) printf("\n  ]\n}\n");
  }
  FreePageList(&list);
  KemTiffFree(doc);
  return result;
}

const Command kTagsCommand = {
    "tags",
    "every tag of a page with its type, count and value",
    "DOC [PAGES] [--full] [--json]",
    "Lists the tags of each page in PAGES (default: every page) as stored: tag\n"
    "number, name, field type, count and value. Values longer than 8 elements (200\n"
    "characters of text) are shortened; values the library leaves in the file until\n"
    "asked (large ones, and types such as UNDEFINED, SSHORT or DOUBLE) are read from\n"
    "it and marked '[in the file at OFFSET]'. Orientation shows the file's value.\n\n"
    "options:\n"
    "  --full   show every element of every value\n"
    "  --json   one JSON object: pages, each with its tags and complete values\n",
    RunTags,
};
