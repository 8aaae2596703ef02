/* Command lines as GNU tools read them: options anywhere among the other
 * arguments, "--name=value" and "--name value", short letters ("-k",
 * "-o FILE", "-oFILE", "-kj"), "--" ending the options, and "-" an ordinary
 * argument (standard input or output), as is "-:PAGES". A wrong option is reported with the
 * command's usage, so every command exits 2 for it. */
#include <string.h>

#include "kemtiff.h"

void ArgumentScanStart(ArgumentScan *scan, const Command *command, const OptionDef *options,
                       int argc, char **argv) {
  memset(scan, 0, sizeof *scan);
  scan->command = command;
  scan->options = options;
  scan->argc = argc;
  scan->argv = argv;
  scan->next = 1;
}

static const OptionDef *LongOption(const OptionDef *options, const char *name, size_t length) {
  for (const OptionDef *option = options; option != NULL && option->name != NULL; ++option)
    if (strlen(option->name) == length && strncmp(option->name, name, length) == 0) return option;
  return NULL;
}

static const OptionDef *ShortOption(const OptionDef *options, char letter) {
  for (const OptionDef *option = options; option != NULL && option->name != NULL; ++option)
    if (option->letter != 0 && option->letter == letter) return option;
  return NULL;
}

/* The value of an option that takes one: the rest of the word, or the next
 * argument. */
static int TakeValue(ArgumentScan *scan, const OptionDef *option, const char *attached,
                     const char *shown, const char **value) {
  if (attached != NULL) {
    *value = attached;
    return option->id;
  }
  if (scan->next >= scan->argc) {
    ReportUsage(scan->command, "%s needs a value", shown);
    return ARGUMENT_WRONG;
  }
  *value = scan->argv[scan->next++];
  return option->id;
}

static int NextShortLetter(ArgumentScan *scan, const char **value) {
  const char *word = scan->cluster;
  char letter = *word;
  const OptionDef *option = ShortOption(scan->options, letter);
  char shown[3] = {'-', letter, '\0'};
  if (option == NULL) {
    scan->cluster = NULL;
    ReportUsage(scan->command, "unknown option '%s'", shown);
    return ARGUMENT_WRONG;
  }
  scan->cluster = word[1] != '\0' ? word + 1 : NULL;
  if (!option->takesValue) {
    *value = NULL;
    return option->id;
  }
  const char *attached = scan->cluster;
  scan->cluster = NULL;
  return TakeValue(scan, option, attached, shown, value);
}

int NextArgument(ArgumentScan *scan, const char **value) {
  *value = NULL;
  if (scan->cluster != NULL) return NextShortLetter(scan, value);
  if (scan->next >= scan->argc) return ARGUMENT_END;
  const char *word = scan->argv[scan->next++];
  /* "-" and "-:PAGES" (standard input with a page list) are arguments. */
  if (scan->optionsEnded || word[0] != '-' || word[1] == '\0' || word[1] == ':') {
    *value = word;
    return ARGUMENT_POSITIONAL;
  }
  if (word[1] != '-') {
    scan->cluster = word + 1;
    return NextShortLetter(scan, value);
  }
  if (word[2] == '\0') {
    scan->optionsEnded = 1;
    return NextArgument(scan, value);
  }
  const char *name = word + 2, *equals = strchr(name, '=');
  size_t length = equals != NULL ? (size_t)(equals - name) : strlen(name);
  const OptionDef *option = LongOption(scan->options, name, length);
  if (option == NULL) {
    ReportUsage(scan->command, "unknown option '%.*s'", (int)(length + 2), word);
    return ARGUMENT_WRONG;
  }
  if (!option->takesValue) {
    if (equals != NULL) {
      ReportUsage(scan->command, "--%s takes no value", option->name);
      return ARGUMENT_WRONG;
    }
    return option->id;
  }
  char shown[64];
  snprintf(shown, sizeof shown, "--%s", option->name);
  return TakeValue(scan, option, equals != NULL ? equals + 1 : NULL, shown, value);
}

int ForEachDocument(const char *const *paths, int count, int json, int headed,
                    int (*each)(const char *path, void *context), void *context) {
  int result = EXIT_OK;
  if (json && count > 1) printf("[\n");
  for (int i = 0; i < count; ++i) {
    if (i > 0) printf(json ? ",\n" : "\n");
    if (!json && headed && count > 1) printf("%s:\n", paths[i]);
    if (each(paths[i], context) != EXIT_OK) result = EXIT_FAILED;
  }
  if (json) printf(count > 1 ? "\n]\n" : "\n");
  return result;
}
