#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kemfuzz {

// Runs one input of the byte-string fuzz driver (checks in byte_string_fuzz.cpp).
void RunByteStringFuzz(const uint8_t *data, size_t size);

// Byte strings the library writes for tags and lists of every type, nested
// ones included, for seeding a corpus.
std::vector<std::vector<uint8_t>> ByteStringSeeds();

} // namespace kemfuzz
