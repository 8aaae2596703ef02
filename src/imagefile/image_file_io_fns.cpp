// The host's file functions on an image-file handle: kept in the handle and
// handed to every driver that opens a document on it, or passed straight to
// the driver of the open document. A table with 64-bit positions reaches
// this library's TIFF driver whole, through its exports; other drivers know
// only the 32-bit table of their SetIOFns slot.
#include "imagefile/image_file.h"

namespace kem {
namespace {

// Whether fns are the table of this library's TIFF driver, whose documents
// are KemTiffDoc handles.
bool IsOwnTiffDriver(const DriverFns &fns) {
  uint32_t id = 0;
  DriverFns own{};
  return KemIFSetup(&id, &own) == 0 && fns.SetIOFns == own.SetIOFns;
}

} // namespace

int32_t GiveIOFns(const ImageFileHandle *file, const DriverFns &fns, KemHandle document) {
  if (file->seek64 == nullptr) return CallSlot(fns.SetIOFns, ERR_NOT_SUPPORTED, document, &file->ioFns);
  if (IsOwnTiffDriver(fns)) {
    IOFns64 table{sizeof(IOFns64), file->ioFns, file->seek64};
    return KemTiffSetIOFns64(document, &table);
  }
  if (file->ioFns.Seek == nullptr) return ERR_NOT_SUPPORTED;
  return CallSlot(fns.SetIOFns, ERR_NOT_SUPPORTED, document, &file->ioFns);
}

} // namespace kem

using namespace kem;

namespace {

int32_t KeepIOFns(ImageFileHandle *file, const IOFns &fns, KemFileSeek64Fn seek64) {
  file->ioFns = fns;
  file->seek64 = seek64;
  file->ioFnsGiven = 1;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver == nullptr) return 0; // installed at the next open
  return GiveIOFns(file, driver->fns, file->document);
}

} // namespace

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetIOFns(KemImageFile handle, const IOFns *fns) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr) return ERR_OUT_OF_RANGE;
  return KeepIOFns(file, *fns, nullptr);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetIOFns64(KemImageFile handle, const IOFns64 *fns) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr || fns->size < sizeof(IOFns64)) return ERR_OUT_OF_RANGE;
  return KeepIOFns(file, fns->fns, fns->Seek64);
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

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFGetIOFns64(KemImageFile handle, IOFns64 *fns) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (fns == nullptr) return ERR_OUT_OF_RANGE;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver != nullptr && IsOwnTiffDriver(driver->fns)) return KemTiffGetIOFns64(file->document, fns);
  IOFns table{};
  int32_t status = KemIFGetIOFns(handle, &table);
  if (status != 0) return status;
  *fns = IOFns64{sizeof(IOFns64), table, driver != nullptr ? nullptr : file->seek64};
  return 0;
}
