// Lossless page copy: the data the source page's offsets point at. Every
// offset element names a range (a strip with its byte count, a JPEG table
// with its size, ...); the ranges are sorted and those that overlap or touch
// are copied as one piece, so that each byte is copied once (a hostile page
// whose strips all name the whole file costs the file's size, not its square)
// and data that lies together stays together: an old-style JPEG stream whose
// tables lie inside its interchange header, or a header that runs on into
// the first strip, reads the same in the copy.
//
// Between two local files of the default file functions the bytes move
// inside the kernel (FileCopyFrom); elsewhere, and for what the kernel
// refuses, they pass through memory in pieces of up to 1 MiB.
#include <algorithm>

#include "platform/file_functions.h"
#include "tiff/tiff_page_copy.h"

namespace kem {

namespace {

// The pointer tags, with the tag that gives each element's length (0: the
// length follows from the data itself).
struct PointerKind {
  uint32_t number;
  uint32_t lengths;
};
constexpr uint32_t kFreeOffsets = 288, kFreeByteCounts = 289;
constexpr PointerKind kKinds[CopyPointers::kKinds] = {
    {StripOffsets, StripByteCounts},
    {TileOffsets, TileByteCounts},
    {kFreeOffsets, kFreeByteCounts},
    {JPEGInterchangeFormat, JPEGInterchangeFormatLength},
    {JPEGQTables, 0},
    {JPEGDCTables, 0},
    {JPEGACTables, 0},
};
constexpr uint32_t kInterchangeKind = 3, kQTablesKind = 4;
// A JPEGQTables element names 64 bytes of table (TIFF 6.0, section 22); a
// Huffman table element names 16 code counts and as many values as they sum to.
constexpr uint32_t kQTableBytes = 64, kCodeCounts = 16;

struct Range {
  uint64_t start;
  uint64_t length;
  uint64_t newStart;
  // A strip, tile or free range whose byte count is 0 or missing: no bytes
  // of it are copied and it points at offset 0, inside the header, where a
  // reader's repair of a missing count finds no data (the source may point
  // it anywhere: at bytes the copy never took, or past the end of the file).
  // A first strip where the JPEG interchange stream starts stays with it,
  // so that the copy reads the stream as its source does.
  bool empty;
};

const RawEntry *FindEntry(const RawEntry *entries, uint32_t count, uint32_t number) {
  const RawEntry *end = entries + count;
  const RawEntry *found = std::lower_bound(
      entries, end, number, [](const RawEntry &e, uint32_t n) { return e.number < n; });
  return found != end && found->number == number ? found : nullptr;
}

// The extent of a Huffman table: its 16 code counts and the values they count.
int32_t HuffmanTableLength(TiffDoc *src, uint64_t offset, uint64_t *length) {
  uint8_t counts[kCodeCounts];
  if (!RangeWithin(offset, kCodeCounts, CopySourceEnd(src)))
    return ERR_SHORT_READ;
  int32_t status = TiffSeekExact(src, offset);
  if (status == 0) status = TiffReadBytes(src, counts, kCodeCounts);
  if (status != 0) return status;
  *length = kCodeCounts;
  for (uint8_t count : counts) *length += count;
  return 0;
}

// Without JPEGInterchangeFormatLength the interchange stream runs up to the
// first strip or tile that lies after it (the tables and headers old writers
// put in front of the data), or nowhere when none does.
uint64_t InterchangeRunLength(const CopyPointers &pointers, uint64_t start) {
  uint64_t next = 0;
  for (uint32_t kind = 0; kind < 2; ++kind) {
    if (pointers.entry[kind] == nullptr) continue;
    for (uint32_t i = 0; i < pointers.entry[kind]->count; ++i) {
      uint64_t offset = pointers.offsets[kind][i];
      if (offset > start && (next == 0 || offset < next)) next = offset;
    }
  }
  return next == 0 ? 0 : next - start;
}

// The length of every element of one pointer kind, into ranges.
int32_t MeasureKind(TiffDoc *src, const RawEntry *entries, uint32_t count,
                    const CopyPointers &pointers, uint32_t kind, Range *ranges) {
  const RawEntry *entry = pointers.entry[kind];
  ScratchArray<uint64_t> lengths;
  uint32_t known = 0;
  if (kKinds[kind].lengths != 0) {
    const RawEntry *lengthEntry = FindEntry(entries, count, kKinds[kind].lengths);
    // Offsets without their byte counts name data of unknown extent.
    if (lengthEntry == nullptr && kind != kInterchangeKind) return ERR_NOT_SUPPORTED;
    if (lengthEntry != nullptr) {
      int32_t status = CopyReadElements(src, *lengthEntry, &lengths);
      if (status != 0) return status;
      known = lengthEntry->count;
    }
  }
  for (uint32_t i = 0; i < entry->count; ++i) {
    uint64_t offset = pointers.offsets[kind][i];
    uint64_t length = i < known ? lengths[i] : 0;
    if (kind == kInterchangeKind && known == 0) length = InterchangeRunLength(pointers, offset);
    if (kind == kQTablesKind) length = kQTableBytes;
    if (kind > kQTablesKind) {
      int32_t status = HuffmanTableLength(src, offset, &length);
      if (status != 0) return status;
    }
    bool empty = kind < kInterchangeKind && length == 0;
    if (empty && kind == 0 && i == 0 && pointers.entry[kInterchangeKind] != nullptr &&
        pointers.entry[kInterchangeKind]->count != 0)
      empty = pointers.offsets[kInterchangeKind][0] != offset;
    ranges[i] = {offset, length, 0, empty};
  }
  return 0;
}

// Image data passes through memory in pieces this large: a page of a few
// MiB then costs a few reads and writes rather than one per 64 KiB.
constexpr uint32_t kDataChunk = 1u << 20;

// Whether both documents move bytes through the default file functions,
// whose local files can copy between each other inside the kernel.
bool DefaultFilesOnBothSides(const TiffDoc *src, const TiffDoc *dst) {
  return src->ioFns.Read == FileRead && src->seek64 == FileSeek64 &&
         dst->ioFns.Write == FileWrite && dst->seek64 == FileSeek64;
}

// As much of the length bytes at from as the kernel copies to writer->pos:
// the count, 0 where it cannot, or a status. Pieces that fit the writer's
// chunk stay with reading and writing: a small strip mostly lies in the
// source's block already, so that its copy costs one write either way.
int64_t CopyInKernel(CopyWriter *writer, uint64_t from, uint64_t length) {
  TiffDoc *src = writer->src, *dst = writer->dst;
  if (length <= writer->buffer.size() || !DefaultFilesOnBothSides(src, dst)) return 0;
  int32_t status = TiffSeekExact(dst, writer->pos);
  if (status != 0) return status;
  int64_t copied = FileCopyFrom(dst->file, src->file, int64_t(from),
                                uint32_t(std::min<uint64_t>(length, UINT32_MAX)));
  // The file moved on without the document's cached position.
  dst->position = -1;
  if (copied > 0 && writer->pos + uint64_t(copied) > uint64_t(dst->fileEnd))
    dst->fileEnd = int64_t(writer->pos + uint64_t(copied));
  return copied;
}

// Image bytes from the source to the destination, placed as CopyBytes
// places a piece (*at: where they went): in the kernel where it can, the rest
// through memory.
int32_t CopyImageBytes(CopyWriter *writer, uint64_t from, uint64_t length, uint64_t *at) {
  if (length != 0 && (from > writer->srcEnd || length > writer->srcEnd - from)) return ERR_SHORT_READ;
  // A piece of no bytes takes the even place that this one starts at.
  int32_t status = CopyBytes(writer, from, 0, BYTE, at);
  if (status != 0) return status;
  if (writer->pos + length > TiffFileLimit(writer->dst)) return ERR_OUT_OF_RANGE;
  int64_t copied = CopyInKernel(writer, from, length);
  if (copied < 0) return int32_t(copied);
  uint64_t done = uint64_t(copied);
  writer->pos += done;
  // The writer's chunk serves when a larger one cannot be had.
  ScratchArray<uint8_t> large;
  uint8_t *buffer = writer->buffer.data();
  uint64_t chunk = writer->buffer.size();
  if (length - done > chunk && large.Allocate(std::min<uint64_t>(kDataChunk, length - done))) {
    buffer = large.data();
    chunk = large.size();
  }
  return CopyThrough(writer, buffer, uint32_t(chunk), from + done, length - done, BYTE);
}

// Copies the ranges sorted by start, merging those that overlap or touch,
// and gives each range its new start.
int32_t CopyRanges(CopyWriter *writer, Range *ranges, uint32_t count) {
  ScratchArray<uint32_t> order;
  if (!order.Allocate(count == 0 ? 1 : count)) return ERR_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.data(), order.data() + count, [ranges](uint32_t a, uint32_t b) {
    return ranges[a].start != ranges[b].start ? ranges[a].start < ranges[b].start : a < b;
  });
  for (uint32_t first = 0; first < count;) {
    uint64_t start = ranges[order[first]].start, end = start + ranges[order[first]].length;
    uint32_t last = first + 1;
    while (last < count && ranges[order[last]].start <= end) {
      end = std::max(end, ranges[order[last]].start + ranges[order[last]].length);
      ++last;
    }
    uint64_t at = 0;
    int32_t status = CopyImageBytes(writer, start, end - start, &at);
    if (status != 0) return status;
    for (uint32_t k = first; k < last; ++k) {
      Range &range = ranges[order[k]];
      range.newStart = range.empty ? 0 : at + (range.start - start);
    }
    first = last;
  }
  return 0;
}

}  // namespace

