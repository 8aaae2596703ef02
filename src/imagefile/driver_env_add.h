// Adding drivers to an environment (KemIFEnvAdd): the steps that tests reach
// on their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kem {

// Splits a caller's text at its last '\', '/' or ':' (when that is not its
// first character) into the caller's directory (up to and including the
// separator; empty when there is none) and the pattern, and appends ".KMJ" to
// a pattern without a '.'. Both buffers hold PATH_MAX bytes. ERR_FILE_SYSTEM,
// both empty, when the directory and the pattern do not fit PATH_MAX together.
int32_t DriverTextSplit(const char *text, char *directory, char *pattern);

// Compares a loaded library with the library of the same file name in
// directory: negative when the copy in directory is newer (a higher version
// note, or with equal versions a later modification time), 0 when both are
// the same file, positive otherwise. A missing candidate counts as version
// 0, 0 with time 0.
int32_t LibraryCopyCompare(void *library, const char *directory);

}  // namespace kem
