// FileRead, FileWrite, FileSeek and FileFlush of the default file functions.
//
// The position lives in the record and every transfer is a pread or pwrite at
// it, so a seek costs no system call. Small reads are served from one aligned
// block of the file kept in the record; every write updates the bytes of the
// block it covers, so a later read always sees the bytes written.
//
// Positions are signed 32-bit values at the interface: nothing here moves the
// position past 2^31 - 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/file_functions.h"
#include "platform/url_seam.h"

namespace kem {
namespace {

constexpr int64_t kLargestPosition = INT32_MAX;

// A small read through the cached block, refilling it at the aligned block
// that holds the position whenever the position lies outside it.
int64_t ReadThroughBlock(FileRecord *record, uint8_t *out, uint32_t length) {
  int64_t position = record->position;
  uint32_t copied = 0;
  while (copied < length) {
    int64_t bufferEnd = record->bufferStart + record->bufferLength;
    if (position >= record->bufferStart && position < bufferEnd) {
      int64_t available = bufferEnd - position;
      uint32_t take = static_cast<uint32_t>(
          available < length - copied ? available : length - copied);
      memcpy(out + copied, record->buffer + (position - record->bufferStart), take);
      copied += take;
      position += take;
      continue;
    }
    int64_t blockStart = position - position % kFileBlockSize;
    record->bufferLength = 0;
    int64_t got = DescriptorReadAt(record->fd, record->buffer, kFileBlockSize, blockStart);
    if (got < 0) return -1;
    record->bufferStart = blockStart;
    record->bufferLength = static_cast<uint32_t>(got);
    if (blockStart + got <= position) break; // the file ends before the position
  }
  return copied;
}

// Brings the cached block in line with a write of length bytes at offset. The
// bytes past the block's valid end need nothing: a read there refills it.
void UpdateBlockOnWrite(FileRecord *record, int64_t offset, const uint8_t *data,
                        uint32_t length) {
  int64_t blockEnd = record->bufferStart + record->bufferLength;
  int64_t from = offset > record->bufferStart ? offset : record->bufferStart;
  int64_t to = offset + length < blockEnd ? offset + length : blockEnd;
  if (from < to) {
    memcpy(record->buffer + (from - record->bufferStart), data + (from - offset),
           static_cast<size_t>(to - from));
  }
}

// The first write to a file opened for reading only: reopen it by name with
// the asked access at the same position (the position is the record's, so it
// carries over). When writing is refused, the file is reopened for reading,
// the access is recorded as read-only and ERR_WRITE returned; writePending
// stays set, so that the next write reopens again and then fails as a write
// to a read-only file.
int32_t ReopenForWriting(FileRecord *record) {
  int wanted = record->access == kAccessRead    ? O_RDONLY
               : record->access == kAccessWrite ? O_WRONLY
                                                : O_RDWR;
  bool refused = false;
  // The new descriptor is opened before the old one is closed: when no
  // reopen succeeds, the file stays readable as it was.
  int fd = OpenLocalFile(record->name, wanted, 0);
  if (fd < 0) {
    record->access = kAccessRead;
    wanted = O_RDONLY;
    fd = OpenLocalFile(record->name, O_RDONLY, 0);
    if (fd < 0) return FileErrorStatus(ERR_OPEN);
    refused = true;
  }
  int previous = record->fd;
  record->fd = fd;
  record->descriptorAccess = wanted;
  if (close(previous) != 0 && errno != EINTR) return FileErrorStatus(ERR_CLOSE);
  return refused ? ERR_WRITE : 0;
}

} // namespace

int32_t KEMAPI FileWrite(int32_t file, const void *data, uint32_t length) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->url != nullptr) return ERR_ACCESS;
  if (record->writePending != 0) {
    int32_t status = ReopenForWriting(record);
    if (status != 0) return status;
  }
  // Writing through a read-only descriptor is refused as access denied, the
  // answer the file's access gives, rather than as a bad descriptor.
  if (record->descriptorAccess == O_RDONLY) return ERR_ACCESS;
  if (length > 0 && data == nullptr) return ERR_WRITE;
  if (record->position + length > kLargestPosition) return ERR_SEEK;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  int64_t written = DescriptorWriteAt(record->fd, bytes, length, record->position);
  if (written < 0 || written < length) {
    // What reached the file is not known exactly: read it afresh.
    record->bufferLength = 0;
    if (written < 0) return FileErrorStatus(ERR_WRITE);
    record->position += written;
    return ERR_SHORT_WRITE;
  }
  UpdateBlockOnWrite(record, record->position, bytes, length);
  record->position += written;
  record->writePending = 0;
  return 0;
}

int32_t KEMAPI FileRead(int32_t file, void *buffer, uint32_t length) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->url != nullptr) return UrlRead(record, buffer, length);
  if (record->descriptorAccess == O_WRONLY) return ERR_ACCESS;
  // The file as seen through 32-bit positions ends at 2^31 - 1: a read that
  // would cross it delivers the bytes before it.
  int64_t room = kLargestPosition - record->position;
  uint32_t wanted = room < length ? static_cast<uint32_t>(room) : length;
  if (wanted == 0) return 0;
  if (buffer == nullptr) return ERR_READ;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  int64_t got = wanted < kFileBufferedReadLimit
                    ? ReadThroughBlock(record, out, wanted)
                    : DescriptorReadAt(record->fd, out, wanted, record->position);
  if (got < 0) return FileErrorStatus(ERR_READ);
  record->position += got;
  return static_cast<int32_t>(got);
}

int32_t KEMAPI FileSeek(int32_t file, int32_t offset, int32_t origin) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->url != nullptr) return UrlSeek(record, offset, origin);
  int64_t from;
  switch (origin) {
    case 0:
      from = 0;
      break;
    case 1:
      from = record->position;
      break;
    case 2: {
      // Asked each time: the file may have grown by this record's writes or
      // anyone else's. lseek, unlike fstat, also knows the size of a block
      // device; transfers use pread/pwrite, so the descriptor's own offset
      // does not matter.
      off_t size = lseek(record->fd, 0, SEEK_END);
      if (size < 0) return FileErrorStatus(ERR_SEEK);
      from = size;
      break;
    }
    default:
      return ERR_OUT_OF_RANGE; // an invalid move method is an invalid parameter
  }
  int64_t target = from + offset;
  if (target < 0 || target > kLargestPosition) return ERR_SEEK;
  record->position = target;
  return static_cast<int32_t>(target);
}

int32_t KEMAPI FileFlush(int32_t file) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->url != nullptr) return 0; // read only: nothing was written
  while (fdatasync(record->fd) != 0) {
    if (errno == EINTR) continue;
    // A descriptor that cannot be synchronised (EINVAL) holds nothing a
    // flush could keep.
    if (errno == EINVAL) return 0;
    return FileErrorStatus(ERR_WRITE);
  }
  return 0;
}

} // namespace kem
