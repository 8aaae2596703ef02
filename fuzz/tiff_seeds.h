// Small TIFF documents that start the corpora of the harnesses whose input is
// a document: both byte orders, several strips, tiles, directories before
// their data, a chain that loops, deferred and rational values, and BigTIFF.
#pragma once

#include <cstdint>
#include <vector>

namespace kemfuzz {

std::vector<std::vector<uint8_t>> TiffSeedDocuments();

} // namespace kemfuzz
