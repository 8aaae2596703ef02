// Page move and delete: runs of pages change place or leave the document by
// rewriting link fields (three or five for a move, in the order of
// tiff_move_plan.cpp, one for a delete); no directory, value or image byte
// moves, and nothing is taken out of the file.
//
// The order of work keeps the page directory and the file in agreement: the
// page numbers are checked, the link fields located and the scratch memory
// for the page directory's view taken first; then the file is rewritten; the page directory changes only
// once every link field was written. A failure while writing puts the link
// fields already written back to what they held (a move written halfway
// drops pages out of the chain), so the file and the page directory stay as
// they were; when putting one back fails too, the status says so
// (ERR_NOT_RESTORED). Nothing after the file writes can fail: the page
// directory's elements change in place and it only ever shrinks.
#include "platform/memory.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {
namespace {

// Where a link field lies and what it is to receive.
struct LinkField {
  uint64_t position = 0;
  uint64_t target = 0; // the directory offset it leads to now (0: none)
};

// The link field of page k and its current target; false when the field
// cannot be used (TiffLinkFieldOfPage).
bool LocateLink(const TiffDoc *doc, uint32_t k, LinkField *link) {
  link->target = k + 1 <= TiffKnownPages(doc) ? TiffPageOffset(doc, k + 1) : 0;
  return TiffLinkFieldOfPage(doc, k, &link->position);
}

// Durable mode, once the links are written and the page directory follows
// them: a failure says the new order may not survive a crash.
int32_t FlushAfterLinks(TiffDoc *doc) {
  int32_t status = TiffFlushIfDurable(doc);
  return status != 0 ? TiffDocFailed(doc, status) : 0;
}

// Pages open on the document would relink themselves by their old numbers
// when closed, and corrupt the chain.
bool HasOpenPages(const TiffDoc *doc) { return doc->openPages.next != &doc->openPages; }

// Walks to page (a 64-bit number clamped to the walk's range); 0 or a failure
// other than the end of the chain.
int32_t WalkTo(TiffDoc *doc, int64_t page) {
  int32_t status = TiffEnsureDirectory(doc, page > UINT32_MAX ? UINT32_MAX : uint32_t(page));
  return status == ERR_OUT_OF_RANGE ? 0 : status;
}

} // namespace

int32_t TiffPageMove(TiffDoc *doc, int32_t first, int32_t last, int32_t destination) {
  if (HasOpenPages(doc) || TiffLinkRunPending(doc)) return TiffDocFailed(doc, ERR_ACCESS);
  if (first < 1 || last < first || destination < 1) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  const int64_t F = first, L = last, B = destination;
  // The whole chain: the order of the writes may need the last page's link.
  int32_t status = WalkTo(doc, UINT32_MAX);
  if (status != 0) return TiffDocFailed(doc, status);
  const int64_t P = TiffKnownPages(doc);
  if (L > P || B > P + 1) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  if (B == L + 1) return 0; // the run is where it is asked to go
  if (B >= F && B <= L) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);

  MoveLinkWrite plan[kMoveLinkWritesMax];
  const uint32_t writes = TiffPlanMoveLinks(uint32_t(P), uint32_t(F), uint32_t(L), uint32_t(B), plan);
  // Where each write goes, what it writes and what the field held before it
  // (the last page's link as stored, which a hostile chain, or a move cut
  // short, may have pointing anywhere: put back as it was on failure, while
  // the moved chain ends in 0).
  LinkField endLink;
  uint64_t endValue = 0;
  if (!LocateLink(doc, uint32_t(P), &endLink)) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  status = TiffReadLink(doc, endLink.position, &endValue);
  if (status != 0) return TiffDocFailed(doc, status);
  auto offsetOf = [&](uint32_t page, uint64_t end) {
    return page > P ? end : TiffPageOffset(doc, page);
  };
  // The elements the move reorders, for the view.
  const uint32_t low = uint32_t(B < F ? B : F), high = uint32_t(B < F ? L + 1 : B);
  ScratchArray<uint32_t> view;
  if (!view.Allocate(high - low)) return TiffDocFailed(doc, ERR_NO_MEMORY);
  LinkField fields[kMoveLinkWritesMax];
  uint64_t before[kMoveLinkWritesMax];
  for (uint32_t i = 0; i < writes; ++i) {
    if (!LocateLink(doc, plan[i].page, &fields[i])) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
    fields[i].target = offsetOf(plan[i].target, 0);
    before[i] = offsetOf(plan[i].page + 1, endValue);
    for (uint32_t j = 0; j < i; ++j)
      if (plan[j].page == plan[i].page) before[i] = fields[j].target;
  }

  for (uint32_t i = 0; i < writes; ++i) {
    // Durable mode: each write on the disk before the next, so that a power
    // loss also stops at a prefix of them.
    status = TiffFlushIfDurable(doc);
    const bool attempted = status == 0;
    if (attempted) status = TiffWriteLink(doc, fields[i].position, fields[i].target);
    if (status == 0) continue;
    // The fields written so far get their old values back, last first, which
    // passes back through the same states; so does the one that failed, in
    // case part of it landed (its own failure to be put back is not counted:
    // a document opened for reading refuses every write).
    if (attempted) TiffWriteLink(doc, fields[i].position, before[i]);
    while (i-- > 0)
      if (TiffWriteLink(doc, fields[i].position, before[i]) != 0) status = ERR_NOT_RESTORED;
    return TiffDocFailed(doc, status);
  }

  // The pages passed over come after the run, or before it.
  PageDirectoryRotate(doc, low, uint32_t(B < F ? F : L + 1), high, view.data());
  return FlushAfterLinks(doc);
}

int32_t TiffPageDelete(TiffDoc *doc, int32_t first, int32_t last) {
  if (HasOpenPages(doc) || TiffLinkRunPending(doc)) return TiffDocFailed(doc, ERR_ACCESS);
  if (first < 1 || last < first) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  int32_t status = WalkTo(doc, int64_t(last) + 1);
  if (status != 0) return TiffDocFailed(doc, status);
  const uint32_t F = uint32_t(first), L = uint32_t(last);
  const uint32_t N = doc->directory.offsetCount;
  if (L >= N) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);

  LinkField link;
  if (!LocateLink(doc, F - 1, &link)) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  const uint64_t newTarget = L + 1 < N ? TiffPageOffset(doc, L + 1) : 0;
  // The elements after the run, for the view.
  ScratchArray<uint32_t> view;
  if (!view.Allocate(N - L - 1)) return TiffDocFailed(doc, ERR_NO_MEMORY);

  status = TiffClearEndLink(doc);
  if (status == 0) status = TiffFlushIfDurable(doc);
  if (status != 0) return TiffDocFailed(doc, status);
  status = TiffWriteLink(doc, link.position, newTarget);
  if (status != 0) {
    TiffWriteLink(doc, link.position, link.target);  // in case part of it landed
    return TiffDocFailed(doc, status);
  }

  // Every page after the run moves down, however many there are.
  PageDirectoryRemove(doc, F, L, view.data());
  return FlushAfterLinks(doc);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageMove(KemTiffDoc handle, int32_t first,
                                                             int32_t last, int32_t destination) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  return doc == nullptr ? ERR_BAD_HANDLE : TiffPageMove(doc, first, last, destination);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageDelete(KemTiffDoc handle, int32_t first,
                                                               int32_t last) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  return doc == nullptr ? ERR_BAD_HANDLE : TiffPageDelete(doc, first, last);
}
