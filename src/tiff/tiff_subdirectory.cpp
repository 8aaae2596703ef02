// Sub-directories opened as pages: the offsets a pointer tag leads to, the
// checks each passes before it is read, and the read-only page made of one.
// Everything read here is taken as hostile, as the page chain walk takes it:
// offsets are checked against the file's end in 64 bits, counts are capped
// before anything is allocated for them, and a directory met twice ends the
// search.
#include "tiff/tiff_subdirectory.h"

#include "tiff/tiff_doc_check.h"
#include "tiff/tiff_internal.h"

namespace kem {

namespace {

// Offsets met so far, for a test in constant time: open addressing over a
// table that doubles when half full (offset 0 never names a directory and
// marks a free slot).
class OffsetSet {
 public:
  // False when memory runs out.
  bool Add(uint64_t offset, bool *already) {
    *already = false;
    if ((used_ + 1) * 2 > slots_.size() && !Grow()) return false;
    size_t mask = slots_.size() - 1;
    for (size_t i = Hash(offset) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == offset) {
        *already = true;
        return true;
      }
      if (slots_[i] == 0) {
        slots_[i] = offset;
        ++used_;
        return true;
      }
    }
  }

 private:
  static size_t Hash(uint64_t offset) { return size_t(offset * 0x9E3779B97F4A7C15u >> 16); }
  bool Grow() {
    size_t size = slots_.size() == 0 ? 64 : slots_.size() * 2;
    ScratchArray<uint64_t> grown;
    if (!grown.Allocate(size, true)) return false;
    for (uint64_t offset : slots_) {
      if (offset == 0) continue;
      size_t k = Hash(offset) & (size - 1);
      while (grown[k] != 0) k = (k + 1) & (size - 1);
      grown[k] = offset;
    }
    // ScratchArray has no move: the grown table is copied into place.
    if (!slots_.Allocate(size)) return false;
    __builtin_memcpy(slots_.data(), grown.data(), size * sizeof(uint64_t));
    return true;
  }
  ScratchArray<uint64_t> slots_;
  size_t used_ = 0;
};

// A growing array of offsets.
int32_t Append(ScratchArray<uint64_t> *offsets, uint32_t *count, uint64_t offset) {
  if (*count == offsets->size()) {
    size_t size = offsets->size() < 16 ? 16 : offsets->size() * 2;
    ScratchArray<uint64_t> grown;
    if (!grown.Allocate(size)) return ERR_NO_MEMORY;
    if (*count != 0) __builtin_memcpy(grown.data(), offsets->data(), *count * sizeof(uint64_t));
    if (!offsets->Allocate(size)) return ERR_NO_MEMORY;
    __builtin_memcpy(offsets->data(), grown.data(), *count * sizeof(uint64_t));
  }
  (*offsets)[(*count)++] = offset;
  return 0;
}

uint32_t PointerElementSize(uint32_t type) {
  return type == LONG || type == kTypeIfd ? 4 : type == IFD8 ? 8 : 0;
}

// The page's own directory offset.
uint64_t OwnOffset(const TiffPage *page) {
  return page->sub.depth != 0 ? page->sub.offset : TiffPageOffset(page->doc, uint32_t(page->index));
}

// The entry of pointerTag as page open took it: the later of two with one
// number.
bool FindPointerEntry(const TiffPage *page, uint32_t pointerTag, RawEntry *found) {
  uint32_t n = page->asRead.entryCount > 0 ? uint32_t(page->asRead.entryCount) : 0;
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    RawEntry raw = TiffRawEntry(page->asRead, i);
    if (raw.number == pointerTag) {
      *found = raw;
      any = true;
    }
  }
  return any;
}

