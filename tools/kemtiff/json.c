/* JSON output for scripts: strings escaped per RFC 8259. */
#include <string.h>

#include "kemtiff.h"

void JsonString(FILE *out, const char *text, long length) {
  size_t size = length < 0 ? strlen(text) : (size_t)length;
  fputc('"', out);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = (unsigned char)text[i];
    switch (c) {
      case '"':
        fputs("\\\"", out);
        break;
      case '\\':
        fputs("\\\\", out);
        break;
      case '\n':
        fputs("\\n", out);
        break;
      case '\r':
        fputs("\\r", out);
        break;
      case '\t':
        fputs("\\t", out);
        break;
      default:
        /* Control bytes and bytes that are not ASCII are escaped as code
         * points of their own value: TIFF ASCII has no encoding, and an
         * escaped byte keeps the output valid UTF-8 whatever the file held. */
        if (c < 0x20 || c >= 0x7F) {
          fprintf(out, "\\u%04x", c);
        } else {
          fputc(c, out);
        }
    }
  }
  fputc('"', out);
}

void JsonStatusMembers(FILE *out, int32_t status) {
  const char *name = KemtStatusName(status), *meaning = KemtStatusText(status);
  fputs("\"error\": ", out);
  if (name != NULL) {
    JsonString(out, name, -1);
  } else {
    fputs("null", out);
  }
  fprintf(out, ", \"status\": %d, \"message\": ", (int)status);
  JsonString(out, meaning != NULL ? meaning : "no status of this library", -1);
}

void JsonOpenFailureMembers(FILE *out, int32_t status) {
  JsonStatusMembers(out, status);
  const char *reason = OpenFailureReason();
  if (reason[0] == '\0') return;
  fputs(", \"reason\": ", out);
  JsonString(out, reason, -1);
}
