// A page's image data as the units KemTiffPageRead delivers between its 0
// results, for drivers that compare two documents, and an in-memory
// document opened through the TIFF driver (memory_file.h).
#pragma once

#include <cstdint>
#include <vector>

#include "kemtiffn.h"

namespace kemfuzz {

struct PageUnits {
  bool opened = false;
  bool countsShort = false; // a strip or tile without a byte count above 0
  bool complete = false;    // read to ERR_END_OF_DATA without a failure
  std::vector<std::vector<uint8_t>> units;
  bool operator==(const PageUnits &) const = default;
};

// Opens page index in mode and reads it to its end (16 MiB at most).
PageUnits ReadUnits(KemTiffDoc doc, int32_t index, uint32_t mode);

// A TiffDoc on the in-memory document name, open in openMode; 0 when it
// does not open.
KemTiffDoc OpenMemoryDocument(const char *name, uint32_t openMode);

} // namespace kemfuzz