// The first `wanted` values of a pointer entry as offsets.
int32_t ReadPointerValues(TiffDoc *doc, const RawEntry &raw, uint32_t wanted,
                          ScratchArray<uint64_t> *values) {
  const uint32_t size = PointerElementSize(raw.type);
  if (!values->Allocate(wanted == 0 ? 1 : wanted)) return ERR_NO_MEMORY;
  if (uint64_t{size} * raw.count <= 4) {
    // One LONG or IFD in the entry: a LONG is in host order already, the
    // bytes of an IFD are as the file stores them.
    uint32_t value = raw.field;
    if (raw.type != LONG) TiffSwap32(doc->swap, &value);
    if (wanted != 0) (*values)[0] = value;
    return 0;
  }
  const uint64_t bytes = uint64_t{size} * wanted;
  if (!RangeWithin(raw.offset, bytes, uint64_t(doc->fileEnd > 0 ? doc->fileEnd : 0)))
    return ERR_WRONG_FORMAT;
  ScratchArray<uint8_t> data;
  if (!data.Allocate(bytes == 0 ? 1 : bytes)) return ERR_NO_MEMORY;
  int32_t status = TiffSeekExact(doc, raw.offset);
  if (status == 0 && bytes != 0) status = TiffReadBytes(doc, data.data(), uint32_t(bytes));
  if (status != 0) return status;
  for (uint32_t i = 0; i < wanted; ++i) {
    const uint8_t *at = data.data() + uint64_t{i} * size;
    uint32_t first = LoadNative32(at), second = size == 8 ? LoadNative32(at + 4) : 0;
    TiffSwap32(doc->swap, &first);
    TiffSwap32(doc->swap, &second);
    // Eight bytes in a swapped (big-endian) file hold the high word first.
    uint32_t low = size == 8 && doc->swap != 0 ? second : first;
    uint32_t high = size != 8 ? 0 : doc->swap != 0 ? first : second;
    (*values)[i] = low | uint64_t{high} << 32;
  }
  return 0;
}

// A directory at offset that lies wholly in the file; *next is its next
// field (0 for a directory whose negative count says nothing of it).
int32_t CheckDirectory(TiffDoc *doc, uint64_t offset, uint64_t *next) {
  *next = 0;
  if (!TiffDirectoryOffsetInRange(doc, offset)) return ERR_WRONG_FORMAT;
  int16_t n = 0;
  int32_t status = TiffReadEntryCount(doc, offset, &n);
  if (status != 0 || n < 0) return status;
  const DirectoryLayout &layout = TiffLayout(doc);
  uint64_t field = NextDirectoryField(layout, offset, uint32_t(n));
  if (field + layout.linkSize > uint64_t(doc->fileEnd)) return ERR_WRONG_FORMAT;
  return TiffReadLink(doc, field, next);
}

// Whether offset is a directory this search met already, one above the page
// (the page itself included) or one of the page chain.
int32_t SeenBefore(const TiffPage *page, OffsetSet *seen, uint64_t offset, bool *before) {
  *before = offset == OwnOffset(page);
  for (uint32_t d = 0; d < page->sub.depth && !*before; ++d) *before = page->sub.above[d] == offset;
  if (*before) return 0;
  int32_t status = TiffChainKnows(page->doc, offset, before);
  if (status != 0 || *before) return status;
  return seen->Add(offset, before) ? 0 : ERR_NO_MEMORY;
}

}  // namespace

int32_t TiffSubDirectoryOffsets(TiffPage *page, uint32_t pointerTag, int32_t index,
                                ScratchArray<uint64_t> *offsets, uint32_t *found) {
  TiffDoc *doc = page->doc;
  *found = 0;
  RawEntry raw{};
  if (!FindPointerEntry(page, pointerTag, &raw) || PointerElementSize(raw.type) == 0)
    return ERR_NO_TAG;
  if (raw.count > kSubDirectoriesMax) return ERR_WRONG_FORMAT;
  const uint32_t wanted =
      index < 0 ? raw.count : (uint32_t(index) < raw.count ? uint32_t(index) + 1 : raw.count);
  ScratchArray<uint64_t> values;
  int32_t status = ReadPointerValues(doc, raw, wanted, &values);
  if (status != 0) return status;
  OffsetSet seen;
  uint64_t next = 0;
  for (uint32_t i = 0; i < wanted; ++i) {
    bool before = false;
    status = SeenBefore(page, &seen, values[i], &before);
    if (status == 0 && before) status = ERR_WRONG_FORMAT;
    if (status == 0) status = CheckDirectory(doc, values[i], &next);
    if (status == 0) status = Append(offsets, found, values[i]);
    if (status != 0) return status;
  }
  // The chain behind the last value, as far as it leads to new directories.
  const uint32_t limit = index < 0 ? kSubDirectoriesMax : uint32_t(index) + 1;
  while (wanted == raw.count && raw.count != 0 && *found < limit) {
    bool before = false;
    if (!TiffDirectoryOffsetInRange(doc, next)) break;
    status = SeenBefore(page, &seen, next, &before);
    if (status != 0) return status;
    if (before) break;
    uint64_t offset = next;
    // A chain that leads out of the file ends there, as the page chain does.
    status = CheckDirectory(doc, offset, &next);
    if (status == ERR_WRONG_FORMAT) break;
    if (status == 0) status = Append(offsets, found, offset);
    if (status != 0) return status;
  }
  if (index >= 0 && uint32_t(index) >= *found) return ERR_OUT_OF_RANGE;
  return 0;
}

