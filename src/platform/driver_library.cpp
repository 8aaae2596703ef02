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
