// Making and releasing file records: FileCreate, FileOpenAt (the default Open
// once its base location is known), FileClose and FileDelete.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_functions.h"
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "platform/url_name.h"
#include "platform/url_seam.h"

namespace kem {
namespace {

// A zero-filled record with its file number, or null when memory is exhausted.
FileRecord *MakeFileRecord() {
  FileRecord *record = NewRecord<FileRecord>();
  if (record == nullptr) return nullptr;
  record->handle = HandleAlloc(HandleKind::File, record);
  if (record->handle == 0) {
    DeleteRecord(record);
    return nullptr;
  }
  return record;
}

// Releases everything the record holds, ignoring failures: used on the failure
// paths of Create and Open, whose own status is what the caller learns.
void DiscardFileRecord(FileRecord *record) {
  if (record->url != nullptr) UrlRelease(record);
  if (record->fd >= 0) close(record->fd);
  HandleRelease(record->handle);
  DeleteRecord(record);
}

// Copies path into the record's name; false when it does not fit whole.
bool SetRecordName(FileRecord *record, const char *path) {
  size_t length = strlen(path);
  if (length >= sizeof record->name) return false;
  memcpy(record->name, path, length + 1);
  return true;
}

uint32_t AccessFromMode(uint32_t mode) {
  uint32_t access = mode & kAccessMask;
  return access == 3 ? kAccessReadWrite : access;
}

} // namespace

FileRecord *FileFromNumber(int32_t file) {
  if (file <= 0) return nullptr;
  return HandleGet<FileRecord>(static_cast<uint32_t>(file), HandleKind::File);
}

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

int32_t KEMAPI FileCreate(const char *name, uint32_t, uint32_t, uint32_t, uint32_t attributes) {
  // A URL is read only; its text is never a local file's name.
  if (name != nullptr && IsUrlName(name)) return ERR_ACCESS;
  FileRecord *record = MakeFileRecord();
  if (record == nullptr) return ERR_NO_MEMORY;
  if (name == nullptr || !SetRecordName(record, name)) {
    DiscardFileRecord(record);
    errno = name == nullptr ? ENOENT : ENAMETOOLONG;
    return FileErrorStatus(ERR_CREATE);
  }
  // Hidden and system attributes have no meaning on Linux; read-only is the
  // absence of write permission.
  bool readOnly = (attributes & FILE_ATTR_READONLY) != 0;
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CREAT;
  flags |= (attributes & FILE_CREATE_NEW) != 0 ? O_EXCL : O_TRUNC;
  record->fd = OpenLocalFile(record->name, flags, readOnly ? 0444 : 0666);
  if (record->fd < 0) {
    int32_t status = FileErrorStatus(ERR_CREATE);
    DiscardFileRecord(record);
    return status;
  }
  struct stat status;
  if (readOnly && fstat(record->fd, &status) == 0 && (status.st_mode & 0222) != 0) {
    // An existing file was truncated: it becomes read-only like a new one.
    // A refusal (someone else's file) leaves its mode as it was.
    (void)fchmod(record->fd, status.st_mode & 07555);
  }
  record->access = readOnly ? kAccessRead : kAccessReadWrite;
  record->descriptorAccess = readOnly ? O_RDONLY : O_RDWR;
  return static_cast<int32_t>(record->handle);
}

int32_t FileCreateAt(const char *name, const char *base, size_t baseLength, uint32_t attributes) {
  if (base == nullptr) baseLength = 0;
  if (name != nullptr && IsUrlPrefix(base, baseLength) && !IsFileUrlName(name)) return ERR_ACCESS;
  return FileCreate(name, 0, 0, 0, attributes);
}

int32_t FileOpenAt(const char *name, const char *base, size_t baseLength, uint32_t mode) {
  if (name == nullptr) return ERR_OPEN;
  FileRecord *record = MakeFileRecord();
  if (record == nullptr) return ERR_NO_MEMORY;
  record->access = AccessFromMode(mode);
  record->share = mode & kShareMask;
  // Write access waits for the first write, so that a document that is only
  // read opens also where writing is not allowed.
  if (record->access != kAccessRead) record->writePending = 1;

  if (base == nullptr) baseLength = 0;
  switch (UrlTryOpen(record, name, baseLength != 0 ? base : "", baseLength)) {
    case UrlOpenOutcome::Opened:
      return static_cast<int32_t>(record->handle);
    case UrlOpenOutcome::Failed:
      DiscardFileRecord(record);
      return ERR_OPEN;
    case UrlOpenOutcome::NoMemory:
      DiscardFileRecord(record);
      return ERR_NO_MEMORY;
    case UrlOpenOutcome::NotUrl:
      break;
  }

  const char *path = strncasecmp(name, "file://", 7) == 0 ? name + 7 : name;
  // A path that does not fit the record is refused rather than cut short: a
  // shortened path would name another file.
  if (!SetRecordName(record, path)) {
    DiscardFileRecord(record);
    return ERR_OPEN;
  }
  record->fd = OpenLocalFile(record->name, O_RDONLY, 0);
  if (record->fd < 0) {
    DiscardFileRecord(record);
    return ERR_OPEN;
  }
  record->descriptorAccess = O_RDONLY;
  return static_cast<int32_t>(record->handle);
}

int32_t KEMAPI FileClose(int32_t file) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  int32_t status = 0;
  if (record->url == nullptr && record->fd >= 0 && close(record->fd) != 0 && errno != EINTR) {
    status = FileErrorStatus(ERR_CLOSE);
  }
  // Linux releases the descriptor even when close reports a failure, so the
  // record goes too: keeping it would close the number again later, by then
  // perhaps another file's.
  record->fd = -1;
  DiscardFileRecord(record);
  return status;
}

int32_t KEMAPI FileDelete(const char *name, uint32_t) {
  if (name == nullptr) return ERR_DELETE;
  if (unlink(name) != 0) return FileErrorStatus(ERR_DELETE);
  return 0;
}

} // namespace kem
