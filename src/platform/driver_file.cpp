// The parts of loading a driver that are the same on every system: joining
// paths whole, finding a name in a directory without regard to case, and
// reading the library's name out of a driver file (driver_library.h).
#include "platform/driver_library.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "platform/directory_search.h"

namespace kem {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

bool JoinPath(char *out, size_t size, const char *directory, const char *name) {
  size_t directoryLength = std::strlen(directory);
  size_t nameLength = std::strlen(name);
  out[0] = '\0';
  if (directoryLength >= size || nameLength >= size - directoryLength) return false;
  std::memcpy(out, directory, directoryLength);
  std::memcpy(out + directoryLength, name, nameLength + 1);
  return true;
}

bool FindNameInDirectory(const char *directory, const char *name, char *out, size_t size) {
  char pattern[PATH_MAX];
  if (!JoinPath(pattern, sizeof pattern, directory, name)) return false;
  FindRecord record;
  bool found = false;
  char spelling[NAME_MAX + 1] = {};
  // The name is searched as a pattern and every match compared whole: a name
  // may itself hold '*' or '?'.
  for (int32_t status = FileFindFirst(pattern, 0, &record); status == 0;
       status = FileFindNext(&record)) {
    if (strcasecmp(record.name, name) != 0) continue;
    if (!found || std::strcmp(record.name, name) == 0) std::strcpy(spelling, record.name);
    found = true;
    if (std::strcmp(record.name, name) == 0) break;
  }
  if (record.directory != nullptr) FileFindClose(&record);
  return found && JoinPath(out, size, directory, spelling);
}

bool ParseDriverFile(const char *text, size_t length, char *library, size_t size) {
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t first = at;
    size_t last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    at = end + 1;
    if (first == last || text[first] == '#' || text[first] == ';') continue;
    size_t nameLength = last - first;
    if (nameLength >= size || nameLength > NAME_MAX) return false;
    if (std::memchr(text + first, '/', nameLength) != nullptr ||
        std::memchr(text + first, '\0', nameLength) != nullptr) {
      return false;
    }
    std::memcpy(library, text + first, nameLength);
    library[nameLength] = '\0';
    return std::strcmp(library, ".") != 0 && std::strcmp(library, "..") != 0;
  }
  return false;
}

}  // namespace kem
