/* kemtiff drivers: the drivers an environment finds (KemIFEnvAdd) with their
 * ids, file types and format catalogues, as a host choosing a driver sees
 * them. */
#include <string.h>

#include "kemtiff.h"

/* Loads the drivers matching a pattern into one environment and prints what each reports, as
   indented text or as one JSON object. RunDrivers reads the arguments, fills the environment and,
   for each driver, hands its name block to PrintFileTypes and a selector to PrintCatalogue. The
   catalogue is walked depth first, formats, then image types, then compressions, and each level
   queries with a copy of the selector above it plus one more field. Output goes out as the walk
   proceeds, so brackets and separators are written piece by piece in both modes. A loading failure
   is reported but does not stop the listing; it only decides the exit status. */
enum { kNameRoom = 4096 };
/* Names are shown up to this many bytes: a careless driver's names may fill
 * the whole room, at every level of a catalogue. */
enum { kShownName = 120 };

/* The strnlen bound means a name without a NUL in its first kShownName bytes is not read past
   them; a 200-byte name shows its first 120. */
static void PrintName(const char *name, int json) {
  size_t length = strnlen(name, kShownName);
  if (json) {
    JsonString(stdout, name, (long)length);
  } else {
    printf("%.*s", (int)length, name);
  }
}

/* A driver's file-type list: description, NUL, pattern, NUL, ..., NUL, read
 * within its kNameRoom bytes whether or not the driver ended it: an entry
 * whose description or pattern runs to the end of the room is not shown. */
static void PrintFileTypes(const char *list, int json) {
  /* For "TIFF", NUL, "*.tif", NUL, NUL: the description is 4 bytes, the pattern starts at offset 5
     and is 5 bytes long, and the next entry would start at 11, where the NUL ends the list. */
  const char *at = list;
  const char *end = list + kNameRoom;
  int first = 1;
  if (json) printf("[");
  while (at < end && *at != '\0') {
    size_t described = strnlen(at, (size_t)(end - at));
    /* At least one byte must remain after the description's NUL. With 10 bytes left, a length of
       10 means no NUL was found and 9 leaves no room for a pattern; both stop here, before pattern
       could point past the end. */
    if (described >= (size_t)(end - at) - 1) break;
    const char *pattern = at + described + 1;
    size_t patterned = strnlen(pattern, (size_t)(end - pattern));
    /* Both checks come before any printing, so an entry that is cut off leaves no half-written
       JSON object. */
    if (patterned == (size_t)(end - pattern)) break;
    if (json) {
      printf("%s{\"description\": ", first ? "" : ", ");
      PrintName(at, 1);
      printf(", \"pattern\": ");
      PrintName(pattern, 1);
      printf("}");
    } else {
      printf("    file type: ");
      PrintName(at, 0);
      printf("  ");
      PrintName(pattern, 0);
      printf("\n");
    }
    first = 0;
    /* This can land exactly on end, which is why the loop tests at < end before it reads *at. */
    at = pattern + patterned + 1;
  }
  if (json) printf("]");
}

/* The entries of one catalogue query as "name" texts, or a note when the
 * driver answers none. Returns the count answered (or -1). */
static int16_t QueryCount(FormatSelector *selector, uint32_t query) {
  int16_t count = 0;
  int32_t status = KemIFEnvGetFormatCount(selector, query, &count);
  return status == 0 ? count : -1;
}

/* Prints null in JSON when the driver answers no format query, which keeps that case apart from an
   empty array, a catalogue with zero formats. */
static void PrintCatalogue(FormatSelector *selector, int json) {
  int16_t formats = QueryCount(selector, QUERY_FORMATS);
  if (formats < 0) {
    if (json) {
      printf("null");
    } else {
      printf("    formats: no catalogue\n");
    }
    return;
  }
  if (json) printf("[");
  for (int16_t f = 0; f < formats; ++f) {
    /* The initializer zeroes the whole buffer, so a name the driver leaves unwritten prints as
       empty. */
    char name[kNameRoom] = "";
    uint32_t formatId = 0;
    if (KemIFEnvGetFormat(selector, QUERY_FORMATS, f, name, &formatId) != 0) continue;
    if (json) {
      printf("%s{\"formatId\": %u, \"name\": ", f == 0 ? "" : ", ", (unsigned)formatId);
      PrintName(name, 1);
      printf(", \"imageTypes\": [");
    } else {
      printf("    format 0x%X: ", (unsigned)formatId);
      PrintName(name, 0);
      printf("\n");
    }
    /* A copy, so that formatId is set for this format's queries only and the caller's selector
       stays as it was for the next one. */
    FormatSelector types = *selector;
    types.formatId = formatId;
    /* A refused query gives -1, so the loop below does not run and the format shows no image
       types; the same holds for compressions one level down. */
    int16_t typeCount = QueryCount(&types, QUERY_IMAGE_TYPES);
    for (int16_t t = 0; t < typeCount; ++t) {
      char typeName[kNameRoom] = "";
      uint32_t code = 0;
      if (KemIFEnvGetFormat(&types, QUERY_IMAGE_TYPES, t, typeName, &code) != 0) continue;
      FormatSelector compressions = types;
      /* Compressions are asked for with both formatId and imageType set, the former inherited from
         types. */
      compressions.imageType = code;
      int16_t compressionCount = QueryCount(&compressions, QUERY_COMPRESSIONS);
      if (json) {
        printf("%s{\"code\": %u, \"name\": ", t == 0 ? "" : ", ", (unsigned)code);
        PrintName(typeName, 1);
        printf(", \"compressions\": [");
      } else {
        printf("      image type 0x%08X ", (unsigned)code);
        PrintName(typeName, 0);
        printf(":");
      }
      for (int16_t c = 0; c < compressionCount; ++c) {
        char compressionName[kNameRoom] = "";
        uint32_t tiffCode = 0;
        if (KemIFEnvGetFormat(&compressions, QUERY_COMPRESSIONS, c, compressionName, &tiffCode) !=
            0)
          continue;
        if (json) {
          printf("%s{\"code\": %u, \"name\": ", c == 0 ? "" : ", ", (unsigned)tiffCode);
          PrintName(compressionName, 1);
          printf("}");
        } else {
          printf("%s ", c == 0 ? "" : ",");
          PrintName(compressionName, 0);
          printf(" (%u)", (unsigned)tiffCode);
        }
      }
      printf(json ? "]}" : "\n");
    }
    if (json) printf("]}");
  }
  if (json) printf("]");
}

