#pragma once

#include <cstddef>
#include <cstdint>

#include "kemtiffn.h"

namespace kemfuzz {
void RunTiffReadFuzz(const uint8_t *data, size_t size);

// What the driver does with one open page, for other harnesses too: every
// tag's value read (deferred ones from the file), and the image data read to
// its end (at most 8 MiB).
void ReadTags(KemTiffPage page);
void ReadData(KemTiffPage page);
}
