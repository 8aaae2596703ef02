// Directory search over FindFirstFileA / FindNextFileA, with results in
// MS-DOS form. Windows matches the wildcards itself.
#include "platform/directory_search.h"

#include <windows.h>

#include <cstring>

#include "kemtiffn.h"
#include "platform/file_functions.h"

namespace kem {
namespace {

constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                    FILE_ATTRIBUTE_ARCHIVE;

// Fills the record from the find data of its current match. The whole name
// is kept, as on the POSIX side: a name cut to its 8.3 form would not be the
// name the driver file is read and its library loaded by.
int32_t FillFindRecord(FindRecord *record, const WIN32_FIND_DATAA &data) {
  record->attributes = static_cast<uint8_t>(data.dwFileAttributes & kCopiedAttributes);
  WORD date = 0, time = 0;
  // The last-write time as the file system keeps it (UTC), unconverted.
  FileTimeToDosDateTime(&data.ftLastWriteTime, &date, &time);
  record->date = date;
  record->time = time;
  record->size = data.nFileSizeLow;
  size_t length = strnlen(data.cFileName, sizeof data.cFileName);
  if (length >= sizeof record->name) return ERR_FILE_SYSTEM;
  memcpy(record->name, data.cFileName, length);
  record->name[length] = '\0';
  return 0;
}

} // namespace

int32_t FileFindFirst(const char *pattern, uint32_t, FindRecord *record) {
  if (pattern == nullptr || record == nullptr) return ERR_OUT_OF_RANGE;
  *record = FindRecord();
  if (strlen(pattern) >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FileErrorStatus(ERR_FILE_SYSTEM);
  }
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern, &data);
  if (search == INVALID_HANDLE_VALUE) return FileErrorStatus(ERR_FILE_SYSTEM);
  int32_t status = FillFindRecord(record, data);
  if (status != 0) {
    FindClose(search);
    return status;
  }
  record->directory = search;
  return 0;
}

int32_t FileFindNext(FindRecord *record) {
  if (record == nullptr || record->directory == nullptr) return ERR_BAD_HANDLE;
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(static_cast<HANDLE>(record->directory), &data)) {
    return FileErrorStatus(ERR_NOT_FOUND);
  }
  return FillFindRecord(record, data);
}

int32_t FileFindClose(FindRecord *record) {
  if (record == nullptr || record->directory == nullptr) return ERR_BAD_HANDLE;
  BOOL closed = FindClose(static_cast<HANDLE>(record->directory));
  record->directory = nullptr;
  return closed ? 0 : FileErrorStatus(ERR_FILE_SYSTEM);
}

} // namespace kem
