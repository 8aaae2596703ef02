/* kemtiff copy: pages of one or more documents into another, without
 * decoding (KemTiffPageCopy: data passed through, every entry kept). A new
 * document is written under a temporary name and appears only when
 * complete. Into an existing document the pages are copied in one link run:
 * they are chained to each other and linked by one final write (which also
 * unlinks a --replace'd page), so a stop at any moment leaves the old chain
 * or the new one; a failed or interrupted copy then cuts the file back to
 * its old size. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kemtiff.h"

/* One SRC[:PAGES] argument. */
typedef struct Source {
  char *path;
  const char *pages; /* null: every page */
} Source;

/* Splits "SRC:PAGES" at its last ':' when what follows reads as a page list
 * (digits, ',' and '-'); "http://host:8080/a.tif" stays whole. */
static int SplitSource(const char *argument, Source *source) {
  const char *colon = strrchr(argument, ':');
  size_t length = strlen(argument);
  source->pages = NULL;
  if (colon != NULL && colon[1] != '\0' && strspn(colon + 1, "0123456789,-") == strlen(colon + 1)) {
    length = (size_t)(colon - argument);
    source->pages = colon + 1;
  }
  source->path = strndup(argument, length);
  return source->path == NULL ? -1 : 0;
}

static int SameFile(const char *a, const char *b) {
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

static void WarnDropped(const char *path, int32_t page, uint32_t dropped) {
  static const struct {
    uint32_t bit;
    const char *what;
  } kDropped[] = {{KEMT_DROPPED_SUBIFDS, "SubIFDs (330)"},
                  {KEMT_DROPPED_EXIF, "ExifIFD (34665)"},
                  {KEMT_DROPPED_GPS, "GPSIFD (34853)"},
                  {KEMT_DROPPED_OTHER_IFD, "an entry of field type IFD"}};
  /* A valid file never sets these: its sub-directories are copied whole. */
  for (size_t i = 0; i < sizeof kDropped / sizeof kDropped[0]; ++i) {
    if ((dropped & kDropped[i].bit) != 0)
      fprintf(stderr,
              "kemtiff: %s: page %d: %s left out: its directories lie outside the file or "
              "loop\n",
              path, (int)page, kDropped[i].what);
  }
  if ((dropped & KEMT_DROPPED_MAKERNOTE) != 0)
    fprintf(stderr,
            "kemtiff: %s: page %d: MakerNote copied as bytes: offsets inside it may no longer "
            "hold\n",
            path, (int)page);
  if ((dropped & KEMT_DROPPED_REPEATED) != 0)
    fprintf(stderr,
            "kemtiff: %s: page %d: an entry whose tag number a later entry repeats left out: "
            "the later one is copied\n",
            path, (int)page);
}

typedef struct CopyPlan {
  Source *sources;
  int sourceCount;
  const char *destination;
  int32_t at;      /* insert before this page; 0: append */
  int32_t replace; /* replace this page; 0: none */
  uint32_t version; /* --classic 42, --bigtiff 43; 0: a new DOC as the first SRC */
} CopyPlan;

/* The header version of a new document: the one asked for, or the first
 * source's (classic 42 for any other number). */
static uint32_t NewDocumentVersion(const CopyPlan *plan, KemTiffDoc firstSource) {
  if (plan->version != 0) return plan->version;
  return DocumentSetting(firstSource, VersionTag) == 43 ? 43 : 42;
}

/* An existing DOC keeps its format: --bigtiff or --classic asking for the
 * other one is refused (they make new documents). */
static int CheckExistingFormat(const CopyPlan *plan, KemTiffDoc destination) {
  if (plan->version == 0) return EXIT_OK;
  const int big = DocumentSetting(destination, VersionTag) == 43;
  if (big == (plan->version == 43)) return EXIT_OK;
  return ReportFailure(plan->destination, "the document is %s: --%s makes new documents only",
                       big ? "BigTIFF" : "classic TIFF", plan->version == 43 ? "bigtiff" : "classic");
}

/* The open sources and their page lists. */
typedef struct OpenSources {
  KemTiffDoc *docs;
  PageList *lists;
  int64_t pageTotal;
} OpenSources;

static void CloseSources(OpenSources *open, int count, KemTiffDoc keep) {
  /* Nothing was opened when the copy stopped before the sources. */
  for (int i = 0; open->docs != NULL && open->lists != NULL && i < count; ++i) {
    if (open->docs[i] != keep) KemTiffFree(open->docs[i]);
    FreePageList(&open->lists[i]);
  }
  free(open->docs);
  free(open->lists);
}

/* Opens every source (the destination's own handle for a source that is
 * the destination file) and parses its pages; 0 or EXIT_FAILED (reported). */
static int OpenAllSources(const CopyPlan *plan, KemTiffDoc destination, OpenSources *open) {
  open->docs = calloc((size_t)plan->sourceCount, sizeof *open->docs);
  open->lists = calloc((size_t)plan->sourceCount, sizeof *open->lists);
  open->pageTotal = 0;
  if (open->docs == NULL || open->lists == NULL) return ReportFailure("copy", "out of memory");
  for (int i = 0; i < plan->sourceCount; ++i) {
    const Source *source = &plan->sources[i];
    if (destination != 0 && SameFile(source->path, plan->destination)) {
      open->docs[i] = destination;
    } else if (OpenDocument(source->path, ACCESS_READ, &open->docs[i]) != 0) {
      return EXIT_FAILED;
    }
    int32_t pages = CountPages(open->docs[i], source->path);
    if (pages < 0) return EXIT_FAILED;
    int parsed = ReadPageList(source->path, source->pages, pages, &open->lists[i]);
    if (parsed != EXIT_OK) return parsed;
    open->pageTotal += open->lists[i].count;
  }
  return EXIT_OK;
}

/* Inserts every page in order at position at (1-based, pages then shift);
 * *copied counts the pages linked. 0 or EXIT_FAILED (reported). */
static int CopyPages(const CopyPlan *plan, OpenSources *open, KemTiffDoc destination, int32_t at,
                     int32_t *copied) {
  Progress progress;
  ProgressStart(&progress, "copying pages", open->pageTotal);
  *copied = 0;
  int result = EXIT_OK;
  for (int i = 0; result == EXIT_OK && i < plan->sourceCount; ++i) {
    for (int32_t j = 0; result == EXIT_OK && j < open->lists[i].count; ++j) {
      if (Interrupted()) {
        ProgressEnd(&progress);
        result = ReportFailure(plan->destination, "interrupted: undoing the copy");
        break;
      }
      int32_t page = open->lists[i].pages[j];
      /* A page of the destination itself moves down as pages go in before it. */
      if (open->docs[i] == destination && at != 0 && page >= at) page += *copied;
      uint32_t dropped = 0;
      int32_t status = KemTiffPageCopy(open->docs[i], page, destination,
                                       at == 0 ? 0x7FFFFFFF : at + *copied, MODE_INSERT, &dropped);
      if (status != 0) {
        ProgressEnd(&progress);
        char operation[96];
        snprintf(operation, sizeof operation, "copying page %d of %s", (int)page,
                 plan->sources[i].path);
        result = ReportStatus(plan->destination, operation, status);
        if (status == ERR_NOT_SUPPORTED)
          fprintf(stderr,
                  "kemtiff: (the page cannot be copied as stored: its data offsets "
                  "are not SHORT or LONG or their extent is unknown, or the byte orders "
                  "differ and it has more than 8 bits per sample or private values laid "
                  "out in its byte order that cannot be converted, such as Photoshop's "
                  "layers)\n");
        break;
      }
      WarnDropped(plan->sources[i].path, page, dropped);
      ++*copied;
      ProgressStep(&progress, *copied);
    }
  }
  ProgressEnd(&progress);
  return result;
}

/* The copy failed or was stopped after appending to the document that
 * existed: its old pages are linked as before, and the bytes past its old
 * size are nobody's but the copy's (a document has one writer at a time),
 * so the file is cut back to that size. A file that is now smaller than
 * that was changed by someone else and is left alone. */
static void CutBack(const char *path, off_t oldSize) {
  struct stat info;
  if (oldSize < 0 || stat(path, &info) != 0 || info.st_size <= oldSize) return;
  int file = open(path, O_WRONLY);
  if (file < 0 || ftruncate(file, oldSize) != 0)
    fprintf(stderr, "kemtiff: %s: could not cut the file back to %lld bytes: %s\n", path,
            (long long)oldSize, strerror(errno));
  if (file >= 0) close(file);
}

/* Copies into a document that exists, in place. */
static int CopyIntoExisting(const CopyPlan *plan) {
  struct stat info;
  const off_t oldSize = stat(plan->destination, &info) == 0 ? info.st_size : -1;
  KemTiffDoc destination = 0;
  if (OpenDocument(plan->destination, ACCESS_UPDATE, &destination) != 0) return EXIT_FAILED;
  int32_t pages = CountPages(destination, plan->destination);
  OpenSources open = {NULL, NULL, 0};
  int result = pages < 0 ? EXIT_FAILED : CheckExistingFormat(plan, destination);
  if (result == EXIT_OK) result = OpenAllSources(plan, destination, &open);
  int32_t at = plan->replace != 0 ? plan->replace : plan->at;
  if (result == EXIT_OK && plan->replace != 0 && plan->replace > pages)
    result = ReportFailure(plan->destination, "--replace %d: no such page (the document has %d)",
                           (int)plan->replace, (int)pages);
  if (result == EXIT_OK && plan->at > pages + 1)
    result = ReportFailure(plan->destination,
                           "--at %d: past the end (the document has %d "
                           "pages; %d appends)",
                           (int)plan->at, (int)pages, (int)pages + 1);
  int32_t copied = 0;
  if (result == EXIT_OK) {
    int32_t status = KemTiffDocLinkRun(destination, KEMT_RUN_BEGIN, 0);
    if (status != 0) result = ReportStatus(plan->destination, "starting the copy", status);
  }
  if (result == EXIT_OK) result = CopyPages(plan, &open, destination, at, &copied);
  /* One write links every copied page; --replace: the new pages went in
   * before the old one, which leaves the chain by that same write. */
  if (result == EXIT_OK && Interrupted())
    result = ReportFailure(plan->destination, "interrupted: undoing the copy");
  if (result == EXIT_OK) {
    int32_t status = KemTiffDocLinkRun(destination, KEMT_RUN_COMMIT, plan->replace != 0 ? 1 : 0);
    if (status != 0) result = ReportStatus(plan->destination, "linking the copied pages", status);
  } else {
    KemTiffDocLinkRun(destination, KEMT_RUN_DISCARD, 0);
  }
  if (result == EXIT_OK) {
    int32_t now = KemTiffDocPageCount(destination);
    printf("%s: %d page%s copied, %d page%s now\n", plan->destination, (int)copied,
           copied == 1 ? "" : "s", (int)now, now == 1 ? "" : "s");
  }
  CloseSources(&open, plan->sourceCount, destination);
  KemTiffFree(destination);
  if (result != EXIT_OK) CutBack(plan->destination, oldSize);
  return result;
}

/* Copies into a new document, written whole under a temporary name. */
static int CopyIntoNew(const CopyPlan *plan) {
  if (plan->replace != 0)
    return ReportFailure(plan->destination, "--replace %d: the document does not exist",
                         (int)plan->replace);
  if (plan->at > 1)
    return ReportFailure(plan->destination, "--at %d: the document does not exist", (int)plan->at);
  OpenSources open = {NULL, NULL, 0};
  int result = OpenAllSources(plan, 0, &open);
  /* "-": the document is made whole in a temporary file, then sent to
   * standard output, and what would be printed goes to standard error. */
  int toStandardOutput = IsStandardStream(plan->destination);
  char *temporary =
      toStandardOutput ? TemporaryPathForStandardOutput() : TemporaryPathBeside(plan->destination);
  if (result == EXIT_OK && temporary == NULL)
    result = ReportFailure(plan->destination, "out of memory");
  KemTiffDoc destination = 0;
  int32_t copied = 0;
  if (result == EXIT_OK) {
    /* The new document takes the byte order of the first source, so that
     * samples wider than a byte pass through unchanged. */
    KemTiffNew(&destination);
    KemtList settings = KemTiffDocTags(destination);
    KemtTagSetOneLong(KemtListFind(settings, ByteOrderTag),
                      DocumentSetting(open.docs[0], ByteOrderTag));
    KemtTagSetOneLong(KemtListFind(settings, VersionTag), NewDocumentVersion(plan, open.docs[0]));
    KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, temporary);
    KemtTagSetOneLong(KemtListFind(settings, OpenModeTag),
                      FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
    int32_t status = KemTiffDocOpen(destination);
    if (status != 0) result = ReportStatus(plan->destination, "creating", status);
  }
  if (result == EXIT_OK) result = CopyPages(plan, &open, destination, 0, &copied);
  KemTiffFree(destination);
  if (result == EXIT_OK && toStandardOutput) {
    result = CopyFileToStandardOutput(temporary);
    unlink(temporary);
  } else if (result == EXIT_OK && rename(temporary, plan->destination) != 0) {
    result = ReportFailure(plan->destination, "creating: %s", strerror(errno));
  }
  if (result != EXIT_OK && temporary != NULL) unlink(temporary);
  if (result == EXIT_OK)
    fprintf(toStandardOutput ? stderr : stdout, "%s: %d page%s copied into a new document\n",
            plan->destination, (int)copied, copied == 1 ? "" : "s");
  free(temporary);
  CloseSources(&open, plan->sourceCount, 0);
  return result;
}

/* One page of source as a new document made in memory (the file functions
 * of memory_file.c), in source's byte order; its bytes are then
 * TheMemoryFile's. A TiffDoc serves one document, so each page has its own. */
static int32_t CopyPageIntoMemory(KemTiffDoc source, int32_t page, const char *name,
                                  uint32_t version, uint32_t *dropped) {
  KemTiffDoc made = 0;
  int32_t status = KemTiffNew(&made);
  if (status != 0) return status;
  KemtList settings = KemTiffDocTags(made);
  KemtTagSetOneLong(KemtListFind(settings, ByteOrderTag), DocumentSetting(source, ByteOrderTag));
  KemtTagSetOneLong(KemtListFind(settings, VersionTag), version);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, name);
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag),
                    FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  status = UseMemoryFiles(made);
  if (status == 0) status = KemTiffDocOpen(made);
  if (status == 0) status = KemTiffPageCopy(source, page, made, 1, MODE_INSERT, dropped);
  int32_t closed = KemTiffDocClose(made);
  KemTiffFree(made);
  return status != 0 ? status : closed;
}

