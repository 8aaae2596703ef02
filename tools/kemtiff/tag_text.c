/* Tag values as text for people (tags, info) and as JSON for scripts.
 * Values the page loaded are read through the tag model; values it left in
 * the file (TAG_DEFERRED: large ones, and every type the tag model cannot
 * hold, such as UNDEFINED, the signed types and FLOAT) are read as the
 * file's bytes and decoded here, so that nothing shows as a bare offset. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kemtiff.h"

/* TIFF 6.0 field types 1-13 (13: IFD, from the TIFF technical notes) and
 * BigTIFF's LONG8, SLONG8 and IFD8 (16-18). */
static const struct {
  const char *name;
  uint32_t size;
} kFieldTypes[] = {
    {NULL, 1},        {"BYTE", 1},  {"ASCII", 1},     {"SHORT", 2},  {"LONG", 4},
    {"RATIONAL", 8},  {"SBYTE", 1}, {"UNDEFINED", 1}, {"SSHORT", 2}, {"SLONG", 4},
    {"SRATIONAL", 8}, {"FLOAT", 4}, {"DOUBLE", 8},    {"IFD", 4},    {NULL, 0},
    {NULL, 0},        {"LONG8", 8}, {"SLONG8", 8},    {"IFD8", 8},
};
enum { kFieldTypeCount = sizeof kFieldTypes / sizeof kFieldTypes[0] };

/* No value is read in more than this many bytes at once. */
enum { kLargestShownValue = 1 << 24 };

const char *FieldTypeName(uint32_t type) {
  return type < kFieldTypeCount ? kFieldTypes[type].name : NULL;
}

uint32_t FieldTypeOf(const char *name) {
  for (uint32_t type = 1; type < kFieldTypeCount; ++type)
    if (kFieldTypes[type].name != NULL && strcasecmp(name, kFieldTypes[type].name) == 0)
      return type;
  return 0;
}

uint32_t FieldTypeSize(uint32_t type) {
  return type < kFieldTypeCount ? kFieldTypes[type].size : 0;
}

const char *TagNameOf(uint32_t tag) {
  return KemtTagName(tag);
}

int64_t TagNumberOf(const char *text) {
  if (text[0] == '\0') return -1;
  char *end = NULL;
  if (isdigit((unsigned char)text[0])) {
    unsigned long value = strtoul(text, &end, 0);
    return *end == '\0' && value <= 65535 ? (int64_t)value : -1;
  }
  for (uint32_t tag = 0; tag <= 65535; ++tag) {
    const char *name = TagNameOf(tag);
    if (name != NULL && strcasecmp(name, text) == 0) return tag;
  }
  return -1;
}

/* A value's elements in memory: in host order (loaded values) or in the
 * file's order (deferred bytes). */
typedef struct ValueBytes {
  const uint8_t *bytes;
  uint32_t type;
  int fileOrder;
  int bigEndian;
} ValueBytes;

static uint64_t UnsignedAt(const ValueBytes *value, uint64_t offset, uint32_t size) {
  const uint8_t *p = value->bytes + offset;
  uint64_t result = 0;
  if (!value->fileOrder) {
    if (size == 1) return p[0];
    if (size == 2) {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    if (size == 4) {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    memcpy(&result, p, 8);
    return result;
  }
  for (uint32_t i = 0; i < size; ++i)
    result |= (uint64_t)p[value->bigEndian ? i : size - 1 - i] << (8 * (size - 1 - i));
  return result;
}

/* Element index of the value as text. */
static void PrintElement(FILE *out, const ValueBytes *value, uint32_t index, int json) {
  uint32_t size = FieldTypeSize(value->type);
  uint64_t at = (uint64_t)index * size;
  switch (value->type) {
    case KEMT_BYTE:
    case KEMT_SHORT:
    case KEMT_LONG:
      fprintf(out, "%llu", (unsigned long long)UnsignedAt(value, at, size));
      break;
    case KEMT_RATIONAL:
      fprintf(out, json ? "[%llu, %llu]" : "%llu/%llu",
              (unsigned long long)UnsignedAt(value, at, 4),
              (unsigned long long)UnsignedAt(value, at + 4, 4));
      break;
    case 6: /* SBYTE */
      fprintf(out, "%d", (int)(int8_t)UnsignedAt(value, at, 1));
      break;
    case 8: /* SSHORT */
      fprintf(out, "%d", (int)(int16_t)UnsignedAt(value, at, 2));
      break;
    case 9: /* SLONG */
      fprintf(out, "%ld", (long)(int32_t)UnsignedAt(value, at, 4));
      break;
    case 10: /* SRATIONAL */
      fprintf(out, json ? "[%ld, %ld]" : "%ld/%ld", (long)(int32_t)UnsignedAt(value, at, 4),
              (long)(int32_t)UnsignedAt(value, at + 4, 4));
      break;
    case 11: { /* FLOAT */
      uint32_t word = (uint32_t)UnsignedAt(value, at, 4);
      float number;
      memcpy(&number, &word, 4);
      fprintf(out, "%.9g", (double)number);
      break;
    }
    case 12: { /* DOUBLE */
      uint64_t word = UnsignedAt(value, at, 8);
      double number;
      memcpy(&number, &word, 8);
      fprintf(out, "%.17g", number);
      break;
    }
    case 13: /* IFD */
      fprintf(out, "%llu", (unsigned long long)UnsignedAt(value, at, 4));
      break;
    case KEMT_LONG8:
    case KEMT_IFD8:
      fprintf(out, "%llu", (unsigned long long)UnsignedAt(value, at, 8));
      break;
    case KEMT_SLONG8:
      fprintf(out, "%lld", (long long)UnsignedAt(value, at, 8));
      break;
    default: /* UNDEFINED and type 0: opaque bytes */
      fprintf(out, json ? "%u" : "%02x", (unsigned)value->bytes[at]);
  }
}

/* Text as a quoted string, control bytes escaped; trailing NULs dropped
 * (TIFF 6.0 allows several strings in one value: inner NULs show as \0). */
static void PrintAscii(FILE *out, const uint8_t *bytes, uint32_t length, int json) {
  while (length > 0 && bytes[length - 1] == '\0') --length;
  if (json) {
    JsonString(out, (const char *)bytes, length);
    return;
  }
  fputc('"', out);
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      fprintf(out, "\\%c", c);
    } else if (c == '\0') {
      fputs("\\0", out);
    } else if (c < 0x20 || c >= 0x7F) {
      fprintf(out, "\\x%02x", c);
    } else {
      fputc(c, out);
    }
  }
  fputc('"', out);
}

