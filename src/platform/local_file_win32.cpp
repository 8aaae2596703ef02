// Local files on Windows: the file operations over a Win32 file handle.
//
// Every transfer first sets the handle's position to the record's
// (SetFilePointer, its high word carrying bits 32-63), so the record's
// position is the only one that counts, as on the POSIX side. Small reads are
// served from one aligned block of the file (the block cache with a single
// block); every write updates the bytes of the block it covers.
//
// Positions are signed 64-bit values; one call moves at most 2^31 - 1 bytes,
// the most its count can say.
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/block_cache.h"
#include "platform/file_kinds.h"
#include "platform/memory.h"

namespace kem {
namespace {

struct LocalFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD handleAccess = 0;   // GENERIC_READ and/or GENERIC_WRITE: what handle allows
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  char name[MAX_PATH] = {}; // the path the file was opened with, for the reopen
  BlockCache cache;
  alignas(64) uint8_t blocks[kFileLongestRun * kFileBlockSize];
};

LocalFile *LocalOf(FileRecord *record) { return static_cast<LocalFile *>(record->object); }

bool MoveTo(HANDLE handle, int64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  DWORD low = SetFilePointer(handle, static_cast<LONG>(position & 0xFFFFFFFF), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Whole transfers at an offset, continued after short ones; the count, or -1
// with the last error set.
int64_t ReadAt(HANDLE handle, uint8_t *buffer, uint32_t length, int64_t offset) {
  if (!MoveTo(handle, offset)) return -1;
  uint32_t done = 0;
  while (done < length) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer + done, length - done, &got, nullptr)) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t WriteAt(HANDLE handle, const uint8_t *data, uint32_t length, int64_t offset) {
  if (!MoveTo(handle, offset)) return -1;
  uint32_t done = 0;
  while (done < length) {
    DWORD put = 0;
    if (!WriteFile(handle, data + done, length - done, &put, nullptr)) return -1;
    if (put == 0) break;
    done += put;
  }
  return done;
}

int64_t FetchFromHandle(void *context, int64_t offset, uint8_t *buffer, uint32_t length) {
  return ReadAt(static_cast<LocalFile *>(context)->handle, buffer, length, offset);
}

// The share mode of bits 4-7 of an Open mode word.
DWORD ShareFromBits(uint32_t share) {
  switch (share) {
    case 0x10: return 0;
    case 0x20: return FILE_SHARE_READ;
    case 0x30: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// Opens path with CreateFileA and refuses what cannot serve as a document:
// pipes, consoles and character devices (a directory does not open at all).
// INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE OpenLocalFile(const char *path, DWORD access, DWORD share, DWORD disposition,
                     DWORD attributes) {
  HANDLE handle = CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  if (GetFileType(handle) == FILE_TYPE_DISK) return handle;
  CloseHandle(handle);
  SetLastError(ERROR_INVALID_PARAMETER);
  return INVALID_HANDLE_VALUE;
}

// The first write to a file opened for reading only: reopen it by name with
// the asked access (the position is the record's, so it carries over). When
// writing is refused, the file is reopened for reading, the access recorded
// as read-only and ERR_WRITE returned; writePending stays set, so that the
// next write reopens again and then fails as a write to a read-only file.
int32_t ReopenForWriting(FileRecord *record) {
  LocalFile *local = LocalOf(record);
  DWORD wanted = record->access == kAccessRead    ? GENERIC_READ
                 : record->access == kAccessWrite ? GENERIC_WRITE
                                                  : GENERIC_READ | GENERIC_WRITE;
  bool refused = false;
  // The old handle is closed first: a share mode without write sharing
  // would refuse the new handle while the old one is open. When no reopen
  // succeeds, nothing is left open.
  if (!CloseHandle(local->handle)) {
    local->handle = INVALID_HANDLE_VALUE;
    return FileErrorStatus(ERR_CLOSE);
  }
  local->handle = OpenLocalFile(local->name, wanted, local->share, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL);
  if (local->handle == INVALID_HANDLE_VALUE) {
    record->access = kAccessRead;
    wanted = GENERIC_READ;
    local->handle = OpenLocalFile(local->name, wanted, local->share, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL);
    if (local->handle == INVALID_HANDLE_VALUE) return FileErrorStatus(ERR_OPEN);
    refused = true;
  }
  local->handleAccess = wanted;
  return refused ? ERR_WRITE : 0;
}

int32_t LocalWrite(FileRecord *record, const void *data, uint32_t length) {
  if (record->writePending != 0) {
    int32_t status = ReopenForWriting(record);
    if (status != 0) return status;
  }
  LocalFile *local = LocalOf(record);
  if (local->handle == INVALID_HANDLE_VALUE) return ERR_BAD_HANDLE;
  if ((local->handleAccess & GENERIC_WRITE) == 0) return ERR_ACCESS;
  if (length > 0 && data == nullptr) return ERR_WRITE;
  if (length > INT32_MAX || length > kLargestPosition - record->position) return ERR_SEEK;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  int64_t written = length == 0 ? 0 : WriteAt(local->handle, bytes, length, record->position);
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

int32_t LocalRead(FileRecord *record, void *buffer, uint32_t length) {
  LocalFile *local = LocalOf(record);
  if (local->handle == INVALID_HANDLE_VALUE) return ERR_BAD_HANDLE;
  if ((local->handleAccess & GENERIC_READ) == 0) return ERR_ACCESS;
  return FileReadThroughBlocks(record, &local->cache, buffer, length);
}

int64_t LocalEnd(FileRecord *record) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(LocalOf(record)->handle, &size)) return FileErrorStatus(ERR_SEEK);
  return size.QuadPart;
}

int32_t LocalFlush(FileRecord *record) {
  LocalFile *local = LocalOf(record);
  // A handle without write access holds nothing a flush could keep.
  if ((local->handleAccess & GENERIC_WRITE) == 0) return 0;
  return FlushFileBuffers(local->handle) ? 0 : FileErrorStatus(ERR_WRITE);
}

int32_t LocalClose(FileRecord *record) {
  LocalFile *local = LocalOf(record);
  int32_t status = 0;
  if (local->handle != INVALID_HANDLE_VALUE && !CloseHandle(local->handle)) {
    status = FileErrorStatus(ERR_CLOSE);
  }
  DeleteRecord(local);
  record->object = nullptr;
  return status;
}

constexpr FileOps kLocalFileOps = {LocalRead, LocalWrite, LocalEnd, LocalFlush, LocalClose, false};

// Attaches a local file with path as its name and no handle yet; a path that
// does not fit whole is refused as too long (a shortened path would name
// another file).
int32_t AttachLocal(FileRecord *record, const char *path) {
  size_t length = strlen(path);
  if (length >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  LocalFile *local = NewRecord<LocalFile>();
  if (local == nullptr) return ERR_NO_MEMORY;
  memcpy(local->name, path, length + 1);
  BlockCacheShape shape{kFileBlockSize, kFileLongestRun, kFileLongestRun};
  BlockCacheInit(&local->cache, shape, FetchFromHandle, local, local->blocks);
  record->ops = &kLocalFileOps;
  record->object = local;
  return 0;
}

// Attaches path and opens it; -1 with the last error set on failure, the
// record then holding no kind again.
int32_t OpenAttached(FileRecord *record, const char *path, DWORD access, DWORD share,
                     DWORD disposition, DWORD attributes) {
  int32_t status = AttachLocal(record, path);
  if (status != 0) return status;
  LocalFile *local = LocalOf(record);
  local->share = share;
  local->handle = OpenLocalFile(local->name, access, share, disposition, attributes);
  if (local->handle != INVALID_HANDLE_VALUE) {
    local->handleAccess = access;
    return 0;
  }
  DWORD reason = GetLastError();
  LocalClose(record);
  record->ops = nullptr;
  SetLastError(reason);
  return -1;
}

} // namespace

int32_t LocalFileCreate(FileRecord *record, const char *path, uint32_t attributes) {
  bool readOnly = (attributes & FILE_ATTR_READONLY) != 0;
  DWORD fileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (readOnly) fileAttributes |= FILE_ATTRIBUTE_READONLY;
  if ((attributes & FILE_ATTR_HIDDEN) != 0) fileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if ((attributes & FILE_ATTR_SYSTEM) != 0) fileAttributes |= FILE_ATTRIBUTE_SYSTEM;
  DWORD disposition = (attributes & FILE_CREATE_NEW) != 0 ? CREATE_NEW : CREATE_ALWAYS;
  DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  return OpenAttached(record, path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                      fileAttributes);
}

int32_t LocalFileOpen(FileRecord *record, const char *path) {
  return OpenAttached(record, path, GENERIC_READ, ShareFromBits(record->share), OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL);
}

} // namespace kem
