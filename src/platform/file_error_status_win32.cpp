// From the Win32 last error number to the library's status codes.
#include <windows.h>

#include "platform/file_functions.h"

namespace kem {

int32_t Win32ErrorStatus(uint32_t errorNumber, int32_t fallback) {
  switch (errorNumber) {
    case ERROR_INVALID_FUNCTION:  // 1
    case ERROR_INVALID_PARAMETER: // 87
      return ERR_OUT_OF_RANGE;
    case ERROR_FILE_NOT_FOUND: // 2
    case ERROR_PATH_NOT_FOUND: // 3
    case ERROR_NO_MORE_FILES:  // 18
      return ERR_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES: // 4
    case ERROR_NOT_ENOUGH_MEMORY:   // 8
    case ERROR_CURRENT_DIRECTORY:   // 16
    case ERROR_NOT_DOS_DISK:        // 26
    case ERROR_BROKEN_PIPE:         // 109
    case ERROR_FILENAME_EXCED_RANGE: // 206
    case ERROR_MORE_DATA:           // 234
      return ERR_FILE_SYSTEM;
    case ERROR_ACCESS_DENIED:  // 5
    case ERROR_INVALID_ACCESS: // 12
      return ERR_ACCESS;
    case ERROR_INVALID_HANDLE: // 6
      return ERR_BAD_HANDLE;
    case ERROR_LOCK_VIOLATION: // 33
      return ERR_LOCKED;
    case ERROR_SHARING_BUFFER_EXCEEDED: // 36
      return ERR_SHARING;
    default:
      // Also for 0: a call that failed without saying why is still a failure.
      return fallback;
  }
}

int32_t FileErrorStatus(int32_t fallback) {
  return Win32ErrorStatus(static_cast<uint32_t>(GetLastError()), fallback);
}

} // namespace kem
