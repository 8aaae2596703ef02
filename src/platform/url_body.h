// A whole document kept for a server that ignored byte ranges: it is fetched
// once and then served from memory, or, past kUrlBodyMemoryLimit, from an
// unlinked temporary file in $TMPDIR (else /tmp).
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

namespace kem {

inline constexpr size_t kUrlBodyMemoryLimit = size_t{8} << 20;

struct UrlBody {
  uint8_t *memory = nullptr; // the bytes while they fit in memory
  size_t capacity = 0;
  int64_t length = 0; // bytes held
  int fd = -1;        // the temporary file once they no longer fit
  int64_t limit = INT32_MAX; // the most bytes kept (the spool limit of the URL file)
};

// Appends bytes; false when memory or the disk runs out, or the document
// would pass the body's limit (at most 2^31 - 1 bytes, the most that 32-bit
// positions reach).
bool UrlBodyAppend(UrlBody *body, const uint8_t *bytes, size_t length);
// Up to length bytes at offset; the count (short only at the end), or -1.
int64_t UrlBodyRead(const UrlBody *body, int64_t offset, uint8_t *out, uint32_t length);
void UrlBodyRelease(UrlBody *body);

} // namespace kem