/* count elements: a JSON array, or a list (opaque bytes as hex pairs). */
static void PrintElements(FILE *out, const ValueBytes *value, uint32_t count, int json) {
  const char *separator = json                                              ? ", "
                          : value->type == 7 || value->type == KEMT_NOTUSED ? " "
                                                                            : ", ";
  if (json) fputc('[', out);
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) fputs(separator, out);
    PrintElement(out, value, i, json);
  }
  if (json) fputc(']', out);
}

uint32_t PrintTagValue(FILE *out, KemTiffPage page, KemtTag tag, ValueLimits *limits, int json,
                       int bigEndian) {
  uint32_t type = 0, count = 0, flags = 0, offset = 0;
  KemtTagGetType(tag, &type);
  KemtTagGetCount(tag, &count);
  KemtTagGetFlags(tag, &flags);
  KemtTagGetOneLong(tag, &offset);
  int deferred = (flags & TAG_DEFERRED) != 0;
  uint32_t size = FieldTypeSize(type);
  if (size == 0 || (!deferred && type > KEMT_RATIONAL && !(type >= KEMT_LONG8 && type <= KEMT_IFD8))) {
    /* A type without an element size keeps only its one-long value. */
    if (json) {
      fprintf(out, "null");
    } else {
      fprintf(out, "(type %u: value not readable, one-long value %u)", (unsigned)type,
              (unsigned)offset);
    }
    return 0;
  }
  uint32_t cap = type == KEMT_ASCII ? limits->maxText : limits->maxElements;
  uint32_t shown = cap != 0 && count > cap ? cap : count;
  /* The budget bounds the whole output: values that many tags share, or
   * counts far beyond the file, cannot print more than the file holds. */
  if ((uint64_t)shown * size > limits->budget) shown = (uint32_t)(limits->budget / size);
  uint64_t bytes = (uint64_t)shown * size;
  if (bytes > kLargestShownValue) {
    shown = kLargestShownValue / size;
    bytes = (uint64_t)shown * size;
  }
  limits->budget -= bytes;
  uint8_t *buffer = malloc(bytes == 0 ? 1 : (size_t)bytes);
  if (buffer == NULL) {
    fprintf(out, json ? "null" : "(no memory to show the value)");
    return 0;
  }
  int32_t status = 0;
  if (bytes > 0) {
    status = deferred ? KemTiffPageGetData(page, tag, 0, type, (uint32_t)bytes, buffer)
                      : KemtTagGetData(tag, 0, type, shown, buffer);
  }
  if (status != 0) {
    if (json) {
      fprintf(out, "null");
    } else {
      fprintf(out, "(in the file at %u: unreadable: %s)", (unsigned)offset,
              StatusDescription(status));
    }
    free(buffer);
    return 0;
  }
  ValueBytes value = {buffer, type, deferred, bigEndian};
  if (type == KEMT_ASCII) {
    PrintAscii(out, buffer, shown, json);
    if (shown < count && !json)
      fprintf(out, " ... (%u more characters)", (unsigned)(count - shown));
  } else {
    PrintElements(out, &value, shown, json);
    if (shown < count && !json) fprintf(out, " ... (%u more)", (unsigned)(count - shown));
  }
  free(buffer);
  return shown;
}
