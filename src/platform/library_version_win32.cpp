// The fixed file version of a library file from its version resource
// (GetFileVersionInfoA), and its modification time (library_version.h). A
// file without a version resource, or one that cannot be read, is version
// 0, 0.
#include "platform/library_version.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/memory.h"

namespace kem {
namespace {

// Version resources of real DLLs are a few KiB; a larger one is not read.
constexpr DWORD kVersionInfoLimit = 1u << 20;

// The version resource of path, in a block the caller releases with
// RawFree; null when there is none.
void *ReadVersionInfo(const char *path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0 || size > kVersionInfoLimit) return nullptr;
  void *info = RawAlloc(size, true);
  if (info == nullptr) return nullptr;
  if (!GetFileVersionInfoA(path, 0, size, info)) {
    RawFree(info);
    return nullptr;
  }
  return info;
}

// The text of name in the first language of the resource; null when absent.
const char *VersionText(void *info, const char *name) {
  struct Translation {
    WORD language;
    WORD codePage;
  } *translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                      &length) ||
      length < sizeof(Translation)) {
    return nullptr;
  }
  char query[64];
  snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translations[0].language,
            translations[0].codePage, name);
  char *text = nullptr;
  if (!VerQueryValueA(info, query, reinterpret_cast<void **>(&text), &length) || length == 0) {
    return nullptr;
  }
  return text;
}

} // namespace

FileVersion LibraryFileVersion(const char *path) {
  FileVersion version;
  void *info = ReadVersionInfo(path);
  if (info == nullptr) return version;
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(info, "\\", reinterpret_cast<void **>(&fixed), &length) &&
      length >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == VS_FFI_SIGNATURE) {
    version.mostSignificant = fixed->dwFileVersionMS;
    version.leastSignificant = fixed->dwFileVersionLS;
  }
  RawFree(info);
  return version;
}

bool LibraryIsThisLibrary(const char *path) {
  void *info = ReadVersionInfo(path);
  if (info == nullptr) return false;
  const char *description = VersionText(info, "FileDescription");
  const char *internal = VersionText(info, "InternalName");
  bool copy = description != nullptr && internal != nullptr &&
              std::strcmp(description, "Image File I/O Library") == 0 &&
              std::strcmp(internal, "KEMTIFF") == 0;
  RawFree(info);
  return copy;
}

int64_t FileModificationSeconds(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  // 100-nanosecond steps since 1601 to seconds since 1970.
  uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600;
}

} // namespace kem