/* DOC with "%d": one new document per page, numbered 1, 2, ... in the order
 * copied (what tiffsplit does, for any page list of any sources). Each
 * source is opened once; each page's document is made in memory and
 * written in one piece by the file writer's threads, appearing only once
 * complete. */
static int CopyIntoOnePerPage(const CopyPlan *plan) {
  if (plan->at != 0 || plan->replace != 0)
    return ReportUsage(&kCopyCommand, "--at and --replace need one DOC, not a %%d pattern");
  OpenSources open = {NULL, NULL, 0};
  int result = OpenAllSources(plan, 0, &open);
  FileWriter *writer = result == EXIT_OK ? FileWriterStart() : NULL;
  if (result == EXIT_OK && writer == NULL) result = ReportFailure(plan->destination, "out of memory");
  int32_t made = 0;
  for (int i = 0; result == EXIT_OK && i < plan->sourceCount; ++i) {
    for (int32_t j = 0; result == EXIT_OK && j < open.lists[i].count; ++j) {
      if (Interrupted()) {
        result = ReportFailure(plan->destination, "interrupted: %d documents written", (int)made);
        break;
      }
      int32_t page = open.lists[i].pages[j];
      char *name = PageName(plan->destination, made + 1);
      if (name == NULL) {
        result = ReportFailure(plan->destination, "out of memory");
        break;
      }
      uint32_t dropped = 0;
      int32_t status =
          CopyPageIntoMemory(open.docs[i], page, name, NewDocumentVersion(plan, open.docs[0]), &dropped);
      if (status != 0) {
        char operation[96];
        snprintf(operation, sizeof operation, "copying page %d of %s", (int)page,
                 plan->sources[i].path);
        result = ReportStatus(name, operation, status);
        free(name);
      } else {
        WarnDropped(plan->sources[i].path, page, dropped);
        size_t size = 0;
        uint8_t *bytes = TakeMemoryFile(&size);
        result = FileWriterPut(writer, name, bytes, size);
      }
      if (result == EXIT_OK) ++made;
    }
  }
  if (writer != NULL && FileWriterFinish(writer) != EXIT_OK) result = EXIT_FAILED;
  if (result == EXIT_OK)
    printf("%d document%s written, one per page\n", (int)made, made == 1 ? "" : "s");
  FreeMemoryFiles();
  CloseSources(&open, plan->sourceCount, 0);
  return result;
}

