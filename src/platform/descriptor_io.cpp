// Whole transfers at an offset of a POSIX descriptor (descriptor_io.h).
#include "platform/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace kem {

int64_t DescriptorReadAt(int fd, uint8_t *buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, buffer + done, length - done, offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t DescriptorWriteAt(int fd, const uint8_t *data, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = pwrite(fd, data + done, length - done, offset + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -1;
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
}

int64_t DescriptorCopyAt(int in, int64_t inOffset, int out, int64_t outOffset, size_t length,
                         bool *refused) {
  size_t done = 0;
  while (done < length) {
    off64_t from = inOffset + static_cast<int64_t>(done);
    off64_t to = outOffset + static_cast<int64_t>(done);
    ssize_t moved = copy_file_range(in, &from, out, &to, length - done, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      // Refusals of the pair of files rather than failures of the copy: the
      // same bytes can still be moved by reading and writing.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF || errno == ETXTBSY || errno == EPERM) {
        *refused = true;
        break;
      }
      return -1;
    }
    if (moved == 0) break;
    done += static_cast<size_t>(moved);
  }
  return static_cast<int64_t>(done);
}

} // namespace kem
