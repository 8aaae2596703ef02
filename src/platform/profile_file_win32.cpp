// Reading one string from a profile file through the Windows profile
// functions (profile_file.h).
#include "platform/profile_file.h"

#include <windows.h>

namespace kem {

uint32_t ProfileReadString(const char *path, const char *section, const char *key,
                           const char *defaultText, char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  return GetPrivateProfileStringA(section, key, defaultText, buffer, size, path);
}

} // namespace kem
