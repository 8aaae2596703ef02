/*
 * Turns tiffdump's printed output into records and, the other way, formats raw values as text, so
 * that the two can be compared as strings. TiffdumpListing runs the program through RunTool and
 * sorts its lines: the header line proves that it ran, a directory line starts a new record, and a
 * line that ParseEntry accepts joins the latest directory. TiffdumpValueText works without the
 * program and picks a format by type code. Because the comparison is textual, separators, escapes
 * and number formats matter to the character.
 */
#include "support/tiffdump_listing.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/tool_run.h"

namespace kemtest {
namespace {

// The number in the last "(...)" group of text before end: "(273)" or
// "(0x111)". false when there is none.
bool LastParenNumber(const std::string &text, size_t end, uint64_t *number, size_t *open) {
  // rfind searches from end leftwards, so a caller that passes a position left of a group already
  // read gets the group before it.
  const size_t close = text.rfind(')', end);
  if (close == std::string::npos) return false;
  *open = text.rfind('(', close);
  if (*open == std::string::npos) return false;
  // Base 0 lets strtoull take decimal and 0x forms alike. The number must fill the whole group, so
  // "()" and "(12 a)" are refused.
  char *stop = nullptr;
  const std::string inside = text.substr(*open + 1, close - *open - 1);
  *number = std::strtoull(inside.c_str(), &stop, 0);
  return stop != inside.c_str() && *stop == '\0';
}

// "Name (tag) TYPE (type) count<value>" or "700 (0x2bc) 14 (0xe) 3<>".
bool ParseEntry(const std::string &line, DumpEntry *entry) {
  // The line is read backwards from the first '<': "ImageWidth (256) SHORT (3) 1<640>" gives count
  // 1, then type 3, then tag 256. Parentheses inside the name therefore do no harm.
  const size_t open = line.find('<');
  if (open == std::string::npos || line.empty() || line.back() != '>') return false;
  size_t countStart = open;
  while (countStart > 0 && std::isdigit(static_cast<unsigned char>(line[countStart - 1])))
    --countStart;
  // Refuses a '<' without digits before it, and digits that start the line; the latter also keeps
  // countStart - 1 below from wrapping.
  if (countStart == open || countStart == 0) return false;
  entry->count = std::strtoull(line.substr(countStart, open - countStart).c_str(), nullptr, 10);
  uint64_t type = 0, tag = 0;
  // Two places left of typeOpen is the last character of the type's name, so the rfind below stops
  // at the space before that name, and the tag search starts there.
  size_t typeOpen = 0, tagOpen = 0;
  if (!LastParenNumber(line, countStart - 1, &type, &typeOpen)) return false;
  // The type's name (or number) stands before its "(...)", the tag's "(...)" before that.
  const size_t typeName = line.rfind(' ', typeOpen - 2);
  if (typeName == std::string::npos || !LastParenNumber(line, typeName, &tag, &tagOpen))
    return false;
  entry->tag = uint32_t(tag);
  entry->type = uint32_t(type);
  // Runs up to the line's last character, so a '>' inside the value is kept.
  entry->value = line.substr(open + 1, line.size() - open - 2);
  static const std::string kTruncated = " ...";
  const size_t size = entry->value.size();
  entry->truncated =
      size >= kTruncated.size() &&
      entry->value.compare(size - kTruncated.size(), kTruncated.size(), kTruncated) == 0;
  if (entry->truncated) entry->value.resize(size - kTruncated.size());
  return true;
}

// Appends all count bytes, going on past any NUL.
void PrintAscii(std::string *out, uint32_t count, const unsigned char *text) {
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char c = text[i];
    if (std::isprint(c)) {
      *out += char(c);
      continue;
    }
    // Pairs of a control byte and its letter: byte 10 becomes a backslash and n, while 7, found in
    // no pair, becomes \007. NUL ends the table, so it needs a branch of its own.
    static const char kEscapes[] = "\tt\bb\rr\nn\vv";
    const char *escape = nullptr;
    for (const char *e = kEscapes; *e != '\0'; e += 2)
      if (*e == char(c)) escape = e + 1;
    char buffer[8];
    if (escape != nullptr)
      std::snprintf(buffer, sizeof buffer, "\\%c", *escape);
    else if (c != 0)
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
    else
      std::snprintf(buffer, sizeof buffer, "\\0");
    *out += buffer;
  }
}

// A RATIONAL or SRATIONAL: the quotient, or "Nan (n/d)" when d is 0.
std::string RationalText(bool isSigned, uint32_t n, uint32_t d) {
  // Signed parts arrive as raw 32-bit patterns and are reinterpreted before the division:
  // 0xFFFFFFFF over 2 gives -0.5.
  char buffer[64];
  if (d == 0 && isSigned)
    std::snprintf(buffer, sizeof buffer, "Nan (%ld/%ld)", long(int32_t(n)), long(int32_t(d)));
  else if (d == 0)
    std::snprintf(buffer, sizeof buffer, "Nan (%lu/%lu)", (unsigned long)n, (unsigned long)d);
  else
    std::snprintf(buffer, sizeof buffer, "%g",
                  isSigned ? double(int32_t(n)) / double(int32_t(d)) : double(n) / double(d));
  return buffer;
}

template <typename T>
T Element(const void *data, uint32_t index) {
  // Copied bytewise, so data need not be aligned for T.
  T value;
  std::memcpy(&value, static_cast<const unsigned char *>(data) + sizeof(T) * index, sizeof value);
  return value;
}

}  // namespace

