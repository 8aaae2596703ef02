// What each harness made by kemtiffn_add_fuzz_harness (CMakeLists.txt)
// provides: one run over an input, and the inputs its corpus starts from.
// replay_main.cpp runs both in every build; fuzz_entry.cpp hands the first to
// libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kemfuzz {

void RunOne(const uint8_t *data, size_t size);
std::vector<std::vector<uint8_t>> Seeds();

} // namespace kemfuzz
