// The document operations that forward to one slot of the open document's
// driver, passing the driver's document handle first and returning the
// driver's answer unchanged; an empty slot answers ERR_NOT_SUPPORTED.
#include "imagefile/image_file.h"

namespace kem {
namespace {

// Resolves the handle and the open document's driver, then calls the slot
// that pick chooses from its table.
template <typename Pick, typename... Args>
int32_t ForwardToDocument(KemImageFile handle, Pick pick, Args... args) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver == nullptr) return ERR_NO_DRIVER;
  return CallSlot(pick(driver->fns), ERR_NOT_SUPPORTED, file->document, args...);
}

} // namespace
} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFError(KemImageFile handle) {
  return ForwardToDocument(handle, [](const DriverFns &fns) { return fns.Error; });
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageCount(KemImageFile handle) {
  return ForwardToDocument(handle, [](const DriverFns &fns) { return fns.DocPageCount; });
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageCheck(KemImageFile handle, int32_t page,
                                                            int32_t *endFlag) {
  return ForwardToDocument(handle, [](const DriverFns &fns) { return fns.DocPageCheck; }, page,
                           endFlag);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageMove(KemImageFile handle, int32_t first,
                                                           int32_t last, int32_t destination) {
  return ForwardToDocument(handle, [](const DriverFns &fns) { return fns.DocPageMove; }, first,
                           last, destination);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageDelete(KemImageFile handle, int32_t first,
                                                             int32_t last) {
  return ForwardToDocument(handle, [](const DriverFns &fns) { return fns.DocPageDelete; }, first,
                           last);
}
