#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kemfuzz {

// Runs one input of the write-path fuzz driver (layout in tiff_write_fuzz.cpp).
void RunTiffWriteFuzz(const uint8_t *data, size_t size);

// An input for it: a script of operations over the given starting file
// (empty: a new document made by the library).
std::vector<uint8_t> MakeTiffWriteInput(uint8_t flags, const std::vector<uint8_t> &script,
                                        const std::vector<uint8_t> &file);

// Scripts that reach every operation, for seeding a corpus.
std::vector<std::vector<uint8_t>> TiffWriteSeedScripts();

// Bits of the input's first byte.
inline constexpr uint8_t kStartFromFile = 1;  // the rest of the input is the file
inline constexpr uint8_t kBigEndian = 2;      // a new document is "MM"
inline constexpr uint8_t kBeforeData = 4;     // directory-before-data layout
inline constexpr uint8_t kPlexus = 8;         // a new document is Plexus TIFF
inline constexpr uint8_t kBigTiff = 16;       // a new document is BigTIFF

} // namespace kemfuzz
