// The TIFF driver's format catalogue: two rows, "TIFF (*.TIF)" (FORMAT_TIFF)
// and "Plexus TIFF (*.TIF)" (FORMAT_PLEXUS_TIFF), with their image types and
// compressions. The driver answers its catalogue slots from it.
#pragma once

#include <cstdint>

#include "kemtiffn.h"

namespace kem {

inline constexpr int32_t kTiffCatalogueRows = 2;
extern const FormatRow kTiffCatalogue[kTiffCatalogueRows];

}  // namespace kem
