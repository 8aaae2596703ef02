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
  bool complete = false;    // read to ERR_END_OF_DATA without a failure
  std::vector<std::vector<uint8_t>> units;
  bool operator==(const PageUnits &) const = default;
};

// Opens page index in mode and reads it to its end (16 MiB at most).
PageUnits ReadUnits(KemTiffDoc doc, int32_t index, uint32_t mode);

// A TiffDoc on the in-memory document name, open in openMode; 0 when it
// does not open. keepAsRead sets KeepAsReadTag: closing a page read from a
// writable document then leaves its directory as it is (no normal-form
// rewrite, no corrections written back).
KemTiffDoc OpenMemoryDocument(const char *name, uint32_t openMode, bool keepAsRead = false);

} // namespace kemfuzz
