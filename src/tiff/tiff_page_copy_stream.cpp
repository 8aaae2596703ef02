// Lossless page copy: bytes streamed from the source document to the end of
// the destination a chunk at a time, and the SHORT, LONG or LONG8 elements of
// a source entry read as numbers.
//
// The source may be the destination itself: every piece read lies below the
// end of the file as it was when the copy began (srcEnd), and every piece
// written lies at or past that end, so no read ever meets bytes of the copy
// (a hostile range reaching past the old end cannot make the copy feed on
// itself).
#include <algorithm>

#include "tiff/tiff_page_copy.h"

namespace kem {

namespace {

// A multiple of every element size, so that a chunk boundary never splits one.
constexpr uint32_t kChunk = 64 * 1024;

int32_t Align(CopyWriter *writer) {
  if ((writer->pos & 1) == 0) return 0;
  static const uint8_t kZero = 0;
  int32_t status = TiffSeekExact(writer->dst, writer->pos);
  if (status == 0) status = TiffWriteBytes(writer->dst, &kZero, 1);
  if (status != 0) writer->dst->position = -1;
  writer->pos += 1;
  return status;
}

}  // namespace

uint64_t CopySourceEnd(const TiffDoc *src) {
  // A link run on the source holds the limit where the run began, so that
  // copies of a document into itself in one run never read each other.
  int64_t end = src->fileEnd;
  if (src->run.pending) end = std::min<int64_t>(end, src->run.sourceEnd);
  return uint64_t(std::max<int64_t>(end, 0));
}

int32_t CopyWriterStart(CopyWriter *writer, const TiffPage *to) {
  if (!writer->buffer.Allocate(kChunk)) return ERR_NO_MEMORY;
  writer->srcEnd = CopySourceEnd(writer->src);
  int64_t end = std::max<int64_t>(writer->dst->fileEnd, 0);
  writer->pos = std::max<uint64_t>(uint64_t(end), to->write.filePos);
  return 0;
}

int32_t CopyBytes(CopyWriter *writer, uint64_t from, uint64_t length, uint32_t type, uint64_t *at) {
  if (length != 0 && (from > writer->srcEnd || length > writer->srcEnd - from)) return ERR_SHORT_READ;
  if (writer->pos + 1 + length > TiffFileLimit(writer->dst)) return ERR_OUT_OF_RANGE;
  int32_t status = Align(writer);
  if (status != 0) return status;
  *at = writer->pos;
  return CopyThrough(writer, writer->buffer.data(), kChunk, from, length, type);
}

int32_t CopyThrough(CopyWriter *writer, uint8_t *buffer, uint32_t chunk, uint64_t from,
                    uint64_t length, uint32_t type) {
  TiffDoc *src = writer->src, *dst = writer->dst;
  const uint32_t swap = src->swap != dst->swap ? 1 : 0;
  for (uint64_t done = 0; done < length;) {
    uint32_t piece = uint32_t(std::min<uint64_t>(chunk, length - done));
    int32_t status = TiffSeekExact(src, from + done);
    if (status == 0) status = TiffReadBytes(src, buffer, piece);
    if (status != 0) return status;
    uint32_t size = TiffFieldTypeSize(type);
    if (size != 0) SwapFieldElements(swap, type, piece / size, buffer);
    status = TiffSeekExact(dst, writer->pos);
    if (status == 0) status = TiffWriteBytes(dst, buffer, piece);
    if (status != 0) {
      dst->position = -1;
      return status;
    }
    writer->pos += piece;
    done += piece;
  }
  return 0;
}

int32_t CopyAppend(CopyWriter *writer, const uint8_t *bytes, uint64_t length, uint64_t *at) {
  if (writer->pos + 1 + length > TiffFileLimit(writer->dst)) return ERR_OUT_OF_RANGE;
  int32_t status = Align(writer);
  if (status != 0) return status;
  *at = writer->pos;
  status = TiffSeekExact(writer->dst, writer->pos);
  if (status == 0) status = TiffWriteBytes(writer->dst, bytes, uint32_t(length));
  if (status != 0) {
    writer->dst->position = -1;
    return status;
  }
  writer->pos += length;
  return 0;
}

namespace {

// The elements of a LONG8 or IFD8 value (BigTIFF), which lies out of line in
// rawEntries' terms.
int32_t ReadEightByteElements(TiffDoc *src, const RawEntry &raw, ScratchArray<uint64_t> *values) {
  const uint64_t bytes = 8 * uint64_t{raw.count};
  if (!RangeWithin(raw.offset, bytes, CopySourceEnd(src))) return ERR_SHORT_READ;
  if (!values->Allocate(raw.count == 0 ? 1 : raw.count)) return ERR_NO_MEMORY;
  int32_t status = TiffSeekExact(src, raw.offset);
  if (status == 0 && bytes != 0) status = TiffReadBytes(src, values->data(), uint32_t(bytes));
  if (status != 0) return status;
  SwapValueElements(src->swap, raw.type, raw.count, reinterpret_cast<uint8_t *>(values->data()));
  return 0;
}

}  // namespace

int32_t CopyReadElements(TiffDoc *src, const RawEntry &raw, ScratchArray<uint64_t> *values) {
  if (raw.type == LONG8 || raw.type == IFD8) return ReadEightByteElements(src, raw, values);
  if (raw.type != SHORT && raw.type != LONG) return ERR_NOT_SUPPORTED;
  const uint32_t size = TiffFieldTypeSize(raw.type);
  const uint64_t bytes = uint64_t{size} * raw.count;
  if (!StoredInEntry(raw.type, raw.count) &&
      !RangeWithin(raw.offset, bytes, CopySourceEnd(src)))
    return ERR_SHORT_READ;
  if (!values->Allocate(raw.count == 0 ? 1 : raw.count)) return ERR_NO_MEMORY;
  uint8_t *data = reinterpret_cast<uint8_t *>(values->data());
  if (StoredInEntry(raw.type, raw.count)) {
    // rawEntries hold a small value in host order, element by element.
    __builtin_memcpy(data, &raw.field, 4);
  } else {
    int32_t status = TiffSeekExact(src, raw.offset);
    if (status == 0) status = TiffReadBytes(src, data, uint32_t(bytes));
    if (status != 0) return status;
    SwapValueElements(src->swap, raw.type, raw.count, data);
  }
  // SHORT and LONG elements widened in place, the last first.
  for (uint32_t i = raw.count; i-- > 0;)
    (*values)[i] = raw.type == SHORT ? LoadNative16(data + 2 * uint64_t{i})
                                     : LoadNative32(data + 4 * uint64_t{i});
  return 0;
}

}  // namespace kem