bool CopyIsPointerTag(uint32_t number, uint32_t *kind) {
  for (uint32_t k = 0; k < CopyPointers::kKinds; ++k) {
    if (kKinds[k].number == number) {
      *kind = k;
      return true;
    }
  }
  return false;
}

int32_t CopyPageData(CopyWriter *writer, const RawEntry *entries, uint32_t count,
                     CopyPointers *pointers) {
  TiffDoc *src = writer->src;
  uint64_t total = 0;
  for (uint32_t kind = 0; kind < CopyPointers::kKinds; ++kind) {
    pointers->entry[kind] = FindEntry(entries, count, kKinds[kind].number);
    if (pointers->entry[kind] == nullptr) continue;
    int32_t status = CopyReadElements(src, *pointers->entry[kind], &pointers->offsets[kind]);
    if (status != 0) return status;
    total += pointers->entry[kind]->count;
  }
  // Every element lay in the file (or in its entry): the total is bounded.
  ScratchArray<Range> ranges;
  if (!ranges.Allocate(total == 0 ? 1 : size_t(total))) return ERR_NO_MEMORY;
  uint64_t base = 0;
  for (uint32_t kind = 0; kind < CopyPointers::kKinds; ++kind) {
    if (pointers->entry[kind] == nullptr) continue;
    int32_t status = MeasureKind(src, entries, count, *pointers, kind, ranges.data() + base);
    if (status != 0) return status;
    base += pointers->entry[kind]->count;
  }
  int32_t status = CopyRanges(writer, ranges.data(), uint32_t(total));
  if (status != 0) return status;
  base = 0;
  for (uint32_t kind = 0; kind < CopyPointers::kKinds; ++kind) {
    if (pointers->entry[kind] == nullptr) continue;
    for (uint32_t i = 0; i < pointers->entry[kind]->count; ++i)
      pointers->offsets[kind][i] = ranges[base + i].newStart;
    base += pointers->entry[kind]->count;
  }
  return 0;
}

}  // namespace kem
