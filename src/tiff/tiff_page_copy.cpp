// Lossless page copy: page srcPage of one document becomes a new page of
// another (or of the same) document without decoding anything. The source
// page's directory entries are taken as the file holds them (the later of
// two entries with one tag number, as page open has it); the data their
// offsets name and every value stored outside an entry are appended to the
// destination, and a page opened there in verbatim mode gets one tag per
// entry, which page close writes and links as it writes any new page.
//
// Nothing is linked before page close's one link write: a failure anywhere
// before it leaves the destination's pages as they were (what was appended
// stays in the file, unreferenced, as with any failed page).
#include "tiff/tiff_page_copy.h"
#include "tiff/tiff_doc_check.h"

#include <memory>

namespace kem {

namespace {

static_assert(KEMT_DROPPED_SUBIFDS == 1 && KEMT_DROPPED_EXIF == 2 && KEMT_DROPPED_GPS == 4);
static_assert(KEMT_DROPPED_REPEATED == 16 && KEMT_DROPPED_MAKERNOTE == 32);

// The bit that reports a sub-directory pointer left out of the copy (its
// directories lie outside the file or loop), 0 for an entry that is none.
uint32_t DroppedBit(const RawEntry &raw) {
  switch (raw.number) {
    case kTagSubIfds:
      return KEMT_DROPPED_SUBIFDS;
    case kTagExifIfd:
      return KEMT_DROPPED_EXIF;
    case kTagGpsIfd:
      return KEMT_DROPPED_GPS;
    case kTagInteropIfd:
      return KEMT_DROPPED_OTHER_IFD;
    default:
      return raw.type == kTypeIfd || raw.type == IFD8 ? KEMT_DROPPED_OTHER_IFD : 0;
  }
}

// Private values stored as bytes whose inner layout follows the file's byte
// order, and is not public: copied unchanged into a file of the other order,
// their readers would take them apart wrongly. Photoshop's ImageSourceData
// (the layer data block). ImageJ's IJMetadata, whose layout is known, is
// converted instead (tiff_page_copy_imagej.cpp).
constexpr uint32_t kImageSourceData = 37724;
constexpr uint32_t kIJMetadataByteCounts = 50838, kIJMetadata = 50839;

// Image data of more than 8 bits per sample is stored in the file's byte
// order; passed unchanged into a file of the other order it would change.
bool DataDependsOnByteOrder(const TiffPage *from) {
  const Tag *bits = ListFind(from->tags, BitsPerSample);
  if (bits == nullptr) return false;
  if ((TagFlags(bits) & TAG_DEFERRED) != 0) return true;
  for (uint32_t i = 0; i < TagCount(bits); ++i) {
    uint32_t value = 0;
    if (TagLongAt(bits, i, &value) && value > 8) return true;
  }
  return false;
}

// IJMetadata brought into the destination's order when the orders differ:
// the source entry's value converted, appended in its place. Empty when the
// page has none or the orders agree.
struct ImageJValue {
  ScratchArray<uint8_t> bytes;
  bool present = false;
};

int32_t PrepareImageJ(const TiffPage *from, ImageJValue *value) {
  uint32_t entries = from->asRead.entryCount > 0 ? uint32_t(from->asRead.entryCount) : 0;
  RawEntry metadata{};
  for (uint32_t i = 0; i < entries; ++i) {
    RawEntry raw = TiffRawEntry(from->asRead, i);
    if (raw.number == kIJMetadata) metadata = raw;  // the later entry, as everywhere
  }
  if (metadata.number != kIJMetadata) return 0;
  value->present = true;
  return CopyImageJMetadata(from->doc, metadata, ListFind(from->tags, kIJMetadataByteCounts),
                            &value->bytes);
}

struct PageFree {
  void operator()(TiffPage *page) const { TiffPageFree(page); }
};
using OwnedPage = std::unique_ptr<TiffPage, PageFree>;

// The rebased offsets of a pointer tag, in its own type when they fit, as
// LONG8 when one passes 32 bits (a BigTIFF destination).
int32_t PointerTag(const RawEntry &raw, const ScratchArray<uint64_t> &offsets, Tag **made) {
  bool fitShort = raw.type == SHORT, fitLong = true;
  for (uint32_t i = 0; i < raw.count; ++i) {
    fitShort = fitShort && offsets[i] <= 0xFFFF;
    fitLong = fitLong && offsets[i] <= UINT32_MAX;
  }
  Tag *tag = TagNew(raw.number, fitShort ? SHORT : fitLong ? LONG : LONG8, TAG_WRITE);
  if (tag == nullptr) return ERR_NO_MEMORY;
  *made = tag;
  if (raw.count == 0) return TagSetCount(tag, 0);
  return TagSetData(tag, 0, LONG8, raw.count, offsets.data());
}

// Any other entry: a small value of the types the tag model holds is loaded
// as it is; every other value is carried as bytes, a small one inside the
// tag (verbatim pages) and a large one copied to the destination.
// A LONG8 value copied into a classic file, which has no 8-byte types: a
// LONG of the same numbers, or ERR_OUT_OF_RANGE when one does not fit. An
// SLONG8 value is not narrowed (ERR_NOT_SUPPORTED).
int32_t NarrowedTag(CopyWriter *writer, const RawEntry &raw, Tag **made) {
  if (raw.type != LONG8) return ERR_NOT_SUPPORTED;
  ScratchArray<uint64_t> values;
  int32_t status = CopyReadElements(writer->src, raw, &values);
  if (status != 0) return status;
  for (uint32_t i = 0; i < raw.count; ++i)
    if (values[i] > UINT32_MAX) return ERR_OUT_OF_RANGE;
  Tag *tag = TagNew(raw.number, LONG, TAG_WRITE);
  if (tag == nullptr) return ERR_NO_MEMORY;
  *made = tag;
  if (raw.count == 0) return TagSetCount(tag, 0);
  return TagSetData(tag, 0, LONG8, raw.count, values.data());
}

int32_t ValueTag(CopyWriter *writer, const RawEntry &raw, const ImageJValue &imagej, Tag **made) {
  if (IsEightByteInteger(raw.type) && !writer->dst->bigTiff) return NarrowedTag(writer, raw, made);
  Tag *tag = TagNew(raw.number, raw.type, TAG_WRITE);
  if (tag == nullptr) return ERR_NO_MEMORY;
  *made = tag;
  if (raw.number == kIJMetadata && imagej.present) {
    uint64_t at = 0;
    int32_t status = CopyAppend(writer, imagej.bytes.data(), imagej.bytes.size(), &at);
    if (status == 0) TagSetDeferred(tag, at, raw.count);
    return status;
  }
  if (StoredInEntry(raw.type, raw.count)) {
    if (raw.type <= RATIONAL) {
      // rawEntries hold such a value in host order, element by element.
      if (raw.count == 0) return TagSetCount(tag, 0);
      return TagSetData(tag, 0, raw.type, raw.count, &raw.field);
    }
    // Types above RATIONAL keep their bytes as the source stores them.
    uint8_t field[4];
    __builtin_memcpy(field, &raw.field, 4);
    SwapFieldElements(writer->src->swap != writer->dst->swap, raw.type, raw.count, field);
    uint32_t word;
    __builtin_memcpy(&word, field, 4);
    TagSetDeferred(tag, word, raw.count);
    return 0;
  }
  uint64_t size = StoredValueSize(raw.type, raw.count);
  uint64_t end = SaturatingEnd(raw.offset, size);
  // A type of unknown size whose field names no bytes of the file is no
  // offset: its four bytes are kept as they are.
  if (TiffFieldTypeSize(raw.type) == 0 && end > writer->srcEnd) {
    TagSetDeferred(tag, raw.offset, raw.count);
    return 0;
  }
  uint64_t at = 0;
  int32_t status = CopyBytes(writer, raw.offset, size, raw.type, &at);
  if (status == 0) TagSetDeferred(tag, at, raw.count);
  return status;
}

// The values outside their entries add up to no more than the source file
// unless entries share bytes, which only a hostile file does at scale.
bool ValuesFitTheFile(const RawEntry *entries, uint32_t count, const TiffDoc *src) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!StoredInEntry(entries[i].type, entries[i].count))
      total += StoredValueSize(entries[i].type, entries[i].count);
  return total <= CopySourceEnd(src);
}