enum { kOptionAt = 1, kOptionReplace, kOptionBigTiff, kOptionClassic };
static const OptionDef kCopyOptions[] = {
    {"at", 0, 1, kOptionAt},
    {"replace", 0, 1, kOptionReplace},
    {"bigtiff", 0, 0, kOptionBigTiff},
    {"classic", 0, 0, kOptionClassic},
    {NULL, 0, 0, 0},
};

static int RunCopy(int argc, char **argv) {
  DeferInterrupts();
  CopyPlan plan = {NULL, 0, NULL, 0, 0, 0};
  const char **positional = calloc((size_t)argc, sizeof *positional);
  int positionals = 0, result = positional == NULL ? ReportFailure("copy", "out of memory") : 0;
  const char *value = NULL;
  int kind;
  ArgumentScan scan;
  ArgumentScanStart(&scan, &kCopyCommand, kCopyOptions, argc, argv);
  while (result == EXIT_OK && (kind = NextArgument(&scan, &value)) != ARGUMENT_END) {
    int32_t page = 0;
    if (kind == ARGUMENT_WRONG) {
      result = EXIT_USAGE;
    } else if (kind == ARGUMENT_POSITIONAL) {
      positional[positionals++] = value;
    } else if (kind == kOptionBigTiff || kind == kOptionClassic) {
      const uint32_t version = kind == kOptionBigTiff ? 43 : 42;
      if (plan.version != 0 && plan.version != version)
        result = ReportUsage(&kCopyCommand, "--bigtiff and --classic are one choice");
      plan.version = version;
    } else if (plan.at != 0 || plan.replace != 0) {
      result = ReportUsage(&kCopyCommand, "--at and --replace are one choice, made once");
    } else if (ParsePageNumber(value, -1, &page) != 0) {
      result = ReportUsage(&kCopyCommand, "--%s needs a page number",
                           kind == kOptionAt ? "at" : "replace");
    } else {
      *(kind == kOptionAt ? &plan.at : &plan.replace) = page;
    }
  }
  if (result == EXIT_OK && positionals < 2)
    result = ReportUsage(&kCopyCommand, "at least one SRC and the DOC are needed");
  if (result == EXIT_OK) {
    plan.sourceCount = positionals - 1;
    plan.destination = positional[positionals - 1];
    plan.sources = calloc((size_t)plan.sourceCount, sizeof *plan.sources);
    if (plan.sources == NULL) result = ReportFailure("copy", "out of memory");
    for (int i = 0; result == EXIT_OK && i < plan.sourceCount; ++i)
      if (SplitSource(positional[i], &plan.sources[i]) != 0)
        result = ReportFailure("copy", "out of memory");
  }
  char error[160];
  int numbered = result == EXIT_OK ? PageNamePattern(plan.destination, error, sizeof error) : 0;
  if (numbered < 0) result = ReportUsage(&kCopyCommand, "%s", error);
  if (result == EXIT_OK) {
    struct stat info;
    if (numbered == 1) {
      result = CopyIntoOnePerPage(&plan);
    } else {
      result = stat(plan.destination, &info) == 0 ? CopyIntoExisting(&plan) : CopyIntoNew(&plan);
    }
  }
  for (int i = 0; plan.sources != NULL && i < plan.sourceCount; ++i) free(plan.sources[i].path);
  free(plan.sources);
  free(positional);
  return result;
}

