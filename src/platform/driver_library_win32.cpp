// Loading driver libraries for driver files on Windows (driver_library.h):
// LoadLibraryA by full path, GetProcAddress, FreeLibrary.
#include "platform/driver_library.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/directory_search.h"
#include "platform/library_version.h"
#include "platform/system_dirs.h"

namespace kem {
namespace {

bool IsRegularFile(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Reads a whole small regular file; false when it is missing, not a disk
// file, larger than the limit or unreadable.
bool ReadSmallFile(const char *path, char *text, size_t limit, size_t *length) {
  *length = 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
            static_cast<uint64_t>(size.QuadPart) <= limit;
  size_t done = 0;
  while (ok && done < limit) {
    DWORD got = 0;
    if (!ReadFile(file, text + done, static_cast<DWORD>(limit - done), &got, nullptr)) ok = false;
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  // A full buffer: the file grew past the limit while it was read.
  if (done == limit) ok = false;
  *length = done;
  return ok;
}

// LoadLibraryA with the system's message box for a file that cannot be
// opened suppressed, for this thread and this call only.
HMODULE LoadQuietly(const char *path) {
  DWORD previous = 0;
  bool changed = SetThreadErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS, &previous);
  HMODULE module = LoadLibraryA(path);
  if (changed) SetThreadErrorMode(previous, nullptr);
  return module;
}

}  // namespace

void *DriverLibraryLoad(const char *directory, const char *driverFile) {
  char folder[PATH_MAX];
  size_t length = std::strlen(directory);
  if (length == 0) return nullptr;
  char last = directory[length - 1];
  bool needsSlash = last != '/' && last != '\\';
  if (!JoinPath(folder, sizeof folder, directory, needsSlash ? "/" : "")) return nullptr;
  char path[PATH_MAX];
  char text[kDriverFileLimit];
  size_t textLength = 0;
  char library[NAME_MAX + 1];
  if (!FindNameInDirectory(folder, driverFile, path, sizeof path) ||
      !ReadSmallFile(path, text, sizeof text, &textLength) ||
      !ParseDriverFile(text, textLength, library, sizeof library) ||
      std::strchr(library, '\\') != nullptr || std::strchr(library, ':') != nullptr ||
      !FindNameInDirectory(folder, library, path, sizeof path) || !IsRegularFile(path)) {
    return nullptr;
  }
  // A copy of this library would be a second instance with handle tables of
  // its own, in which no handle of the host's is valid: the instance already
  // loaded serves instead, whatever the copy's version.
  if (LibraryIsThisLibrary(path)) {
    HMODULE self = nullptr;
    if (ModuleFile()[0] == '\0' || !GetModuleHandleExA(0, ModuleFile(), &self)) return nullptr;
    return self;
  }
  // A full path: the system's library search order is not consulted.
  return LoadQuietly(path);
}

void *DriverLibraryEntry(void *library, const char *name) {
  if (library == nullptr) return nullptr;
  // GetProcAddress looks only at the module's own exports.
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void DriverLibraryUnload(void *library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

bool DriverLibraryPath(void *library, char *out, size_t size) {
  if (library == nullptr) return false;
  char file[MAX_PATH];
  DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), file, sizeof file);
  if (length == 0 || length >= sizeof file) return false;
  for (char *at = file; *at != '\0'; ++at) {
    if (*at == '\\') *at = '/';
  }
  return JoinPath(out, size, "", file);
}

}  // namespace kem
