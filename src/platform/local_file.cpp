// Local files: the file operations over a POSIX descriptor.
//
// Every transfer is a pread, pwrite or copy_file_range at the record's
// position, so a seek costs no system call. Small reads are served from
// aligned blocks of the file (the block cache, with runs that grow while the
// reads go on past them); every write updates the bytes of the blocks it
// covers, and a copy forgets the blocks it covers, so a later read always
// sees the bytes written.
//
// Positions are signed 64-bit values; one call moves at most 2^31 - 1 bytes,
// the most its count can say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/block_cache.h"
#include "platform/descriptor_io.h"
#include "platform/file_kinds.h"
#include "platform/memory.h"

namespace kem {
namespace {

struct LocalFile {
  int fd = -1;
  int descriptorAccess = 0; // O_RDONLY, O_WRONLY or O_RDWR: what fd really allows
  char name[PATH_MAX] = {}; // the path the file was opened with, for the reopen
  // Set once the kernel refused to copy into this file from another: later
  // copies move their bytes by reading and writing without asking again.
  bool kernelCopyRefused = false;
  BlockCache cache;
  alignas(64) uint8_t blocks[kFileLongestRun * kFileBlockSize];
};

LocalFile *LocalOf(FileRecord *record) { return static_cast<LocalFile *>(record->object); }

int64_t FetchFromDescriptor(void *context, int64_t offset, uint8_t *buffer, uint32_t length) {
  return DescriptorReadAt(static_cast<LocalFile *>(context)->fd, buffer, length, offset);
}

// Opens path with the open(2) flags (O_CLOEXEC added) and refuses what cannot
// serve as a document: directories, FIFOs, sockets and character devices. -1
// with errno set on failure.
int OpenLocalFile(const char *path, int flags, unsigned mode) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it has no
  // effect on the regular files and block devices that are kept.
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat status;
  int reason = 0;
  if (fstat(fd, &status) != 0) {
    reason = errno;
  } else if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    reason = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  if (reason == 0) return fd;
  close(fd);
  errno = reason;
  return -1;
}

// The first write to a file opened for reading only: reopen it by name with
// the asked access at the same position (the position is the record's, so it
// carries over). When writing is refused, the file is reopened for reading,
// the access is recorded as read-only and ERR_WRITE returned; writePending
// stays set, so that the next write reopens again and then fails as a write
// to a read-only file.
int32_t ReopenForWriting(FileRecord *record) {
  LocalFile *local = LocalOf(record);
  int wanted = record->access == kAccessRead    ? O_RDONLY
               : record->access == kAccessWrite ? O_WRONLY
                                                : O_RDWR;
  bool refused = false;
  // The new descriptor is opened before the old one is closed: when no
  // reopen succeeds, the file stays readable as it was.
  int fd = OpenLocalFile(local->name, wanted, 0);
  if (fd < 0) {
    record->access = kAccessRead;
    wanted = O_RDONLY;
    fd = OpenLocalFile(local->name, O_RDONLY, 0);
    if (fd < 0) return FileErrorStatus(ERR_OPEN);
    refused = true;
  }
  int previous = local->fd;
  local->fd = fd;
  local->descriptorAccess = wanted;
  // Bytes held from before are no longer to be read through a write-only one.
  if (wanted == O_WRONLY) record->peekable = nullptr;
  if (close(previous) != 0 && errno != EINTR) return FileErrorStatus(ERR_CLOSE);
  return refused ? ERR_WRITE : 0;
}

int32_t LocalWrite(FileRecord *record, const void *data, uint32_t length) {
  if (record->writePending != 0) {
    int32_t status = ReopenForWriting(record);
    if (status != 0) return status;
  }
  LocalFile *local = LocalOf(record);
  // Writing through a read-only descriptor is refused as access denied, the
  // answer the file's access gives, rather than as a bad descriptor.
  if (local->descriptorAccess == O_RDONLY) return ERR_ACCESS;
  if (length > 0 && data == nullptr) return ERR_WRITE;
  if (length > INT32_MAX || length > kLargestPosition - record->position) return ERR_SEEK;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  int64_t written = DescriptorWriteAt(local->fd, bytes, length, record->position);
  if (written < 0 || written < length) {
    // What reached the file is not known exactly: read it afresh.
    BlockCacheForget(&local->cache);
    if (written < 0) return FileErrorStatus(ERR_WRITE);
    record->position += written;
    return ERR_SHORT_WRITE;
  }
  BlockCacheWrite(&local->cache, record->position, bytes, length);
  record->position += written;
  record->writePending = 0;
  return 0;
}

// Copies into this file at its position from another local file, inside the
// kernel: page data moved between documents never passes through memory.
int64_t LocalCopyFrom(FileRecord *record, FileRecord *source, int64_t from, uint32_t length) {
  if (record->writePending != 0) {
    int32_t status = ReopenForWriting(record);
    if (status != 0) return status;
  }
  LocalFile *local = LocalOf(record), *in = LocalOf(source);
  if (local->descriptorAccess == O_RDONLY) return ERR_ACCESS;
  if (length > kLargestPosition - record->position) return ERR_SEEK;
  // A source that cannot be read is left to the read that answers for it.
  if (local->kernelCopyRefused || in->descriptorAccess == O_WRONLY || length == 0) return 0;
  bool refused = false;
  int64_t copied = DescriptorCopyAt(in->fd, from, local->fd, record->position, length, &refused);
  local->kernelCopyRefused = refused;
  if (copied < 0) {
    // What reached the file is not known exactly: read it afresh.
    BlockCacheForget(&local->cache);
    return FileErrorStatus(ERR_WRITE);
  }
  // The bytes came in behind the block's back.
  BlockCacheForgetRange(&local->cache, record->position, uint64_t(copied));
  record->position += copied;
  record->writePending = 0;
  return copied;
}

int32_t LocalRead(FileRecord *record, void *buffer, uint32_t length) {
  LocalFile *local = LocalOf(record);
  if (local->descriptorAccess == O_WRONLY) return ERR_ACCESS;
  return FileReadThroughBlocks(record, &local->cache, buffer, length);
}

int64_t LocalEnd(FileRecord *record) {
  // Asked each time: the file may have grown by this record's writes or
  // anyone else's. lseek, unlike fstat, also knows the size of a block
  // device; transfers use pread/pwrite, so the descriptor's own offset does
  // not matter.
  off_t size = lseek(LocalOf(record)->fd, 0, SEEK_END);
  return size < 0 ? FileErrorStatus(ERR_SEEK) : size;
}

int32_t LocalFlush(FileRecord *record) {
  while (fdatasync(LocalOf(record)->fd) != 0) {
    if (errno == EINTR) continue;
    // A descriptor that cannot be synchronised (EINVAL) holds nothing a
    // flush could keep.
    if (errno == EINVAL) return 0;
    return FileErrorStatus(ERR_WRITE);
  }
  return 0;
}

int32_t LocalClose(FileRecord *record) {
  LocalFile *local = LocalOf(record);
  int32_t status = 0;
  if (local->fd >= 0 && close(local->fd) != 0 && errno != EINTR) status = FileErrorStatus(ERR_CLOSE);
  BlockCacheRelease(&local->cache);
  DeleteRecord(local);
  record->object = nullptr;
  return status;
}

constexpr FileOps kLocalFileOps = {LocalRead,  LocalWrite, LocalEnd,     LocalFlush,
                                   LocalClose, false,      LocalCopyFrom};

// Attaches a local file with path as its name and no descriptor yet.
int32_t AttachLocal(FileRecord *record, const char *path) {
  size_t length = strlen(path);
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  LocalFile *local = NewRecord<LocalFile>();
  if (local == nullptr) return ERR_NO_MEMORY;
  memcpy(local->name, path, length + 1);
  BlockCacheShape shape{kFileBlockSize, kFileLongestRun, kFileLongestRun};
  if (!BlockCacheInit(&local->cache, shape, FetchFromDescriptor, local, local->blocks)) {
    DeleteRecord(local);
    return ERR_NO_MEMORY;
  }
  record->ops = &kLocalFileOps;
  record->object = local;
  // A write-only descriptor fails the fetch: the reader then reads as usual.
  record->peekable = &local->cache;
  return 0;
}

// Attaches path and opens it with the flags; -1 with errno on failure, the
// record then holding no kind again.
int32_t OpenAttached(FileRecord *record, const char *path, int flags, unsigned mode) {
  int32_t status = AttachLocal(record, path);
  if (status != 0) return status;
  LocalFile *local = LocalOf(record);
  local->fd = OpenLocalFile(local->name, flags, mode);
  if (local->fd >= 0) return 0;
  int reason = errno;
  LocalClose(record);
  record->ops = nullptr;
  errno = reason;
  return -1;
}

} // namespace

int32_t LocalFileCreate(FileRecord *record, const char *path, uint32_t attributes) {
  // Hidden and system attributes have no meaning on Linux; read-only is the
  // absence of write permission.
  bool readOnly = (attributes & FILE_ATTR_READONLY) != 0;
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CREAT;
  flags |= (attributes & FILE_CREATE_NEW) != 0 ? O_EXCL : O_TRUNC;
  int32_t status = OpenAttached(record, path, flags, readOnly ? 0444 : 0666);
  if (status != 0) return status;
  LocalFile *local = LocalOf(record);
  struct stat info;
  if (readOnly && fstat(local->fd, &info) == 0 && (info.st_mode & 0222) != 0) {
    // An existing file was truncated: it becomes read-only like a new one.
    // A refusal (someone else's file) leaves its mode as it was.
    (void)fchmod(local->fd, info.st_mode & 07555);
  }
  local->descriptorAccess = readOnly ? O_RDONLY : O_RDWR;
  return 0;
}

int32_t LocalFileOpen(FileRecord *record, const char *path) {
  int32_t status = OpenAttached(record, path, O_RDONLY, 0);
  if (status == 0) LocalOf(record)->descriptorAccess = O_RDONLY;
  return status;
}

} // namespace kem
