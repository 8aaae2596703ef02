// Directory search over opendir/readdir, with results in MS-DOS form.
#include "platform/directory_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kemtiffn.h"
#include "platform/file_functions.h"

namespace kem {
namespace {

constexpr int64_t kFirstDosSecond = 315532800;  // 1980-01-01 00:00:00 UTC
constexpr int64_t kLastDosSecond = 4354819198;  // 2107-12-31 23:59:58 UTC

bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) ==
         std::tolower(static_cast<unsigned char>(b));
}

// Matches the first patternLength characters of pattern against name. A '*'
// remembers where it stood; on a mismatch the match resumes after it with one
// more name character swallowed, which keeps the work at most
// pattern length times name length for any pattern.
bool MatchPrefix(const char *pattern, size_t patternLength, const char *name) {
  size_t p = 0;
  size_t n = 0;
  size_t starAt = SIZE_MAX;
  size_t resumeAt = 0;
  while (name[n] != '\0') {
    if (p < patternLength && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < patternLength && (pattern[p] == '?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starAt != SIZE_MAX) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  return p == patternLength;
}

bool IsDotEntry(const char *name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Fills the record from the status of its current match.
void FillFindRecord(FindRecord *record, const char *name, const struct stat &status) {
  uint8_t attributes = 0;
  if (S_ISDIR(status.st_mode)) attributes |= kFindDirectory;
  if (S_ISREG(status.st_mode)) attributes |= kFindArchive;
  if ((status.st_mode & 0222) == 0) attributes |= kFindReadOnly;
  // Dot-files are what Linux hides; "." and ".." are plain directories.
  if (name[0] == '.' && !IsDotEntry(name)) attributes |= kFindHidden;
  record->attributes = attributes;
  DosDateTime stamp = DosDateTimeFromUnix(static_cast<int64_t>(status.st_mtime));
  record->date = stamp.date;
  record->time = stamp.time;
  record->size = static_cast<uint32_t>(static_cast<uint64_t>(status.st_size));
  // d_name never exceeds NAME_MAX characters.
  strcpy(record->name, name);
}

// Reads entries up to the next match and fills the record. An entry that
// vanished between reading and status is passed over.
int32_t NextMatch(FindRecord *record) {
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(record->directory);
    if (entry == nullptr) return errno != 0 ? FileErrorStatus(ERR_NOT_FOUND) : ERR_NOT_FOUND;
    if (!WildcardMatch(record->pattern, entry->d_name)) continue;
    struct stat status;
    int directoryFd = dirfd(record->directory);
    if (fstatat(directoryFd, entry->d_name, &status, 0) != 0 &&
        fstatat(directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    FillFindRecord(record, entry->d_name, status);
    return 0;
  }
}

} // namespace

bool WildcardMatch(const char *pattern, const char *name) {
  size_t length = strlen(pattern);
  if (MatchPrefix(pattern, length, name)) return true;
  return length >= 2 && strcmp(pattern + length - 2, ".*") == 0 &&
         MatchPrefix(pattern, length - 2, name);
}

DosDateTime DosDateTimeFromUnix(int64_t seconds) {
  if (seconds < kFirstDosSecond) seconds = kFirstDosSecond;
  if (seconds > kLastDosSecond) seconds = kLastDosSecond;
  time_t moment = static_cast<time_t>(seconds);
  struct tm civil;
  gmtime_r(&moment, &civil);
  DosDateTime result;
  result.date = static_cast<uint16_t>(((civil.tm_year - 80) << 9) | ((civil.tm_mon + 1) << 5) |
                                      civil.tm_mday);
  result.time = static_cast<uint16_t>((civil.tm_hour << 11) | (civil.tm_min << 5) |
                                      (civil.tm_sec / 2));
  return result;
}

int32_t FileFindFirst(const char *pattern, uint32_t, FindRecord *record) {
  if (pattern == nullptr || record == nullptr) return ERR_OUT_OF_RANGE;
  *record = FindRecord();
  const char *slash = strrchr(pattern, '/');
  const char *namePart = slash != nullptr ? slash + 1 : pattern;
  if (strlen(namePart) > NAME_MAX) {
    errno = ENAMETOOLONG;
    return FileErrorStatus(ERR_FILE_SYSTEM);
  }
  strcpy(record->pattern, namePart);

  char directoryPath[PATH_MAX];
  if (slash == nullptr) {
    strcpy(directoryPath, ".");
  } else if (slash == pattern) {
    strcpy(directoryPath, "/");
  } else {
    size_t length = static_cast<size_t>(slash - pattern);
    if (length >= sizeof directoryPath) {
      errno = ENAMETOOLONG;
      return FileErrorStatus(ERR_FILE_SYSTEM);
    }
    memcpy(directoryPath, pattern, length);
    directoryPath[length] = '\0';
  }

  record->directory = opendir(directoryPath);
  if (record->directory == nullptr) return FileErrorStatus(ERR_FILE_SYSTEM);
  int32_t status = NextMatch(record);
  if (status != 0) {
    // A search without a first match holds nothing to close.
    closedir(record->directory);
    record->directory = nullptr;
  }
  return status;
}

int32_t FileFindNext(FindRecord *record) {
  if (record == nullptr || record->directory == nullptr) return ERR_BAD_HANDLE;
  return NextMatch(record);
}

int32_t FileFindClose(FindRecord *record) {
  if (record == nullptr || record->directory == nullptr) return ERR_BAD_HANDLE;
  int result = closedir(record->directory);
  record->directory = nullptr;
  return result == 0 ? 0 : FileErrorStatus(ERR_FILE_SYSTEM);
}

} // namespace kem
