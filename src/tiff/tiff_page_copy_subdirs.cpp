// Lossless page copy: the directories a page's pointer tags lead to (SubIFDs,
// Exif, GPS, Interoperability, any entry of type IFD), each read as a
// sub-page and written whole behind the destination's end as the page's own
// entries are (their data and values appended, offsets rebased, nested
// directories copied first), and the MakerNote check.
//
// Nothing is linked here: the new directories are reached only through the
// pointer tags of the page whose close links it, so a failure anywhere
// leaves bytes no directory names, as with any failed copy.
#include <algorithm>
#include <memory>

#include "tiff/page_close.h"
#include "tiff/tiff_page_copy.h"

namespace kem {

namespace {

struct PageFree {
  void operator()(TiffPage *page) const { TiffPageFree(page); }
};
using OwnedPage = std::unique_ptr<TiffPage, PageFree>;

// The directory at offset copied to the destination; *at is where it went.
// Its next field leads to the copy of the directory that follows it in the
// source when that is `follow` (copied to followCopy), and to nothing else.
int32_t CopyOneDirectory(CopyWriter *writer, TiffPage *from, uint32_t pointerTag, uint64_t offset,
                         uint64_t follow, uint64_t followCopy, CopyTree *tree, uint32_t *dropped,
                         uint64_t *at) {
  TiffDoc *dst = writer->dst;
  if (++tree->directories > kSubDirectoriesMax) return ERR_WRONG_FORMAT;
  TiffPage *page = nullptr;
  int32_t status = TiffSubPageOpen(from, pointerTag, offset, MODE_READ | MODE_RAW, &page);
  if (status != 0) return status;
  OwnedPage sub(page);
  // As with every byte the copy reads: the directory lies below the source's
  // end when the copy began, never in what it appended (the source may be
  // the destination).
  const uint32_t entries = sub->asRead.entryCount > 0 ? uint32_t(sub->asRead.entryCount) : 0;
  const DirectoryLayout &layout = TiffLayout(writer->src);
  if (NextDirectoryField(layout, offset, entries) + layout.linkSize > writer->srcEnd)
    return ERR_WRONG_FORMAT;
  if (writer->src->swap != dst->swap && CopyRefusedAcrossOrders(sub.get()))
    return ERR_NOT_SUPPORTED;
  status = TiffPageNew(dst, &page);
  if (status != 0) return status;
  // A page of the destination that is never opened nor linked: only its
  // directory is written, by the steps page close writes a copied page by.
  OwnedPage to(page);
  to->verbatim = true;
  to->mode = MODE_INSERT;
  to->index = 1;
  const int64_t before = std::max<int64_t>(dst->fileEnd, 0);
  status = CopyDirectoryEntries(sub.get(), to.get(), tree, dropped);
  CloseDirectory dir;
  if (status == 0) status = CloseSelectEntries(to.get(), &dir);
  if (status == 0) status = ClosePlaceDirectory(to.get(), &dir);
  const uint64_t next = follow != 0 && sub->sub.next == follow ? followCopy : 0;
  if (status == 0) status = CloseWriteDirectory(to.get(), &dir, next);
  if (status != 0) return status;
  *at = dir.dirPos;
  const uint64_t used = uint64_t(std::max<int64_t>(dst->fileEnd, 0) - before);
  if (used > tree->bytesLeft) return ERR_WRONG_FORMAT;
  tree->bytesLeft -= used;
  return 0;
}

// The pointer tag of the copy: the type of the source (an IFD8 becomes an
// IFD, as a classic file holds 4-byte offsets), the new offsets of the
// directories the source lists; IFD8 where one passes 32 bits (a BigTIFF
// destination past 4 GiB).
int32_t NewPointerTag(CopyWriter *writer, const RawEntry &raw, const uint64_t *offsets,
                      Tag **made) {
  bool wide = false;
  for (uint32_t i = 0; i < raw.count; ++i) wide = wide || offsets[i] > UINT32_MAX;
  const uint32_t type = wide ? IFD8 : raw.type == LONG ? LONG : kTypeIfd;
  Tag *tag = TagNew(raw.number, type, TAG_WRITE);
  if (tag == nullptr) return ERR_NO_MEMORY;
  *made = tag;
  if (raw.count == 0) return TagSetCount(tag, 0);
  if (type != kTypeIfd) return TagSetData(tag, 0, LONG8, raw.count, offsets);
  // IFD is not a type the tag model holds: carried as the entry's bytes
  // (in the destination's order) or as an appended value.
  ScratchArray<uint32_t> words;
  if (!words.Allocate(raw.count)) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < raw.count; ++i) {
    words[i] = uint32_t(offsets[i]);  // within 32 bits: checked above
    TiffSwap32(writer->dst->swap, &words[i]);
  }
  if (raw.count == 1) {
    TagSetDeferred(tag, words[0], 1);
    return 0;
  }
  uint64_t at = 0;
  int32_t status = CopyAppend(writer, reinterpret_cast<const uint8_t *>(words.data()),
                              uint64_t{raw.count} * 4, &at);
  if (status == 0) TagSetDeferred(tag, at, raw.count);
  return status;
}

}  // namespace

