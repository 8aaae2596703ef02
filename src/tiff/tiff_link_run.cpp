// Link runs: new pages made in a row (by page close or the page copy) are
// chained to each other while the run is pending, and the one link write
// that puts them into the document's chain waits for the commit. The first
// page's close writes no link; each later page is linked from the page
// before it, which no reader can reach yet. A process stopped at any moment
// before the commit's write leaves the document's chain as it was; a commit
// that also replaces pages after the run first points the run's last page
// past them, so the same one write swaps them out.
//
// While a run is pending nothing else may change the chain: page close of
// any other changed page, move and delete are refused (ERR_ACCESS), since
// their writes would publish part of the run or lead around it.
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {
namespace {

// The page directory forgets every page from page `page` on, which is to
// be the page at offset `follower` (0: none); the walk finds the pages after
// it again in the file, as the file's chain has them now. Only shrinks.
void ForgetFrom(TiffDoc *doc, uint32_t page, uint64_t follower) {
  PageDirectoryForgetFrom(doc, page, follower);
  doc->chainEnded = 0;
}

int32_t Discard(TiffDoc *doc) {
  const LinkRun run = doc->run;
  doc->run = LinkRun{};
  if (run.count != 0) ForgetFrom(doc, run.first, TiffPageOffset(doc, run.first + run.count));
  return 0;
}

// Writes the run's links; on failure the run's pages stay out of the chain.
int32_t PublishRun(TiffDoc *doc, int32_t replaced) {
  const LinkRun &run = doc->run;
  if (replaced < 0 || (run.count == 0 && replaced != 0)) return ERR_OUT_OF_RANGE;
  if (run.count == 0) return 0;
  const uint32_t last = run.first + run.count - 1;
  const uint64_t after = uint64_t{last} + 1 + uint32_t(replaced); // the page the run leads to
  int32_t status = 0;
  if (replaced != 0) {
    status = TiffEnsureDirectory(doc, uint32_t(after > UINT32_MAX ? UINT32_MAX : after));
    if (status != 0 && status != ERR_OUT_OF_RANGE) return status;
    if (after - 1 > TiffKnownPages(doc)) return ERR_OUT_OF_RANGE;
    uint64_t field = 0;
    if (!TiffLinkFieldOfPage(doc, last, &field)) return ERR_SEEK;
    const uint64_t target = after <= TiffKnownPages(doc) ? TiffPageOffset(doc, uint32_t(after)) : 0;
    status = TiffClearEndLink(doc);
    if (status == 0) status = TiffWriteLink(doc, field, target);
    if (status != 0) return status;
  }
  const uint64_t before = TiffPageOffset(doc, last + 1);
  status = TiffFlushIfDurable(doc);
  if (status == 0) status = TiffWriteLink(doc, run.field, TiffPageOffset(doc, run.first));
  if (status != 0) TiffWriteLink(doc, run.field, before); // in case part of it landed
  return status;
}

// The commit ends the run either way: linked, or left out as by a discard.
int32_t Commit(TiffDoc *doc, int32_t replaced) {
  int32_t status = PublishRun(doc, replaced);
  if (status != 0) {
    Discard(doc);
    return status;
  }
  // The replaced pages leave the page directory; the walk finds the pages
  // after them again from the run's last link.
  if (replaced != 0) ForgetFrom(doc, doc->run.first + doc->run.count, 0);
  doc->run = LinkRun{};
  return TiffFlushIfDurable(doc);
}

} // namespace

bool TiffLinkRunPending(const TiffDoc *doc) { return doc->run.pending; }

int32_t TiffLinkRunAdmit(const TiffPage *page, bool *defer) {
  const LinkRun &run = page->doc->run;
  *defer = false;
  if (!run.pending) return 0;
  const bool newPage = (page->mode & kModeMask) == MODE_INSERT;
  if (!newPage) return ERR_ACCESS;
  if (run.count == 0) {
    *defer = true;
    return 0;
  }
  return uint32_t(page->index) == run.first + run.count ? 0 : ERR_ACCESS;
}

void TiffLinkRunAdded(TiffDoc *doc, uint32_t page, uint64_t field) {
  LinkRun &run = doc->run;
  if (!run.pending) return;
  if (run.count++ == 0) {
    run.first = page;
    run.field = field;
  }
}

int32_t TiffLinkRun(TiffDoc *doc, uint32_t action, int32_t replaced) {
  switch (action) {
    case KEMT_RUN_BEGIN:
      if (doc->run.pending || doc->readOnly || doc->file < 0) return ERR_ACCESS;
      doc->run = LinkRun{};
      doc->run.pending = true;
      doc->run.sourceEnd = doc->fileEnd;
      return 0;
    case KEMT_RUN_COMMIT:
      return doc->run.pending ? Commit(doc, replaced) : ERR_ACCESS;
    case KEMT_RUN_DISCARD:
      return doc->run.pending ? Discard(doc) : ERR_ACCESS;
    default:
      return ERR_OUT_OF_RANGE;
  }
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocLinkRun(KemTiffDoc handle, uint32_t action,
                                                            int32_t replaced) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(doc, __func__);
  if (doc->openPages.next != &doc->openPages) return TiffDocFailed(doc, ERR_ACCESS);
  int32_t status = TiffLinkRun(doc, action, replaced);
  return status != 0 ? TiffDocFailed(doc, status) : 0;
}
