// FileRead, FileWrite, FileSeek and FileFlush of the default file functions,
// and FileCopyFrom: each finds the record behind the file number and goes
// through the operations of its kind (FileOps). Also the read that both
// kinds of local file share (FileReadThroughBlocks).
//
// FileSeek's positions are signed 32-bit values: it never moves the position
// past 2^31 - 1. FileSeek64 reaches every position of the file.
#include <climits>

#include "platform/block_cache.h"
#include "platform/file_functions.h"

namespace kem {
namespace {

constexpr int64_t kLargest32BitPosition = INT32_MAX;

} // namespace

int32_t KEMAPI FileWrite(int32_t file, const void *data, uint32_t length) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->ops->write(record, data, length);
}

int32_t KEMAPI FileRead(int32_t file, void *buffer, uint32_t length) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->ops->read(record, buffer, length);
}

namespace {

// The position offset from origin leads to, or a status.
int64_t SeekTarget(FileRecord *record, int64_t offset, int32_t origin) {
  int64_t from = 0;
  if (origin == 1) {
    from = record->position;
  } else if (origin == 2) {
    from = record->ops->end(record);
    if (from < 0) return from;
  } else if (origin != 0 && !record->ops->otherOriginsFromStart) {
    return ERR_OUT_OF_RANGE; // an invalid move method is an invalid parameter
  }
  if (offset > 0 ? from > INT64_MAX - offset : from + offset < 0) return ERR_SEEK;
  return from + offset;
}

} // namespace

int32_t KEMAPI FileSeek(int32_t file, int32_t offset, int32_t origin) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  int64_t target = SeekTarget(record, offset, origin);
  if (target < 0) return int32_t(target);
  if (target > kLargest32BitPosition) return ERR_SEEK;
  record->position = target;
  return static_cast<int32_t>(target);
}

int32_t KEMAPI FileSeek64(int32_t file, int64_t offset, int32_t origin, int64_t *position) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  int64_t target = SeekTarget(record, offset, origin);
  if (target < 0) return int32_t(target);
  record->position = target;
  if (position != nullptr) *position = target;
  return 0;
}

int32_t FileReadThroughBlocks(FileRecord *record, BlockCache *cache, void *buffer, uint32_t length) {
  const uint32_t wanted = ReadableLength(record->position, length);
  if (wanted == 0) return 0;
  if (buffer == nullptr) return ERR_READ;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  const int64_t got = wanted < kFileBufferedReadLimit
                          ? BlockCacheRead(cache, record->position, out, wanted, -1)
                          : cache->fetch(cache->context, record->position, out, wanted);
  if (got < 0) return FileErrorStatus(ERR_READ);
  record->position += got;
  return static_cast<int32_t>(got);
}

const uint8_t *FilePeek(int32_t file, int64_t offset, uint32_t *available) {
  *available = 0;
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr || record->peekable == nullptr || offset < 0) return nullptr;
  // The file may grow, by this record's writes or anyone else's.
  const uint8_t *bytes = BlockCacheView(record->peekable, offset, -1, available);
  return bytes;
}

int32_t KEMAPI FileFlush(int32_t file) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->ops->flush(record);
}

int64_t FileCopyFrom(int32_t target, int32_t source, int64_t from, uint32_t length) {
  FileRecord *to = FileFromNumber(target), *in = FileFromNumber(source);
  if (to == nullptr || in == nullptr) return ERR_BAD_HANDLE;
  if (to->ops != in->ops || to->ops->copyFrom == nullptr || from < 0) return 0;
  return to->ops->copyFrom(to, in, from, length);
}

} // namespace kem
