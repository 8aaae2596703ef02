// The kinds of open file behind the default file functions, each attached to
// a fresh record (file number made, no kind yet) by its open function, which
// sets record->ops and record->object. On failure nothing is attached and the
// caller releases the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_functions.h"

namespace kem {

// A local file over a POSIX descriptor (local_file.cpp). Both functions
// return 0, ERR_NO_MEMORY, or -1 with errno set (ENAMETOOLONG for a path
// that does not fit whole: a shortened path would name another file).
//
// Creates path with the attributes of FileCreate and opens it for reading and
// writing, or for reading only when it is made read-only.
int32_t LocalFileCreate(FileRecord *record, const char *path, uint32_t attributes);
// Opens path for reading; a write later reopens it with record->access.
int32_t LocalFileOpen(FileRecord *record, const char *path);

enum class UrlOpenOutcome {
  NotUrl, // neither the name nor the base is a URL, or the name is a file: URL:
          // a local path, opened as such
  Opened, // the URL file is attached
  Failed, // a URL that cannot be opened; whatever was opened is released
  NoMemory, // memory ran out; whatever was opened is released
};

// A URL file (url_file_ops.cpp): resolves name against base (baseLength
// characters, not terminated; may be empty) and opens the result when the
// name or the base is a URL; a URL that cannot be formed or opened is Failed,
// never a local path.
UrlOpenOutcome UrlTryOpen(FileRecord *record, const char *name, const char *base,
                          size_t baseLength);

} // namespace kem
