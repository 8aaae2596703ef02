// libFuzzer entry point of the byte-string driver.
#include "byte_string_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kemfuzz::RunByteStringFuzz(data, size);
  return 0;
}
