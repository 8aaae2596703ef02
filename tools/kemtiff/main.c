/* kemtiff: inspects, checks and rearranges TIFF documents with libkemtiffn.
 * main() finds the subcommand and hands it the rest of the command line. */
#include <errno.h>
#include <string.h>

#include "kemtiff.h"

static const Command *const kCommands[] = {
    &kInfoCommand,   &kTagsCommand, &kExtractCommand, &kCopyCommand,    &kMoveCommand,
    &kDeleteCommand, &kSetCommand,  &kCheckCommand,   &kDriversCommand, &kSampleCommand,
};
enum { kCommandCount = sizeof kCommands / sizeof kCommands[0] };

static void PrintOverview(FILE *out) {
  fputs(
      "usage: kemtiff COMMAND [ARGUMENTS]\n\n"
      "Inspects, checks and rearranges TIFF documents page by page with libkemtiffn.\n"
      "Pages are numbered from 1; PAGES is a list such as 3, 2-5, 1,4,7-9 or 5- (to the "
      "end).\n\ncommands:\n",
      out);
  for (int i = 0; i < kCommandCount; ++i)
    fprintf(out, "  %-8s %s\n", kCommands[i]->name, kCommands[i]->summary);
  fputs(
      "\n'kemtiff COMMAND --help' describes a command; 'kemtiff --version' the version. A "
      "document\n"
      "or output named '-' is standard input or output. Exit status: 0 success, 1 failure "
      "(check: findings), 2 a wrong command line.\n",
      out);
}

/* What a command printed must have reached standard output: a full disk or a
 * closed pipe is a failure, with the system's reason, never exit status 0. */
static int FinishStandardOutput(int result) {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return result;
  if (result != EXIT_OK) return result; /* the command said what failed */
  int error = errno != 0 ? errno : EIO;
  fprintf(stderr, "kemtiff: standard output: writing: %s\n", strerror(error));
  return result == EXIT_USAGE ? EXIT_USAGE : EXIT_FAILED;
}

static void PrintVersion(void) {
  printf("kemtiff %s (%s, %s)\n", KemtVersionText(2), KemtVersionText(0), KemtVersionText(1));
}

int main(int argc, char **argv) {
  if (argc < 2) {
    PrintOverview(stderr);
    return EXIT_USAGE;
  }
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
      strcmp(argv[1], "help") == 0) {
    if (argc > 2) {
      for (int i = 0; i < kCommandCount; ++i) {
        if (strcmp(argv[2], kCommands[i]->name) == 0) {
          PrintHelp(kCommands[i], stdout);
          return FinishStandardOutput(EXIT_OK);
        }
      }
    }
    PrintOverview(stdout);
    return FinishStandardOutput(EXIT_OK);
  }
  if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0) {
    PrintVersion();
    return FinishStandardOutput(EXIT_OK);
  }
  for (int i = 0; i < kCommandCount; ++i) {
    if (strcmp(argv[1], kCommands[i]->name) == 0) {
      if (WantsHelp(kCommands[i], argc - 1, argv + 1)) return FinishStandardOutput(EXIT_OK);
      return FinishStandardOutput(kCommands[i]->run(argc - 1, argv + 1));
    }
  }
  fprintf(stderr, "kemtiff: unknown command '%s'\n\n", argv[1]);
  PrintOverview(stderr);
  return EXIT_USAGE;
}
