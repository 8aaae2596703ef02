// libFuzzer entry point of the write-path driver.
#include "tiff_write_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kemfuzz::RunTiffWriteFuzz(data, size);
  return 0;
}
