// The TIFF driver's setup routine: it fills slots 0 to 20 of a driver
// function table. Slots 21 and 22 stay empty: the TIFF catalogue is reached
// through the exported catalogue functions. Kept apart from the TiffDoc code
// because it names every page function of the driver.
#include "tiff/tiff_internal.h"

namespace kem {

inline constexpr uint32_t kTiffDriverId = 55;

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
  return 0;
}

} // namespace kem

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetup(uint32_t *driverId, DriverFns *fns) {
  return kem::TiffSetup(driverId, fns);
}
