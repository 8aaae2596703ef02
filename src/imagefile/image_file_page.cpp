// Image-file pages: a page object wraps the driver's page handle and keeps
// the driver that opened it, so that its operations reach that driver even
// after the handle opened a document with another one.
#include "imagefile/image_file.h"
#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kem {
namespace {

void ReleasePage(ImageFilePage *page) {
  HandleRelease(page->handle);
  DeleteRecord(page);
}

// The driver of a page whose environment is still alive, or null.
DriverEntry *PageDriver(const ImageFilePage *page) {
  return LiveDriver(page->environment, page->driver);
}

// Resolves the page and its driver, then calls the slot that pick chooses,
// passing the driver's page handle first. A stale page answers stale, a page
// whose environment is gone answers gone, an empty slot answers empty.
template <typename Result, typename Pick, typename... Args>
Result ForwardToPage(KemImageFilePage handle, Result stale, Result gone, Result empty, Pick pick,
                     Args... args) {
  ImageFilePage *page = ImageFilePageFromHandle(handle);
  if (page == nullptr) return stale;
  DriverEntry *driver = PageDriver(page);
  if (driver == nullptr) return gone;
  return CallSlot(pick(driver->fns), empty, page->page, args...);
}

} // namespace

ImageFilePage *ImageFilePageFromHandle(uint32_t handle) {
  return HandleGet<ImageFilePage>(handle, HandleKind::ImageFilePage);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageOpen(KemImageFile handle, KemImageFilePage *out,
                                                        int32_t index, uint32_t mode) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (out == nullptr) return ERR_OUT_OF_RANGE;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver == nullptr) return ERR_NO_DRIVER;

  // Everything that can run out of memory comes before the driver is asked,
  // so that a driver's page is never opened only to be thrown away.
  ImageFilePage *page = NewRecord<ImageFilePage>();
  if (page == nullptr) return ERR_NO_MEMORY;
  page->handle = HandleAlloc(HandleKind::ImageFilePage, page);
  if (page->handle == 0) {
    ReleasePage(page);
    return ERR_NO_MEMORY;
  }
  KemHandle driverPage = 0;
  int32_t status =
      CallSlot(driver->fns.PageOpen, ERR_NOT_SUPPORTED, file->document, &driverPage, index, mode);
  if (status != 0) {
    ReleasePage(page);
    return status;
  }
  page->owner = file->handle;
  page->environment = file->environment;
  page->driver = driver;
  page->page = driverPage;
  *out = page->handle;
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageClose(KemImageFilePage handle) {
  ImageFilePage *page = ImageFilePageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DriverEntry *driver = PageDriver(page);
  int32_t status = driver == nullptr
                       ? ERR_NO_DRIVER
                       : CallSlot(driver->fns.PageClose, ERR_NOT_SUPPORTED, page->page);
  ReleasePage(page); // the driver's page is gone whatever it answered
  return status;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageReset(KemImageFilePage handle) {
  return ForwardToPage(handle, ERR_BAD_HANDLE, ERR_NO_DRIVER, ERR_NOT_SUPPORTED,
                       [](const DriverFns &fns) { return fns.PageReset; });
}

extern "C" KEMTIFFN_EXPORT KemtList KEMAPI KemIFPageTags(KemImageFilePage handle) {
  return ForwardToPage(handle, KemtList(0), KemtList(0), KemtList(0),
                       [](const DriverFns &fns) { return fns.PageTags; });
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageRead(KemImageFilePage handle, void *buffer,
                                                        int32_t length) {
  return ForwardToPage(handle, ERR_BAD_HANDLE, ERR_NO_DRIVER, ERR_NOT_SUPPORTED,
                       [](const DriverFns &fns) { return fns.PageRead; }, buffer, length);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageWrite(KemImageFilePage handle,
                                                         const void *buffer, int32_t length) {
  return ForwardToPage(handle, ERR_BAD_HANDLE, ERR_NO_DRIVER, ERR_NOT_SUPPORTED,
                       [](const DriverFns &fns) { return fns.PageWrite; }, buffer, length);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageGetData(KemImageFilePage handle, KemtTag tag,
                                                           uint32_t first, uint32_t type,
                                                           uint32_t count, void *buffer) {
  return ForwardToPage(handle, ERR_BAD_HANDLE, ERR_NO_DRIVER, ERR_NOT_SUPPORTED,
                       [](const DriverFns &fns) { return fns.PageGetData; }, tag, first, type,
                       count, buffer);
}