std::string TiffdumpProgram() {
  return FindProgram("tiffdump");
}

DumpListing TiffdumpListing(const std::string &path) {
  DumpListing listing;
  const std::string program = TiffdumpProgram();
  if (program.empty()) return listing;
  const ToolRun run = RunTool(ShellQuoted(program) + " -m 4294967295 " + ShellQuoted(path));
  std::stringstream errors(run.errors);
  for (std::string line; std::getline(errors, line);) listing.errors.push_back(line);
  std::stringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // Nothing else sets ran, so a program that starts but prints no header leaves it false, with
    // its complaints in errors.
    if (line.rfind("Magic: ", 0) == 0) {
      listing.ran = true;
      continue;
    }
    unsigned long long offset = 0, next = 0;
    unsigned index = 0;
    char hexOffset[32], hexNext[32];
    // All five conversions must succeed. The texts in parentheses are read just to get past them,
    // and %31 leaves room for the NUL in 32 bytes.
    if (std::sscanf(line.c_str(), "Directory %u: offset %llu (%31[^)]) next %llu (%31[^)])", &index,
                    &offset, hexOffset, &next, hexNext) == 5) {
      listing.directories.push_back({offset, next, {}});
      continue;
    }
    // Fresh for each line, since ParseEntry may fill part of it before refusing. Lines that do not
    // parse, or that precede the first directory, are dropped.
    DumpEntry entry;
    if (!listing.directories.empty() && ParseEntry(line, &entry))
      listing.directories.back().entries.push_back(entry);
  }
  return listing;
}

uint32_t TiffdumpTypeWidth(uint32_t type) {
  static constexpr uint8_t kWidths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  // sizeof equals the number of elements because each is one byte: codes 0 to 18 are looked up, 19
  // and above give 0.
  return type < sizeof kWidths ? kWidths[type] : 0;
}

std::string TiffdumpValueText(uint32_t type, uint32_t count, const void *data) {
  std::string out;
  char buffer[64];
  // The leading %s takes the separator, which is empty before the first element. The casts at the
  // calls must match the format's length modifier, or snprintf misreads the argument.
  auto add = [&](uint32_t i, const char *format, auto value) {
    std::snprintf(buffer, sizeof buffer, format, i == 0 ? "" : " ", value);
    out += buffer;
  };
  if (type == 2) PrintAscii(&out, count, static_cast<const unsigned char *>(data));
  for (uint32_t i = 0; i < count && type != 2; ++i) {
    switch (type) {
      case 1:
      case 7:
        // # adds no prefix to zero, so 10 prints as 0xa but 0 as 00.
        add(i, "%s%#02x", unsigned(Element<uint8_t>(data, i)));
        break;
      case 6:
        add(i, "%s%d", int(Element<int8_t>(data, i)));
        break;
      case 3:
        add(i, "%s%u", unsigned(Element<uint16_t>(data, i)));
        break;
      case 8:
        add(i, "%s%d", int(Element<int16_t>(data, i)));
        break;
      case 4:
        add(i, "%s%lu", (unsigned long)Element<uint32_t>(data, i));
        break;
      case 9:
        add(i, "%s%ld", (long)Element<int32_t>(data, i));
        break;
      case 13:
        add(i, "%s%#04lx", (unsigned long)Element<uint32_t>(data, i));
        break;
      case 11:
        add(i, "%s%g", double(Element<float>(data, i)));
        break;
      case 12:
        add(i, "%s%g", Element<double>(data, i));
        break;
      case 16:
        add(i, "%s%llu", (unsigned long long)Element<uint64_t>(data, i));
        break;
      case 17:
        add(i, "%s%lld", (long long)Element<int64_t>(data, i));
        break;
      case 18:
        // The width counts the prefix: 8 prints as 0x000008, 0 as 00000000.
        add(i, "%s%#08llx", (unsigned long long)Element<uint64_t>(data, i));
        break;
      case 5:
      case 10:
        // Each element is two 32-bit halves, so i = 1 reads words 2 and 3.
        out += (i == 0 ? "" : " ") + RationalText(type == 10, Element<uint32_t>(data, 2 * i),
                                                  Element<uint32_t>(data, 2 * i + 1));
        break;
      default:
        return out;  // tiffdump prints no value of a type it does not know
    }
  }
  return out;
}

}  // namespace kemtest
