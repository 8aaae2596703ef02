// Page close. Placeholder until directory writing exists: releases the record.
#include "tiff/tiff_internal.h"

namespace kem {

int32_t TiffPageClose(TiffPage *page) {
  TiffPageFree(page);
  return 0;
}

} // namespace kem
