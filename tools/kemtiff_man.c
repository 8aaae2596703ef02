/* kemtiff_man: makes the manual pages and the bash completion of kemtiff
 * from the tool's own --help texts, at build time, so that the three never
 * disagree:
 *   kemtiff_man KEMTIFF VERSION OUTDIR
 * runs "KEMTIFF --help" for the overview and the command list, then
 * "KEMTIFF help NAME" for each command, and writes OUTDIR/kemtiff.1,
 * OUTDIR/kemtiff-NAME.1 and OUTDIR/kemtiff.bash. Each help text keeps its
 * lines: paragraphs are filled, indented lines (option tables, examples)
 * stay as they are, and "options:" becomes the OPTIONS section. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMostCommands = 64, kMostText = 1 << 16, kMostOptions = 64 };

/* The standard output of command (at most kMostText bytes), or null. */
static char *Output(const char *command) {
  FILE *pipe = popen(command, "r");
  if (pipe == NULL) return NULL;
  char *text = calloc(kMostText + 1, 1);
  size_t got = text == NULL ? 0 : fread(text, 1, kMostText, pipe);
  int status = pclose(pipe);
  if (text == NULL || status != 0 || got == 0) {
    free(text);
    return NULL;
  }
  return text;
}

/* Writes text as roff: backslashes escaped, dashes as minus signs (so that
 * options copy and search as typed), a leading dot or quote made literal. */
static void Roff(FILE *out, const char *text, size_t length) {
  if (length > 0 && (text[0] == '.' || text[0] == '\'')) fputs("\\&", out);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\\') {
      fputs("\\e", out);
    } else if (text[i] == '-') {
      fputs("\\-", out);
    } else {
      fputc(text[i], out);
    }
  }
}

/* The help body (after usage and summary): blank lines part paragraphs; a
 * line starting with a space is kept as it is (.nf); "options:" is a
 * section of its own. */
static void Body(FILE *out, const char *text) {
  int preformatted = 0;
  while (*text != '\0') {
    const char *end = strchr(text, '\n');
    size_t length = end == NULL ? strlen(text) : (size_t)(end - text);
    int indented = length > 0 && text[0] == ' ';
    if (length == 0) {
      if (preformatted) fputs(".fi\n", out);
      preformatted = 0;
      fputs(".PP\n", out);
    } else if (length == 8 && strncmp(text, "options:", 8) == 0) {
      if (preformatted) fputs(".fi\n", out);
      preformatted = 0;
      fputs(".SH OPTIONS\n", out);
    } else {
      if (indented && !preformatted) fputs(".nf\n", out);
      if (!indented && preformatted) fputs(".fi\n", out);
      preformatted = indented;
      Roff(out, text, length);
      fputc('\n', out);
    }
    text += length + (end != NULL);
  }
  if (preformatted) fputs(".fi\n", out);
}

static void Header(FILE *out, const char *name, const char *version) {
  fprintf(out,
          ".\\\" Made by kemtiff_man from the kemtiff --help texts; do not edit.\n"
          ".TH \"%s\" 1 \"\" \"libkemtiffn %s\" \"User Commands\"\n"
          ".nh\n.ad l\n",
          name, version);
}

/* "usage: kemtiff NAME USAGE\n\nSUMMARY\n\nBODY" as a manual page. */
static int CommandPage(const char *directory, const char *name, const char *help,
                       const char *version, const char *commands) {
  const char *usage = strchr(help, '\n'), *summary = usage == NULL ? NULL : strstr(usage, "\n\n");
  if (usage == NULL || summary == NULL || strncmp(help, "usage: ", 7) != 0) return -1;
  summary += 2;
  const char *summaryEnd = strchr(summary, '\n');
  if (summaryEnd == NULL) return -1;
  const char *body = summaryEnd[1] == '\n' ? summaryEnd + 2 : summaryEnd + 1;
  char path[4096], title[160];
  snprintf(path, sizeof path, "%s/kemtiff-%s.1", directory, name);
  snprintf(title, sizeof title, "KEMTIFF-%.40s", name);
  for (char *c = title; *c != '\0'; ++c) *c = (char)toupper((unsigned char)*c);
  FILE *out = fopen(path, "w");
  if (out == NULL) return -1;
  Header(out, title, version);
  fprintf(out, ".SH NAME\nkemtiff\\-%s \\- ", name);
  Roff(out, summary, (size_t)(summaryEnd - summary));
  fputs("\n.SH SYNOPSIS\n.B kemtiff ", out);
  /* The usage line without "usage: kemtiff ". */
  const char *synopsis = help + strlen("usage: kemtiff ");
  Roff(out, synopsis, (size_t)(usage - synopsis));
  fputs("\n.SH DESCRIPTION\n", out);
  Body(out, body);
  fprintf(out, ".SH SEE ALSO\n.BR kemtiff (1)%s\n", commands);
  return fclose(out) == 0 ? 0 : -1;
}

/* The long options a help text names (in its usage line, its option table
 * or its prose): each "--word" after a space, '[' or '|', once. */
