/* kemtiff check: the findings, printed as they come (text lines or JSON
 * objects) and counted; every part of the check reports through them. */
#include <stdarg.h>

#include "check.h"

/* A hostile file can hold a finding per strip; past this many, findings are
 * counted, not printed. */
enum { kMostShownFindings = 1000 };

int FindingsFull(const Findings *findings) {
  return findings->shown == kMostShownFindings;
}

void CountFinding(Findings *findings) {
  ++findings->count;
}

void Finding(Findings *findings, int32_t page, const char *kind, const char *format, ...) {
  ++findings->count;
  if (FindingsFull(findings)) return;
  ++findings->shown;
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (findings->json) {
    printf("%s    {\"page\": %d, \"kind\": ", findings->shown == 1 ? "" : ",\n", (int)page);
    JsonString(stdout, kind, -1);
    printf(", \"message\": ");
    JsonString(stdout, message, -1);
    printf("}");
  } else if (page == 0) {
    printf("document: %s: %s\n", kind, message);
  } else {
    printf("page %d: %s: %s\n", (int)page, kind, message);
  }
}
