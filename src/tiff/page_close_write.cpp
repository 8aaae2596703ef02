// Page close: the directory image in the file's byte order and the writes of
// the directory and of the out-of-line values that need writing.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/page_close.h"
#include "tiff/page_write.h"

namespace kem {

namespace {

// A directory field in the file's byte order.
void StoreInFileOrder16(uint8_t *at, uint16_t value, uint32_t swap) {
  TiffSwap16(swap, &value);
  StoreNative16(at, value);
}

void StoreInFileOrder32(uint8_t *at, uint32_t value, uint32_t swap) {
  TiffSwap32(swap, &value);
  StoreNative32(at, value);
}

void StoreInFileOrder64(uint8_t *at, uint64_t value, uint32_t swap) {
  TiffSwap64(swap, &value);
  __builtin_memcpy(at, &value, 8);
}

// The value of a tag as its file bytes (size of them, plus room for a pad
// byte); zeros where the tag holds fewer elements than it claims.
int32_t ValueBytes(const TiffDoc *doc, const CloseEntry &entry, uint8_t *out) {
  const ValueRecord &record = entry.tag->current;
  if (entry.count == 1 && record.type == entry.type && (record.flags & TAG_DEFERRED) == 0 &&
      entry.type >= BYTE && entry.type <= LONG && entry.type != ASCII) {
    // One element of a small integer type: it is the first value word.
    if (entry.type == BYTE) out[0] = uint8_t(record.value0);
    else if (entry.type == SHORT) StoreInFileOrder16(out, uint16_t(record.value0), doc->swap);
    else StoreInFileOrder32(out, record.value0, doc->swap);
    return 0;
  }
  if (entry.count != 0) {
    // Type 0 elements are single bytes; the value model hands them out as BYTE.
    uint32_t type = entry.type == NOTUSED ? uint32_t{BYTE} : entry.type;
    int32_t status = TagGetData(entry.tag, 0, type, entry.count, out);
    if (status != 0) return status;
  }
  SwapValueElements(doc->swap, entry.type, entry.count, out);
  return 0;
}

// A value left in the file that fits its entry (the offset is that of the
// old entry's value field): the bytes of the field as stored, whatever the type.
// A value of five to eight bytes (BigTIFF only) is read alone: it may be one
// a page copy appended at the end of the file.
int32_t ReadDeferredField(TiffDoc *doc, CloseEntry &entry) {
  if (entry.size == 0) return 0;
  const uint32_t bytes = entry.size > 4 ? uint32_t(entry.size) : TiffLayout(doc).valueSize;
  int32_t status = TiffSeekExact(doc, entry.offset);
  if (status == 0) status = TiffReadBytes(doc, entry.field, bytes);
  return status;
}

int32_t FillFields(const TiffPage *page, CloseDirectory *dir) {
  TiffDoc *doc = page->doc;
  for (uint32_t i = 0; i < dir->count; ++i) {
    CloseEntry &entry = dir->entries[i];
    __builtin_memset(entry.field, 0, sizeof entry.field);
    int32_t status = 0;
    if (entry.outOfLine) {
      if (doc->bigTiff) StoreInFileOrder64(entry.field, entry.offset, doc->swap);
      else StoreInFileOrder32(entry.field, uint32_t(entry.offset), doc->swap); // within the classic limit
    } else if (entry.asRead && entry.size > 4) {
      // A BigTIFF value of five to eight bytes, read from its old entry.
      status = ReadDeferredField(doc, entry);
    } else if (entry.asRead) {
      // The value field as stored: rawEntries holds values of types 0 to 5
      // element by element in host order, any other as stored.
      const uint8_t *raw = page->asRead.rawEntries + uint64_t{entry.rawPos} * kEntrySize;
      __builtin_memcpy(entry.field, raw + kEntryValueField, 4);
      if (entry.type < 6) SwapValueElements(doc->swap, entry.type, entry.count, entry.field);
    } else if (entry.deferred && page->verbatim && entry.size <= 4) {
      // A copied page's small value of a type the tag model cannot hold:
      // its four bytes came along in the tag, already in this file's order.
      __builtin_memcpy(entry.field, &entry.offset, 4);
    } else if (entry.deferred) {
      status = ReadDeferredField(doc, entry);
    } else {
      uint8_t value[8] = {};
      status = ValueBytes(doc, entry, value);
      __builtin_memcpy(entry.field, value, sizeof entry.field);
    }
    if (status != 0) return status;
  }
  return 0;
}

// The directory image with next as its next-directory offset, in the
// document's layout (BigTIFF: 8-byte count, count in entries, value field
// and next field), into the DirectorySize bytes at at: every one is written.
void BuildImageAt(const TiffPage *page, const CloseDirectory *dir, uint64_t next, uint8_t *at) {
  const uint32_t swap = page->doc->swap;
  const bool big = page->doc->bigTiff;
  const DirectoryLayout &layout = TiffLayout(page->doc);
  if (big) StoreInFileOrder64(at, dir->count, swap);
  else StoreInFileOrder16(at, uint16_t(dir->count), swap);
  at += layout.countSize;
  for (uint32_t i = 0; i < dir->count; ++i, at += layout.entrySize) {
    const CloseEntry &entry = dir->entries[i];
    StoreInFileOrder16(at, entry.number, swap);
    StoreInFileOrder16(at + kEntryTypeField, entry.type, swap);
    if (big) StoreInFileOrder64(at + kBigEntryCountField, entry.count, swap);
    else StoreInFileOrder32(at + kEntryCountField, entry.count, swap);
    __builtin_memcpy(at + layout.valueField, entry.field, layout.valueSize);
  }
  if (big) StoreInFileOrder64(at, next, swap);
  else StoreInFileOrder32(at, uint32_t(next), swap); // a classic file's offsets fit
}

// The directory image in memory of its own.
int32_t BuildImage(const TiffPage *page, const CloseDirectory *dir, uint64_t next,
                   ScratchArray<uint8_t> *image) {
  if (!image->Allocate(DirectorySize(TiffLayout(page->doc), dir->count))) return ERR_NO_MEMORY;
  BuildImageAt(page, dir, next, image->data());
  return 0;
}

// The values that need writing.
int32_t WriteValues(TiffPage *page, CloseDirectory *dir) {
  TiffDoc *doc = page->doc;
  for (uint32_t i = 0; i < dir->count; ++i) {
    const CloseEntry &entry = dir->entries[i];
    if (!entry.outOfLine || entry.deferred || !entry.write) continue;
    ScratchArray<uint8_t> bytes;
    if (!bytes.Allocate(entry.size + 1, true)) return ERR_NO_MEMORY;
    uint64_t length = entry.size;
    // An odd value gets its zero pad byte, where the room has it.
    if ((length & 1) != 0 && entry.offset + length + 1 <= dir->limit) length += 1;
    int32_t status = ValueBytes(doc, entry, bytes.data());
    if (status == 0)
      status = CloseGuardedWrite(doc, &dir->undo, entry.offset, bytes.data(), length);
    if (status != 0) return status;
  }
  return 0;
}

// Directory and values written together up to this many bytes; a larger
// image is written value by value rather than copied once more.
constexpr uint64_t kMostWrittenTogether = 64 * 1024;

// The end of the directory at dirPos with every value it writes behind it,
// pad bytes included as WriteValues writes them; 0 when a value lies before
// the directory's end or the whole passes kMostWrittenTogether.
uint64_t TogetherEnd(const CloseDirectory *dir, uint64_t dirSize) {
  const uint64_t dirEnd = dir->dirPos + dirSize;
  uint64_t end = dirEnd;
  for (uint32_t i = 0; i < dir->count; ++i) {
    const CloseEntry &entry = dir->entries[i];
    if (!entry.outOfLine || entry.deferred || !entry.write) continue;
    uint64_t length = entry.size;
    if ((length & 1) != 0 && entry.offset + length + 1 <= dir->limit) length += 1;
    if (entry.offset < dirEnd) return 0;
    end = std::max(end, entry.offset + length);
  }
  return end - dir->dirPos <= kMostWrittenTogether ? end : 0;
}

// The directory and its values in one write, where the bytes between them
// hold zeros already (past the end of the file, or a new page's own room),
// with the page's held first strip when it lies right behind them (its
// reserve between) or right in front (a pad byte between); *written false
// when they are written apart instead, and then nothing is written. Around a
// held strip with room enough in its buffer, directory and values are made
// there instead of in a copy.
int32_t WriteTogether(TiffPage *page, CloseDirectory *dir, uint64_t next, uint64_t dirSize,
                      bool *written) {
  TiffDoc *doc = page->doc;
  const PageWriteCursor &cursor = page->write;
  *written = false;
  const uint64_t end = TogetherEnd(dir, dirSize);
  if (end == 0) return 0;
  uint64_t start = dir->dirPos, last = end;
  if (cursor.held != nullptr) {
    const uint64_t heldEnd = uint64_t(cursor.heldAt) + cursor.heldBytes;
    const bool behind = cursor.heldAt >= end && cursor.heldAt - end <= kStripReserve + 1;
    const bool inFront = heldEnd <= dir->dirPos && dir->dirPos - heldEnd <= 1;
    if (!behind && !inFront) return 0;
    start = std::min<uint64_t>(start, cursor.heldAt);
    last = std::max(last, heldEnd);
  }
  const bool inPlace = cursor.held != nullptr && cursor.heldAt - start <= kHeldFront &&
                       last - cursor.heldAt <= kHeldRoom;
  ScratchArray<uint8_t> copy;
  uint8_t *bytes = nullptr;
  if (inPlace) {
    // Zeros around the strip, where directory and values do not fill them.
    bytes = cursor.held - (cursor.heldAt - start);
    __builtin_memset(bytes, 0, cursor.heldAt - start);
    __builtin_memset(cursor.held + cursor.heldBytes, 0, last - cursor.heldAt - cursor.heldBytes);
  } else if (copy.Allocate(last - start, true)) {
    bytes = copy.data();
  } else {
    return ERR_NO_MEMORY;
  }
  uint8_t *directory = bytes + (dir->dirPos - start);
  BuildImageAt(page, dir, next, directory);
  for (uint32_t i = 0; i < dir->count; ++i) {
    const CloseEntry &entry = dir->entries[i];
    if (!entry.outOfLine || entry.deferred || !entry.write) continue;
    int32_t status = ValueBytes(doc, entry, directory + (entry.offset - dir->dirPos));
    if (status != 0) return status;
  }
  if (cursor.held != nullptr && !inPlace)
    __builtin_memcpy(bytes + (cursor.heldAt - start), cursor.held, cursor.heldBytes);
  *written = true;
  return CloseGuardedWrite(doc, &dir->undo, start, bytes, last - start);
}

// A read page's directory rewritten where it lies: readers follow it as soon
// as it is written, so durable mode flushes its values first.
bool InChain(const TiffPage *page, const CloseDirectory *dir) {
  return !PageIsWriting(page) && TiffPageOffset(page->doc, uint32_t(page->index)) == dir->dirPos;
}

}  // namespace

int32_t CloseWriteDirectory(TiffPage *page, CloseDirectory *dir, uint64_t next) {
  TiffDoc *doc = page->doc;
  // Values that stay in the file are read before anything is written: a
  // small one lies in the old directory, which the new one may overwrite.
  int32_t status = FillFields(page, dir);
  if (status != 0) return status;
  uint64_t dirSize = DirectorySize(TiffLayout(doc), dir->count);
  bool together = false;
  if (dir->atFileEnd || PageIsWriting(page))
    status = WriteTogether(page, dir, next, dirSize, &together);
  // Written apart: the image is made before anything is written.
  ScratchArray<uint8_t> image;
  if (status == 0 && !together) status = BuildImage(page, dir, next, &image);
  // Held data that could not go with the directory goes first: data before
  // directory, as ever.
  if (status == 0 && !together && PageIsWriting(page)) status = TiffPageWriteHeld(page);
  if (status != 0 || together) {
    // Nothing else to write.
  } else if (dir->atFileEnd) {
    // Appended: the file grows in order, directory first, then every value.
    status = CloseGuardedWrite(doc, &dir->undo, dir->dirPos, image.data(), dirSize);
    if (status == 0) status = WriteValues(page, dir);
  } else {
    // Over bytes of the page, where readers may already follow the old
    // directory: first the values, which placement keeps clear of every
    // byte the old directory uses, then the new directory with its next
    // field in one write. Every step keeps the file a chain: the old
    // directory until that write, the new one from then on.
    status = WriteValues(page, dir);
    if (status == 0 && InChain(page, dir)) status = TiffFlushIfDurable(doc);
    if (status == 0)
      status = CloseGuardedWrite(doc, &dir->undo, dir->dirPos, image.data(), dirSize);
  }
  if (doc->position > doc->fileEnd) doc->fileEnd = doc->position;
  if (dir->valueEnd <= uint64_t(INT64_MAX) && int64_t(dir->valueEnd) > doc->fileEnd && status == 0)
    doc->fileEnd = int64_t(dir->valueEnd);
  return status;
}

}  // namespace kem
