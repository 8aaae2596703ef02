// libFuzzer entry point of a harness (harness.h).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kemfuzz::RunOne(data, size);
  return 0;
}
