#pragma once

#include <cstddef>
#include <cstdint>

namespace kemfuzz {
void RunTiffReadFuzz(const uint8_t *data, size_t size);
}
