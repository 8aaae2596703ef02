// Where FileOpenAt hands http, https and ftp names to the URL client, and
// where the other file functions reach it for URL files (FileRecord::url
// non-null). The base location arrives as a string: this layer knows no tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_functions.h"

namespace kem {

enum class UrlOpenOutcome {
  NotUrl, // neither the name nor the base is a URL, or the name is a file: URL:
          // a local path, opened as such
  Opened, // record->url holds the open URL
  Failed, // a URL that cannot be opened; whatever was opened is released
  NoMemory, // memory ran out; whatever was opened is released
};

// Resolves name against base (baseLength characters, not terminated; may be
// empty) and opens the result when the name or the base is a URL; a URL that
// cannot be formed or opened is Failed, never a local path.
UrlOpenOutcome UrlTryOpen(FileRecord *record, const char *name, const char *base,
                          size_t baseLength);
// Read and seek of a URL file; ERR_READ or ERR_SEEK when the client cannot
// do it.
int32_t UrlRead(FileRecord *record, void *buffer, uint32_t length);
int32_t UrlSeek(FileRecord *record, int32_t offset, int32_t origin);
// Releases the URL state of the record (nothing when it holds none).
void UrlRelease(FileRecord *record);

} // namespace kem
