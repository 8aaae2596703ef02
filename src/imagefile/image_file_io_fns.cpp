// The host's file functions on an image-file handle: kept in the handle and
// handed to every driver that opens a document on it, or passed straight to
// the driver of the open document.
#include "imagefile/image_file.h"

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetIOFns(KemImageFile handle, const IOFns *fns) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr) return ERR_OUT_OF_RANGE;
  file->ioFns = *fns;
  file->ioFnsGiven = 1;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver == nullptr) return 0; // installed at the next open
  return CallSlot(driver->fns.SetIOFns, ERR_NOT_SUPPORTED, file->document, &file->ioFns);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFGetIOFns(KemImageFile handle, IOFns *fns) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr) return ERR_OUT_OF_RANGE;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver != nullptr) return CallSlot(driver->fns.GetIOFns, ERR_NOT_SUPPORTED, file->document, fns);
  if (file->ioFnsGiven == 0) return ERR_NO_DRIVER;
  *fns = file->ioFns;
  return 0;
}
