// TiffPage records: making, release, handle lookup, the tag slots, the
// neighbours a page to be written needs, reset and the tag list export.
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "tiff/page_codec.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {

TiffPage *TiffPageFromHandle(uint32_t handle) {
  return HandleGet<TiffPage>(handle, HandleKind::TiffPage);
}

int32_t TiffPageNew(TiffDoc *doc, TiffPage **out) {
  TiffPage *page = NewRecord<TiffPage>();
  if (page == nullptr) return ERR_NO_MEMORY;
  // A record that is in no list links to itself, so that releasing it
  // unlinks nothing.
  page->link.next = &page->link;
  page->link.prev = &page->link;
  page->doc = doc;
  int32_t status = ListCreate(&page->tags);
  if (status != 0) {
    page->tags = nullptr;
    TiffPageFree(page);
    return status;
  }
  ListHold(page->tags); // the page's own, released with the page
  page->handle = HandleAlloc(HandleKind::TiffPage, page);
  if (page->handle == 0) {
    TiffPageFree(page);
    return ERR_NO_MEMORY;
  }
  *out = page;
  return 0;
}

void TiffPageLinkFront(TiffPage *page) {
  PageLink *head = &page->doc->openPages;
  page->link.next = head->next;
  page->link.prev = head;
  head->next->prev = &page->link;
  head->next = &page->link;
}

void TiffPageFree(TiffPage *page) {
  if (page == nullptr) return;
  if (page->link.next != nullptr && page->link.next != &page->link) {
    page->link.prev->next = page->link.next;
    page->link.next->prev = page->link.prev;
  }
  RawFree(page->asRead.rawEntries);
  RawFree(page->asRead.highWords);
  RawFree(page->write.heldBlock);
  if (page->codec != nullptr) page->codec->ops->free(page->codec);
  if (page->tags != nullptr) ListDestroy(page->tags);
  HandleRelease(page->handle);
  DeleteRecord(page);
}

int32_t TiffPageInsertTag(TiffPage *page, Tag *tag) {
  int32_t status = ListInsert(page->tags, tag);
  // A tag the list did not take is still ours to release.
  if (status != 0 && tag != nullptr) TagFree(tag);
  return status;
}

// One pass over the list: page open, every strip of a read and page close
// ask for the slots, and fifteen separate finds cost a tenth of reading a
// small page.
PageTagSlots TiffPageFindSlots(const TiffPage *page) {
  const TagList *tags = page->tags;
  PageTagSlots slots;
  for (int32_t i = 0; i < ListSize(tags); ++i) {
    Tag *tag = ListAt(tags, i);
    switch (TagNumber(tag)) {
      case StripByteCounts:
        slots.stripByteCounts = tag;
        break;
      case StripOffsets:
        slots.stripOffsets = tag;
        break;
      case BitsPerSample:
        slots.bitsPerSample = tag;
        break;
      case SamplesPerPixel:
        slots.samplesPerPixel = tag;
        break;
      case Compression:
        slots.compression = tag;
        break;
      case ImageWidth:
        slots.imageWidth = tag;
        break;
      case ImageLength:
        slots.imageLength = tag;
        break;
      case RowsPerStrip:
        slots.rowsPerStrip = tag;
        break;
      case PhotometricInterpretation:
        slots.photometric = tag;
        break;
      case TileByteCounts:
        slots.tileByteCounts = tag;
        break;
      case TileOffsets:
        slots.tileOffsets = tag;
        break;
      case PlanarConfiguration:
        slots.planarConfig = tag;
        break;
      case FillOrder:
        slots.fillOrder = tag;
        break;
      case T4Options:
        slots.t4Options = tag;
        break;
      case T6Options:
        slots.t6Options = tag;
        break;
      default:
        break;
    }
  }
  return slots;
}

int32_t TiffPageLearnNeighbours(TiffPage *page) {
  TiffDoc *doc = page->doc;
  uint32_t needed = uint32_t(page->index) + ((page->mode & kModeMask) == MODE_INSERT ? 0 : 1);
  int32_t status = TiffEnsureDirectory(doc, needed);
  if (status < 0 && status != ERR_OUT_OF_RANGE) return status;
  // Past the last page (known pages plus one) means: after the last page.
  uint32_t limit = TiffKnownPages(doc) + 1;
  if (PageIsWriting(page) && uint32_t(page->index) > limit) page->index = int32_t(limit);
  return 0;
}

void TiffPageReset(TiffPage *page) {
  RawFree(page->write.heldBlock);
  page->write.heldBlock = nullptr;
  page->write.held = nullptr;
  page->write.heldBytes = 0;
  page->read.Restart();
  page->write.Restart();
  // A codec's stream starts over too, so that a page read again after a
  // reset delivers what a codec adds to the strips (a JPEG header, markers)
  // as before.
  if (page->codec != nullptr) page->codec->ops->restart(page->codec);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageReset(KemTiffPage handle) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(page->doc, __func__);
  TiffPageReset(page);
  return 0;
}

extern "C" KEMTIFFN_EXPORT KemtList KEMAPI KemTiffPageTags(KemTiffPage handle) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr || page->tags == nullptr) return 0;
  DocumentCheck check(page->doc, __func__);
  return ListHandle(page->tags);
}
