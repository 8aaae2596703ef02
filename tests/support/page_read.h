// A page's data read back through KemTiffPageRead: the transcript of the
// calls, or the data split into strips (or tiles) at the boundary results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kemtiffn.h"

namespace kemtest {

// One KemTiffPageRead result: the count (or 0, -1) and the bytes delivered.
struct ReadCall {
  int32_t result;
  std::string bytes;
  bool operator==(const ReadCall &other) const {
    return result == other.result && bytes == other.bytes;
  }
};

// Calls KemTiffPageRead with chunk bytes until it returns -1 (included) or
// maxCalls calls were made.
std::vector<ReadCall> ReadTranscript(KemTiffPage page, int32_t chunk, size_t maxCalls = 100000);

// The page's data to its end, one string per strip (or tile), empty ones
// included; a tile boundary's two zero results count once.
std::vector<std::string> ReadUnits(KemTiffPage page, int32_t chunk = 1 << 16);

// Everything the page delivers, boundaries dropped.
std::string ReadStream(KemTiffPage page, int32_t chunk);

} // namespace kemtest
