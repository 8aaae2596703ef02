// The document's file functions as the host sets and reads them: a 32-bit
// table through the driver table's slots, a table with 64-bit positions
// through KemTiffSetIOFns64. The document keeps the 32-bit part and the
// Seek64 apart; a null Seek64 makes TiffSeek use the 32-bit Seek.
#include "platform/file_functions.h"
#include "tiff/tiff_doc_check.h"
#include "tiff/tiff_internal.h"

namespace kem {

int32_t KEMAPI TiffSetIOFns(uint32_t handle, const IOFns *fns) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  if (doc == nullptr || fns == nullptr) return 0;
  doc->ioFns = *fns;
  // The default Seek works on the default file numbers, as FileSeek64 does:
  // a table that keeps it (a host that changed other slots of the defaults)
  // keeps the default's reach.
  doc->seek64 = fns->Seek == FileSeek ? FileSeek64 : nullptr;
  return 0;
}

int32_t KEMAPI TiffGetIOFns(uint32_t handle, IOFns *fns) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  if (doc != nullptr && fns != nullptr) *fns = doc->ioFns;
  return 0;
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSetIOFns64(KemTiffDoc handle, const IOFns64 *fns) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr || fns->size < sizeof(IOFns64)) return ERR_OUT_OF_RANGE;
  doc->ioFns = fns->fns;
  doc->seek64 = fns->Seek64;
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffGetIOFns64(KemTiffDoc handle, IOFns64 *fns) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr) return ERR_OUT_OF_RANGE;
  fns->size = sizeof(IOFns64);
  fns->fns = doc->ioFns;
  fns->Seek64 = doc->seek64;
  return 0;
}