int32_t CopyEntries(TiffPage *from, TiffPage *to, const ImageJValue &imagej, CopyTree *tree,
                    uint32_t *dropped) {
  DirectoryOrder kept;
  int32_t status = TiffPageKeptEntries(from, &kept);
  if (status != 0) return status;
  // Of entries that repeat a tag number the later one is the tag; the
  // others have no place in the copy.
  if (from->asRead.entryCount > 0 && kept.kept < uint32_t(from->asRead.entryCount))
    *dropped |= KEMT_DROPPED_REPEATED;
  ScratchArray<RawEntry> entries;
  if (!entries.Allocate(kept.kept == 0 ? 1 : kept.kept)) return ERR_NO_MEMORY;
  for (uint32_t k = 0; k < kept.kept; ++k)
    entries[k] = TiffRawEntry(from->asRead, kept.order[k]);
  if (!ValuesFitTheFile(entries.data(), kept.kept, from->doc)) return ERR_OUT_OF_RANGE;

  CopyWriter writer{from->doc, to->doc, 0, 0, {}};
  status = CopyWriterStart(&writer, to);
  if (writer.srcEnd > tree->srcEnd) writer.srcEnd = tree->srcEnd;
  CopyPointers pointers;
  if (status == 0) status = CopyPageData(&writer, entries.data(), kept.kept, &pointers);
  if (status == 0) status = ListReserve(to->tags, int32_t(kept.kept));
  for (uint32_t k = 0; k < kept.kept && status == 0; ++k) {
    const RawEntry &raw = entries[k];
    // The arrays that locate the data are rebased whatever their type (an
    // IFD8 StripOffsets too); only other entries can be sub-directories.
    uint32_t kind = 0;
    const bool pointer = CopyIsPointerTag(raw.number, &kind);
    uint32_t bit = pointer ? 0 : DroppedBit(raw);
    Tag *tag = nullptr;
    if (bit != 0) {
      // Sub-directories that lie outside the file or loop are left out.
      status = CopySubDirectories(&writer, from, raw, tree, dropped, &tag);
      if (status == ERR_WRONG_FORMAT || status == ERR_NO_TAG) {
        *dropped |= bit;
        status = 0;
        continue;
      }
    } else if (pointer) {
      status = PointerTag(raw, pointers.offsets[kind], &tag);
    } else {
      status = ValueTag(&writer, raw, imagej, &tag);
      if (status == 0 && raw.number == kMakerNote)
        status = CopyCheckMakerNote(&writer, raw, tag, dropped);
    }
    if (status == 0) status = ListAppendSorted(to->tags, tag);
    if (status != 0 && tag != nullptr) TagFree(tag);
  }
  return status;
}

}  // namespace

