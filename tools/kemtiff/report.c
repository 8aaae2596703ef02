/* Messages on standard error: every failure names the file, the operation
 * and the status by name and meaning, so that a script's log says what went
 * wrong without the header at hand. */
#include <stdarg.h>
#include <string.h>

#include "kemtiff.h"

/* Builds the one-line messages and turns each kind into an exit code, so that a caller can report
   and return in one statement: EXIT_FAILED from ReportStatus and ReportFailure, EXIT_USAGE from
   ReportUsage. The returned description lives in a static buffer that the next call overwrites, so
   it must be used or copied before then. Help that was asked for goes to standard output instead. */
const char *StatusDescription(int32_t status) {
  static char text[160];
  const char *name = KemtStatusName(status);
  const char *meaning = KemtStatusText(status);
  if (name == NULL) {
    snprintf(text, sizeof text, "status %d (no status of this library)", (int)status);
  } else {
    snprintf(text, sizeof text, "%s (%d): %s", name, (int)status, meaning);
  }
  return text;
}

int ReportStatus(const char *file, const char *operation, int32_t status) {
  if (file != NULL) {
    fprintf(stderr, "kemtiff: %s: %s: %s\n", file, operation, StatusDescription(status));
  } else {
    fprintf(stderr, "kemtiff: %s: %s\n", operation, StatusDescription(status));
  }
  return EXIT_FAILED;
}

/* The line end is added here, so format should not carry one. Unlike in ReportStatus, file must
   not be NULL, as it goes straight to %s. */
int ReportFailure(const char *file, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "kemtiff: %s: ", file);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  return EXIT_FAILED;
}

int ReportUsage(const Command *command, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "kemtiff %s: ", command->name);
  vfprintf(stderr, format, arguments);
  fprintf(stderr, "\nusage: kemtiff %s %s\n(kemtiff %s --help tells more)\n", command->name,
          command->usage, command->name);
  va_end(arguments);
  return EXIT_USAGE;
}

/* Nothing is printed after the help text, so it has to bring its own final newline. */
void PrintHelp(const Command *command, FILE *out) {
  fprintf(out, "usage: kemtiff %s %s\n\n%s\n\n%s", command->name, command->usage, command->summary,
          command->help);
}

/* Returns 1 once the help is printed, leaving the caller to stop. Arguments after "--" are not
   options, so a file named "-h" can still be given there. */
int WantsHelp(const Command *command, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) break;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintHelp(command, stdout);
      return 1;
    }
  }
  return 0;
}