static void Options(const char *help, char *options, size_t size) {
  options[0] = '\0';
  for (const char *at = strstr(help, "--"); at != NULL; at = strstr(at + 2, "--")) {
    if (at > help && at[-1] != ' ' && at[-1] != '[' && at[-1] != '|') continue;
    if (!isalpha((unsigned char)at[2])) continue;
    size_t length = 2 + strspn(at + 2, "abcdefghijklmnopqrstuvwxyz-");
    char option[64];
    if (length >= sizeof option) continue;
    snprintf(option, sizeof option, " %.*s ", (int)length, at);
    char padded[1100];
    snprintf(padded, sizeof padded, " %s", options);
    if (strstr(padded, option) != NULL || strlen(options) + length + 2 >= size) continue;
    strncat(options, at, length);
    strcat(options, " ");
  }
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: kemtiff_man KEMTIFF VERSION OUTDIR\n");
    return 2;
  }
  const char *tool = argv[1], *version = argv[2], *directory = argv[3];
  char command[4096];
  snprintf(command, sizeof command, "'%s' --help", tool);
  char *overview = Output(command);
  const char *list = overview == NULL ? NULL : strstr(overview, "\ncommands:\n");
  if (list == NULL) {
    fprintf(stderr, "kemtiff_man: '%s --help' gives no command list\n", tool);
    return 1;
  }
  char names[kMostCommands][32];
  int count = 0;
  for (const char *line = list + strlen("\ncommands:\n"); strncmp(line, "  ", 2) == 0;) {
    size_t length = strcspn(line + 2, " \n");
    if (count < kMostCommands && length < sizeof names[0]) {
      memcpy(names[count], line + 2, length);
      names[count++][length] = '\0';
    }
    line = strchr(line, '\n');
    if (line == NULL) break;
    ++line;
  }
  /* SEE ALSO lists every command's page. */
  char seeAlso[4096] = "";
  for (int i = 0; i < count; ++i) {
    size_t used = strlen(seeAlso);
    snprintf(seeAlso + used, sizeof seeAlso - used, ",\n.BR kemtiff\\-%s (1)", names[i]);
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/kemtiff.bash", directory);
  FILE *completion = fopen(path, "w");
  if (completion == NULL) return 1;
  fprintf(completion,
          "# bash completion for kemtiff. Made by kemtiff_man from the --help texts.\n"
          "_kemtiff() {\n"
          "  local current=${COMP_WORDS[COMP_CWORD]} options=\n"
          "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
          "    COMPREPLY=($(compgen -W '");
  for (int i = 0; i < count; ++i) fprintf(completion, "%s ", names[i]);
  fprintf(completion, "--help' -- \"$current\"))\n    return\n  fi\n  case ${COMP_WORDS[1]} in\n");
  int failed = 0;
  for (int i = 0; i < count && !failed; ++i) {
    snprintf(command, sizeof command, "'%s' help %s", tool, names[i]);
    char *help = Output(command);
    if (help == NULL || CommandPage(directory, names[i], help, version, seeAlso) != 0) {
      fprintf(stderr, "kemtiff_man: no manual page for '%s'\n", names[i]);
      failed = 1;
    } else {
      char options[1024];
      Options(help, options, sizeof options);
      fprintf(completion, "    %s) options='%s--help' ;;\n", names[i], options);
    }
    free(help);
  }
  fprintf(completion,
          "  esac\n"
          "  if [[ $current == -* ]]; then\n"
          "    COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
          "  else\n"
          "    COMPREPLY=($(compgen -f -- \"$current\"))\n"
          "  fi\n"
          "}\n"
          "complete -o filenames -F _kemtiff kemtiff\n");
  if (fclose(completion) != 0) failed = 1;
  /* kemtiff.1: the overview, its command list as a table of pages. */
  snprintf(path, sizeof path, "%s/kemtiff.1", directory);
  FILE *out = failed ? NULL : fopen(path, "w");
  if (out == NULL) return 1;
  Header(out, "KEMTIFF", version);
  const char *usage = strchr(overview, '\n');
  const char *text = usage == NULL ? NULL : strstr(usage, "\n\n");
  fputs(".SH NAME\nkemtiff \\- inspect, check and rearrange TIFF documents\n.SH SYNOPSIS\n", out);
  fputs(".B kemtiff\nCOMMAND [ARGUMENTS]\n.SH DESCRIPTION\n", out);
  if (text != NULL) {
    size_t length = (size_t)(list - (text + 2));
    char *description = strndup(text + 2, length);
    if (description != NULL) Body(out, description);
    free(description);
  }
  fputs(".SH COMMANDS\n", out);
  for (const char *line = list + strlen("\ncommands:\n"); strncmp(line, "  ", 2) == 0;) {
    const char *end = strchr(line, '\n');
    size_t length = end == NULL ? strlen(line) : (size_t)(end - line);
    size_t nameLength = strcspn(line + 2, " \n");
    const char *summary = line + 2 + nameLength;
    while (*summary == ' ') ++summary;
    fputs(".TP\n.B ", out);
    Roff(out, line + 2, nameLength);
    fputc('\n', out);
    Roff(out, summary, (size_t)(line + length - summary));
    fputc('\n', out);
    if (end == NULL) break;
    line = end + 1;
  }
  const char *after = strstr(list + 1, "\n\n");
  if (after != NULL) {
    fputs(".PP\n", out);
    Body(out, after + 2);
  }
  fputs(".SH SEE ALSO\n", out);
  fputs(seeAlso + 2, out); /* without the first ",\n" */
  fputc('\n', out);
  free(overview);
  return fclose(out) == 0 ? 0 : 1;
}
