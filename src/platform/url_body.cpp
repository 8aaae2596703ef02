// The whole-document store of a URL file (url_body.h).
#include "platform/url_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/memory.h"

namespace kem {
namespace {

constexpr int64_t kLargestDocument = INT32_MAX;

// An anonymous file in the temporary directory: O_TMPFILE where the file
// system has it, else a named file unlinked at once.
int OpenTemporaryFile() {
  const char *directory = getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
  int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  char pattern[PATH_MAX];
  if (snprintf(pattern, sizeof pattern, "%s/kemtiffn-url-XXXXXX", directory) >=
      static_cast<int>(sizeof pattern)) {
    return -1;
  }
  fd = mkostemp(pattern, O_CLOEXEC);
  if (fd >= 0) unlink(pattern);
  return fd;
}

// Appends at the end of the body's file: the file holds nothing else.
bool WriteAll(int fd, const uint8_t *bytes, size_t length, int64_t end) {
  return DescriptorWriteAt(fd, bytes, length, end) == static_cast<int64_t>(length);
}

// Moves the bytes held in memory to a new temporary file.
bool SpillToFile(UrlBody *body) {
  int fd = OpenTemporaryFile();
  if (fd < 0) return false;
  if (!WriteAll(fd, body->memory, static_cast<size_t>(body->length), 0)) {
    close(fd);
    return false;
  }
  RawFree(body->memory);
  body->memory = nullptr;
  body->capacity = 0;
  body->fd = fd;
  return true;
}

bool GrowMemory(UrlBody *body, size_t needed) {
  size_t capacity = body->capacity == 0 ? 65536 : body->capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > kUrlBodyMemoryLimit) capacity = kUrlBodyMemoryLimit;
  void *grown = RawRealloc(body->memory, capacity);
  if (grown == nullptr) return false;
  body->memory = static_cast<uint8_t *>(grown);
  body->capacity = capacity;
  return true;
}

} // namespace

bool UrlBodyAppend(UrlBody *body, const uint8_t *bytes, size_t length) {
  int64_t limit = body->limit < kLargestDocument ? body->limit : kLargestDocument;
  if (static_cast<int64_t>(length) > limit - body->length) return false;
  size_t needed = static_cast<size_t>(body->length) + length;
  if (body->fd < 0 && needed > kUrlBodyMemoryLimit && !SpillToFile(body)) return false;
  if (body->fd >= 0) {
    if (!WriteAll(body->fd, bytes, length, body->length)) return false;
  } else {
    if (needed > body->capacity && !GrowMemory(body, needed)) return false;
    memcpy(body->memory + body->length, bytes, length);
  }
  body->length += static_cast<int64_t>(length);
  return true;
}

int64_t UrlBodyRead(const UrlBody *body, int64_t offset, uint8_t *out, uint32_t length) {
  if (offset >= body->length) return 0;
  int64_t available = body->length - offset;
  size_t wanted = available < length ? static_cast<size_t>(available) : length;
  if (body->fd < 0) {
    memcpy(out, body->memory + offset, wanted);
    return static_cast<int64_t>(wanted);
  }
  // The file was made whole: short means it failed.
  int64_t got = DescriptorReadAt(body->fd, out, wanted, offset);
  return got == static_cast<int64_t>(wanted) ? got : -1;
}

void UrlBodyRelease(UrlBody *body) {
  RawFree(body->memory);
  if (body->fd >= 0) close(body->fd);
  *body = UrlBody{};
}

} // namespace kem