static int RunDrivers(int argc, char **argv) {
  int json = 0;
  const char *pattern = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) {
      /* Options and the pattern may come in either order; a lone "-" passes the next test and is
         taken as the pattern. */
      json = 1;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return ReportUsage(&kDriversCommand, "unknown option '%s'", argv[i]);
    } else if (pattern == NULL) {
      pattern = argv[i];
    } else {
      return ReportUsage(&kDriversCommand, "'%s' is one argument too many", argv[i]);
    }
  }
  if (pattern == NULL) pattern = "*";
  KemDriverEnv env = 0;
  int32_t status = KemIFEnvNew(&env);
  if (status != 0) return ReportStatus(NULL, "making a driver environment", status);
  /* This status is kept until the return, so a partial load still ends in EXIT_FAILED after the
     listing. */
  status = KemIFEnvAdd(env, pattern);
  int32_t count = 0;
  KemIFEnvGetCount(env, &count);
  if (status != 0) {
    /* Drivers found before the failure stay; they are listed all the same. */
    char operation[300];
    snprintf(operation, sizeof operation, "loading drivers '%s'", pattern);
    ReportStatus(NULL, operation, status);
  }
  if (json) {
    printf("{\n  \"pattern\": ");
    JsonString(stdout, pattern, -1);
    printf(",\n  \"drivers\": [");
  } else {
    printf("%d driver%s for '%s'\n", (int)count, count == 1 ? "" : "s", pattern);
  }
  for (int32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    static char names[kNameRoom];
    /* The buffer is static and reused by each driver; without clearing, the tail of a longer
       earlier list could be read as this driver's entries. */
    memset(names, 0, sizeof names);
    KemIFEnvGetID(env, i, &id);
    KemIFEnvGetName(env, i, names);
    FormatSelector selector;
    /* Zeroes formatId and imageType, which are filled in only on the copies made further down. */
    memset(&selector, 0, sizeof selector);
    selector.env = env;
    selector.driverIndex = i;
    if (json) {
      printf("%s\n    {\"index\": %d, \"id\": %u, \"fileTypes\": ", i == 0 ? "" : ",", (int)i,
             (unsigned)id);
      PrintFileTypes(names, 1);
      printf(", \"formats\": ");
      PrintCatalogue(&selector, 1);
      printf("}");
    } else {
      printf("driver %d: id %u\n", (int)i, (unsigned)id);
      PrintFileTypes(names, 0);
      PrintCatalogue(&selector, 0);
    }
  }
  /* With no drivers the array closes on the same line as "[]"; otherwise the bracket goes on its
     own line. */
  if (json) printf("%s]\n}\n", count > 0 ? "\n  " : "");
  KemIFEnvFree(env);
  return status == 0 ? EXIT_OK : EXIT_FAILED;
}

const Command kDriversCommand = {
    "drivers",
    "the drivers an environment finds, with their file types and catalogues",
    "[PATTERN] [--json]",
    "Loads the drivers that PATTERN names (default '*': every .KMJ driver file) as a\n"
    "host's environment does (KemIFEnvAdd), searching the directory in PATTERN, the\n"
    "shared driver directory KEMSOFT/ in $KEMTIFFN_WINDOWS_DIR (default\n"
    "/etc/kemtiffn) and the directory of libkemtiffn.so, and lists each driver's id,\n"
    "file types and format catalogue (formats, image types, compressions). Loading\n"
    "a driver runs its code. See docs/drivers.md.\n\n"
    "options:\n"
    "  --json   the same as one JSON object\n",
    RunDrivers,
};
