// Page close: the bytes of the file a close writes over, kept until the close
// is done so that a failing write (or link) can put them back, last first.
// Only bytes that were in the file before the close began are kept: what lies
// past that was appended by the close, and no directory of the chain leads
// there.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/page_close.h"

namespace kem {

struct CloseUndo::Saved {
  Saved *previous;
  uint64_t offset;
  uint32_t size;
  bool failed;  // the write over these bytes failed: part of it may have landed
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

namespace {

// Keeps the bytes at [offset, offset + size) that lie below the old end.
int32_t Keep(TiffDoc *doc, CloseUndo *undo, uint64_t offset, uint64_t size) {
  if (undo->keepBelow <= 0 || offset >= uint64_t(undo->keepBelow) || size == 0) return 0;
  uint64_t kept = std::min<uint64_t>(size, uint64_t(undo->keepBelow) - offset);
  auto *saved = static_cast<CloseUndo::Saved *>(RawAlloc(sizeof(CloseUndo::Saved) + kept, false));
  if (saved == nullptr) return ERR_NO_MEMORY;
  saved->offset = offset;
  saved->size = uint32_t(kept);
  saved->failed = false;
  int32_t status = TiffSeekExact(doc, offset);
  if (status == 0) status = TiffReadBytes(doc, saved->Bytes(), saved->size);
  if (status != 0) {
    RawFree(saved);
    return status;
  }
  saved->previous = undo->last;
  undo->last = saved;
  return 0;
}

}  // namespace

int32_t CloseGuardedWrite(TiffDoc *doc, CloseUndo *undo, uint64_t offset, const void *data,
                          uint64_t size) {
  CloseUndo::Saved *before = undo->last;
  int32_t status = Keep(doc, undo, offset, size);
  if (status != 0) return status;
  status = TiffSeekExact(doc, offset);
  if (status == 0) status = TiffWriteBytes(doc, data, uint32_t(size));
  if (status != 0 && undo->last != before) undo->last->failed = true;
  return status;
}

int32_t CloseUndoWrites(TiffDoc *doc, CloseUndo *undo, int32_t status) {
  for (CloseUndo::Saved *saved = undo->last; saved != nullptr; saved = saved->previous) {
    int32_t put = TiffSeekExact(doc, saved->offset);
    if (put == 0) put = TiffWriteBytes(doc, saved->Bytes(), saved->size);
    // The bytes of the write that failed are put back too, in case part of
    // it landed; only bytes known to be overwritten count when that fails
    // (a document opened for reading refuses every write).
    if (put != 0 && !saved->failed) status = ERR_NOT_RESTORED;
  }
  CloseUndoFree(undo);
  return status;
}

void CloseUndoFree(CloseUndo *undo) {
  while (CloseUndo::Saved *saved = undo->last) {
    undo->last = saved->previous;
    RawFree(saved);
  }
}

}  // namespace kem