int32_t TiffSubPageLoad(TiffPage *page) {
  int16_t n = 0;
  int32_t status = TiffReadEntryCount(page->doc, page->sub.offset, &n);
  if (status != 0) return status;
  uint64_t next = 0;
  status = TiffPageLoadDirectoryAt(page, page->sub.offset, n, &next);
  page->sub.next = next;
  if (status != 0 || n < 0) return status;
  return TiffPageLoadEntries(page, page->sub.offset);
}

int32_t TiffSubPageOpen(TiffPage *page, uint32_t pointerTag, uint64_t offset, uint32_t mode,
                        TiffPage **sub) {
  if ((mode & kModeMask) != MODE_READ) return ERR_ACCESS;
  if (page->sub.depth >= kSubDirectoryDepthMax) return ERR_WRONG_FORMAT;
  SubDirectoryOf below = page->sub;
  below.above[below.depth++] = OwnOffset(page);
  below.offset = offset;
  // Exif, GPS and Interoperability directories hold no image: the defaults
  // of an image page have no place there.
  if (pointerTag == kTagExifIfd || pointerTag == kTagGpsIfd || pointerTag == kTagInteropIfd)
    mode |= MODE_RAW;
  int32_t status = TiffPageOpenBelow(page->doc, page->index, mode, false, below, sub);
  if (status == 0) (*sub)->sub.tagsLoaded = ListSize((*sub)->tags);
  return status;
}

int32_t TiffSubPageClose(TiffPage *page) {
  if (PageIsWriting(page)) return TiffSubPageCloseWritten(page);
  bool changed = ListSize(page->tags) != page->sub.tagsLoaded;
  for (int32_t i = 0; i < ListSize(page->tags) && !changed; ++i)
    changed = (TagFlags(ListAt(page->tags, i)) & TAG_CHANGED) != 0;
  return changed ? ERR_ACCESS : 0;
}

}  // namespace kem

using namespace kem;

namespace {

// The sub-directory offsets of an open page, for the exports.
int32_t Offsets(KemTiffPage handle, uint32_t pointerTag, int32_t index, TiffPage **page,
                ScratchArray<uint64_t> *offsets, uint32_t *found) {
  *page = TiffPageFromHandle(handle);
  if (*page == nullptr) return ERR_BAD_HANDLE;
  // A page being written has no directory read from the file yet.
  if (PageIsWriting(*page)) return ERR_ACCESS;
  return TiffSubDirectoryOffsets(*page, pointerTag, index, offsets, found);
}

}  // namespace

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSubPageCount(KemTiffPage handle,
                                                              uint32_t pointerTag, int32_t *count) {
  if (count != nullptr) *count = 0;
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(page->doc, __func__);
  ScratchArray<uint64_t> offsets;
  uint32_t found = 0;
  int32_t status = Offsets(handle, pointerTag, -1, &page, &offsets, &found);
  if (status == ERR_NO_TAG) status = 0;
  if (status != 0) return TiffDocFailed(page->doc, status);
  if (count != nullptr) *count = int32_t(found);
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSubPageOpen(KemTiffPage handle,
                                                             KemTiffPage *outSub,
                                                             uint32_t pointerTag, int32_t index,
                                                             uint32_t mode) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(page->doc, __func__);
  if (outSub == nullptr || index < 0) return TiffDocFailed(page->doc, ERR_OUT_OF_RANGE);
  ScratchArray<uint64_t> offsets;
  uint32_t found = 0;
  int32_t status = Offsets(handle, pointerTag, index, &page, &offsets, &found);
  TiffPage *sub = nullptr;
  if (status == 0) status = TiffSubPageOpen(page, pointerTag, offsets[uint32_t(index)], mode, &sub);
  if (status != 0) return TiffDocFailed(page->doc, status);
  *outSub = sub->handle;
  return 0;
}
