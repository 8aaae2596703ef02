// Directory search with MS-DOS style results, used to find driver description
// files. A pattern is a path whose last part may hold the wildcards '*' (any
// run of characters) and '?' (any one character), matched without regard to
// case; the directory part is taken as it stands ("drivers/*.KMJ").
#pragma once

#ifndef _WIN32
#include <dirent.h>
#endif
#include <limits.h>
#if defined(_WIN32) && !defined(NAME_MAX)
#define NAME_MAX 255 // the longest name Windows file systems keep
#endif

#include <cstdint>

namespace kem {

// MS-DOS attribute bits of a FindRecord.
inline constexpr uint8_t kFindReadOnly = 0x01;
inline constexpr uint8_t kFindHidden = 0x02;
inline constexpr uint8_t kFindSystem = 0x04;
inline constexpr uint8_t kFindDirectory = 0x10;
inline constexpr uint8_t kFindArchive = 0x20;

struct FindRecord {
  uint8_t attributes = 0; // kFind... bits of the current match
  uint32_t time = 0;      // MS-DOS time of the last write (UTC)
  uint32_t date = 0;      // MS-DOS date of the last write (UTC)
  uint32_t size = 0;      // low 32 bits of the file size
  char name[NAME_MAX + 1] = {}; // the whole file name of the current match
#ifdef _WIN32
  // The search handle of FindFirstFileA; null when no search is open.
  void *directory = nullptr;
#else
  // The search: the open directory and the name part of the pattern.
  char pattern[NAME_MAX + 1] = {};
  DIR *directory = nullptr;
#endif
};

// Starts a search and fills record with the first match. 0, ERR_NOT_FOUND when
// nothing matches, or the status of the failure (attributes are not used).
int32_t FileFindFirst(const char *pattern, uint32_t attributes, FindRecord *record);
// The next match; ERR_NOT_FOUND after the last one.
int32_t FileFindNext(FindRecord *record);
// Ends the search; ERR_BAD_HANDLE when none is open.
int32_t FileFindClose(FindRecord *record);

// True when name matches the wildcard pattern, ASCII letters compared without
// regard to case. As on MS-DOS, a pattern ending in ".*" also matches names
// that the pattern without it matches ("*.*" matches every name).
bool WildcardMatch(const char *pattern, const char *name);

struct DosDateTime {
  uint16_t date = 0; // bits 9-15 year - 1980, 5-8 month, 0-4 day
  uint16_t time = 0; // bits 11-15 hour, 5-10 minute, 0-4 second / 2
};
// The MS-DOS date and time of a moment in seconds since 1970 (UTC), clamped to
// the range MS-DOS can hold: 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
DosDateTime DosDateTimeFromUnix(int64_t seconds);

} // namespace kem
