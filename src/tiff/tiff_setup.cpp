// The TIFF driver's setup routine: it fills every slot of a driver function
// table, the catalogue slots 21 and 22 answered from the TIFF catalogue table
// through the exported catalogue queries, so that a host reaches the TIFF
// catalogue through the environment as it reaches any driver's. Kept apart
// from the TiffDoc code because it names every page function of the driver.
#include <cstdint>

#include "catalogue/tiff_catalogue.h"
#include "tiff/tiff_internal.h"

namespace kem {

inline constexpr uint32_t kTiffDriverId = 55;

int32_t KEMAPI TiffGetFormatCount(const FormatSelector *selector, uint32_t query, int16_t *count) {
  return GetFormatCountProcEx(selector, query, count, kTiffCatalogueRows, kTiffCatalogue);
}

int32_t KEMAPI TiffGetFormat(const FormatSelector *selector, uint32_t query, int32_t index,
                             char *name, uint32_t *value) {
  // The slot carries a 16-bit index widened; one outside that range is
  // answered as out of range, not cut to another index.
  if (index < INT16_MIN || index > INT16_MAX) index = -1;
  return GetFormatNameProcEx(selector, query, static_cast<int16_t>(index), name, value,
                             kTiffCatalogueRows, kTiffCatalogue, nullptr);
}

int32_t KEMAPI TiffSetup(uint32_t *driverId, DriverFns *fns) {
  if (driverId != nullptr) *driverId = kTiffDriverId;
  if (fns == nullptr) return 0;
  fns->New = KemTiffNew;
  fns->NewWithSettings = TiffNewWithSettings;
  fns->Free = KemTiffFree;
  fns->Error = KemTiffError;
  fns->DocOpen = KemTiffDocOpen;
  fns->DocClose = KemTiffDocClose;
  fns->DocTags = KemTiffDocTags;
  fns->DocPageCount = KemTiffDocPageCount;
  fns->DocPageCheck = KemTiffDocPageCheck;
  fns->DocPageMove = KemTiffDocPageMove;
  fns->DocPageDelete = KemTiffDocPageDelete;
  fns->PageOpen = KemTiffPageOpen;
  fns->PageReset = KemTiffPageReset;
  fns->PageClose = KemTiffPageClose;
  fns->PageTags = KemTiffPageTags;
  fns->PageRead = KemTiffPageRead;
  fns->PageWrite = KemTiffPageWrite;
  fns->PageGetData = KemTiffPageGetData;
  fns->GetName = TiffGetName;
  fns->SetIOFns = TiffSetIOFns;
  fns->GetIOFns = TiffGetIOFns;
  fns->GetFormatCount = TiffGetFormatCount;
  fns->GetFormat = TiffGetFormat;
  return 0;
}

}  // namespace kem

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetup(uint32_t *driverId, DriverFns *fns) {
  return kem::TiffSetup(driverId, fns);
}
