// Whole transfers at an offset of a POSIX descriptor: pread, pwrite and
// copy_file_range continued after partial transfers and interruptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kem {

// Reads up to length bytes at offset; the count read (short only at the end
// of the file), or -1 with errno set.
int64_t DescriptorReadAt(int fd, uint8_t *buffer, size_t length, int64_t offset);

// Writes length bytes at offset; the count written (short when the file
// system stops taking bytes), or -1 with errno set.
int64_t DescriptorWriteAt(int fd, const uint8_t *data, size_t length, int64_t offset);

// Copies up to length bytes of in from inOffset to out at outOffset inside
// the kernel (copy_file_range). The count copied: short at the end of in, and
// short with *refused set when the kernel will not copy between these two
// descriptors (another file system, a kernel without the call, a kind of
// file it does not take), the caller then moving the rest itself; or -1 with
// errno set when the copy failed (EIO, ENOSPC...).
int64_t DescriptorCopyAt(int in, int64_t inOffset, int out, int64_t outOffset, size_t length,
                         bool *refused);

} // namespace kem
