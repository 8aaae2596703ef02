// libFuzzer entry point.
#include "tiff_read_fuzz.h"

// Hands the input straight on; returning 0 is libFuzzer's normal result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kemfuzz::RunTiffReadFuzz(data, size);
  return 0;
}
