// The file functions every TiffDoc starts with: the platform's default
// functions, with the Open slot reading its base location from a tag.
#pragma once

#include <cstdint>

#include "kemtiffn.h"

namespace kem {

// The default Open: u3 is the handle of an ASCII tag whose string is the base
// location (BaseLocationTag); 0, a stale handle or a tag of another type means
// none. u1 and u2 are not used.
int32_t KEMAPI FileOpen(const char *name, uint32_t u1, uint32_t u2, uint32_t base, uint32_t mode);

// The default Create: u3 names the base location as for FileOpen; a URL
// name, or a name under a URL base, is refused (FileCreateAt).
int32_t KEMAPI FileCreateUnderBase(const char *name, uint32_t u1, uint32_t u2, uint32_t base,
                                   uint32_t attributes);

// The default table: stamp 2, the seven default functions and FileFlush.
IOFns DefaultIOFns();

} // namespace kem
