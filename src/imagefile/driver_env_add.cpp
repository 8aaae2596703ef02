// KemIFEnvAdd: finding driver files in the caller's directory, the shared
// driver directory and this library's own directory, loading the newer copy
// of each library, and keeping the drivers whose setup routine succeeds.
#include "imagefile/driver_env_add.h"

#include <strings.h>
#include <sys/stat.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <climits>
#include <cstring>

#include "imagefile/driver_env.h"
#include "platform/directory_search.h"
#include "platform/driver_library.h"
#include "platform/library_version.h"
#include "platform/memory.h"
#include "platform/system_dirs.h"

namespace kem {
namespace {

constexpr const char *kDriverExtension = ".KMJ";
constexpr const char *kSetupEntryName = "KemIFSetup";

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HasRequiredSlots(const DriverFns &fns) {
  return fns.NewWithSettings != nullptr && fns.Free != nullptr && fns.Error != nullptr &&
         fns.DocOpen != nullptr && fns.DocClose != nullptr && fns.PageOpen != nullptr &&
         fns.PageClose != nullptr && fns.GetName != nullptr;
}

bool HoldsDriverId(DriverEnv *env, uint32_t driverId) {
  for (int32_t i = 0; i < env->count; ++i) {
    if (DriverEnvEntryAt(env, i)->driverId == driverId) return true;
  }
  return false;
}

#ifdef _WIN32
// Windows' stat has no file numbers: the volume and the file index tell.
bool FileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info) {
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return known;
}
#endif

bool SameFile(const char *a, const char *b) {
  if (strcasecmp(a, b) == 0) return true;
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION first, second;
  return FileIdentity(a, &first) && FileIdentity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
#else
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
#endif
}

int32_t CompareWords(uint64_t loaded, uint64_t candidate) {
  // Compared as numbers, not as a wrapped difference: a version word of
  // 0x80000000 or more is still newer than a small one.
  return loaded > candidate ? 1 : loaded < candidate ? -1 : 0;
}

// The directory that a search of pattern reads: the text up to and including
// its last '/', or "./" when it has none.
void SearchedDirectory(const char *pattern, char *directory) {
  const char *slash = std::strrchr(pattern, '/');
  if (slash == nullptr) {
    std::strcpy(directory, "./");
    return;
  }
  size_t length = static_cast<size_t>(slash - pattern) + 1;
  std::memcpy(directory, pattern, length);
  directory[length] = '\0';
}

// The library for driver file name of directory: the copy in the shared
// driver directory unless the one beside the driver file is newer.
void *LoadNewerCopy(const char *name, const char *directory) {
  void *library = nullptr;
  if (SharedDriverDirectory()[0] != '\0')
    library = DriverLibraryLoad(SharedDriverDirectory(), name);
  if (library != nullptr && LibraryCopyCompare(library, directory) < 0) {
    DriverLibraryUnload(library);
    library = nullptr;
  }
  if (library == nullptr) library = DriverLibraryLoad(directory, name);
  return library;
}

// Loads one driver file found in directory. 0 when the driver was added, was
// passed over (nothing loaded) or dropped (its id is present already);
// otherwise the status that ends the whole search.
int32_t AddDriverFile(DriverEnv *env, const char *name, const char *directory) {
  void *library = LoadNewerCopy(name, directory);
  if (library == nullptr) return 0;
  DriverEntry *entry = NewRecord<DriverEntry>();
  if (entry == nullptr) {
    DriverLibraryUnload(library);
    return ERR_NO_MEMORY;
  }
  entry->library = library;
  auto setup = reinterpret_cast<DriverSetupFn>(DriverLibraryEntry(library, kSetupEntryName));
  if (setup == nullptr) {
    DriverEntryDiscard(entry);
    return ERR_NOT_SUPPORTED;
  }
  int32_t status = setup(&entry->driverId, &entry->fns);
  if (status == 0 && !HasRequiredSlots(entry->fns)) status = ERR_NOT_SUPPORTED;
  // A second copy of a driver already present is dropped whatever its setup
  // said: the first copy serves.
  if (HoldsDriverId(env, entry->driverId)) {
    DriverEntryDiscard(entry);
    return 0;
  }
  if (status != 0) {
    DriverEntryDiscard(entry);
    return status;
  }
  DriverEnvLink(env, entry);
  return 0;
}

// Searches one directory for pattern and adds every match. Sets *stop when a
// driver file ended the whole search; returns the status the pass ended with.
int32_t SearchPass(DriverEnv *env, const char *directory, const char *pattern, FindRecord *record,
                   bool *stop) {
  // A directory that is none (not given, or beyond PATH_MAX when the library
  // was loaded) is not searched: its empty text would name the working
  // directory.
  if (directory[0] == '\0') return ERR_NOT_FOUND;
  char search[PATH_MAX];
  if (!JoinPath(search, sizeof search, directory, pattern)) return ERR_FILE_SYSTEM;
  char searched[PATH_MAX];
  SearchedDirectory(search, searched);
  int32_t status = FileFindFirst(search, 0, record);
  while (status == 0) {
    if ((record->attributes & kFindDirectory) == 0) {
      int32_t added = AddDriverFile(env, record->name, searched);
      if (added != 0) {
        FileFindClose(record);
        *stop = true;
        return added;
      }
    }
    status = FileFindNext(record);
  }
  if (record->directory != nullptr) FileFindClose(record);
  return status;
}

}  // namespace