bool CopyRefusedAcrossOrders(const TiffPage *from) {
  return DataDependsOnByteOrder(from) || ListFind(from->tags, kImageSourceData) != nullptr;
}

int32_t CopyDirectoryEntries(TiffPage *from, TiffPage *to, CopyTree *tree, uint32_t *dropped) {
  return CopyEntries(from, to, ImageJValue{}, tree, dropped);
}

int32_t TiffPageCopy(TiffDoc *src, int32_t srcPage, TiffDoc *dst, int32_t dstPage, uint32_t mode,
                     uint32_t *dropped) {
  uint32_t bits = 0;
  if (dropped != nullptr) *dropped = 0;
  if (mode != MODE_INSERT && mode != MODE_REPLACE) return ERR_OUT_OF_RANGE;
  if (srcPage < 1 || dstPage < 1) return ERR_OUT_OF_RANGE;
  if (dst->readOnly) return ERR_ACCESS;
  TiffPage *page = nullptr;
  // MODE_RAW: the entries as the file has them, nothing corrected or added.
  int32_t status = TiffPageOpen(src, srcPage, MODE_READ | MODE_RAW, &page);
  if (status != 0) return status;
  // Released, never closed: closing a read page may normalize its directory.
  OwnedPage from(page);
  ImageJValue imagej;
  if (src->swap != dst->swap) {
    if (CopyRefusedAcrossOrders(from.get())) return ERR_NOT_SUPPORTED;
    status = PrepareImageJ(from.get(), &imagej);
    if (status != 0) return status;
  }
  status = TiffPageOpenVerbatim(dst, dstPage, mode, &page);
  if (status != 0) return status;
  OwnedPage to(page);
  CopyTree tree{};
  tree.srcEnd = CopySourceEnd(src);
  tree.bytesLeft = 2 * tree.srcEnd + kCopyTreeSlack;
  status = CopyEntries(from.get(), to.get(), imagej, &tree, &bits);
  if (status != 0) return status;
  status = TiffPageClose(to.release());
  if (status == 0 && dropped != nullptr) *dropped = bits;
  return status;
}

}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageCopy(KemTiffDoc srcHandle, int32_t srcPage,
                                                          KemTiffDoc dstHandle, int32_t dstPage,
                                                          uint32_t mode, uint32_t *dropped) {
  TiffDoc *src = TiffDocFromHandle(srcHandle);
  TiffDoc *dst = TiffDocFromHandle(dstHandle);
  if (dropped != nullptr) *dropped = 0;
  if (src == nullptr || dst == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck checkSource(src, __func__), checkDestination(dst, __func__);
  int32_t status = TiffPageCopy(src, srcPage, dst, dstPage, mode, dropped);
  if (status != 0) dst->lastStatus = status;
  return status;
}
