/* kemtiff: inspects, checks and rearranges TIFF documents with libkemtiffn.
 * main() finds the subcommand and hands it the rest of the command line. */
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
      "\n'kemtiff COMMAND --help' describes a command. Exit status: 0 success, 1 failure "
      "(check: findings), 2 a wrong command line.\n",
      out);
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
          return EXIT_OK;
        }
      }
    }
    PrintOverview(stdout);
    return EXIT_OK;
  }
  for (int i = 0; i < kCommandCount; ++i) {
    if (strcmp(argv[1], kCommands[i]->name) == 0) {
      if (WantsHelp(kCommands[i], argc - 1, argv + 1)) return EXIT_OK;
      return kCommands[i]->run(argc - 1, argv + 1);
    }
  }
  fprintf(stderr, "kemtiff: unknown command '%s'\n\n", argv[1]);
  PrintOverview(stderr);
  return EXIT_USAGE;
}
