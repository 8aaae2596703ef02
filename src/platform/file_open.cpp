// Making and releasing file records: FileCreate, FileOpenAt (the default Open
// once its base location is known), FileClose and FileDelete. A record gets
// its kind (file_kinds.h) first and its file number last, so that no number
// ever leads to a record without one.
#include <strings.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/file_functions.h"
#include "platform/file_kinds.h"
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "platform/url_name.h"

namespace kem {
namespace {

// Releases everything the record holds, ignoring failures: used on the failure
// paths of Create and Open, whose own status is what the caller learns.
void DiscardFileRecord(FileRecord *record) {
  if (record->ops != nullptr) record->ops->close(record);
  DeleteRecord(record);
}

// Gives an attached record its file number; ERR_NO_MEMORY (and the record
// released) when the handle table is full.
int32_t PublishFileRecord(FileRecord *record) {
  record->handle = HandleAlloc(HandleKind::File, record);
  if (record->handle == 0) {
    DiscardFileRecord(record);
    return ERR_NO_MEMORY;
  }
  return static_cast<int32_t>(record->handle);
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

int32_t KEMAPI FileCreate(const char *name, uint32_t, uint32_t, uint32_t, uint32_t attributes) {
  // A URL is read only; its text is never a local file's name.
  if (name != nullptr && IsUrlName(name)) return ERR_ACCESS;
  FileRecord *record = NewRecord<FileRecord>();
  if (record == nullptr) return ERR_NO_MEMORY;
#ifdef _WIN32
  SetLastError(ERROR_FILE_NOT_FOUND);
#else
  errno = ENOENT;
#endif
  int32_t status = name != nullptr ? LocalFileCreate(record, name, attributes) : -1;
  if (status != 0) {
    if (status != ERR_NO_MEMORY) status = FileErrorStatus(ERR_CREATE);
    DiscardFileRecord(record);
    return status;
  }
  bool readOnly = (attributes & FILE_ATTR_READONLY) != 0;
  record->access = readOnly ? kAccessRead : kAccessReadWrite;
  return PublishFileRecord(record);
}

int32_t FileCreateAt(const char *name, const char *base, size_t baseLength, uint32_t attributes) {
  if (base == nullptr) baseLength = 0;
  if (name != nullptr && IsUrlPrefix(base, baseLength) && !IsFileUrlName(name)) return ERR_ACCESS;
  return FileCreate(name, 0, 0, 0, attributes);
}

int32_t FileOpenAt(const char *name, const char *base, size_t baseLength, uint32_t mode) {
  if (name == nullptr) return ERR_OPEN;
  FileRecord *record = NewRecord<FileRecord>();
  if (record == nullptr) return ERR_NO_MEMORY;
  record->access = AccessFromMode(mode);
  record->share = mode & kShareMask;
  // Write access waits for the first write, so that a document that is only
  // read opens also where writing is not allowed.
  if (record->access != kAccessRead) record->writePending = 1;

  if (base == nullptr) baseLength = 0;
  int32_t status = 0;
  switch (UrlTryOpen(record, name, baseLength != 0 ? base : "", baseLength)) {
    case UrlOpenOutcome::Opened:
      break;
    case UrlOpenOutcome::Failed:
      status = ERR_OPEN;
      break;
    case UrlOpenOutcome::NoMemory:
      status = ERR_NO_MEMORY;
      break;
    case UrlOpenOutcome::NotUrl: {
      const char *path = strncasecmp(name, "file://", 7) == 0 ? name + 7 : name;
      status = LocalFileOpen(record, path);
      if (status != ERR_NO_MEMORY && status != 0) status = ERR_OPEN;
      break;
    }
  }
  if (status != 0) {
    DiscardFileRecord(record);
    return status;
  }
  return PublishFileRecord(record);
}

int32_t KEMAPI FileClose(int32_t file) {
  FileRecord *record = FileFromNumber(file);
  if (record == nullptr) return ERR_BAD_HANDLE;
  // The record goes even when its kind reports a failed release: Linux frees
  // a descriptor even when close reports a failure, and a record kept would
  // close the number again later, by then perhaps another file's.
  HandleRelease(record->handle);
  int32_t status = record->ops->close(record);
  DeleteRecord(record);
  return status;
}

int32_t KEMAPI FileDelete(const char *name, uint32_t) {
  if (name == nullptr) return ERR_DELETE;
#ifdef _WIN32
  if (!DeleteFileA(name)) return FileErrorStatus(ERR_DELETE);
#else
  if (unlink(name) != 0) return FileErrorStatus(ERR_DELETE);
#endif
  return 0;
}

} // namespace kem