int32_t DriverTextSplit(const char *text, char *directory, char *pattern) {
  directory[0] = pattern[0] = '\0';
  size_t length = std::strlen(text);
  size_t split = 0;  // characters of text that belong to the directory
  for (size_t i = length; i > 1; --i) {
    char c = text[i - 1];
    if (IsSeparator(c) || c == ':') {
      split = i;
      break;
    }
  }
  const char *name = text + split;
  bool hasDot = false;
  for (size_t i = std::strlen(name); i > 0 && !IsSeparator(name[i - 1]); --i) {
    if (name[i - 1] == '.') {
      hasDot = true;
      break;
    }
  }
  size_t extension = hasDot ? 0 : std::strlen(kDriverExtension);
  // A path is never cut to fit: a cut one names other files.
  if (length + extension >= PATH_MAX) return ERR_FILE_SYSTEM;
  std::memcpy(directory, text, split);
  directory[split] = '\0';
  std::strcpy(pattern, name);
  if (!hasDot) std::strcat(pattern, kDriverExtension);
  return 0;
}

int32_t LibraryCopyCompare(void *library, const char *directory) {
  char loaded[PATH_MAX];
  if (!DriverLibraryPath(library, loaded, sizeof loaded)) return 0;
  const char *slash = std::strrchr(loaded, '/');
  const char *base = slash != nullptr ? slash + 1 : loaded;
  char candidate[PATH_MAX];
  if (!FindNameInDirectory(directory, base, candidate, sizeof candidate) &&
      !JoinPath(candidate, sizeof candidate, directory, base)) {
    return 0;
  }
  if (SameFile(candidate, loaded)) return 0;
  FileVersion mine = LibraryFileVersion(loaded);
  FileVersion theirs = LibraryFileVersion(candidate);
  if (mine.mostSignificant != theirs.mostSignificant) {
    return CompareWords(mine.mostSignificant, theirs.mostSignificant);
  }
  if (mine.leastSignificant != theirs.leastSignificant) {
    return CompareWords(mine.leastSignificant, theirs.leastSignificant);
  }
  int64_t mineTime = FileModificationSeconds(loaded);
  int64_t theirTime = FileModificationSeconds(candidate);
  return mineTime > theirTime ? 1 : mineTime < theirTime ? -1 : 0;
}

}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvAdd(KemDriverEnv handle, const char *text) {
  DriverEnv *env = DriverEnvFromHandle(handle);
  if (env == nullptr) return ERR_BAD_HANDLE;
  if (text == nullptr) return ERR_OUT_OF_RANGE;
  char callerDirectory[PATH_MAX];
  char pattern[PATH_MAX];
  int32_t status = DriverTextSplit(text, callerDirectory, pattern);
  if (status != 0) return status;
  // Linux shows no message box for a file that cannot be opened, so there is
  // no error mode to set and restore around the search.
  const char *directories[] = {callerDirectory, SharedDriverDirectory(), ModuleDirectory()};
  FindRecord record;
  for (const char *directory : directories) {
    bool stop = false;
    status = SearchPass(env, directory, pattern, &record, &stop);
    if (stop) return status;
  }
  return status == ERR_NOT_FOUND ? 0 : status;
}
