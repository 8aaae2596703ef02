// Loading driver libraries for driver files (driver_library.h).
#include "platform/driver_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/directory_search.h"
#include "platform/library_version.h"
#include "platform/system_dirs.h"

namespace kem {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Reads a whole small regular file; false when it is missing, not regular,
// larger than the limit or unreadable.
bool ReadSmallFile(const char *path, char *text, size_t limit, size_t *length) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<uint64_t>(status.st_size) <= limit;
  int64_t got = ok ? DescriptorReadAt(fd, reinterpret_cast<uint8_t *>(text), limit, 0) : 0;
  close(fd);
  // A full buffer: the file grew past the limit while it was read.
  if (got < 0 || static_cast<size_t>(got) == limit) ok = false;
  *length = got > 0 ? static_cast<size_t>(got) : 0;
  return ok;
}

bool IsRegularFile(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool JoinPath(char *out, size_t size, const char *directory, const char *name) {
  size_t directoryLength = std::strlen(directory);
  size_t nameLength = std::strlen(name);
  out[0] = '\0';
  if (directoryLength >= size || nameLength >= size - directoryLength) return false;
  std::memcpy(out, directory, directoryLength);
  std::memcpy(out + directoryLength, name, nameLength + 1);
  return true;
}

bool FindNameInDirectory(const char *directory, const char *name, char *out, size_t size) {
  char pattern[PATH_MAX];
  if (!JoinPath(pattern, sizeof pattern, directory, name)) return false;
  FindRecord record;
  bool found = false;
  char spelling[NAME_MAX + 1] = {};
  // The name is searched as a pattern and every match compared whole: a name
  // may itself hold '*' or '?'.
  for (int32_t status = FileFindFirst(pattern, 0, &record); status == 0;
       status = FileFindNext(&record)) {
    if (strcasecmp(record.name, name) != 0) continue;
    if (!found || std::strcmp(record.name, name) == 0) std::strcpy(spelling, record.name);
    found = true;
    if (std::strcmp(record.name, name) == 0) break;
  }
  if (record.directory != nullptr) FileFindClose(&record);
  return found && JoinPath(out, size, directory, spelling);
}

bool ParseDriverFile(const char *text, size_t length, char *library, size_t size) {
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t first = at;
    size_t last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    at = end + 1;
    if (first == last || text[first] == '#' || text[first] == ';') continue;
    size_t nameLength = last - first;
    if (nameLength >= size || nameLength > NAME_MAX) return false;
    if (std::memchr(text + first, '/', nameLength) != nullptr ||
        std::memchr(text + first, '\0', nameLength) != nullptr) {
      return false;
    }
    std::memcpy(library, text + first, nameLength);
    library[nameLength] = '\0';
    return std::strcmp(library, ".") != 0 && std::strcmp(library, "..") != 0;
  }
  return false;
}

void *DriverLibraryLoad(const char *directory, const char *driverFile) {
  // Both forms of the directory are accepted: with and without its final '/'.
  char folder[PATH_MAX];
  size_t length = std::strlen(directory);
  if (length == 0) return nullptr;
  bool needsSlash = directory[length - 1] != '/';
  if (!JoinPath(folder, sizeof folder, directory, needsSlash ? "/" : "")) return nullptr;

  char path[PATH_MAX];
  char text[kDriverFileLimit];
  size_t textLength = 0;
  char library[NAME_MAX + 1];
  if (!FindNameInDirectory(folder, driverFile, path, sizeof path) ||
      !ReadSmallFile(path, text, sizeof text, &textLength) ||
      !ParseDriverFile(text, textLength, library, sizeof library) ||
      !FindNameInDirectory(folder, library, path, sizeof path) || !IsRegularFile(path)) {
    return nullptr;
  }
  // A copy of this library would be a second instance with handle tables of
  // its own, in which no handle of the host's is valid: the instance already
  // loaded serves instead, whatever the copy's version.
  if (LibraryIsThisLibrary(path)) {
    return ModuleFile()[0] != '\0' ? dlopen(ModuleFile(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
  }
  // A path with a '/' is opened as it stands: the system's library path is
  // never searched.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *DriverLibraryEntry(void *library, const char *name) {
  if (library == nullptr) return nullptr;
  void *address = dlsym(library, name);
  if (address == nullptr) return nullptr;
  // dlsym also searches the libraries this one depends on: a driver without
  // its own setup routine that links libkemtiffn.so would hand out this
  // library's TIFF setup. Only an entry point of the library itself counts.
  struct link_map *own = nullptr;
  struct link_map *holder = nullptr;
  Dl_info info;
  if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(address, &info, reinterpret_cast<void **>(&holder), RTLD_DL_LINKMAP) == 0 ||
      holder != own) {
    return nullptr;
  }
  return address;
}

void DriverLibraryUnload(void *library) {
  if (library != nullptr) dlclose(library);
}

bool DriverLibraryPath(void *library, char *out, size_t size) {
  struct link_map *map = nullptr;
  if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr) {
    return false;
  }
  return JoinPath(out, size, "", map->l_name);
}

}  // namespace kem
