// Reading one string from an INI profile file: sections and keys compared
// without regard to case, as the Windows profile functions do (profile_file.h).
#include "platform/profile_file.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kem {
namespace {

// Longest profile line considered; the rest of a longer line is skipped.
constexpr size_t kLineRoom = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims white space at both ends in place; returns the start.
char *Trim(char *text) {
  while (IsBlank(*text)) ++text;
  size_t length = std::strlen(text);
  while (length != 0 && IsBlank(text[length - 1])) text[--length] = '\0';
  return text;
}

uint32_t CopyOut(const char *text, char *buffer, uint32_t size) {
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

// Lines of a file read through a small fixed buffer (no heap: the profile is
// read while a TiffDoc is being made and must not fail for lack of memory).
struct LineReader {
  int fd = -1;
  char chunk[4096];
  size_t chunkLength = 0;
  size_t chunkPosition = 0;
  bool atEnd = false;

  bool NextChar(char *c) {
    if (chunkPosition == chunkLength) {
      if (atEnd) return false;
      ssize_t got;
      do got = read(fd, chunk, sizeof chunk);
      while (got < 0 && errno == EINTR);
      if (got <= 0) {
        atEnd = true;
        return false;
      }
      chunkLength = static_cast<size_t>(got);
      chunkPosition = 0;
    }
    *c = chunk[chunkPosition++];
    return true;
  }

  // One line into line (cut at kLineRoom - 1 characters); false at the end.
  bool ReadLine(char *line) {
    size_t length = 0;
    char c;
    bool any = false;
    while (NextChar(&c)) {
      any = true;
      if (c == '\n') break;
      if (length + 1 < kLineRoom) line[length++] = c;
    }
    line[length] = '\0';
    return any;
  }
};

} // namespace

uint32_t ProfileReadString(const char *path, const char *section, const char *key,
                           const char *defaultText, char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  LineReader reader;
  reader.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (reader.fd < 0) return CopyOut(defaultText, buffer, size);

  char line[kLineRoom];
  bool inSection = false;
  uint32_t copied = 0;
  bool found = false;
  while (!found && reader.ReadLine(line)) {
    char *text = Trim(line);
    if (*text == ';' || *text == '#' || *text == '\0') continue;
    if (*text == '[') {
      char *close = std::strchr(text, ']');
      if (close == nullptr) continue;
      *close = '\0';
      inSection = strcasecmp(Trim(text + 1), section) == 0;
      continue;
    }
    if (!inSection) continue;
    char *equals = std::strchr(text, '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    if (strcasecmp(Trim(text), key) != 0) continue;
    copied = CopyOut(Trim(equals + 1), buffer, size);
    found = true;
  }
  close(reader.fd);
  return found ? copied : CopyOut(defaultText, buffer, size);
}

} // namespace kem