const Command kCopyCommand = {
    "copy",
    "copy pages between documents, data and tags passed through unchanged",
    "SRC[:PAGES]... DOC [--at N | --replace N] [--bigtiff | --classic]",
    "Copies pages (default: every page) of each SRC into DOC without decoding: the\n"
    "image data passes through unchanged and every tag is kept with its type and\n"
    "value; only offsets to the data are rebased. Sub-directories (SubIFDs, Exif,\n"
    "GPS, Interoperability) are copied whole with them; one whose directories lie\n"
    "outside the file or loop is left out with a warning, as is a note that a\n"
    "MakerNote's inner offsets may no longer hold.\n"
    "A DOC that does not exist is made new (in the first SRC's byte order and\n"
    "format, classic TIFF or BigTIFF) and appears only once complete:\n"
    "  --bigtiff     makes it BigTIFF (8-byte offsets)\n"
    "  --classic     makes it classic TIFF; a value that needs 8 bytes stops the copy\n"
    "Into an existing DOC (which keeps its format) the pages are appended, or:\n"
    "  --at N        inserted before page N\n"
    "  --replace N   put in the place of page N\n"
    "The copied pages are linked into DOC by one final write: if a step fails or the\n"
    "copy is interrupted, even killed, DOC keeps its old pages, and (unless killed)\n"
    "its old size. SRC may be DOC itself; SRC '-' is standard input, DOC '-' standard\n"
    "output (a new document). A progress bar shows on a terminal.\n"
    "A DOC holding %d makes one new document per page, numbered from 1 in the order\n"
    "copied, as tiffsplit does: kemtiff copy scan.tif page-%d.tif; a width pads the\n"
    "number (p-%03d.tif: p-001.tif, ...). Any other % in DOC is refused (%% is a\n"
    "percent sign).\n"
    "Example: kemtiff copy scan.tif:2-4,7 other.tif:1 out.tif\n",
    RunCopy,
};
