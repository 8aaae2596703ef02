// Page move and delete: runs of pages change place or leave the document by
// rewriting link fields (three or five for a move, in the order of
// tiff_move_plan.cpp, one for a delete); no directory, value or image byte
// moves, and nothing is taken out of the file.
//
// The order of work keeps the page directory and the file in agreement: the
// page numbers are checked, the link fields located and the scratch memory
// taken first; then the file is rewritten; the page directory changes only
// once every link field was written. A failure while writing puts the link
// fields already written back to what they held (a move written halfway
// drops pages out of the chain), so the file and the page directory stay as
// they were; when putting one back fails too, the status says so
// (ERR_NOT_RESTORED). Nothing after the file writes can fail: elements are
// rewritten in place and a tag only ever shrinks.
#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {
namespace {

// Where a link field lies and what it is to receive.
struct LinkField {
  uint32_t position = 0;
  uint32_t target = 0; // the directory offset it leads to now (0: none)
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

// The value a link field holds in the file.
int32_t ReadLink(TiffDoc *doc, uint32_t position, uint32_t *value) {
  if (TiffSeekExact(doc, position) != 0) return ERR_SEEK;
  int32_t status = TiffReadBytes(doc, value, 4);
  if (status == 0) TiffSwap32(doc->swap, value);
  return status;
}

// Walks to page (a 64-bit number clamped to the walk's range); 0 or a failure
// other than the end of the chain.
int32_t WalkTo(TiffDoc *doc, int64_t page) {
  int32_t status = TiffEnsureDirectory(doc, page > UINT32_MAX ? UINT32_MAX : uint32_t(page));
  return status == ERR_OUT_OF_RANGE ? 0 : status;
}

// Scratch copies of page-directory elements, released on every path.
struct Scratch {
  ScratchArray<uint32_t> offsets;
  ScratchArray<uint16_t> counts;
  bool Allocate(uint32_t elements) {
    if (elements == 0) return true;
    return offsets.Allocate(elements) && counts.Allocate(elements);
  }
};

// Copies elements [first, first + n) of both tags into the scratch at `at`;
// entry counts only as far as the tag holds them.
void CopyOut(const TiffDoc *doc, uint32_t first, uint32_t n, Scratch &scratch, uint32_t at) {
  if (n == 0) return;
  TagGetData(doc->pageOffsets, first, LONG, n, scratch.offsets.data() + at);
  TagGetData(doc->pageEntryCounts, first, SHORT, n, scratch.counts.data() + at);
}

void CopyIn(TiffDoc *doc, uint32_t first, uint32_t n, const Scratch &scratch, uint32_t at) {
  if (n == 0) return;
  TagSetData(doc->pageOffsets, first, LONG, n, scratch.offsets.data() + at);
  TagSetData(doc->pageEntryCounts, first, SHORT, n, scratch.counts.data() + at);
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
  uint32_t endValue = 0;
  if (!LocateLink(doc, uint32_t(P), &endLink)) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  status = ReadLink(doc, endLink.position, &endValue);
  if (status != 0) return TiffDocFailed(doc, status);
  auto offsetOf = [&](uint32_t page, uint32_t end) {
    return page > P ? end : TiffPageOffset(doc, page);
  };
  LinkField fields[kMoveLinkWritesMax];
  uint32_t before[kMoveLinkWritesMax];
  for (uint32_t i = 0; i < writes; ++i) {
    if (!LocateLink(doc, plan[i].page, &fields[i])) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
    fields[i].target = offsetOf(plan[i].target, 0);
    before[i] = offsetOf(plan[i].page + 1, endValue);
    for (uint32_t j = 0; j < i; ++j)
      if (plan[j].page == plan[i].page) before[i] = fields[j].target;
  }

  const uint32_t n = uint32_t(L - F + 1);
  const uint32_t shift = uint32_t(B < F ? F - B : B - L - 1);
  Scratch scratch;
  if (!scratch.Allocate(n + shift)) return TiffDocFailed(doc, ERR_NO_MEMORY);
  CopyOut(doc, uint32_t(F), n, scratch, 0);
  CopyOut(doc, uint32_t(B < F ? B : L + 1), shift, scratch, n);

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

  if (B < F) { // the pages passed over come after the run
    CopyIn(doc, uint32_t(B) + n, shift, scratch, n);
    CopyIn(doc, uint32_t(B), n, scratch, 0);
  } else {
    CopyIn(doc, uint32_t(F), shift, scratch, n);
    CopyIn(doc, uint32_t(B) - n, n, scratch, 0);
  }
  // The same offsets in another order: the chain index holds them as they are.
  return FlushAfterLinks(doc);
}

int32_t TiffPageDelete(TiffDoc *doc, int32_t first, int32_t last) {
  if (HasOpenPages(doc) || TiffLinkRunPending(doc)) return TiffDocFailed(doc, ERR_ACCESS);
  if (first < 1 || last < first) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  int32_t status = WalkTo(doc, int64_t(last) + 1);
  if (status != 0) return TiffDocFailed(doc, status);
  const uint32_t F = uint32_t(first), L = uint32_t(last);
  const uint32_t N = TagCount(doc->pageOffsets);
  if (L >= N) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);

  LinkField link;
  if (!LocateLink(doc, F - 1, &link)) return TiffDocFailed(doc, ERR_OUT_OF_RANGE);
  const uint32_t newTarget = L + 1 < N ? TiffPageOffset(doc, L + 1) : 0;

  // Every page after the run moves down, however many there are.
  const uint32_t after = N - L - 1;
  const uint32_t countsHeld = TagCount(doc->pageEntryCounts);
  const uint32_t countsAfter = countsHeld > L + 1 ? countsHeld - L - 1 : 0;
  Scratch scratch;
  if (!scratch.Allocate(after)) return TiffDocFailed(doc, ERR_NO_MEMORY);
  if (after != 0) TagGetData(doc->pageOffsets, L + 1, LONG, after, scratch.offsets.data());
  if (countsAfter != 0)
    TagGetData(doc->pageEntryCounts, L + 1, SHORT, countsAfter, scratch.counts.data());

  status = TiffFlushIfDurable(doc);
  if (status != 0) return TiffDocFailed(doc, status);
  status = TiffWriteLink(doc, link.position, newTarget);
  if (status != 0) {
    TiffWriteLink(doc, link.position, link.target);  // in case part of it landed
    return TiffDocFailed(doc, status);
  }

  TiffChainIndexRemoving(doc, F, L);
  if (after != 0) TagSetData(doc->pageOffsets, F, LONG, after, scratch.offsets.data());
  if (countsAfter != 0)
    TagSetData(doc->pageEntryCounts, F, SHORT, countsAfter, scratch.counts.data());
  const uint32_t removed = L - F + 1;
  TagSetCount(doc->pageOffsets, N - removed);
  // Entry counts of the run's pages, and of those after it, as far as known.
  TagSetCount(doc->pageEntryCounts, countsHeld > L ? countsHeld - removed : F);
  return FlushAfterLinks(doc);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageMove(KemTiffDoc handle, int32_t first,
                                                             int32_t last, int32_t destination) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  return doc == nullptr ? ERR_BAD_HANDLE : TiffPageMove(doc, first, last, destination);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageDelete(KemTiffDoc handle, int32_t first,
                                                               int32_t last) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  return doc == nullptr ? ERR_BAD_HANDLE : TiffPageDelete(doc, first, last);
}
