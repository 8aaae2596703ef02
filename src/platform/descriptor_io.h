// Whole transfers at an offset of a POSIX descriptor: pread and pwrite
// continued after partial transfers and interruptions.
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

} // namespace kem
