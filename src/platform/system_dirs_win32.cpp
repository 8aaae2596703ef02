// The Windows directory, the module's own directory and the shared driver
// directory on Windows (system_dirs.h): GetWindowsDirectoryA, and
// GetModuleFileNameA for this module when DllMain sees the process attach.
// Paths are kept with '/' as separator, which every Win32 file function
// takes, so that the code above splits them as it splits POSIX paths.
#include "platform/system_dirs.h"

#include <windows.h>

#include <cstring>

namespace kem {
namespace {

char windowsDirectory[MAX_PATH];
char moduleDirectory[MAX_PATH];
char moduleFile[MAX_PATH];
char sharedDriverDirectory[MAX_PATH];

void ForwardSlashes(char *path) {
  for (; *path != '\0'; ++path) {
    if (*path == '\\') *path = '/';
  }
}

// Copies text into a buffer of size bytes when it fits whole; otherwise the
// buffer is left empty (no directory): a path cut to fit names another one.
void CopyWhole(char *buffer, size_t size, const char *text) {
  size_t length = std::strlen(text);
  if (length >= size) length = 0;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  ForwardSlashes(buffer);
}

void ComputeDriverDirectories(const char *windows) {
  CopyWhole(windowsDirectory, sizeof windowsDirectory, windows);
  sharedDriverDirectory[0] = '\0';
  size_t length = std::strlen(windowsDirectory);
  if (length == 0) return;
  const char *separator = windowsDirectory[length - 1] == '/' ? "" : "/";
  if (length + std::strlen(separator) + sizeof "KEMSOFT/" > sizeof sharedDriverDirectory) return;
  std::strcpy(sharedDriverDirectory, windowsDirectory);
  std::strcat(sharedDriverDirectory, separator);
  std::strcat(sharedDriverDirectory, "KEMSOFT/");
}

void ComputeWindowsDirectory() {
  char windows[MAX_PATH];
  UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  // 0 is failure; a length as large as the buffer is the size it would need.
  if (length == 0 || length >= sizeof windows) windows[0] = '\0';
  ComputeDriverDirectories(windows);
}

// The full path of file and its directory with its final '/'.
void ComputeModuleDirectoryOf(const char *file) {
  moduleDirectory[0] = '\0';
  moduleFile[0] = '\0';
  char full[MAX_PATH];
  DWORD length = file != nullptr ? GetFullPathNameA(file, sizeof full, full, nullptr) : 0;
  if (length == 0 || length >= sizeof full) return;
  CopyWhole(moduleFile, sizeof moduleFile, full);
  const char *slash = std::strrchr(moduleFile, '/');
  if (slash == nullptr) return;
  size_t directoryLength = static_cast<size_t>(slash - moduleFile) + 1;
  std::memcpy(moduleDirectory, moduleFile, directoryLength);
  moduleDirectory[directoryLength] = '\0';
}

void ComputeModuleDirectory(HMODULE module) {
  char file[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, file, sizeof file);
  // A name that filled the buffer was cut: no directory rather than another.
  ComputeModuleDirectoryOf(length != 0 && length < sizeof file ? file : nullptr);
}

HMODULE ThisModule() {
  static const int anchor = 0;
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&anchor), &module);
  return module;
}

void ComputeSystemDirectories(HMODULE module) {
  ComputeModuleDirectory(module);
  ComputeWindowsDirectory();
}

// Linked into a program rather than a DLL (the test programs), no DllMain of
// this code runs: the directories are computed before main instead.
__attribute__((constructor)) void ComputeInProgram() {
  HMODULE module = ThisModule();
  if (module != nullptr && module == GetModuleHandleA(nullptr)) ComputeSystemDirectories(module);
}

} // namespace

const char *WindowsDirectory() { return windowsDirectory; }
const char *ModuleDirectory() { return moduleDirectory; }
const char *ModuleFile() { return moduleFile; }
const char *SharedDriverDirectory() { return sharedDriverDirectory; }

namespace testing {
void SetModuleFile(const char *file) {
  if (file != nullptr) {
    ComputeModuleDirectoryOf(file);
  } else {
    ComputeModuleDirectory(ThisModule());
  }
}
void SetWindowsDirectory(const char *directory) {
  if (directory != nullptr) {
    ComputeDriverDirectories(directory);
  } else {
    ComputeWindowsDirectory();
  }
}
} // namespace testing

} // namespace kem

// The process-attach notice of KEMTIFFN.DLL.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    kem::ComputeSystemDirectories(instance);
  }
  return TRUE;
}