int32_t CopySubDirectories(CopyWriter *writer, TiffPage *from, const RawEntry &raw, CopyTree *tree,
                           uint32_t *dropped, Tag **made) {
  ScratchArray<uint64_t> offsets;
  uint32_t found = 0;
  int32_t status = TiffSubDirectoryOffsets(from, raw.number, -1, &offsets, &found);
  if (status != 0) return status;
  ScratchArray<uint64_t> copies;
  if (!copies.Allocate(found == 0 ? 1 : found)) return ERR_NO_MEMORY;
  // The last first, so that each directory's next field can name the copy
  // of the one it leads to.
  for (uint32_t i = found; i-- > 0 && status == 0;) {
    uint64_t follow = i + 1 < found ? offsets[i + 1] : 0;
    uint64_t followCopy = i + 1 < found ? copies[i + 1] : 0;
    status = CopyOneDirectory(writer, from, raw.number, offsets[i], follow, followCopy, tree,
                              dropped, &copies[i]);
  }
  // A directory whose values lie outside the file cannot be copied as it
  // is, any more than one that does itself.
  if (status == ERR_OUT_OF_RANGE || status == ERR_SHORT_READ) status = ERR_WRONG_FORMAT;
  // The page's own values go on behind what the directories took.
  writer->pos =
      std::max<uint64_t>(writer->pos, uint64_t(std::max<int64_t>(writer->dst->fileEnd, 0)));
  if (status != 0) return status;
  return NewPointerTag(writer, raw, copies.data(), made);
}

namespace {

// MakerNotes that carry their own header and count their offsets from their
// own start (or that of a TIFF header inside them): moved whole, they stay
// valid. Every other kind counts from the start of the file.
constexpr struct {
  const char *bytes;
  uint32_t length;
} kSelfContained[] = {
    {"Nikon\0\2", 7},    {"FUJIFILM", 8},     {"OLYMPUS\0", 8},
    {"OM SYSTEM\0", 10}, {"Apple iOS\0", 10}, {"Panasonic\0", 10},
};
constexpr uint32_t kSignatureMax = 10;

}  // namespace

int32_t CopyCheckMakerNote(CopyWriter *writer, const RawEntry &raw, const Tag *copied,
                           uint32_t *dropped) {
  if (StoredInEntry(raw.type, raw.count)) return 0;
  if (TagDeferredOffset(copied) == raw.offset && writer->src->swap == writer->dst->swap) return 0;
  uint8_t head[kSignatureMax] = {};
  uint32_t length = raw.count < kSignatureMax ? raw.count : kSignatureMax;
  int32_t status = TiffSeekExact(writer->src, raw.offset);
  if (status == 0) status = TiffReadBytes(writer->src, head, length);
  if (status != 0) return status;
  for (const auto &kind : kSelfContained)
    if (length >= kind.length && __builtin_memcmp(head, kind.bytes, kind.length) == 0) return 0;
  *dropped |= KEMT_DROPPED_MAKERNOTE;
  return 0;
}

}  // namespace kem
