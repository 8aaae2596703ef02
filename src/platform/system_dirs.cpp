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
char moduleFile[PATH_MAX];
char sharedDriverDirectory[PATH_MAX];

// Copies text into a buffer of size bytes when it fits whole; otherwise the
// buffer is left empty (no directory): a path cut to fit names another one.
void CopyWhole(char *buffer, size_t size, const char *text) {
  size_t length = std::strlen(text);
  if (length >= size) length = 0;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

void ComputeDriverDirectories(const char *windows) {
  CopyWhole(windowsDirectory, sizeof windowsDirectory, windows);
  sharedDriverDirectory[0] = '\0';
  size_t length = std::strlen(windowsDirectory);
  if (length == 0) return;
  // "<windows>/KEMSOFT/", or none when that does not fit.
  const char *separator = windowsDirectory[length - 1] == '/' ? "" : "/";
  char shared[PATH_MAX];
  size_t used = 0;
  for (const char *part : {static_cast<const char *>(windowsDirectory), separator, "KEMSOFT/"}) {
    size_t n = std::strlen(part);
    if (used + n >= sizeof shared) return;
    std::memcpy(shared + used, part, n);
    used += n;
  }
  shared[used] = '\0';
  CopyWhole(sharedDriverDirectory, sizeof sharedDriverDirectory, shared);
}

const char *WindowsDirectoryFromEnvironment() {
  const char *named = std::getenv(kWindowsDirectoryVariable);
  return named != nullptr && named[0] != '\0' ? named : kDefaultWindowsDirectory;
}

// The directory is kept as a full path with every link resolved: a library
// loaded by a relative path would otherwise name another directory after the
// host changes its working directory.
void ComputeModuleDirectoryOf(const char *file) {
  moduleDirectory[0] = '\0';
  moduleFile[0] = '\0';
  char real[PATH_MAX];
  if (file == nullptr || realpath(file, real) == nullptr) return;
  CopyWhole(moduleFile, sizeof moduleFile, real);
  const char *slash = std::strrchr(real, '/');
  if (slash == nullptr) return;
  size_t length = static_cast<size_t>(slash - real) + 1;
  if (length >= sizeof moduleDirectory) return;
  std::memcpy(moduleDirectory, real, length);
  moduleDirectory[length] = '\0';
}

void ComputeModuleDirectory() {
  Dl_info info{};
  static const int anchor = 0;
  ComputeModuleDirectoryOf(dladdr(&anchor, &info) != 0 ? info.dli_fname : nullptr);
}

// Runs when the library is loaded, in place of the process-attach notice.
__attribute__((constructor)) void ComputeSystemDirectories() {
  ComputeModuleDirectory();
  ComputeDriverDirectories(WindowsDirectoryFromEnvironment());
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
    ComputeModuleDirectory();
  }
}

void SetWindowsDirectory(const char *directory) {
  ComputeDriverDirectories(directory != nullptr ? directory : WindowsDirectoryFromEnvironment());
}
} // namespace testing

} // namespace kem
