// A host file-function table over one in-memory document, so that a fuzz input
// reaches the TIFF driver without touching the disk. Writes grow the document
// up to a cap, so that page close on hostile input cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kemtiffn.h"

namespace kemfuzz {

// Replaces the document and rewinds. The table below serves it.
void MemoryFileReset(const uint8_t *data, size_t size);
const std::vector<uint8_t> &MemoryFileBytes();
IOFns MemoryFileTable();

} // namespace kemfuzz
