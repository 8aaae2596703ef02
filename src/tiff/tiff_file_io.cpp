// The low-level file operations of the TIFF driver. Every byte of a document
// passes through here and the document's IOFns table. The cached position
// lets a seek to where the file already is cost nothing; fileEnd follows
// every write that goes past it. In durable mode the writers call
// TiffFlushIfDurable around each link write.
#include <climits>
#include <cstring>

#include "platform/file_functions.h"
#include "tiff/tiff_internal.h"

namespace kem {
namespace {

// The position after moving count bytes on from position, or -1 (unknown)
// when the position was unknown already.
int64_t Advance(int64_t position, uint32_t count) {
  return position < 0 ? -1 : position + count;
}

// A failure of the document's file functions as a status of this library: a
// host's table may answer with a bare -1 (or any other number of its own),
// which stands for the failure of that operation.
int32_t AsLibraryStatus(int32_t result, int32_t fallback) {
  return result < 0 && KemtStatusName(result) == nullptr ? fallback : result;
}

} // namespace

int64_t TiffSeek(TiffDoc *doc, int64_t offset, int32_t origin) {
  if (origin == 0 && offset == doc->position) return offset;
  if (doc->seek64 != nullptr) {
    int64_t reached = -1;
    int32_t status = AsLibraryStatus(doc->seek64(doc->file, offset, origin, &reached), ERR_SEEK);
    if (status == 0 && reached < 0) status = ERR_SEEK;
    return doc->position = status < 0 ? status : reached;
  }
  // A 32-bit table: an offset beyond its reach is refused here, and a host
  // table with an empty slot cannot move the file.
  if (doc->ioFns.Seek == nullptr || offset < INT32_MIN || offset > INT32_MAX)
    return doc->position = ERR_SEEK;
  doc->position = AsLibraryStatus(doc->ioFns.Seek(doc->file, int32_t(offset), origin), ERR_SEEK);
  return doc->position;
}

int32_t TiffSeekExact(TiffDoc *doc, uint64_t offset) {
  if (offset > uint64_t(INT64_MAX)) return ERR_SEEK;
  return TiffSeek(doc, int64_t(offset), 0) == int64_t(offset) ? 0 : ERR_SEEK;
}

bool TiffDefaultFunctions(const TiffDoc *doc) {
  const bool defaultSeek = doc->seek64 != nullptr ? doc->seek64 == FileSeek64
                                                  : doc->ioFns.Seek == FileSeek;
  return doc->ioFns.Read == FileRead && doc->ioFns.Write == FileWrite && defaultSeek;
}

int32_t TiffReadAt(TiffDoc *doc, TiffFileWindow *window, uint64_t position, void *out,
                   uint32_t count) {
  const uint64_t end = SaturatingEnd(position, count);
  if (window != nullptr && window->bytes != nullptr && position >= window->start &&
      end <= window->start + window->length) {
    std::memcpy(out, window->bytes + (position - window->start), count);
    return 0;
  }
  // Only the default functions' file numbers name records: a host's table
  // is read through its own functions.
  if (window != nullptr && TiffDefaultFunctions(doc)) {
    window->bytes = nullptr;
    uint32_t available = 0;
    const uint8_t *bytes =
        position <= uint64_t(INT64_MAX) ? FilePeek(doc->file, int64_t(position), &available) : nullptr;
    if (bytes != nullptr && available >= count) {
      *window = TiffFileWindow{bytes, position, available};
      std::memcpy(out, bytes, count);
      return 0;
    }
  }
  if (TiffSeekExact(doc, position) != 0) return ERR_SEEK;
  return TiffReadBytes(doc, out, count);
}

int32_t TiffReadBytes(TiffDoc *doc, void *buffer, uint32_t count) {
  if (doc->ioFns.Read == nullptr) {
    doc->position = -1;
    return ERR_READ;
  }
  int32_t got = doc->ioFns.Read(doc->file, buffer, count);
  if (got < 0) {
    doc->position = -1;
    return AsLibraryStatus(got, ERR_READ);
  }
  // The position grows by the count asked for even when fewer bytes came: a
  // short read is a failure, and the caller seeks afresh after one.
  doc->position = Advance(doc->position, count);
  return uint32_t(got) == count ? 0 : ERR_SHORT_READ;
}

int32_t TiffWriteBytes(TiffDoc *doc, const void *buffer, uint32_t count) {
  if (count == 0) return 0;
  int32_t result = doc->ioFns.Write != nullptr
                       ? AsLibraryStatus(doc->ioFns.Write(doc->file, buffer, count), ERR_WRITE)
                       : ERR_WRITE;
  doc->position = result < 0 ? -1 : Advance(doc->position, count);
  if (doc->position > doc->fileEnd) doc->fileEnd = doc->position;
  return result < 0 ? result : 0;
}

int32_t TiffFlushIfDurable(TiffDoc *doc) {
  // Looked up at every use: the host may switch the mode at any time.
  if (doc->settings == nullptr || TagFirstLongOr(ListFind(doc->settings, DurableWritesTag), 0) == 0)
    return 0;
  if (doc->ioFns.Flush == nullptr) return 0;
  int32_t status = AsLibraryStatus(doc->ioFns.Flush(doc->file), ERR_WRITE);
  return status < 0 ? status : 0;
}

} // namespace kem
