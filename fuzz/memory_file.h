// A host file-function table over in-memory documents, so that a fuzz input
// reaches the TIFF driver without touching the disk. The fuzzed document is
// named "fuzz.tif"; creating another name makes a further, empty document (a
// few at most). Writes grow a document up to a cap, so that page close on
// hostile input cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kemtiffn.h"

namespace kemfuzz {

// Replaces "fuzz.tif", drops every other document and rewinds. The table
// below serves them.
void MemoryFileReset(const uint8_t *data, size_t size);
// The bytes of "fuzz.tif".
const std::vector<uint8_t> &MemoryFileBytes();
IOFns MemoryFileTable();

} // namespace kemfuzz
