// Standalone JPEG reading of JPEG pages (Compression 7), a codec attached to
// pages opened with MODE_JPEG_STANDALONE (jpeg_standalone.cpp).
#pragma once

#include <cstdint>

namespace kem {

struct TiffPage;

inline constexpr uint32_t kJpeg = 7;

// Attaches the codec to a page opened for reading with MODE_JPEG_STANDALONE
// that has none; any other page is left alone. 0 or ERR_NO_MEMORY.
int32_t JpegStandaloneAttach(TiffPage *page);

}  // namespace kem
