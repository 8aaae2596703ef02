// The byte-string form of tags and lists (KemtToStr, KemtFromStr).
// Internal interface.
#pragma once

#include <cstdint>

namespace kem {

// Writes the object named by handle into buffer; *length = bytes written.
int32_t ToByteString(uint32_t object, void *buffer, uint16_t size, uint16_t *length);

// Builds new objects from a byte string; *object = the handle of the top
// object (0 on failure, nothing left built), *length = bytes consumed.
int32_t FromByteString(const void *string, uint32_t *object, uint16_t *length);

// The most bytes one byte string can hold: every length in it is 16-bit.
inline constexpr uint32_t kByteStringLimit = 0xFFFF;

} // namespace kem
