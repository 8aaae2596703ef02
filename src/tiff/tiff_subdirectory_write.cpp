// Sub-directories written with a page: a sub-page opened below a page being
// written takes the host's tags (and, for an image such as a pyramid level,
// its strips) like a new page; its close writes its directory behind the end
// of the file without linking it, and appends its offset to the page's
// pointer tag. Only the page's close makes the pointer part of the file, in
// its one link write: a failure before it leaves every sub-directory written
// reached by nothing, as with any page that failed.
#include "tiff/page_close.h"
#include "tiff/page_write.h"
#include "tiff/tiff_doc_check.h"
#include "tiff/tiff_internal.h"

namespace kem {

namespace {

// Pointer tags whose directories hold no image: they are written as the
// host's tags stand, without the defaults and completion of an image page.
bool HoldsNoImage(uint32_t pointerTag) {
  return pointerTag == kTagExifIfd || pointerTag == kTagGpsIfd || pointerTag == kTagInteropIfd;
}

int32_t NewSubPage(TiffPage *page, uint32_t pointerTag, TiffPage **sub) {
  if (!PageIsWriting(page)) return ERR_ACCESS;
  // A directory entry's number has 16 bits; the library's own tags have more.
  if (pointerTag == 0 || pointerTag > 0xFFFF) return ERR_OUT_OF_RANGE;
  if (page->sub.depth >= kSubDirectoryDepthMax) return ERR_OUT_OF_RANGE;
  SubDirectoryOf below{};
  below.depth = page->sub.depth + 1;
  below.parent = page->handle;
  below.pointerTag = pointerTag;
  int32_t status =
      TiffPageOpenBelow(page->doc, page->index, MODE_INSERT, HoldsNoImage(pointerTag), below, sub);
  // The page cannot be completed as the host meant it: it is never linked.
  if (status != 0 && page->write.writeFailure == 0) page->write.writeFailure = status;
  return status;
}

// Appends offset to the page's pointer tag: one LONG more.
// One LONG8 once an offset passes 32 bits (BigTIFF only).
int32_t AppendPointer(TiffPage *page, uint32_t pointerTag, uint64_t offset) {
  Tag *tag = ListFind(page->tags, pointerTag);
  const uint32_t type = tag == nullptr ? 0 : TagType(tag);
  if (tag == nullptr || (type != LONG && type != SHORT && type != LONG8)) {
    Tag *made = TagNew(pointerTag, offset > UINT32_MAX ? LONG8 : LONG, TAG_WRITE);
    int32_t status = TiffPageInsertTag(page, made);
    if (status != 0) return status;
    return TagSetData(made, 0, LONG8, 1, &offset);
  }
  if (type == SHORT) return ERR_NOT_SUPPORTED;
  if (type == LONG && offset > UINT32_MAX) tag = TiffPageWidenTag(page, tag);
  if (tag == nullptr) return ERR_NO_MEMORY;
  return TagSetData(tag, TagCount(tag), LONG8, 1, &offset);
}

}  // namespace

int32_t TiffSubPageCloseWritten(TiffPage *page) {
  TiffPage *parent = TiffPageFromHandle(page->sub.parent);
  // Its page was closed first: nothing can lead to this directory any more.
  if (parent == nullptr || parent->doc != page->doc || !PageIsWriting(parent)) return ERR_ACCESS;
  CloseJpeg jpeg;
  int32_t status = page->write.writeFailure;
  if (status == 0 && !page->verbatim) status = ClosePrepareTags(page, &jpeg);
  CloseDirectory dir;
  if (status == 0) status = CloseSelectEntries(page, &dir);
  if (status == 0) status = ClosePlaceDirectory(page, &dir);
  if (status == 0) {
    CloseApplyJpegOffset(page, jpeg);
    status = CloseWriteDirectory(page, &dir, 0);
  }
  if (status == 0) status = AppendPointer(parent, page->sub.pointerTag, dir.dirPos);
  // The page would lack a directory the host gave it: like a page whose data
  // write failed, it can never be linked, and its close says why.
  if (status != 0 && parent->write.writeFailure == 0) parent->write.writeFailure = status;
  return status;
}

}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSubPageNew(KemTiffPage handle, KemTiffPage *outSub,
                                                            uint32_t pointerTag) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(page->doc, __func__);
  TiffPage *sub = nullptr;
  int32_t status = outSub == nullptr ? ERR_OUT_OF_RANGE : NewSubPage(page, pointerTag, &sub);
  if (status != 0) return TiffDocFailed(page->doc, status);
  *outSub = sub->handle;
  return 0;
}
