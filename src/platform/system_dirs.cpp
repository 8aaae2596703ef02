// The Windows directory, the module's own directory and the shared driver
// directory, computed once when the library is loaded (system_dirs.h).
#include "platform/system_dirs.h"

#include <dlfcn.h>
#include <limits.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kem {

namespace {

char windowsDirectory[PATH_MAX];
char moduleDirectory[PATH_MAX];
char sharedDriverDirectory[PATH_MAX];

// Copies text into a buffer of size bytes, cut to fit.
void CopyCut(char *buffer, size_t size, const char *text) {
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

void ComputeDriverDirectories(const char *windows) {
  CopyCut(windowsDirectory, sizeof windowsDirectory, windows);
  size_t length = std::strlen(windowsDirectory);
  const char *separator = length != 0 && windowsDirectory[length - 1] == '/' ? "" : "/";
  // "<windows>/KEMSOFT/", cut when the Windows directory is absurdly long.
  char shared[PATH_MAX];
  size_t used = 0;
  for (const char *part : {static_cast<const char *>(windowsDirectory), separator, "KEMSOFT/"}) {
    size_t n = std::strlen(part);
    if (used + n >= sizeof shared) n = sizeof shared - 1 - used;
    std::memcpy(shared + used, part, n);
    used += n;
  }
  shared[used] = '\0';
  CopyCut(sharedDriverDirectory, sizeof sharedDriverDirectory, shared);
}

const char *WindowsDirectoryFromEnvironment() {
  const char *named = std::getenv(kWindowsDirectoryVariable);
  return named != nullptr && named[0] != '\0' ? named : kDefaultWindowsDirectory;
}

void ComputeModuleDirectory() {
  Dl_info info{};
  static const int anchor = 0;
  moduleDirectory[0] = '\0';
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return;
  const char *slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return;
  size_t length = static_cast<size_t>(slash - info.dli_fname) + 1;
  if (length >= sizeof moduleDirectory) return;
  std::memcpy(moduleDirectory, info.dli_fname, length);
  moduleDirectory[length] = '\0';
}

// Runs when the library is loaded, in place of the process-attach notice.
__attribute__((constructor)) void ComputeSystemDirectories() {
  ComputeModuleDirectory();
  ComputeDriverDirectories(WindowsDirectoryFromEnvironment());
}

} // namespace

const char *WindowsDirectory() { return windowsDirectory; }
const char *ModuleDirectory() { return moduleDirectory; }
const char *SharedDriverDirectory() { return sharedDriverDirectory; }

namespace testing {
void SetWindowsDirectory(const char *directory) {
  ComputeDriverDirectories(directory != nullptr ? directory : WindowsDirectoryFromEnvironment());
}
} // namespace testing

} // namespace kem
