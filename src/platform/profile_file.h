// Reading one string from a profile (INI) file, as the Windows profile
// functions do: "[section]" lines open sections, "key=value" lines give
// values, section and key names compare without regard to case, white space
// around names and values is dropped, and lines starting with ';' or '#' are
// comments.
#pragma once

#include <cstdint>

namespace kem {

// Copies the value of key in section of the profile file at path into buffer
// (size bytes, at least 1), cut to size - 1 characters and always
// zero-terminated. A missing file, section or key gives defaultText. Returns
// the number of characters copied.
uint32_t ProfileReadString(const char *path, const char *section, const char *key,
                           const char *defaultText, char *buffer, uint32_t size);

} // namespace kem
