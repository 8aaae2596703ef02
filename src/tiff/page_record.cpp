// TiffPage records: release and handle lookup.
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

TiffPage *TiffPageFromHandle(uint32_t handle) {
  return HandleGet<TiffPage>(handle, HandleKind::TiffPage);
}

void TiffPageFree(TiffPage *page) {
  if (page == nullptr) return;
  if (page->link.next != nullptr && page->link.next != &page->link) {
    page->link.prev->next = page->link.next;
    page->link.next->prev = page->link.prev;
  }
  RawFree(page->rawEntries);
  RawFree(page->dirBuffer);
  if (page->tags != nullptr) ListDestroy(page->tags);
  HandleRelease(page->handle);
  DeleteRecord(page);
}

} // namespace kem
