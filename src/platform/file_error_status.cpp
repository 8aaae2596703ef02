// From errno to the library's status codes. Each error number maps to the
// status of the Windows error of the same meaning; numbers without such a twin
// keep the caller's fallback.
#include <cerrno>

#include "platform/file_functions.h"

namespace kem {

int32_t ErrnoStatus(int errorNumber, int32_t fallback) {
  switch (errorNumber) {
    case EINVAL:     // invalid parameter
    case ENOSYS:     // invalid function
    case EOPNOTSUPP: // invalid function (ENOTSUP is the same number on Linux)
      return ERR_OUT_OF_RANGE;
    case ENOENT:  // file not found
    case ENOTDIR: // path not found
      return ERR_NOT_FOUND;
    case EMFILE:       // too many open files
    case ENFILE:       // too many open files in the system
    case ENOMEM:       // not enough memory
    case EPIPE:        // broken pipe
    case ENAMETOOLONG: // file name too long
      return ERR_FILE_SYSTEM;
    case EACCES: // access denied
    case EPERM:  // access denied
      return ERR_ACCESS;
    case EBADF: // invalid handle
      return ERR_BAD_HANDLE;
    case EDEADLK: // a lock conflict: lock violation
      return ERR_LOCKED;
    case ENOLCK: // no lock records left: sharing buffer exceeded
      return ERR_SHARING;
    default:
      return fallback;
  }
}

int32_t FileErrorStatus(int32_t fallback) { return ErrnoStatus(errno, fallback); }

} // namespace kem
