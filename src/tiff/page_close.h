// The steps of page close, shared by its files:
//   page_close.cpp            the sequence, the linking into the chain, the export
//   page_close_complete.cpp   open strip, completion of a new page, orientation,
//                             old-style JPEG tags
//   page_close_entries.cpp    which tags are written, their entries, the change test
//   page_close_placement.cpp  where the directory and its values go
//   page_close_write.cpp      the directory image and the value writes
//   page_close_undo.cpp       the old bytes a close writes over, put back on failure
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

// One entry of the directory being written; zero bytes are its empty state.
struct CloseEntry {
  Tag *tag;
  uint16_t number;
  uint16_t type;
  uint32_t count;
  uint64_t size;     // bytes of the value
  uint8_t field[8];  // the value field in file order once placed (4 bytes used in classic files)
  bool outOfLine;    // more than the value field holds: the field holds an offset
  bool deferred;     // the value stays in the file where it is
  bool inOld;        // the page's old directory has an entry of this number
  bool hasOld;       // ... which stored its value out of line
  uint64_t oldOffset;
  uint64_t oldSize;
  uint64_t offset;  // where the out-of-line value lies
  bool kept;        // at its old place
  bool write;       // its bytes are to be written at offset
  // Written as the entry rawPos of the directory read (KeepAsReadTag): type,
  // count and value field as stored; an out-of-line value stays (deferred).
  bool asRead;
  uint32_t rawPos;
};

// The bytes a close has written over, kept so that a failure leaves the
// file as it was (page_close_undo.cpp). Bytes at or past keepBelow (the end
// of the file before the close wrote; 0 keeps nothing) are not kept.
struct CloseUndo {
  struct Saved;
  Saved *last = nullptr;  // owned, newest first
  int64_t keepBelow = 0;
};

// Writes size bytes at offset after keeping the bytes they replace. 0 or a status.
int32_t CloseGuardedWrite(TiffDoc *doc, CloseUndo *undo, uint64_t offset, const void *data,
                          uint64_t size);
// Puts every kept range back, newest first, and forgets them; returns status,
// or ERR_NOT_RESTORED when a range could not be put back.
int32_t CloseUndoWrites(TiffDoc *doc, CloseUndo *undo, int32_t status);
void CloseUndoFree(CloseUndo *undo);

struct CloseDirectory {
  ScratchArray<CloseEntry> entries;  // zero-filled, one to spare
  uint32_t count = 0;                // k, the entries written
  // The read page's raw entries by tag number, file order kept among equal
  // numbers (rawCount of them; 0 for a new page), for look-ups in
  // logarithmic time: a directory may hold tens of thousands of entries.
  ScratchArray<uint32_t> rawOrder;
  uint32_t rawCount = 0;
  uint64_t dirPos = 0;
  uint64_t valueEnd = 0;   // one past the last value placed after the directory
  uint64_t limit = 0;      // no write reaches this offset (pad bytes neither)
  bool atFileEnd = false;  // the directory goes to the end of the file
  CloseUndo undo;          // what the writes replaced
  ~CloseDirectory() { CloseUndoFree(&undo); }
};

// The strip offset a codec's completion changes (the old-style JPEG data
// behind its interchange header), learned before placement and applied after
// it (placement looks for the reserve in front of the strip as written).
struct CloseJpeg {
  bool apply = false;
  uint32_t strip = 0;
  uint32_t offset = 0;  // old-style JPEG data lies within 32 bits
};

// Steps before the change test: the open strip, the row size, the completion
// of a new page, the orientation mapped back and a codec's completion.
int32_t ClosePrepareTags(TiffPage *page, CloseJpeg *jpeg);
void CloseApplyJpegOffset(TiffPage *page, const CloseJpeg &jpeg);

// The entries to be written, in list order; 0 or a status.
int32_t CloseSelectEntries(TiffPage *page, CloseDirectory *dir);
// Whether the page needs its directory written at all.
bool ClosePageChanged(const TiffPage *page, const CloseDirectory *dir);
// Whether the host changed a read page: a tag meant for the file that is
// new, changed or gone since open (a new page always counts as changed).
bool CloseHostChanged(const TiffPage *page, const CloseDirectory *dir);
// A read page of a document opened without write access whose tags are the
// ones read, none changed (the tags meant for the file are the directory's
// entries, number for number): ClosePageChanged would say unchanged, known
// here in one pass without selecting the entries. False means: ask it.
bool CloseUnchangedReadOnly(const TiffPage *page);

// Chooses the directory position and places every out-of-line value; writes
// the alignment byte of a directory at the end of the file. 0 or a status.
int32_t ClosePlaceDirectory(TiffPage *page, CloseDirectory *dir);

// Builds the directory image with next as its next-directory offset and
// writes it and the values that need writing. 0 or a status.
int32_t CloseWriteDirectory(TiffPage *page, CloseDirectory *dir, uint64_t next);

}  // namespace kem
